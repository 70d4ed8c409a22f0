// The checks of TPDF.Limits.h that need no content walk.
#include "TPDF.Limits.h"

#include <qpdf/Pipeline.hh>

namespace dynapdf {

namespace {

std::string MiB(uint64_t Bytes) { return std::to_string(Bytes >> 20) + " MiB"; }

// Counts what passes and stops the decoding once the count is past the limit.
// qpdf turns an exception thrown here into a failed decode, so the outcome is
// read from Exceeded afterwards.
class TSizeLimit : public Pipeline {
public:
  explicit TSizeLimit(size_t Limit) : Pipeline("size limit", nullptr), FLimit(Limit) {}
  void write(unsigned char const* /*Data*/, size_t Len) override {
    FSize += Len;
    if (FSize > FLimit) {
      Exceeded = true;
      throw ELimitExceeded("size limit");
    }
  }
  void finish() override {}
  size_t Size() const { return FSize; }
  bool Exceeded = false;

private:
  size_t FLimit;
  size_t FSize = 0;
};

}  // namespace

// qpdf makes a predictor's row buffers before the first byte is decoded.
void RequirePredictorRowsWithin(QPDFObjectHandle Parms, size_t Limit, const std::string& What) {
  if (Parms.isArray()) {
    for (auto& Item : Parms.aitems()) RequirePredictorRowsWithin(Item, Limit, What);
    return;
  }
  if (!Parms.isDictionary()) return;
  auto Value = [&](const char* Key) {
    QPDFObjectHandle V = Parms.getKey(Key);
    return V.isInteger() && V.getIntValue() > 0 ? static_cast<uint64_t>(V.getIntValue()) : uint64_t(1);
  };
  const uint64_t Columns = Value("/Columns"), Colors = Value("/Colors"), Bits = Value("/BitsPerComponent");
  if (Columns > Limit || Colors > 64 || Bits > 64 || (Columns * Colors * Bits + 7) / 8 > Limit)
    throw ELimitExceeded(What + ": predictor rows of more than " + MiB(Limit));
}

size_t RequireDecodedSizeWithin(QPDFObjectHandle Stream, size_t Limit, const std::string& What) {
  if (!Stream.isStream()) return 0;
  RequirePredictorRowsWithin(Stream.getDict().getKey("/DecodeParms"), Limit, What);
  TSizeLimit Count(Limit);
  Stream.pipeStreamData(&Count, 0, qpdf_dl_generalized, true);
  if (Count.Exceeded) throw ELimitExceeded(What + " decodes to more than " + MiB(Limit));
  return Count.Size();
}

void RequireImageSizeWithin(QPDFObjectHandle ImageDict, int Components, const std::string& What) {
  auto Value = [&](const char* Key, int64_t Default) {
    QPDFObjectHandle V = ImageDict.getKey(Key);
    return V.isInteger() && V.getIntValue() > 0 ? static_cast<uint64_t>(V.getIntValue())
                                                : static_cast<uint64_t>(Default);
  };
  // Each factor below 2^32, so the product of width and height cannot wrap.
  const uint64_t Width = std::min<uint64_t>(Value("/Width", 1), uint64_t(1) << 32);
  const uint64_t Height = std::min<uint64_t>(Value("/Height", 1), uint64_t(1) << 32);
  const uint64_t Bits = std::min<uint64_t>(Value("/BitsPerComponent", 8), 64);
  const uint64_t RowBits = Width * static_cast<uint64_t>(std::max(1, Components)) * Bits;
  if (RowBits / 8 > MaxDecodedImageBytes || (RowBits + 7) / 8 * Height > MaxDecodedImageBytes)
    throw ELimitExceeded(What + ": " + std::to_string(Width) + " x " + std::to_string(Height) +
                         " pixels decode to more than " + MiB(MaxDecodedImageBytes));
  RequirePredictorRowsWithin(ImageDict.getKey("/DecodeParms"), MaxDecodedImageBytes, What);
}

}  // namespace dynapdf
