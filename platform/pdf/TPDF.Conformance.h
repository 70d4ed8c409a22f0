// Conformance conversion of the stand-in: PDF/A-1b and normalisation.
// Shared by the TPDF.Conformance*.cpp sources only.
//
// The PDF/A-1b pass works on the in-memory qpdf document in small steps, one
// source per topic: structure and streams, actions and annotations, fonts,
// colour, transparency, metadata. What a step cannot repair is reported through
// TPDFState::ReportError, so it reaches the error log and the error callback.
#pragma once

#include "TPDF.State.h"

#include <qpdf/QPDFObjectHandle.hh>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace dynapdf {

// A colour that the document uses but the chosen output intent does not cover:
// either a whole device family (replaced by an ICC-based space of that family)
// or one embedded ICC profile that PDF/A-1 does not accept.
struct TColourSlot {
  TICCProfileType Family = ictGray;
  QPDFObjectHandle Profile;  // the ICC stream to replace; null for a device family
};

namespace conformance {
struct TFontUsage;
}

struct TPDFConformanceState {
  // Handles given to the callbacks are indexes into these lists; they stay valid
  // until the next conversion of the same instance.
  std::vector<QPDFObjectHandle> Fonts;
  std::vector<TColourSlot> ColourSlots;
  std::shared_ptr<conformance::TFontUsage> FontUsage;  // read when a font is first replaced
};

namespace conformance {

TPDFConformanceState& StateOf(TPDFState& S);

// Calls Visit once for every object reachable from the trailer (direct ones
// included, each indirect object once); Visit hands the children it wants walked
// to its second argument.
using TGraphVisit = std::function<void(QPDFObjectHandle&, const std::function<void(QPDFObjectHandle)>&)>;
void WalkGraph(QPDF& Doc, const TGraphVisit& Visit);
// Calls Visit once for every dictionary and stream reachable from the trailer
// (direct ones included, each indirect object once). Visit may change the
// object; the children are walked after the visit.
void ForEachDictionary(QPDF& Doc, const std::function<void(QPDFObjectHandle&)>& Visit);
// Every resource dictionary of pages, form XObjects, patterns, Type 3 fonts and
// annotation appearances, each once.
std::vector<QPDFObjectHandle> AllResourceDictionaries(QPDF& Doc);
// Every content stream that paints something, with the resources it draws with.
struct TContentStream {
  std::vector<QPDFObjectHandle> Streams;  // a page may spread its content over several
  QPDFObjectHandle Resources;
  QPDFObjectHandle Page;  // the page whose /Contents these are; null for forms, patterns, glyphs
};
std::vector<TContentStream> AllContentStreams(QPDF& Doc);

// ---- steps of the PDF/A-1b pass (each in its own source)
void FixStructure(TPDFState& S);  // catalog, versions, streams, images, XObjects
void FixActionsAndAnnotations(TPDFState& S);
// Content of optional content that is off, and annotations that are hidden, are
// removed; runs before the optional content itself is dropped.
void RemoveHiddenContent(TPDFState& S);
// Pages whose look depends on transparency, or whose content exceeds the limits,
// become an opaque image with their text kept as invisible text.
void FlattenPages(TPDFState& S);
// Rendering intents and inline images that the rules forbid, in every content stream.
void RewriteContent(TPDFState& S);
void RemoveTransparency(TPDFState& S);
void EmbedFonts(TPDF& PDF, TPDFState& S, const void* UserData, TOnFontNotFoundProc OnFontNotFound);
// Decides the output intent (1 RGB, 2 CMYK, 3 grey, 0 none) and hands every
// colour that intent does not cover to the callback.
int32_t SettleColour(TPDFState& S, const void* UserData, TOnReplaceICCProfile OnReplace);
void WriteXmpMetadata(TPDFState& S);
// Reports every implementation limit the document's objects exceed.
void CheckLimits(TPDFState& S);
// Annotation colours (/C, /IC) need an RGB output intent; their appearances
// already show them, so without one they go.
void DropAnnotationColours(TPDFState& S);

int32_t NormalizeDocument(TPDFState& S);

// Before a document is written: drops a PDF/A-1 or PDF/A-2 claim of its XMP
// metadata when it carries embedded files. Answers whether the file must have the
// PDF/A-1 structure (converted, or still claiming PDF/A-1).
bool SettlePdfAClaim(TPDFState& S);

// ---- shared pieces
// Composites an image with a soft mask over white and drops the mask.
bool FlattenSoftMask(TPDFState& S, QPDFObjectHandle Image);
// Stores an image mask of more than one bit per sample with one bit.
bool FixImageMaskDepth(TPDFState& S, QPDFObjectHandle Image);
// Stores a 16-bit image with 8 bits per component.
bool ReduceTo8Bits(TPDFState& S, QPDFObjectHandle Image);
// Stores a JPEG 2000 image again as plain samples (compressed when written).
bool ReencodeJpx(TPDFState& S, QPDFObjectHandle Image);
int32_t ReplaceFontProgram(TPDFState& S, QPDFObjectHandle Font, const std::string& Family, int32_t Style);
// Rewrites the widths of an embedded font from its font program.
void SyncFontWidths(TPDFState& S, QPDFObjectHandle Font);
// Puts an ICC-based colour space with Profile in place of what the slot names.
int32_t ReplaceColourSlot(TPDFState& S, const TColourSlot& Slot, const std::string& Profile);
// Number of colour components of an ICC profile (0 when the data is no profile).
int IccComponents(const std::string& Profile);
// Major version of an ICC profile.
int IccMajorVersion(const std::string& Profile);
// The profile's description text, or an empty text.
std::string IccDescription(const std::string& Profile);
// Removes Key from Dict when present.
void RemoveKey(QPDFObjectHandle Dict, const std::string& Key);
// Turns an XObject stream into an empty form that paints nothing wherever it is used.
void EmptyXObject(QPDFObjectHandle Stream);

}  // namespace conformance
}  // namespace dynapdf
