// PDF/A-1b: XMP metadata that identifies the file as PDF/A-1b and repeats the
// document information entry by entry.
#include "TPDF.Conformance.h"

#include <qpdf/QPDF.hh>

#include <cstdio>
#include <ctime>

namespace dynapdf::conformance {

namespace {

// Broken-down date with its zone. Sign 'Z' means UTC, and the writers then ignore OffHour and
// OffMinute.
struct TDate {
  int Year = 0, Month = 1, Day = 1, Hour = 0, Minute = 0, Second = 0;
  char Sign = 'Z';
  int OffHour = 0, OffMinute = 0;
};

// Local time now, with the offset taken from tm_gmtoff in seconds east of UTC. Example: -18000
// gives Off -300, so Sign '-', 05:00.
TDate Now() {
  const std::time_t T = std::time(nullptr);
  std::tm L{};
  localtime_r(&T, &L);
  TDate D{L.tm_year + 1900, L.tm_mon + 1, L.tm_mday, L.tm_hour, L.tm_min, L.tm_sec};
  const long Off = L.tm_gmtoff / 60;
  D.Sign = Off == 0 ? 'Z' : (Off > 0 ? '+' : '-');
  D.OffHour = static_cast<int>(std::labs(Off) / 60);
  D.OffMinute = static_cast<int>(std::labs(Off) % 60);
  return D;
}

// Reads "D:YYYYMMDDHHmmSSOHH'mm'" (everything after the year optional).
bool ParsePdfDate(std::string S, TDate& D) {
  // The "D:" prefix is optional.
  if (S.rfind("D:", 0) == 0) S = S.substr(2);
  // Reads a fixed-width decimal at Pos. It fails when the text is too short or holds a non-digit,
  // and then leaves Out unchanged.
  auto Digits = [&](size_t Pos, size_t Len, int& Out) {
    if (S.size() < Pos + Len) return false;
    int V = 0;
    for (size_t I = Pos; I < Pos + Len; ++I) {
      if (S[I] < '0' || S[I] > '9') return false;
      V = V * 10 + (S[I] - '0');
    }
    Out = V;
    return true;
  };
  if (!Digits(0, 4, D.Year)) return false;
  size_t Pos = 4;
  // Fields are read in order until one is missing; the rest keep their defaults. A four-digit year
  // alone yields the first of January at midnight, UTC.
  for (int* Field : {&D.Month, &D.Day, &D.Hour, &D.Minute, &D.Second}) {
    if (!Digits(Pos, 2, *Field)) break;
    Pos += 2;
  }
  // Ranges are checked, but the day is not checked against its month.
  if (D.Month < 1 || D.Month > 12 || D.Day < 1 || D.Day > 31 || D.Hour > 23 || D.Minute > 59 || D.Second > 59)
    return false;
  // The offset hour is the two digits after the sign, and the minutes are the next digits found
  // from Pos+3 on, skipping the apostrophe. "+05'30'" gives 5 and 30; missing parts stay 0.
  if (Pos < S.size() && (S[Pos] == '+' || S[Pos] == '-' || S[Pos] == 'Z')) {
    D.Sign = S[Pos];
    if (D.Sign != 'Z') {
      Digits(Pos + 1, 2, D.OffHour);
      const size_t MinPos = S.find_first_of("0123456789", Pos + 3);
      if (MinPos != std::string::npos) Digits(MinPos, 2, D.OffMinute);
    }
  } else {
    D.Sign = 'Z';  // no zone given: written as UTC in both places
  }
  return true;
}

// Always writes the full form; an offset of -5:00 becomes "-05'00'".
std::string PdfDate(const TDate& D) {
  char B[40];
  if (D.Sign == 'Z')
    std::snprintf(B, sizeof B, "D:%04d%02d%02d%02d%02d%02dZ", D.Year, D.Month, D.Day, D.Hour, D.Minute, D.Second);
  else
    std::snprintf(B, sizeof B, "D:%04d%02d%02d%02d%02d%02d%c%02d'%02d'", D.Year, D.Month, D.Day, D.Hour, D.Minute,
                  D.Second, D.Sign, D.OffHour, D.OffMinute);
  return B;
}

// Writes the XMP form of the same TDate, so the information dictionary and the metadata show one
// instant.
std::string XmpDate(const TDate& D) {
  char B[40];
  if (D.Sign == 'Z')
    std::snprintf(B, sizeof B, "%04d-%02d-%02dT%02d:%02d:%02dZ", D.Year, D.Month, D.Day, D.Hour, D.Minute, D.Second);
  else
    std::snprintf(B, sizeof B, "%04d-%02d-%02dT%02d:%02d:%02d%c%02d:%02d", D.Year, D.Month, D.Day, D.Hour, D.Minute,
                  D.Second, D.Sign, D.OffHour, D.OffMinute);
  return B;
}

// Escapes only &, < and >; values are placed in element text only.
std::string XmlEscape(const std::string& S) {
  std::string Out;
  for (char C : S) {
    switch (C) {
      case '&': Out += "&amp;"; break;
      case '<': Out += "&lt;"; break;
      case '>': Out += "&gt;"; break;
      default: Out += C;
    }
  }
  return Out;
}

// Control characters cannot be written to XML; they are dropped from both places
// so that the information and the metadata stay equal.
std::string XmlSafe(std::string S) {
  std::string Out;
  for (char C : S)
    if (static_cast<unsigned char>(C) >= 0x20 || C == '\t' || C == '\n' || C == '\r') Out += C;
  return Out;
}

}  // namespace

// Creates the information dictionary if needed, normalises its text entries and dates, and builds
// the XMP packet from the same values. The packet replaces the catalog's /Metadata, and any other
// metadata streams are decoded so they are stored without a filter.
void WriteXmpMetadata(TPDFState& S) {
  QPDF& Doc = *S.Doc;
  QPDFObjectHandle Info = Doc.getTrailer().getKey("/Info");
  if (!Info.isDictionary()) {
    Info = Doc.makeIndirectObject(QPDFObjectHandle::newDictionary());
    Doc.getTrailer().replaceKey("/Info", Info);
  }
  // Text entries: kept in the information dictionary only when not empty.
  auto Text = [&](const char* Key) {
    QPDFObjectHandle V = Info.getKey(Key);
    // Non-string values count as empty and are removed.
    std::string T = V.isString() ? XmlSafe(V.getUTF8Value()) : "";
    if (T.empty()) {
      RemoveKey(Info, Key);
    } else if (V.getUTF8Value() != T) {
      Info.replaceKey(Key, QPDFObjectHandle::newUnicodeString(T));
    }
    return T;
  };
  const std::string Title = Text("/Title"), Author = Text("/Author"), Subject = Text("/Subject"),
                    Keywords = Text("/Keywords"), Creator = Text("/Creator"), Producer = Text("/Producer");
  TDate Created;
  QPDFObjectHandle C = Info.getKey("/CreationDate");
  const TDate Modified = Now();
  // A missing or unparsable creation date becomes now, so CreateDate equals ModifyDate.
  if (!(C.isString() && ParsePdfDate(C.getUTF8Value(), Created))) Created = Modified;
  // Both dates are rewritten in canonical form so they match their XMP values exactly.
  Info.replaceKey("/CreationDate", QPDFObjectHandle::newString(PdfDate(Created)));
  Info.replaceKey("/ModDate", QPDFObjectHandle::newString(PdfDate(Modified)));
  RemoveKey(Info, "/Trapped");  // its XMP counterpart would need an extension schema check

  // Fixed XMP packet header, followed by the PDF/A identification schema.
  std::string X =
      "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
      "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n"
      "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
      "<rdf:Description rdf:about=\"\" xmlns:pdfaid=\"http://www.aiim.org/pdfa/ns/id/\">\n"
      "<pdfaid:part>1</pdfaid:part>\n<pdfaid:conformance>B</pdfaid:conformance>\n"
      "</rdf:Description>\n"
      "<rdf:Description rdf:about=\"\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\">\n"
      "<dc:format>application/pdf</dc:format>\n";
  // Each optional property is written only when its information entry survived above, keeping both
  // places equal.
  if (!Title.empty())
    X += "<dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">" + XmlEscape(Title) + "</rdf:li></rdf:Alt></dc:title>\n";
  if (!Author.empty()) X += "<dc:creator><rdf:Seq><rdf:li>" + XmlEscape(Author) + "</rdf:li></rdf:Seq></dc:creator>\n";
  if (!Subject.empty())
    X += "<dc:description><rdf:Alt><rdf:li xml:lang=\"x-default\">" + XmlEscape(Subject) +
         "</rdf:li></rdf:Alt></dc:description>\n";
  X += "</rdf:Description>\n"
       "<rdf:Description rdf:about=\"\" xmlns:pdf=\"http://ns.adobe.com/pdf/1.3/\">\n";
  if (!Producer.empty()) X += "<pdf:Producer>" + XmlEscape(Producer) + "</pdf:Producer>\n";
  if (!Keywords.empty()) X += "<pdf:Keywords>" + XmlEscape(Keywords) + "</pdf:Keywords>\n";
  X += "</rdf:Description>\n"
       "<rdf:Description rdf:about=\"\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\">\n";
  if (!Creator.empty()) X += "<xmp:CreatorTool>" + XmlEscape(Creator) + "</xmp:CreatorTool>\n";
  // ModifyDate and MetadataDate both come from the same Modified value.
  X += "<xmp:CreateDate>" + XmpDate(Created) + "</xmp:CreateDate>\n<xmp:ModifyDate>" + XmpDate(Modified) +
       "</xmp:ModifyDate>\n<xmp:MetadataDate>" + XmpDate(Modified) +
       "</xmp:MetadataDate>\n"
       "</rdf:Description>\n</rdf:RDF>\n</x:xmpmeta>\n";
  // Room for editors to update the packet in place.
  for (int I = 0; I < 20; ++I) X += std::string(99, ' ') + "\n";
  // "w" marks the packet as writable in place.
  X += "<?xpacket end=\"w\"?>";

  // Stored without a filter.
  QPDFObjectHandle Metadata = Doc.newStream(X);
  Metadata.getDict().replaceKey("/Type", QPDFObjectHandle::newName("/Metadata"));
  Metadata.getDict().replaceKey("/Subtype", QPDFObjectHandle::newName("/XML"));
  // Replaces any previous catalog metadata stream.
  Doc.getRoot().replaceKey("/Metadata", Metadata);

  // Other metadata streams must not be compressed either.
  ForEachDictionary(Doc, [](QPDFObjectHandle& H) {
    // Only metadata streams that carry a filter are rewritten.
    if (!H.isStream() || !H.getDict().getKey("/Type").isNameAndEquals("/Metadata")) return;
    if (H.getDict().getKey("/Filter").isNull()) return;
    try {
      // Stores the fully decoded data with /Filter and /DecodeParms removed.
      H.replaceStreamData(H.getStreamData(qpdf_dl_all), QPDFObjectHandle::newNull(), QPDFObjectHandle::newNull());
    } catch (const std::exception&) {
      H.getDict().removeKey("/Type");  // unreadable: no longer offered as metadata
    }
  });
}

}  // namespace dynapdf::conformance
