// The PDF/A-1b rule checker, rule by rule: a fixture that keeps the rule
// conforms, one that breaks it is caught under the rule's id; and the
// conversion turns every breaking fixture into a conforming file.
#include "FolivantProcessor.PDFA.h"
#include "PdfA1Checks_fixture.h"
#include "PdfA1RuleFixtures_fixture.h"
#include "PdfA1Sources_fixture.h"
#include "PdfFixtures.h"
#include "SysUtils.h"
#include "TestPaths.h"

#include <gtest/gtest.h>

#include <map>

using fvtest::ReplaceSameLength;
using fvtest::TRuleDoc;
using fvtest::TTempDir;
using QOH = QPDFObjectHandle;

namespace {

// One row of the table: a rule id and a builder. The builder gets Break false for the fixture that
// must conform and true for the one that must be caught under Id.
struct TRule {
  const char* Id;
  void (*Make)(TRuleDoc& D, bool Break);
};

// gtest calls PrintTo to show a parameter in failure messages; only the id is printed.
void PrintTo(const TRule& R, std::ostream* Out) { *Out << R.Id; }

// The one list of rules whose breaking fixture the conversion does not yet
// repair, grouped by the work that will: remove an entry as soon as its fixture
// converts to a conforming file (the test then says so).
const std::map<std::string, std::string> ConversionStillBreaks = {
    {"6.3.5-t01", "fonts: code without a glyph kept"},
};

// Rules whose breaking fixture cannot be repaired without changing what the
// document says: the conversion refuses it with a message naming the limit.
const std::map<std::string, std::string> ConversionRefuses = {
    {"6.1.12-t01", "an integer beyond 32 bits"},
    {"6.1.12-t03", "a string longer than 65535 bytes"},
    {"6.1.12-t04", "a name longer than 127 bytes"},
    {"6.1.12-t05", "an array with more than 8191 elements"},
    {"6.1.12-t06", "a dictionary with more than 4095 entries"},
    {"6.1.12-t10", "a CMap with CIDs above 65535"},
};

// Inserts XMP properties (and their namespace declarations) into the description.
void AddXmp(TRuleDoc& D, const std::string& Namespaces, const std::string& Properties) {
  // Namespaces go before the first '>' of Xmp, the end of BaseXmp's opening rdf:Description tag,
  // so an empty value adds only a space. Properties go before the last closing tag. Both tags must
  // still be present.
  D.Xmp.replace(D.Xmp.find('>'), 0, " " + Namespaces);
  D.Xmp.replace(D.Xmp.rfind("</rdf:Description>"), 0, Properties + "\n");
}

// Sets an information entry and answers the value its XMP property gets.
std::string InfoValue(TRuleDoc& D, bool Break, const char* Key) {
  // The Info entry is always "Fixture value"; Break makes the matching XMP property differ from
  // it.
  D.Info(Key, "Fixture value");
  return Break ? "Other value" : "Fixture value";
}

// A page object with a value a rule limits.
void PageValue(TRuleDoc& D, QOH Value) { D.Page.replaceKey("/FixtureValue", Value); }

// Changes the /Length of the stream that holds Data (uncompressed) by one.
void WrongLength(std::string& Bytes, const std::string& Data) {
  // Finds Data, then the nearest "/Length " before it, and changes the number's last digit: 34
  // becomes 35 and 29 becomes 28. A 9 goes down rather than carrying, so the byte count and every
  // offset stay the same.
  const size_t At = Bytes.find(Data);
  const size_t L = Bytes.rfind("/Length ", At) + 8;
  char& Last = Bytes[Bytes.find_first_not_of("0123456789", L) - 1];
  Last = Last == '9' ? '8' : static_cast<char>(Last + 1);
}

// An extension schema describing the property fx:note, and fx:note itself;
// Prefix, when given, is written as Instead.
void AddExtensionSchema(TRuleDoc& D, const std::string& Prefix = "", const std::string& Instead = "") {
  // Declarations for the five extension-schema namespaces and for fx.
  std::string Namespaces =
      "xmlns:pdfaExtension=\"http://www.aiim.org/pdfa/ns/extension/\" "
      "xmlns:pdfaSchema=\"http://www.aiim.org/pdfa/ns/schema#\" "
      "xmlns:pdfaProperty=\"http://www.aiim.org/pdfa/ns/property#\" "
      "xmlns:pdfaType=\"http://www.aiim.org/pdfa/ns/type#\" xmlns:pdfaField=\"http://www.aiim.org/pdfa/ns/field#\" "
      "xmlns:fx=\"http://example.com/fixture/\"";
  // One extension schema for fx: a property note of the custom value type Note, which has one Text
  // field, followed by an fx:note property that uses it.
  std::string Schema =
      "<pdfaExtension:schemas><rdf:Bag><rdf:li rdf:parseType=\"Resource\">"
      "<pdfaSchema:schema>Fixture schema</pdfaSchema:schema>"
      "<pdfaSchema:namespaceURI>http://example.com/fixture/</pdfaSchema:namespaceURI>"
      "<pdfaSchema:prefix>fx</pdfaSchema:prefix>"
      "<pdfaSchema:property><rdf:Seq><rdf:li rdf:parseType=\"Resource\">"
      "<pdfaProperty:name>note</pdfaProperty:name><pdfaProperty:valueType>Note</pdfaProperty:valueType>"
      "<pdfaProperty:category>external</pdfaProperty:category>"
      "<pdfaProperty:description>A note</pdfaProperty:description>"
      "</rdf:li></rdf:Seq></pdfaSchema:property>"
      "<pdfaSchema:valueType><rdf:Seq><rdf:li rdf:parseType=\"Resource\">"
      "<pdfaType:type>Note</pdfaType:type><pdfaType:namespaceURI>http://example.com/fixture/</pdfaType:namespaceURI>"
      "<pdfaType:prefix>fx</pdfaType:prefix><pdfaType:description>A note</pdfaType:description>"
      "<pdfaType:field><rdf:Seq><rdf:li rdf:parseType=\"Resource\"><pdfaField:name>text</pdfaField:name>"
      "<pdfaField:valueType>Text</pdfaField:valueType><pdfaField:description>Its text</pdfaField:description>"
      "</rdf:li></rdf:Seq></pdfaType:field>"
      "</rdf:li></rdf:Seq></pdfaSchema:valueType>"
      "</rdf:li></rdf:Bag></pdfaExtension:schemas>\n<fx:note>Fixture</fx:note>";
  // Replaces every occurrence of From. Moving At past the inserted text means a To that contains
  // From cannot be rescanned.
  auto Rename = [&](std::string& Text, const std::string& From, const std::string& To) {
    for (size_t At = 0; (At = Text.find(From, At)) != std::string::npos; At += To.size())
      Text.replace(At, From.size(), To);
  };
  // Renames one prefix in its declaration and in its element tags, leaving the namespace URI as it
  // is. With Prefix "pdfaSchema" and Instead "sch", the text gets xmlns:sch= and <sch:prefix>.
  if (!Prefix.empty()) {
    Rename(Namespaces, "xmlns:" + Prefix + "=", "xmlns:" + Instead + "=");
    Rename(Schema, "<" + Prefix + ":", "<" + Instead + ":");
    Rename(Schema, "</" + Prefix + ":", "</" + Instead + ":");
  }
  AddXmp(D, Namespaces, Schema);
}

// Rows grouped by clause. An id may appear in more than one row, testing another place the rule
// applies.
const TRule Rules[] = {
    // File structure.
    {"6.1.2-t01",
     [](TRuleDoc& D, bool Break) {
       // The writer forces the header to 1.4, so Find always matches. The kept file declares 1.3,
       // the broken one 1.5.
       D.Raw.push_back([Break](std::string& B) { ReplaceSameLength(B, "%PDF-1.4", Break ? "%PDF-1.5" : "%PDF-1.3"); });
     }},
    {"6.1.2-t02",
     [](TRuleDoc& D, bool Break) {
       D.Raw.push_back([Break](std::string& B) {
         // Find must be exactly the bytes qpdf writes on the comment line after the header. Both
         // replacements keep four bytes after the percent sign: the kept one keeps high bytes, the
         // broken one has plain letters.
         ReplaceSameLength(B, "%\xbf\xf7\xa2\xfe", Break ? "%abcd" : "%\xe2\xe3\xcf\xd3");
       });
     }},
    {"6.1.3-t01",
     [](TRuleDoc& D, bool Break) {
       // Searching from the last "trailer" renames only the final trailer's /ID key, to /XD of the
       // same length.
       if (Break) D.Raw.push_back([](std::string& B) { ReplaceSameLength(B, "/ID [", "/XD [", B.rfind("trailer")); });
     }},
    {"6.1.3-t02", [](TRuleDoc& D, bool Break) { D.Encrypt = Break; }},
    {"6.1.3-t03",
     [](TRuleDoc& D, bool Break) {
       // Bytes added after the end of the file move no offset, so no same-length edit is needed;
       // the kept file gets nothing.
       D.Raw.push_back([Break](std::string& B) { B += Break ? "junk\n" : ""; });
     }},
    {"6.1.3-t04",
     [](TRuleDoc& D, bool Break) {
       // Both files are linearized, so only the ID differs. The broken file's first hex digit
       // after the first "trailer" keyword changes: 'a' becomes 'b', anything else becomes 'a', so
       // it always changes.
       D.Linearize = true;
       if (Break)
         D.Raw.push_back([](std::string& B) {
           const size_t Id = B.find("/ID [<", B.find("trailer")) + 6;
           B[Id] = B[Id] == 'a' ? 'b' : 'a';
         });
     }},
    {"6.1.4-t01",
     [](TRuleDoc& D, bool Break) {
       // Only the separator between the first object number and the count of the xref subsection
       // header changes, from a space to a tab.
       if (Break) D.Raw.push_back([](std::string& B) { ReplaceSameLength(B, "xref\n0 ", "xref\n0\t"); });
     }},
    {"6.1.4-t02",
     [](TRuleDoc& D, bool Break) {
       // The kept file ends the xref keyword with a CR, still an end-of-line, the broken one with
       // a space.
       D.Raw.push_back([Break](std::string& B) { ReplaceSameLength(B, "\nxref\n", Break ? "\nxref " : "\nxref\r"); });
     }},
    {"6.1.4-t03", [](TRuleDoc& D, bool Break) { D.ObjectStreams = Break; }},
    {"6.1.6-t01",
     [](TRuleDoc& D, bool Break) {
       PageValue(D, QOH::newString("PLACEHOLDER"));
       D.Raw.push_back([Break](std::string& B) {
         // Both replacements have the 13 bytes of "(PLACEHOLDER)". The broken one holds nine hex
         // digits, an odd count padded with spaces; the kept one holds ten digits and a space.
         ReplaceSameLength(B, "(PLACEHOLDER)", Break ? "<414243444  >" : "<4142434445 >");
       });
     }},
    {"6.1.6-t02",
     [](TRuleDoc& D, bool Break) {
       PageValue(D, QOH::newString("PLACEHOLDER"));
       D.Raw.push_back([Break](std::string& B) {
         // The broken string has the non-hex digit G; the kept one has white space between digit
         // pairs.
         ReplaceSameLength(B, "(PLACEHOLDER)", Break ? "<41424344G5 >" : "<41 42 43 44>");
       });
     }},
    {"6.1.7-t01",
     [](TRuleDoc& D, bool Break) {
       // The comment marks this stream's data in the written bytes for WrongLength.
       D.Paint("% length fixture\n0 g");
       if (Break) D.Raw.push_back([](std::string& B) { WrongLength(B, "% length fixture"); });
     }},
    {"6.1.7-t02",
     [](TRuleDoc& D, bool Break) {
       // Content ending in "fixture" makes "fixture\nendstream" unique to this stream; Break
       // replaces that newline with a space.
       D.Paint("0 g % spacing fixture");
       if (Break)
         D.Raw.push_back([](std::string& B) { ReplaceSameLength(B, "fixture\nendstream", "fixture endstream"); });
     }},
    {"6.1.7-t03",
     [](TRuleDoc& D, bool Break) {
       // The stream dictionary carries /FFilter in the broken file and is empty in the kept one.
       PageValue(D, D.Stream("external", Break ? "<< /FFilter /FlateDecode >>" : "<< >>"));
     }},
    {"6.1.8-t01",
     [](TRuleDoc& D, bool Break) {
       // Object 1's header: CR in the kept file, a space in the broken one.
       D.Raw.push_back([Break](std::string& B) { ReplaceSameLength(B, "\n1 0 obj\n", Break ? "\n1 0 obj " : "\n1 0 obj\r"); });
     }},
    {"6.1.10-t01",
     [](TRuleDoc& D, bool Break) {
       // The broken stream's data is already LZW-encoded and declares /LZWDecode; the kept stream
       // holds the same operators unfiltered. /Contents becomes an array of the old contents
       // followed by it.
       QOH S = D.Pdf.newStream();
       if (Break)
         S.replaceStreamData(fvtest::LzwEncode("0 0 1 rg 100 300 200 100 re f"), QOH::newName("/LZWDecode"),
                             QOH::newNull());
       else
         S.replaceStreamData("0 0 1 rg 100 300 200 100 re f", QOH::newNull(), QOH::newNull());
       QOH Contents = QOH::newArray();
       Contents.appendItem(D.Page.getKey("/Contents"));
       Contents.appendItem(S);
       D.Page.replaceKey("/Contents", Contents);
     }},
    {"6.1.10-t02",
     [](TRuleDoc& D, bool Break) {
       // An inline image with the abbreviated /F /LZW and encoded data; the kept one has the same
       // two raw grey bytes.
       D.Paint(Break ? "q 50 0 0 50 100 100 cm BI /W 2 /H 1 /BPC 8 /CS /G /F /LZW ID " +
                           fvtest::LzwEncode("\x20\x80") + "\nEI Q"
                     : std::string("q 50 0 0 50 100 100 cm BI /W 2 /H 1 /BPC 8 /CS /G ID \x20\x80\nEI Q"));
     }},
    {"6.1.10-jpx",
     [](TRuleDoc& D, bool Break) {
       // The kept file has a plain RGB image. The broken file puts a 64 x 32 JPX image in the same
       // stream and resizes the dictionary to match. It also drops /ColorSpace and
       // /BitsPerComponent.
       if (!Break) return (void)D.Image("/DeviceRGB", 3);
       QOH I = D.Image("/DeviceRGB", 3);
       I.replaceStreamData(fvtest::Jp2Image(64, 32), QOH::newName("/JPXDecode"), QOH::newNull());
       I.getDict().replaceKey("/Width", QOH::newInteger(64));
       I.getDict().replaceKey("/Height", QOH::newInteger(32));
       I.getDict().removeKey("/ColorSpace");
       I.getDict().removeKey("/BitsPerComponent");
     }},
    {"6.1.11-t01",
     [](TRuleDoc& D, bool Break) {
       // The filespec of a GoToR link. The broken file adds /EF with an embedded stream; the kept
       // one names the file only.
       QOH Spec = QOH::parse("<< /Type /Filespec /F (notes.txt) >>");
       if (Break) {
         Spec.replaceKey("/EF", QOH::newDictionary());
         Spec.getKey("/EF").replaceKey("/F", D.Stream("notes"));
       }
       D.Annot("<< /Subtype /Link /F 4 /Border [0 0 0] >>", false)
           .replaceKey("/A", QOH::parse("<< /S /GoToR /D [0 /Fit] >>"));
       // The link is the page's only annotation, so item 0 is the one just added.
       D.Page.getKey("/Annots").getArrayItem(0).getKey("/A").replaceKey("/F", Spec);
     }},
    {"6.1.11-t02",
     [](TRuleDoc& D, bool Break) {
       // Both files have a catalog /Names. The broken one holds an EmbeddedFiles tree, the kept
       // one an empty Dests tree.
       QOH Tree = QOH::parse("<< /Names [(notes.txt) << /Type /Filespec /F (notes.txt) >>] >>");
       D.Pdf.getRoot().replaceKey("/Names", QOH::newDictionary());
       D.Pdf.getRoot().getKey("/Names").replaceKey(Break ? "/EmbeddedFiles" : "/Dests",
                                                   Break ? Tree : QOH::parse("<< /Names [] >>"));
     }},
    {"6.1.12-t01",
     [](TRuleDoc& D, bool Break) { PageValue(D, QOH::newInteger(Break ? 2147483648LL : 2147483647LL)); }},
    {"6.1.12-t02",
     [](TRuleDoc& D, bool Break) {
       // The matrix scales by 0.001, so the large coordinate still draws a short line. 32767.5
       // exceeds 32767.0 by half a unit.
       D.Paint(std::string("q 0.001 0 0 0.001 0 0 cm ") + (Break ? "32767.5" : "32767.0") + " 0 m 0 0 l S Q");
     }},
    {"6.1.12-t03",
     [](TRuleDoc& D, bool Break) { PageValue(D, QOH::newString(std::string(Break ? 65536 : 65535, 'x'))); }},
    {"6.1.12-t04",
     [](TRuleDoc& D, bool Break) { PageValue(D, QOH::newName("/" + std::string(Break ? 128 : 127, 'n'))); }},
    {"6.1.12-t05",
     [](TRuleDoc& D, bool Break) {
       QOH A = QOH::newArray();
       // 8192 elements in the broken file against 8191.
       for (int I = 0; I < (Break ? 8192 : 8191); ++I) A.appendItem(QOH::newInteger(I % 10));
       PageValue(D, A);
     }},
    {"6.1.12-t06",
     [](TRuleDoc& D, bool Break) {
       QOH Dict = QOH::newDictionary();
       // 4096 keys against 4095, /K0 to /K4095 when broken.
       for (int I = 0; I < (Break ? 4096 : 4095); ++I) Dict.replaceKey("/K" + std::to_string(I), QOH::newInteger(1));
       PageValue(D, Dict);
     }},
    // 6.1.12-t07 (more than 8388607 indirect objects) is checked without a fixture: it would not be small.
    {"6.1.12-t08",
     [](TRuleDoc& D, bool Break) {
       // q nesting 29 deep in the broken file against 28, each level closed by Q.
       const int Depth = Break ? 29 : 28;
       std::string C;
       for (int I = 0; I < Depth; ++I) C += "q ";
       C += "0 0 1 rg 100 100 50 50 re f ";
       for (int I = 0; I < Depth; ++I) C += "Q ";
       D.Paint(C);
     }},
    {"6.1.12-t09",
     [](TRuleDoc& D, bool Break) {
       // A DeviceN space with N colourants, 9 when broken and 8 when kept. The type 4 tint
       // function pops N inputs and pushes three zeros for DeviceRGB. /Domain has one 0..1 pair
       // per input, and sc gets N zeros.
       const int N = Break ? 9 : 8;
       std::string Names, Pops, Zeros;
       for (int I = 0; I < N; ++I) Names += " /C" + std::to_string(I), Pops += " pop", Zeros += " 0";
       QOH Fn = D.Stream("{" + Pops + " 0 0 0 }", "<< /FunctionType 4 /Range [0 1 0 1 0 1] >>");
       Fn.getDict().replaceKey("/Domain", QOH::parse("[" + std::string(N, ' ') + "]"));
       QOH Domain = QOH::newArray();
       for (int I = 0; I < N; ++I) Domain.appendItem(QOH::newInteger(0)), Domain.appendItem(QOH::newInteger(1));
       Fn.getDict().replaceKey("/Domain", Domain);
       QOH Space = QOH::parse("[/DeviceN [" + Names + "] /DeviceRGB]");
       Space.appendItem(Fn);
       D.Resources("/ColorSpace").replaceKey("/CSN", Space);
       D.Paint("/CSN cs" + Zeros + " sc 100 100 50 50 re f");
     }},
    {"6.1.12-t10",
     [](TRuleDoc& D, bool Break) { D.Type0(D.CMap("Identity", 0, 0, Break ? 70000 : 0)); }},
    {"6.1.13-t01",
     [](TRuleDoc& D, bool Break) {
       // The kept file has no /OCProperties at all.
       if (!Break) return;
       QOH Group = D.Pdf.makeIndirectObject(QOH::parse("<< /Type /OCG /Name (Layer) >>"));
       QOH Props = QOH::parse("<< /D << /Order [] >> /OCGs [] >>");
       Props.getKey("/OCGs").appendItem(Group);
       D.Pdf.getRoot().replaceKey("/OCProperties", Props);
     }},

    // Graphics.
    {"6.2.2-t01",
     [](TRuleDoc& D, bool Break) {
       if (!Break) return;
       // The ICC device-class field at header offset 12 of the intent's profile becomes "scnr".
       QOH P = D.Pdf.getRoot().getKey("/OutputIntents").getArrayItem(0).getKey("/DestOutputProfile");
       std::string Icc = fvtest::ReadFileBytes(TRuleDoc::Icc("sRGB.icc"));
       Icc.replace(12, 4, "scnr");
       P.replaceStreamData(Icc, QOH::newNull(), QOH::newNull());
     }},
    {"6.2.2-t02",
     [](TRuleDoc& D, bool Break) {
       QOH Intents = D.Pdf.getRoot().getKey("/OutputIntents");
       // A second, GTS_PDFX intent. shallowCopy keeps the reference to the same profile stream.
       // The broken file gives it a separate stream with the same bytes.
       QOH Second = Intents.getArrayItem(0).shallowCopy();
       Second.replaceKey("/S", QOH::newName("/GTS_PDFX"));
       if (Break) Second.replaceKey("/DestOutputProfile", D.Stream(fvtest::ReadFileBytes(TRuleDoc::Icc("sRGB.icc")), "<< /N 3 >>"));
       Intents.appendItem(D.Pdf.makeIndirectObject(Second));
     }},
    {"6.2.3.2-t01",
     [](TRuleDoc& D, bool Break) {
       std::string Icc = fvtest::ReadFileBytes(TRuleDoc::Icc("sRGB.icc"));
       // Byte 8 of an ICC header is the major version; the broken profile claims 4.
       if (Break) Icc[8] = 4;
       QOH Space = QOH::parse("[/ICCBased]");
       Space.appendItem(D.Stream(Icc, "<< /N 3 >>"));
       D.Image("", 3).getDict().replaceKey("/ColorSpace", Space);
     }},
    {"6.2.3.2-t02",
     [](TRuleDoc& D, bool Break) {
       QOH Space = QOH::parse("[/ICCBased]");
       // The profile has three components; the broken stream declares /N 4.
       Space.appendItem(D.Stream(fvtest::ReadFileBytes(TRuleDoc::Icc("sRGB.icc")), Break ? "<< /N 4 >>" : "<< /N 3 >>"));
       D.Image("", 3).getDict().replaceKey("/ColorSpace", Space);
     }},
    {"6.2.3.3-t01",
     [](TRuleDoc& D, bool Break) {
       // The broken file changes the intent to grey while the page paints in DeviceRGB.
       if (Break) D.ReplaceOutputIntent(TRuleDoc::Icc("gray.icc"));
       D.Paint("1 0 0 rg 100 100 50 50 re f");
     }},
    {"6.2.3.3-t02",
     [](TRuleDoc& D, bool Break) {
       // The kept file maps DeviceCMYK through a /DefaultCMYK ICC space. The broken one paints
       // DeviceCMYK with only the sRGB intent.
       if (!Break) {
         QOH Space = QOH::parse("[/ICCBased]");
         Space.appendItem(D.Stream(fvtest::ReadFileBytes(TRuleDoc::Icc("ISOcoated_v2_bas.ICC")), "<< /N 4 >>"));
         D.Resources("/ColorSpace").replaceKey("/DefaultCMYK", Space);
       }
       D.Paint("0 0 0 1 k 100 100 50 50 re f");
     }},
    {"6.2.3.3-t03",
     [](TRuleDoc& D, bool Break) {
       // The broken file removes the intent while the page paints in DeviceGray.
       if (Break) D.ReplaceOutputIntent("");
       D.Paint("0.5 g 100 100 50 50 re f");
     }},
    {"6.2.3.3-t01",  // in a tiling pattern
     [](TRuleDoc& D, bool Break) {
       if (Break) D.ReplaceOutputIntent(TRuleDoc::Icc("gray.icc"));
       D.Resources("/Pattern")
           .replaceKey("/P1", D.Stream("1 0 0 rg 0 0 5 5 re f", "<< /PatternType 1 /PaintType 1 /TilingType 1 "
                                                                 "/BBox [0 0 10 10] /XStep 10 /YStep 10 /Resources << >> >>"));
       D.Paint("/Pattern cs /P1 scn 100 100 50 50 re f");
     }},
    {"6.2.4-t01",
     [](TRuleDoc& D, bool Break) {
       // The broken image lists an alternate image in /Alternates.
       QOH I = D.Image("/DeviceGray", 1);
       if (Break) {
         QOH Alternates = QOH::parse("[<< /DefaultForPrinting true >>]");
         Alternates.getArrayItem(0).replaceKey("/Image", D.Stream(std::string(32, '\x80'), "<< /Type /XObject /Subtype /Image /Width 8 /Height 4 /ColorSpace /DeviceGray /BitsPerComponent 8 >>"));
         I.getDict().replaceKey("/Alternates", Alternates);
       }
     }},
    {"6.2.4-t02",
     [](TRuleDoc& D, bool Break) {
       // The broken image carries an /OPI dictionary.
       D.Image("/DeviceGray", 1, 8, Break ? "<< /OPI << /2.0 << /Type /OPI /Version 2.0 /F (hi.tif) >> >> >>" : "<< >>");
     }},
    {"6.2.4-t03",
     [](TRuleDoc& D, bool Break) {
       // /Interpolate true in the broken file, false in the kept one.
       D.Image("/DeviceGray", 1, 8, Break ? "<< /Interpolate true >>" : "<< /Interpolate false >>");
     }},
    {"6.2.4-t04", [](TRuleDoc& D, bool Break) { D.Image("/DeviceRGB", 3, Break ? 16 : 8); }},
    {"6.2.4-t05",
     [](TRuleDoc& D, bool Break) {
       // An image mask of 2 bits when broken, 1 when kept. Space is empty, so no /ColorSpace is
       // set, and the removeKey call then finds none.
       QOH I = D.Image("", 1, Break ? 2 : 1, "<< /ImageMask true >>");
       I.getDict().removeKey("/ColorSpace");
     }},
    {"6.2.5-t01",
     [](TRuleDoc& D, bool Break) {
       // A form XObject with /Subtype2 /PS in the broken file.
       D.Resources("/XObject")
           .replaceKey("/Fx", D.Form("0 0 1 rg 0 0 50 50 re f", Break ? "<< /Subtype2 /PS >>" : "<< >>"));
       D.Paint("q 1 0 0 1 100 100 cm /Fx Do Q");
     }},
    {"6.2.6-t01",
     [](TRuleDoc& D, bool Break) {
       // A reference XObject (/Ref naming another file) in the broken file.
       D.Resources("/XObject")
           .replaceKey("/Fx", D.Form("0 0 1 rg 0 0 50 50 re f",
                                     Break ? "<< /Ref << /F (other.pdf) /Page 0 >> >>" : "<< >>"));
       D.Paint("q 1 0 0 1 100 100 cm /Fx Do Q");
     }},
    {"6.2.7-t01",
     [](TRuleDoc& D, bool Break) {
       if (!Break) return;
       // A PostScript XObject painted by the broken file only.
       D.Resources("/XObject").replaceKey("/Ps", D.Stream("0 0 moveto", "<< /Type /XObject /Subtype /PS >>"));
       D.Paint("/Ps Do");
     }},
    {"6.2.8-t01",
     [](TRuleDoc& D, bool Break) {
       // A /TR transfer function in the broken file; the kept one sets only a line width.
       D.Resources("/ExtGState").replaceKey("/GS1", QOH::parse(Break ? "<< /TR /Identity >>" : "<< /LW 2 >>"));
       D.Paint("/GS1 gs");
     }},
    {"6.2.8-t02",
     [](TRuleDoc& D, bool Break) {
       // /TR2 /Default in the kept file, /Identity in the broken one.
       D.Resources("/ExtGState").replaceKey("/GS1", QOH::parse(Break ? "<< /TR2 /Identity >>" : "<< /TR2 /Default >>"));
       D.Paint("/GS1 gs");
     }},
    {"6.2.9-t01",
     [](TRuleDoc& D, bool Break) {
       // Both the ri operator and /RI in the graphics state get names outside the standard
       // rendering intents when broken.
       D.Paint(Break ? "/Vivid ri" : "/Perceptual ri");
       D.Resources("/ExtGState").replaceKey("/GS1", QOH::parse(Break ? "<< /RI /Bright >>" : "<< /RI /Saturation >>"));
       D.Paint("/GS1 gs");
     }},
    {"6.2.10-t01", [](TRuleDoc& D, bool Break) { D.Paint(Break ? "BX 1 0 0 1 0 0 xcm EX" : "BX EX"); }},
    {"6.2.10-t01",  // in a Type 3 glyph
     [](TRuleDoc& D, bool Break) {
       // A Type 3 font whose glyph procedure uses the unknown operator sq without BX/EX when
       // broken; the kept glyph omits it.
       QOH Font = QOH::parse(
           "<< /Type /Font /Subtype /Type3 /FontBBox [0 0 1000 1000] /FontMatrix [0.001 0 0 0.001 0 0] "
           "/Encoding << /Differences [65 /square] >> /FirstChar 65 /LastChar 65 /Widths [1000] /CharProcs << >> >>");
       Font.getKey("/CharProcs")
           .replaceKey("/square", D.Stream(Break ? "1000 0 d0 0 0 800 800 re f sq" : "1000 0 d0 0 0 800 800 re f"));
       D.Resources("/Font").replaceKey("/F3", D.Pdf.makeIndirectObject(Font));
       D.Paint("BT /F3 24 Tf 100 200 Td (A) Tj ET");
     }},

    // Fonts.
    {"6.3.2-t01",
     [](TRuleDoc& D, bool Break) {
       // Each of these font rows changes /F1, which WriteRuleFixture installed before Change.
       if (Break) D.Resources("/Font").getKey("/F1").replaceKey("/Type", QOH::newName("/Fnt"));
     }},
    {"6.3.2-t02",
     [](TRuleDoc& D, bool Break) {
       if (Break) D.Resources("/Font").getKey("/F1").replaceKey("/Subtype", QOH::newName("/OpenType"));
     }},
    {"6.3.2-t03",
     [](TRuleDoc& D, bool Break) {
       if (Break) D.Resources("/Font").getKey("/F1").removeKey("/BaseFont");
     }},
    {"6.3.2-t04",
     [](TRuleDoc& D, bool Break) {
       if (Break) D.Resources("/Font").getKey("/F1").removeKey("/FirstChar");
     }},
    {"6.3.2-t05",
     [](TRuleDoc& D, bool Break) {
       if (Break) D.Resources("/Font").getKey("/F1").removeKey("/LastChar");
     }},
    {"6.3.2-t06",
     [](TRuleDoc& D, bool Break) {
       // /Widths has 95 entries for codes 32..126; erasing index 94 leaves 94.
       if (Break) D.Resources("/Font").getKey("/F1").getKey("/Widths").eraseItem(94);
     }},
    {"6.3.2-t07",
     [](TRuleDoc& D, bool Break) {
       if (Break) D.F1ProgramAsOpenType();
     }},
    {"6.3.3.1-t01",
     [](TRuleDoc& D, bool Break) { D.Type0(D.CMap(Break ? "Japan1" : "Identity", 0, 0)); }},
    {"6.3.3.2-t01",
     [](TRuleDoc& D, bool Break) {
       // The broken descendant font loses /CIDToGIDMap.
       QOH F = D.Type0(QOH::newName("/Identity-H"));
       if (Break) F.getKey("/DescendantFonts").getArrayItem(0).removeKey("/CIDToGIDMap");
     }},
    {"6.3.3.3-t01",
     [](TRuleDoc& D, bool Break) {
       // The descendant's CIDSystemInfo is Japan1 in both files. The broken font's encoding is
       // UniJIS-UCS2-H, the kept one's Identity-H.
       D.Type0(QOH::newName(Break ? "/UniJIS-UCS2-H" : "/Identity-H"))
           .getKey("/DescendantFonts")
           .getArrayItem(0)
           .replaceKey("/CIDSystemInfo", QOH::parse("<< /Registry (Adobe) /Ordering (Japan1) /Supplement 4 >>"));
     }},
    {"6.3.3.3-t02", [](TRuleDoc& D, bool Break) { D.Type0(D.CMap("Identity", Break ? 1 : 0, 0)); }},
    {"6.3.4-t01",
     [](TRuleDoc& D, bool Break) {
       // The page's text font /F1 becomes a non-embedded Helvetica.
       if (Break)
         D.Resources("/Font").replaceKey(
             "/F1", D.Pdf.makeIndirectObject(
                        QOH::parse("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>")));
     }},
    {"6.3.5-t01",
     [](TRuleDoc& D, bool Break) { D.Paint(Break ? "BT /F1 12 Tf 72 600 Td (\201) Tj ET" : "BT /F1 12 Tf 72 600 Td (A) Tj ET"); }},
    {"6.3.5-t02",
     [](TRuleDoc& D, bool Break) {
       // A Type 1 font with a subset-style name, loaded from a system file. The kept descriptor
       // lists /CharSet, the broken one omits it. /F2 is not painted.
       QOH Descriptor = QOH::parse(
           "<< /Type /FontDescriptor /FontName /ABCDEF+NimbusSans-Regular /Flags 32 /FontBBox [-210 -299 1032 1075] "
           "/ItalicAngle 0 /Ascent 729 /Descent -218 /CapHeight 729 /StemV 85 >>");
       Descriptor.replaceKey(
           "/FontFile", D.Stream(fvtest::ReadFileBytes("/usr/share/fonts/type1/urw-base35/NimbusSans-Regular.t1")));
       if (!Break) Descriptor.replaceKey("/CharSet", QOH::newString("/A/B/C"));
       QOH F = QOH::parse(
           "<< /Type /Font /Subtype /Type1 /BaseFont /ABCDEF+NimbusSans-Regular /FirstChar 65 /LastChar 65 "
           "/Widths [667] /Encoding /WinAnsiEncoding >>");
       F.replaceKey("/FontDescriptor", D.Pdf.makeIndirectObject(Descriptor));
       D.Resources("/Font").replaceKey("/F2", D.Pdf.makeIndirectObject(F));
     }},
    {"6.3.5-t03",
     [](TRuleDoc& D, bool Break) {
       QOH F = D.Type0(QOH::newName("/Identity-H"));
       QOH Cid = F.getKey("/DescendantFonts").getArrayItem(0);
       Cid.replaceKey("/BaseFont", QOH::newName("/ABCDEF+LiberationSans"));
       // The kept file's /CIDSet is 8192 bytes of 0xFF, 65536 bits, one for each CID from 0 to
       // 65535.
       if (!Break) Cid.getKey("/FontDescriptor").replaceKey("/CIDSet", D.Stream(std::string(8192, '\xff')));
     }},
    {"6.3.6-t01",
     [](TRuleDoc& D, bool Break) {
       // Index 'R' - 32 = 50 holds code 82's width; 900 disagrees with the program's advance.
       if (Break) D.Resources("/Font").getKey("/F1").getKey("/Widths").setArrayItem('R' - 32, QOH::newInteger(900));
     }},
    {"6.3.7-t01",
     [](TRuleDoc& D, bool Break) {
       // A /Differences entry in the non-symbolic TrueType font's encoding in the broken file.
       D.Resources("/Font").getKey("/F1").replaceKey(
           "/Encoding", QOH::parse(Break ? "<< /BaseEncoding /WinAnsiEncoding /Differences [32 /space] >>"
                                         : "<< /BaseEncoding /WinAnsiEncoding >>"));
     }},
    {"6.3.7-t02",
     [](TRuleDoc& D, bool Break) {
       QOH F = D.TrueType(true);
       // The broken symbolic TrueType font gets an /Encoding.
       if (Break) F.replaceKey("/Encoding", QOH::newName("/WinAnsiEncoding"));
       D.Resources("/Font").replaceKey("/F1", F);
     }},
    {"6.3.7-t03",
     [](TRuleDoc& D, bool Break) {
       QOH F = D.TrueType(true);
       // The broken symbolic font's program is the unmodified file with all its cmap subtables.
       if (Break)
         F.getKey("/FontDescriptor")
             .replaceKey("/FontFile2",
                         D.Stream(fvtest::ReadFileBytes("/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf")));
       D.Resources("/Font").replaceKey("/F1", F);
     }},

    // Transparency.
    {"6.4-t01",
     [](TRuleDoc& D, bool Break) {
       // /SMask /None in the kept file; the broken one uses a luminosity soft mask.
       QOH Gs = QOH::parse("<< /SMask /None >>");
       if (Break) {
         QOH Mask = QOH::parse("<< /Type /Mask /S /Luminosity >>");
         Mask.replaceKey("/G", D.Form("0.5 g 0 0 100 100 re f", "<< /Group << /S /Transparency /CS /DeviceGray >> >>"));
         Gs.replaceKey("/SMask", Mask);
       }
       D.Resources("/ExtGState").replaceKey("/GS1", Gs);
       D.Paint("/GS1 gs");
     }},
    {"6.4-t02",
     [](TRuleDoc& D, bool Break) {
       QOH I = D.Image("/DeviceRGB", 3);
       // The Image call for the mask also paints the mask on the page as its own XObject.
       if (Break) I.getDict().replaceKey("/SMask", D.Image("/DeviceGray", 1));
     }},
    {"6.4-t03",
     [](TRuleDoc& D, bool Break) {
       // A page-level transparency group in the broken file.
       if (Break) D.Page.replaceKey("/Group", QOH::parse("<< /Type /Group /S /Transparency /CS /DeviceRGB >>"));
     }},
    {"6.4-t04",
     [](TRuleDoc& D, bool Break) {
       // A non-Normal blend mode in the broken file.
       D.Resources("/ExtGState").replaceKey("/GS1", QOH::parse(Break ? "<< /BM /Multiply >>" : "<< /BM /Normal >>"));
       D.Paint("/GS1 gs 1 0 0 rg 100 100 50 50 re f");
     }},
    {"6.4-t05",
     [](TRuleDoc& D, bool Break) {
       // Stroke opacity 0.5 against 1.0.
       D.Resources("/ExtGState").replaceKey("/GS1", QOH::parse(Break ? "<< /CA 0.5 >>" : "<< /CA 1.0 >>"));
       D.Paint("/GS1 gs 1 0 0 RG 100 100 50 50 re S");
     }},
    {"6.4-t06",
     [](TRuleDoc& D, bool Break) {
       // Fill opacity 0.5 against 1.0.
       D.Resources("/ExtGState").replaceKey("/GS1", QOH::parse(Break ? "<< /ca 0.5 >>" : "<< /ca 1.0 >>"));
       D.Paint("/GS1 gs 1 0 0 rg 100 100 50 50 re f");
     }},

    // Annotations.
    {"6.5.2-t01",
     [](TRuleDoc& D, bool Break) { D.Annot(Break ? "<< /Subtype /Movie /F 4 >>" : "<< /Subtype /Square /F 4 >>"); }},
    {"6.5.3-t01",
     [](TRuleDoc& D, bool Break) {
       // The annotation's /CA is 0.5 in the broken file.
       D.Annot(Break ? "<< /Subtype /Square /F 4 /CA 0.5 >>" : "<< /Subtype /Square /F 4 /CA 1.0 >>");
     }},
    {"6.5.3-t02",
     [](TRuleDoc& D, bool Break) { D.Annot(Break ? "<< /Subtype /Square /F 6 >>" : "<< /Subtype /Square /F 4 >>"); }},
    {"6.5.3-t03",
     [](TRuleDoc& D, bool Break) {
       // Only the output intent differs, grey when broken. The annotation has a one-component /C
       // and a grey appearance.
       if (Break) D.ReplaceOutputIntent(TRuleDoc::Icc("gray.icc"));
       D.Annot("<< /Subtype /Square /F 4 /C [0.5] >>", false).replaceKey("/AP", QOH::newDictionary());
       D.Page.getKey("/Annots").getArrayItem(0).getKey("/AP").replaceKey("/N", D.Form("0.5 g 0 0 100 100 re f"));
     }},
    {"6.5.3-t04",
     [](TRuleDoc& D, bool Break) {
       QOH A = D.Annot("<< /Subtype /Square /F 4 >>");
       // The broken annotation adds a /D (down) appearance.
       if (Break) A.getKey("/AP").replaceKey("/D", D.Form("0 0 1 rg 0 0 100 100 re f"));
     }},
    {"6.5.3-t05",
     [](TRuleDoc& D, bool Break) {
       // A button widget in state /Off. The kept file replaces /N with a state dictionary holding
       // /Off; the broken one keeps the single stream Widget gave.
       QOH W = D.Widget("/Btn", "<< /V /Off /AS /Off >>");
       if (Break) return;
       QOH States = QOH::newDictionary();
       States.replaceKey("/Off", D.Form("0 0 1 rg 0 0 100 100 re f"));
       W.getKey("/AP").replaceKey("/N", States);
     }},
    {"6.5.3-t06",
     [](TRuleDoc& D, bool Break) {
       // The broken non-button annotation has its /N turned into a state dictionary.
       QOH A = D.Annot("<< /Subtype /Square /F 4 >>");
       if (!Break) return;
       QOH States = QOH::newDictionary();
       States.replaceKey("/On", A.getKey("/AP").getKey("/N"));
       A.getKey("/AP").replaceKey("/N", States);
     }},
    {"6.5.3-ap", [](TRuleDoc& D, bool Break) { D.Annot("<< /Subtype /Square /F 4 >>", !Break); }},

    // Actions.
    {"6.6.1-t01",
     [](TRuleDoc& D, bool Break) {
       // A Launch action when broken, a URI action when kept.
       D.Annot("<< /Subtype /Link /F 4 /Border [0 0 0] >>", false)
           .replaceKey("/A", QOH::parse(Break ? "<< /S /Launch /F (cmd.exe) >>" : "<< /S /URI /URI (https://example.com/) >>"));
     }},
    {"6.6.1-t02",
     [](TRuleDoc& D, bool Break) {
       // A named Print action when broken, NextPage when kept.
       D.Annot("<< /Subtype /Link /F 4 /Border [0 0 0] >>", false)
           .replaceKey("/A", QOH::parse(Break ? "<< /S /Named /N /Print >>" : "<< /S /Named /N /NextPage >>"));
     }},
    {"6.6.1-t03",
     [](TRuleDoc& D, bool Break) {
       // The broken widget has an /A action.
       QOH W = D.Widget("/Tx");
       if (Break) W.replaceKey("/A", QOH::parse("<< /S /URI /URI (https://example.com/) >>"));
     }},
    {"6.6.2-t01",
     [](TRuleDoc& D, bool Break) {
       // The broken widget has an /AA entry.
       QOH W = D.Widget("/Tx");
       if (Break) W.replaceKey("/AA", QOH::parse("<< /E << /S /URI /URI (https://example.com/) >> >>"));
     }},
    {"6.6.2-t02",
     [](TRuleDoc& D, bool Break) {
       // /AA on the parent field in the broken file.
       QOH Field = D.ParentField(D.Widget("/Tx"));
       if (Break) Field.replaceKey("/AA", QOH::parse("<< /K << /S /URI /URI (https://example.com/) >> >>"));
     }},
    {"6.6.2-t03",
     [](TRuleDoc& D, bool Break) {
       // /AA on the catalog in the broken file.
       if (Break) D.Pdf.getRoot().replaceKey("/AA", QOH::parse("<< /WC << /S /URI /URI (https://example.com/) >> >>"));
     }},

    // Metadata.
    {"6.7.2-t01",
     [](TRuleDoc& D, bool Break) {
       // Clearing Xmp leaves the document without /Metadata.
       if (Break) D.Xmp.clear();
     }},
    {"6.7.2-t02", [](TRuleDoc& D, bool Break) { D.XmpCompressed = Break; }},
    {"6.7.3-t01",
     [](TRuleDoc& D, bool Break) {
       // The Info creation date is noon UTC. The XMP CreateDate has the same instant when kept and
       // the next day when broken.
       D.Info("/CreationDate", "D:20240101120000Z");
       AddXmp(D, "", std::string("<xmp:CreateDate>") + (Break ? "2024-01-02" : "2024-01-01") + "T12:00:00Z</xmp:CreateDate>");
     }},
    {"6.7.3-t02",
     [](TRuleDoc& D, bool Break) {
       // The Info /Title changes while dc:title stays "Rule fixture".
       if (Break) D.Info("/Title", "Another title");
     }},
    {"6.7.3-t03",
     [](TRuleDoc& D, bool Break) {
       // An Info entry and its XMP counterpart, equal or different through InfoValue.
       AddXmp(D, "", "<dc:creator><rdf:Seq><rdf:li>" + InfoValue(D, Break, "/Author") + "</rdf:li></rdf:Seq></dc:creator>");
     }},
    {"6.7.3-t04",
     [](TRuleDoc& D, bool Break) {
       AddXmp(D, "",
              "<dc:description><rdf:Alt><rdf:li xml:lang=\"x-default\">" + InfoValue(D, Break, "/Subject") +
                  "</rdf:li></rdf:Alt></dc:description>");
     }},
    {"6.7.3-t05",
     [](TRuleDoc& D, bool Break) {
       AddXmp(D, "", "<pdf:Keywords>" + InfoValue(D, Break, "/Keywords") + "</pdf:Keywords>");
     }},
    {"6.7.3-t06",
     [](TRuleDoc& D, bool Break) {
       AddXmp(D, "", "<xmp:CreatorTool>" + InfoValue(D, Break, "/Creator") + "</xmp:CreatorTool>");
     }},
    {"6.7.3-t07",
     [](TRuleDoc& D, bool Break) {
       AddXmp(D, "", "<pdf:Producer>" + InfoValue(D, Break, "/Producer") + "</pdf:Producer>");
     }},
    {"6.7.3-t08",
     [](TRuleDoc& D, bool Break) {
       // The Info /ModDate carries a one-hour offset. The XMP ModifyDate has the same offset when
       // kept and a two-hour offset when broken.
       D.Info("/ModDate", "D:20240101120000+01'00'");
       AddXmp(D, "", std::string("<xmp:ModifyDate>2024-01-01T12:00:00") + (Break ? "+02:00" : "+01:00") + "</xmp:ModifyDate>");
     }},
    {"6.7.5-t01",
     [](TRuleDoc& D, bool Break) {
       // A bytes attribute is inserted before id= in the packet header.
       if (Break) D.XmpPacketBegin.replace(D.XmpPacketBegin.find(" id="), 0, " bytes=\"1024\"");
     }},
    {"6.7.5-t02",
     [](TRuleDoc& D, bool Break) {
       // An encoding attribute is inserted before id= in the packet header.
       if (Break) D.XmpPacketBegin.replace(D.XmpPacketBegin.find(" id="), 0, " encoding=\"UTF-8\"");
     }},
    {"6.7.7-t01",
     [](TRuleDoc& D, bool Break) {
       // A history event whose parameters are present only in the kept file.
       AddXmp(D,
              "xmlns:xmpMM=\"http://ns.adobe.com/xap/1.0/mm/\" "
              "xmlns:stEvt=\"http://ns.adobe.com/xap/1.0/sType/ResourceEvent#\"",
              std::string("<xmpMM:History><rdf:Seq><rdf:li rdf:parseType=\"Resource\"><stEvt:action>converted"
                          "</stEvt:action>") +
                  (Break ? "" : "<stEvt:parameters>to PDF/A-1b</stEvt:parameters>") +
                  "<stEvt:when>2024-01-01T12:00:00Z</stEvt:when></rdf:li></rdf:Seq></xmpMM:History>");
     }},
    {"6.7.8-t01",
     [](TRuleDoc& D, bool Break) {
       AddExtensionSchema(D);
       const std::string Prefix = "<pdfaSchema:prefix>fx</pdfaSchema:prefix>";
       // The broken file loses the schema's prefix element.
       if (Break) D.Xmp.erase(D.Xmp.find(Prefix), Prefix.size());
     }},
    {"6.7.8-t02",
     [](TRuleDoc& D, bool Break) {
       // The broken file declares and uses fx:note without any extension schema.
       if (Break) return AddXmp(D, "xmlns:fx=\"http://example.com/fixture/\"", "<fx:note>Fixture</fx:note>");
       AddExtensionSchema(D);
     }},
    {"6.7.8-t03", [](TRuleDoc& D, bool Break) { AddExtensionSchema(D, Break ? "pdfaExtension" : "", "ext"); }},
    {"6.7.8-t04", [](TRuleDoc& D, bool Break) { AddExtensionSchema(D, Break ? "pdfaField" : "", "field"); }},
    {"6.7.8-t05", [](TRuleDoc& D, bool Break) { AddExtensionSchema(D, Break ? "pdfaProperty" : "", "prop"); }},
    {"6.7.8-t06", [](TRuleDoc& D, bool Break) { AddExtensionSchema(D, Break ? "pdfaSchema" : "", "sch"); }},
    {"6.7.8-t07", [](TRuleDoc& D, bool Break) { AddExtensionSchema(D, Break ? "pdfaType" : "", "typ"); }},
    {"6.7.9-t01",
     [](TRuleDoc& D, bool Break) {
       // The mismatched closing tag makes the broken XMP ill-formed.
       if (Break) D.Xmp.replace(D.Xmp.find("</dc:title>"), 11, "</dc:titel>");
     }},
    {"6.7.9-t02",
     [](TRuleDoc& D, bool Break) {
       // dc:caption is not a Dublin Core property; the kept file adds dc:format.
       AddXmp(D, "", Break ? "<dc:caption>Fixture</dc:caption>" : "<dc:format>application/pdf</dc:format>");
     }},
    {"6.7.9-t03",
     [](TRuleDoc& D, bool Break) {
       // Replacing everything from <dc:title> up to </dc:title> leaves the title as plain text
       // without rdf:Alt.
       if (Break)
         D.Xmp.replace(D.Xmp.find("<dc:title>"), D.Xmp.find("</dc:title>") - D.Xmp.find("<dc:title>"),
                       "<dc:title>Rule fixture");
     }},
    {"6.7.11-t01",
     [](TRuleDoc& D, bool Break) {
       if (!Break) return;
       // The broken file loses everything from <pdfaid:part> up to <dc:title>: part, conformance
       // and the newlines between them.
       D.Xmp.erase(D.Xmp.find("<pdfaid:part>"), D.Xmp.find("<dc:title>") - D.Xmp.find("<pdfaid:part>"));
     }},
    {"6.7.11-t02",
     [](TRuleDoc& D, bool Break) {
       // 14 is the length of "<pdfaid:part>1".
       if (Break) D.Xmp.replace(D.Xmp.find("<pdfaid:part>1"), 14, "<pdfaid:part>2");
     }},
    {"6.7.11-t03",
     [](TRuleDoc& D, bool Break) {
       // 21 is the length of "<pdfaid:conformance>B".
       if (Break) D.Xmp.replace(D.Xmp.find("<pdfaid:conformance>B"), 21, "<pdfaid:conformance>U");
     }},
    {"6.7.11-t04",
     [](TRuleDoc& D, bool Break) {
       // The broken file adds a pdfaid:amd property.
       if (Break) AddXmp(D, "", "<pdfaid:amd>2005</pdfaid:amd>");
     }},
    {"6.7.11-t05",
     [](TRuleDoc& D, bool Break) {
       if (!Break) return;
       // Every "pdfaid:" element prefix becomes "id:", then the declaration's 12 bytes
       // "xmlns:pdfaid" become "xmlns:id". The URI is unchanged, so only the prefix differs.
       for (size_t At; (At = D.Xmp.find("pdfaid:")) != std::string::npos;) D.Xmp.replace(At, 7, "id:");
       D.Xmp.replace(D.Xmp.find("xmlns:pdfaid"), 12, "xmlns:id");
     }},

    // Interactive forms.
    {"6.9-t01",
     [](TRuleDoc& D, bool Break) {
       D.Widget("/Tx");
       // /NeedAppearances is true in the broken file and false in the kept one.
       D.Pdf.getRoot().getKey("/AcroForm").replaceKey("/NeedAppearances", QOH::newBool(Break));
     }},
    {"6.9-t02",
     [](TRuleDoc& D, bool Break) {
       QOH W = D.Widget("/Tx");
       // An /AA entry with /Fo on the broken widget.
       if (Break) W.replaceKey("/AA", QOH::parse("<< /Fo << /S /Named /N /NextPage >> >>"));
     }},
    {"6.9-t03",
     [](TRuleDoc& D, bool Break) {
       QOH Field = D.ParentField(D.Widget("/Tx"));
       // An /AA entry with /F on the broken parent field.
       if (Break) Field.replaceKey("/AA", QOH::parse("<< /F << /S /Named /N /NextPage >> >>"));
     }},
    {"6.9-t04", [](TRuleDoc& D, bool Break) { D.Widget("/Tx", "<< >>", !Break); }},
};

// Each row of Rules runs both tests below.
class PdfA1Rule : public ::testing::TestWithParam<TRule> {};

// Both files share one temporary directory. The kept file must have no findings, and the broken
// one must match Rule.Id through Breaks; Joined prints the findings on failure.
TEST_P(PdfA1Rule, KeptFixtureConformsAndBrokenOneIsCaught) {
  const TRule& Rule = GetParam();
  TTempDir Dir;
  fvtest::WriteRuleFixture(Dir / "kept.pdf", [&](TRuleDoc& D) { Rule.Make(D, false); });
  const auto Kept = fvtest::PdfA1Violations(Dir / "kept.pdf");
  EXPECT_TRUE(Kept.empty()) << fvtest::Joined(Kept);
  fvtest::WriteRuleFixture(Dir / "broken.pdf", [&](TRuleDoc& D) { Rule.Make(D, true); });
  const auto Broken = fvtest::PdfA1Violations(Dir / "broken.pdf");
  EXPECT_TRUE(fvtest::Breaks(Broken, Rule.Id)) << fvtest::Joined(Broken);
}

// Findings start as "no output", so ConvertToPdfA returning false fails the test unless the rule
// is listed below.
TEST_P(PdfA1Rule, ConversionOfTheBrokenFixtureConforms) {
  const TRule& Rule = GetParam();
  TTempDir Dir;
  fvtest::WriteRuleFixture(Dir / "broken.pdf", [&](TRuleDoc& D) { Rule.Make(D, true); });
  std::vector<std::string> Findings{"no output"};
  try {
    if (FolivantProcessor::PDFA::ConvertToPdfA(Dir / "broken.pdf", Dir / "out.pdf", rtl::TStringList()))
      Findings = fvtest::PdfA1Violations(Dir / "out.pdf");
  } catch (const std::exception& E) {
    // A thrown conversion counts as one finding carrying the message.
    Findings = {std::string("conversion failed: ") + E.what()};
  }
  // A refusal is accepted only where it is the sound outcome, and only when it says why.
  auto Refused = ConversionRefuses.find(Rule.Id);
  // A refusal counts only when it is the single finding and contains the listed text, as for
  // 6.1.12-t04 and "a name longer than 127 bytes".
  if (Refused != ConversionRefuses.end() && Findings.size() == 1 &&
      Findings[0].find(Refused->second) != std::string::npos)
    Findings.clear();
  auto Known = ConversionStillBreaks.find(Rule.Id);
  // Rules listed in ConversionStillBreaks must still produce findings, so one that starts
  // converting cleanly fails with a message to remove its entry.
  if (Known == ConversionStillBreaks.end()) {
    EXPECT_TRUE(Findings.empty()) << fvtest::Joined(Findings);
  } else {
    EXPECT_FALSE(Findings.empty()) << Rule.Id << " now converts to a conforming file: remove it from "
                                   << "ConversionStillBreaks (" << Known->second << ")";
  }
}

// Characters other than letters and digits become '_' and the row index is appended: "6.1.2-t01"
// in row 0 becomes "r6_1_2_t01_0".
INSTANTIATE_TEST_SUITE_P(EveryRule, PdfA1Rule, ::testing::ValuesIn(Rules), [](const auto& Info) {
  std::string N = Info.param.Id;
  for (auto& C : N)
    if (!std::isalnum(static_cast<unsigned char>(C))) C = '_';
  return "r" + N + "_" + std::to_string(Info.index);  // a rule may have several rows
});

}  // namespace
