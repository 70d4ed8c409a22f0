// Embedded fonts kept as they are: widths that agree with the program, and the
// glyph lists that subsets must carry (/CharSet of Type 1, /CIDSet of CIDFonts).
//
// The numbers of a font dictionary come from the file and may be anything: each
// is read through FontNumber, clamped to a range where no sum can overflow.
#include "TPDF.Conformance.Fonts.h"

#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include FT_CID_H

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

namespace dynapdf::conformance {

namespace {

constexpr int FlagSymbolic = 4, FlagNonsymbolic = 32;
constexpr int MaxWidth = 65536;  // far beyond any glyph, far from overflowing
constexpr size_t CidCount = 65536;

std::string StreamBytes(QPDFObjectHandle Stream) {
  auto B = Stream.getStreamData(qpdf_dl_all);
  return std::string(reinterpret_cast<const char*>(B->getBuffer()), B->getSize());
}

QPDFObjectHandle Integers(const std::vector<int>& Values) {
  QPDFObjectHandle A = QPDFObjectHandle::newArray();
  for (int V : Values) A.appendItem(QPDFObjectHandle::newInteger(V));
  return A;
}

bool IsSubset(QPDFObjectHandle Font) {
  QPDFObjectHandle N = Font.getKey("/BaseFont");
  const std::string S = N.isName() ? N.getName() : "";
  return S.size() > 8 && S[7] == '+' &&
         std::all_of(S.begin() + 1, S.begin() + 7, [](char C) { return C >= 'A' && C <= 'Z'; });
}

bool IsIntegerIn(QPDFObjectHandle V, long long Lo, long long Hi) {
  return V.isInteger() && V.getIntValue() >= Lo && V.getIntValue() <= Hi;
}

// A simple font's /FirstChar, /LastChar and /Widths made to agree with the program.
// A code whose glyph the program lacks keeps its stated width; widths that do not
// fit the codes 0..255 are rebuilt for all of them.
void SyncSimpleWidths(QPDFObjectHandle Font, QPDFObjectHandle Descriptor, const TFontProgram& P, bool TrueType) {
  QPDFObjectHandle Flags = Descriptor.getKey("/Flags");
  const bool Symbolic =
      Flags.isInteger() && (Flags.getIntValue() & FlagSymbolic) && !(Flags.getIntValue() & FlagNonsymbolic);
  const TSimpleEncoding E = ReadEncoding(Font.getKey("/Encoding"), TrueType && !Symbolic ? beStandard : beNone);
  QPDFObjectHandle Widths = Font.getKey("/Widths");
  const long long Count = Widths.isArray() ? Widths.getArrayNItems() : 0;
  const long long StatedFirst = FontNumber(Font.getKey("/FirstChar"), -65536, 65536, 0);
  const long long StatedLast = StatedFirst + Count - 1;
  int First = 0, Last = 255;
  if (Count > 0 && StatedLast >= 0 && StatedFirst <= 255) {
    First = static_cast<int>(std::max(StatedFirst, 0LL));
    Last = static_cast<int>(std::min(StatedLast, 255LL));
  }
  bool Changed = !(IsIntegerIn(Font.getKey("/FirstChar"), First, First) &&
                   IsIntegerIn(Font.getKey("/LastChar"), Last, Last) && StatedFirst == First && StatedLast == Last);
  std::vector<int> W;
  for (int Code = First; Code <= Last; ++Code) {
    const long long Index = Code - StatedFirst;
    QPDFObjectHandle Item =
        Index >= 0 && Index < Count ? Widths.getArrayItem(static_cast<int>(Index)) : QPDFObjectHandle::newNull();
    const bool Stated =
        Item.isNumber() && std::isfinite(Item.getNumericValue()) && std::abs(Item.getNumericValue()) <= MaxWidth;
    const int StatedWidth = Stated ? FontNumber(Item, -MaxWidth, MaxWidth, 0) : 0;
    const unsigned G = P.GlyphOfCode(E, Code, TrueType, Symbolic);
    if (!G && Stated) {  // the program lacks the glyph: nothing to agree with
      W.push_back(StatedWidth);
      continue;
    }
    const int Actual = P.Width(G);
    if (!Stated || std::abs(Actual - StatedWidth) > 1) {
      W.push_back(Actual);
      Changed = true;
    } else {
      W.push_back(StatedWidth);
    }
  }
  if (!Changed) return;
  Font.replaceKey("/FirstChar", QPDFObjectHandle::newInteger(First));
  Font.replaceKey("/LastChar", QPDFObjectHandle::newInteger(Last));
  Font.replaceKey("/Widths", Integers(W));
}

// The glyph of each CID: Identity, or the CIDToGIDMap stream (at most 65536 CIDs).
std::vector<unsigned> GlyphsOfCids(QPDFObjectHandle CidFont, const TFontProgram& P) {
  QPDFObjectHandle Map = CidFont.getKey("/CIDToGIDMap");
  std::vector<unsigned> Glyphs;
  if (Map.isStream()) {
    const std::string Bytes = StreamBytes(Map);
    Glyphs.resize(std::min(Bytes.size() / 2, CidCount));
    for (size_t Cid = 0; Cid < Glyphs.size(); ++Cid)
      Glyphs[Cid] = (static_cast<unsigned char>(Bytes[2 * Cid]) << 8) | static_cast<unsigned char>(Bytes[2 * Cid + 1]);
  } else {
    Glyphs.resize(static_cast<size_t>(P.NumGlyphs()));
    for (size_t Cid = 0; Cid < Glyphs.size(); ++Cid) Glyphs[Cid] = static_cast<unsigned>(Cid);
  }
  return Glyphs;
}

// The widths that /W states, by CID; Unstated where it says nothing. A /W that
// asks for more than a few times the CIDs there are is read no further.
constexpr int Unstated = MaxWidth + 1;
std::vector<int> StatedCidWidths(QPDFObjectHandle W) {
  std::vector<int> Stated(CidCount, Unstated);
  if (!W.isArray()) return Stated;
  const int N = W.getArrayNItems();
  size_t Budget = 16 * CidCount;
  for (int I = 0; I + 1 < N;) {
    const int First = FontNumber(W.getArrayItem(I), -1, static_cast<int>(CidCount), -1);
    QPDFObjectHandle B = W.getArrayItem(I + 1);
    if (First < 0) break;
    if (B.isArray()) {
      size_t Cid = static_cast<size_t>(First);
      for (auto V : B.aitems()) {
        if (Cid >= CidCount || Budget == 0) break;
        Stated[Cid++] = FontNumber(V, -MaxWidth, MaxWidth, 0);
        --Budget;
      }
      I += 2;
    } else if (B.isNumber() && I + 2 < N) {
      const int Last = FontNumber(B, -1, static_cast<int>(CidCount) - 1, -1);
      const int Width = FontNumber(W.getArrayItem(I + 2), -MaxWidth, MaxWidth, 0);
      for (int Cid = First; Cid <= Last && Budget > 0; ++Cid, --Budget) Stated[static_cast<size_t>(Cid)] = Width;
      I += 3;
    } else {
      break;
    }
    if (Budget == 0) break;
  }
  return Stated;
}

void SyncCidWidths(QPDFObjectHandle CidFont, const TFontProgram& P) {
  if (!CidFont.getKey("/CIDToGIDMap").isStream() && !CidFont.getKey("/CIDToGIDMap").isName())
    CidFont.replaceKey("/CIDToGIDMap", QPDFObjectHandle::newName("/Identity"));
  const std::vector<unsigned> Glyphs = GlyphsOfCids(CidFont, P);
  const int Default = FontNumber(CidFont.getKey("/DW"), -MaxWidth, MaxWidth, 1000);
  const std::vector<int> Stated = StatedCidWidths(CidFont.getKey("/W"));
  std::vector<int> Actual(Glyphs.size());
  std::vector<int> WidthOfGlyph(CidCount, -1);  // glyph ids are 16-bit
  bool Changed = !CidFont.getKey("/DW").isNull() && !IsIntegerIn(CidFont.getKey("/DW"), Default, Default);
  for (size_t Cid = 0; Cid < Glyphs.size(); ++Cid) {
    const unsigned G = Glyphs[Cid] & 0xFFFF;
    int& Cached = WidthOfGlyph[G];
    if (Cached < 0) Cached = P.Width(G);
    Actual[Cid] = Cached;
    const int Now = Stated[Cid] != Unstated ? Stated[Cid] : Default;
    if (std::abs(Now - Cached) > 1 && (G != 0 || Stated[Cid] != Unstated)) Changed = true;
  }
  if (!Changed) return;
  // Runs of equal width as "first last width", other CIDs at the default width.
  QPDFObjectHandle NewW = QPDFObjectHandle::newArray();
  for (size_t Cid = 0; Cid < Actual.size();) {
    size_t End = Cid;
    while (End + 1 < Actual.size() && Actual[End + 1] == Actual[Cid]) ++End;
    if (Actual[Cid] != Default) {
      NewW.appendItem(QPDFObjectHandle::newInteger(static_cast<long long>(Cid)));
      NewW.appendItem(QPDFObjectHandle::newInteger(static_cast<long long>(End)));
      NewW.appendItem(QPDFObjectHandle::newInteger(Actual[Cid]));
    }
    Cid = End + 1;
  }
  CidFont.replaceKey("/DW", QPDFObjectHandle::newInteger(Default));
  CidFont.replaceKey("/W", NewW);
}

// The CIDs present in the program, one bit each from the high bit of the first byte.
void WriteCidSet(QPDFObjectHandle CidFont, QPDFObjectHandle Descriptor, const TFontProgram& P, bool TrueType) {
  std::vector<bool> Present;
  if (TrueType) {
    const std::vector<unsigned> Glyphs = GlyphsOfCids(CidFont, P);
    Present.resize(Glyphs.size());
    for (size_t Cid = 0; Cid < Glyphs.size(); ++Cid) Present[Cid] = Glyphs[Cid] < static_cast<unsigned>(P.NumGlyphs());
  } else {
    // CID-keyed CFF names the CID of each glyph; a plain CFF program's CIDs are its glyphs.
    for (int G = 0; G < P.NumGlyphs(); ++G) {
      FT_UInt Cid = static_cast<FT_UInt>(G);
      if (FT_Get_CID_From_Glyph_Index(P.Face(), static_cast<FT_UInt>(G), &Cid) != 0) Cid = static_cast<FT_UInt>(G);
      if (Cid >= CidCount) continue;
      if (Cid >= Present.size()) Present.resize(Cid + 1);
      Present[Cid] = true;
    }
  }
  std::string Bits((Present.size() + 7) / 8, '\0');
  for (size_t Cid = 0; Cid < Present.size(); ++Cid)
    if (Present[Cid]) Bits[Cid / 8] = static_cast<char>(Bits[Cid / 8] | (0x80 >> (Cid % 8)));
  QPDF* Doc = CidFont.getOwningQPDF();
  if (Doc) Descriptor.replaceKey("/CIDSet", Doc->newStream(Bits));
}

}  // namespace

int FontNumber(QPDFObjectHandle V, int Lo, int Hi, int Default) {
  if (V.isInteger()) return static_cast<int>(std::clamp<long long>(V.getIntValue(), Lo, Hi));
  if (!V.isReal()) return Default;
  const double D = V.getNumericValue();
  if (std::isnan(D)) return Default;
  return static_cast<int>(std::lround(std::clamp(D, static_cast<double>(Lo), static_cast<double>(Hi))));
}

void WriteCharSet(QPDFObjectHandle Descriptor, const TFontProgram& P) {
  std::string CharSet;
  for (int G = 0; G < P.NumGlyphs(); ++G) {
    const std::string N = P.GlyphName(static_cast<unsigned>(G));
    if (!N.empty() && N != ".notdef") CharSet += "/" + N;
  }
  if (!CharSet.empty()) Descriptor.replaceKey("/CharSet", QPDFObjectHandle::newString(CharSet));
}

void SyncFontWidths(TPDFState& S, QPDFObjectHandle Font) {
  const bool Type0 = Font.getKey("/Subtype").isNameAndEquals("/Type0");
  QPDFObjectHandle Target = Type0 ? Font.getKey("/DescendantFonts").getArrayItem(0) : Font;
  if (!Target.isDictionary()) return;
  QPDFObjectHandle Descriptor = Target.getKey("/FontDescriptor");
  if (!IsEmbedded(Descriptor)) return;
  try {
    QPDFObjectHandle File = Descriptor.getKey("/FontFile2");
    const bool TrueType = File.isStream();
    if (!TrueType)
      File =
          Descriptor.getKey("/FontFile").isStream() ? Descriptor.getKey("/FontFile") : Descriptor.getKey("/FontFile3");
    TFontProgram P;
    if (!P.Load(StreamBytes(File))) {
      // A CID-keyed CFF program is left to the viewer, as it always was.
      if (Type0 && !TrueType) return;
      S.ReportError(E_CONFORMANCE, "PDF/A-1b: the embedded program of " + FontNameOf(Target) + " cannot be read");
      return;
    }
    if (Type0) {
      if (IsSubset(Target)) WriteCidSet(Target, Descriptor, P, TrueType);
      // CID-keyed CFF maps CIDs through its own charset; FreeType keeps that inside.
      if (TrueType) SyncCidWidths(Target, P);
      return;
    }
    SyncSimpleWidths(Target, Descriptor, P, TrueType);
    if (!TrueType && IsSubset(Target)) WriteCharSet(Descriptor, P);
  } catch (const std::exception& E) {
    S.ReportError(E_CONFORMANCE, "PDF/A-1b: the font " + FontNameOf(Target) + " cannot be checked: " + E.what());
  }
}

}  // namespace dynapdf::conformance
