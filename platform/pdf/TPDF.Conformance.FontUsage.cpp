// The character codes each font shows: a replacement program needs the glyphs of
// these codes only.
#include "TPDF.Conformance.Fonts.h"

#include <qpdf/QPDF.hh>

#include <vector>

namespace dynapdf::conformance {

namespace {

// Follows the font through Tf, q and Q and records the bytes of every string that
// the text-showing operators paint. Only the last two operands are kept: no
// operator read here takes more, and content may pile up any number.
class TTextCodes : public QPDFObjectHandle::ParserCallbacks {
public:
  TTextCodes(QPDFObjectHandle Fonts, TFontUsage& Usage) : FFonts(Fonts), FUsage(Usage) {}

  void handleObject(QPDFObjectHandle Obj, size_t, size_t) override {
    if (!Obj.isOperator()) {
      FOperands[0] = FOperands[1];
      FOperands[1] = Obj;
      return;
    }
    const std::string Op = Obj.getOperatorValue();
    if (Op == "Tf") {
      QPDFObjectHandle F =
          FOperands[0].isName() && FFonts.isDictionary() ? FFonts.getKey(FOperands[0].getName()) : QPDFObjectHandle();
      FFont = F.isIndirect() ? FUsage.Codes.try_emplace(F.getObjGen()).first->first : QPDFObjGen();
    } else if (Op == "q") {
      // Deeper nesting than a viewer allows only keeps counting.
      if (FSaved.size() < MaxSaved) FSaved.push_back(FFont);
      ++FDepth;
    } else if (Op == "Q") {
      if (FDepth > 0 && FDepth-- <= MaxSaved) {
        FFont = FSaved.back();
        FSaved.pop_back();
      }
    } else if (Op == "Tj" || Op == "'" || Op == "\"") {
      Add(FOperands[1]);
    } else if (Op == "TJ" && FOperands[1].isArray()) {
      for (auto Item : FOperands[1].aitems()) Add(Item);
    }
    FOperands[0] = FOperands[1] = QPDFObjectHandle();
  }
  void handleEOF() override {}

private:
  static constexpr size_t MaxSaved = 4096;

  void Add(QPDFObjectHandle S) {
    if (!S.isString() || !FFont.isIndirect()) return;
    std::bitset<256>& Codes = FUsage.Codes[FFont];
    for (unsigned char C : S.getStringValue()) Codes.set(C);
  }

  QPDFObjectHandle FFonts;
  TFontUsage& FUsage;
  QPDFObjectHandle FOperands[2];
  QPDFObjGen FFont;
  std::vector<QPDFObjGen> FSaved;
  size_t FDepth = 0;
};

}  // namespace

TFontUsage ReadFontUsage(QPDF& Doc) {
  TFontUsage Usage;
  for (auto& Content : AllContentStreams(Doc)) {
    QPDFObjectHandle Fonts =
        Content.Resources.isDictionary() ? Content.Resources.getKey("/Font") : QPDFObjectHandle::newNull();
    TTextCodes Reader(Fonts, Usage);
    try {
      QPDFObjectHandle Streams = QPDFObjectHandle::newArray(Content.Streams);
      QPDFObjectHandle::parseContentStream(Streams, &Reader);
    } catch (const std::exception&) {
      // What this content shows is unknown: its fonts keep every glyph they have.
      if (Fonts.isDictionary())
        for (auto Item : Fonts.ditems())
          if (Item.second.isIndirect()) Usage.Unknown.insert(Item.second.getObjGen());
    }
  }
  return Usage;
}

}  // namespace dynapdf::conformance
