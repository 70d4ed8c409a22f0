// PDF/A-1b: font dictionaries as PDF 1.4 defines them. A font keeps its
// program and its glyphs; only entries a viewer would have guessed are stated:
// /Type /Font, a /BaseFont, a known /Subtype, and an embedded program in one of
// the formats PDF 1.4 knows (an OpenType file becomes its TrueType or CFF part).
#include "TPDF.Conformance.Fonts.h"

#include <qpdf/QPDF.hh>
#include FT_TRUETYPE_TAGS_H

#include <memory>

namespace dynapdf::conformance {

namespace {

using QOH = QPDFObjectHandle;

bool KnownSubtype(QOH Subtype) {
  for (const char* Name : {"/Type1", "/MMType1", "/TrueType", "/Type3", "/Type0", "/CIDFontType0", "/CIDFontType2"})
    if (Subtype.isNameAndEquals(Name)) return true;
  return false;
}

std::string StreamBytes(QOH Stream) {
  auto B = Stream.getStreamData(qpdf_dl_all);
  return std::string(reinterpret_cast<const char*>(B->getBuffer()), B->getSize());
}

// A FontFile3 of a subtype PDF 1.4 does not know (OpenType): its TrueType
// outlines as FontFile2, or its CFF as FontFile3 of the CFF subtype.
void SettleFontFile3(QOH Font, QOH Descriptor, bool Cid) {
  QOH File = Descriptor.getKey("/FontFile3");
  QOH Kind = File.getDict().getKey("/Subtype");
  if (Kind.isNameAndEquals("/Type1C") || Kind.isNameAndEquals("/CIDFontType0C") || Kind.isNull()) return;
  TFontProgram P;
  if (!P.Load(StreamBytes(File))) return;
  if (P.HasTable(TTAG_glyf)) {
    QOH Program = Font.getOwningQPDF()->newStream(StreamBytes(File));
    Descriptor.removeKey("/FontFile3");
    Descriptor.replaceKey("/FontFile2", Program);
    Font.replaceKey("/Subtype", QOH::newName(Cid ? "/CIDFontType2" : "/TrueType"));
    if (Cid && !Font.hasKey("/CIDToGIDMap")) Font.replaceKey("/CIDToGIDMap", QOH::newName("/Identity"));
  } else if (P.HasTable(TTAG_CFF)) {
    File.replaceStreamData(P.Table(TTAG_CFF), QOH::newNull(), QOH::newNull());
    File.getDict().replaceKey("/Subtype", QOH::newName(Cid ? "/CIDFontType0C" : "/Type1C"));
  }
}

}  // namespace

void SettleFontDictionary(QOH Font) {
  if (!Font.isDictionary()) return;
  if (!Font.getKey("/Type").isNameAndEquals("/Font")) Font.replaceKey("/Type", QOH::newName("/Font"));
  QOH Descriptor = Font.getKey("/FontDescriptor");
  const bool Embedded = IsEmbedded(Descriptor);
  if (!KnownSubtype(Font.getKey("/Subtype"))) {
    const bool TrueType = Embedded && Descriptor.getKey("/FontFile2").isStream();
    Font.replaceKey("/Subtype", QOH::newName(TrueType ? "/TrueType" : "/Type1"));
  }
  const bool Cid = Font.getKey("/Subtype").isNameAndEquals("/CIDFontType0") ||
                   Font.getKey("/Subtype").isNameAndEquals("/CIDFontType2");
  if (Embedded && Descriptor.getKey("/FontFile3").isStream()) SettleFontFile3(Font, Descriptor, Cid);
  if (!Font.getKey("/Subtype").isNameAndEquals("/Type3") && !Font.getKey("/BaseFont").isName()) {
    QOH Name = Descriptor.isDictionary() ? Descriptor.getKey("/FontName") : QOH();
    QOH Kids = Font.getKey("/DescendantFonts");
    if (!Name.isName() && Kids.isArray() && Kids.getArrayNItems() > 0) Name = Kids.getArrayItem(0).getKey("/BaseFont");
    Font.replaceKey("/BaseFont", Name.isName() ? Name : QOH::newName("/Unnamed"));
  }
}

}  // namespace dynapdf::conformance
