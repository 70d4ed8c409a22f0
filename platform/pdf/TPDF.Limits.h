// What the stand-in takes on from one document. A file built to exhaust memory
// or time (a content stream of a billion operators, an image of ten gigapixels)
// fails the operation that meets it with a clear report instead. Every limit lies
// far above what scanned and office documents need; each is checked before the
// work it guards.
#pragma once

#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDF.hh>

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace dynapdf {

// Decoded size of the content of one page (all its streams) or of one form.
constexpr size_t MaxContentBytes = size_t(32) << 20;
// Operators and operands of one page, each form counted every time it is drawn:
// what rendering the page would execute.
constexpr uint64_t MaxContentTokens = 2'000'000;
// Operands in front of one operator (the most any operator takes is about 35).
constexpr size_t MaxOperands = 1024;
// Graphics states saved (q) and not yet restored.
constexpr size_t MaxGraphicsStateDepth = 1024;
// Bytes of text that one page shows: text layout for extraction grows much
// faster than the text, and a dense page of print shows some 10000.
constexpr uint64_t MaxTextBytes = 60'000;
// Decoded size of one image or soft mask that is held in memory whole.
constexpr uint64_t MaxDecodedImageBytes = uint64_t(128) << 20;

// A limit above was met; what() names it.
class ELimitExceeded : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// The decoded size of Stream's data (0 for anything else); throws
// ELimitExceeded when it is more than Limit bytes or when a predictor would
// need rows of more. The data is decoded without being kept; What names the
// stream.
size_t RequireDecodedSizeWithin(QPDFObjectHandle Stream, size_t Limit, const std::string& What);

// Throws ELimitExceeded when a predictor of these decode parameters (a
// dictionary or an array of them) would keep rows of more than Limit bytes.
void RequirePredictorRowsWithin(QPDFObjectHandle Parms, size_t Limit, const std::string& What);

// Throws ELimitExceeded when an image with this dictionary (width, height,
// components, bits) decodes to more than MaxDecodedImageBytes; What names it.
void RequireImageSizeWithin(QPDFObjectHandle ImageDict, int Components, const std::string& What);

// Throws ELimitExceeded when the content of page PageNum (1-based, a page of
// Doc), with the forms it draws, passes one of the content limits above; with
// ForText also MaxTextBytes.
void RequirePageContentWithinLimits(QPDF& Doc, int32_t PageNum, bool ForText);

}  // namespace dynapdf
