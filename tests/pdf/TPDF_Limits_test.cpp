// Content and images past the stand-in's limits: the operation that meets them
// fails at once, naming the limit, instead of working for minutes or gigabytes.
#include "PdfFixtures.h"
#include "TestPaths.h"

#include "TPDF.h"

#include <gtest/gtest.h>
#include <qpdf/Pl_Flate.hh>
#include <qpdf/Pl_String.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFWriter.hh>

#include <functional>

using namespace dynapdf;
using namespace fvtest;

namespace {

using QOH = QPDFObjectHandle;

// Concatenates Count copies of Piece, reserving the final size first; Times("q ", 3) gives "q q q
// ", and Count 0 gives an empty string.
std::string Times(const std::string& Piece, size_t Count) {
  std::string Out;
  Out.reserve(Piece.size() * Count);
  for (size_t I = 0; I < Count; ++I) Out += Piece;
  return Out;
}

// A one-page PDF at Path whose page Change has adjusted (content, resources).
void OnePage(const std::string& Path, const std::function<void(QPDF&, QOH)>& Change) {
  // Builds a text page, lets Change edit it in qpdf, and writes to Path.new before renaming it
  // over Path, because the QPDF object still reads from Path while it writes.
  TPdfBuilder().TextPage("Eins").Write(Path);
  QPDF Doc;
  Doc.processFile(Path.c_str());
  Change(Doc, Doc.getAllPages().at(0));
  const std::string Written = Path + ".new";
  QPDFWriter W(Doc, Written.c_str());
  W.write();
  std::rename(Written.c_str(), Path.c_str());
}

void WithContent(const std::string& Path, const std::string& Content) {
  // The page's content becomes a single unfiltered stream holding Content.
  OnePage(Path, [&](QPDF& Doc, QOH Page) { Page.replaceKey("/Contents", Doc.newStream(Content)); });
}

// The page draws the form /Fm1 with FormContent Draws times.
void WithForm(const std::string& Path, const std::string& FormContent, size_t Draws) {
  // Each Do runs the form's content again, so counts multiply: 500 pairs of 0 and w make 1000
  // tokens, and 2001 draws make 2,001,000, just past 2,000,000.
  OnePage(Path, [&](QPDF& Doc, QOH Page) {
    QOH Form = Doc.newStream(FormContent);
    Form.getDict().replaceKey("/Subtype", QOH::newName("/Form"));
    Form.getDict().replaceKey("/BBox", QOH::parse("[0 0 10 10]"));
    // Assumes the page already has a /Resources dictionary; any previous XObjects are replaced.
    Page.getKey("/Resources").replaceKey("/XObject", QOH::newDictionary());
    Page.getKey("/Resources").getKey("/XObject").replaceKey("/Fm1", Form);
    Page.replaceKey("/Contents", Doc.newStream(Times("/Fm1 Do\n", Draws)));
  });
}

// The page draws an image with the given dictionary entries and data, stored
// Flate-compressed with the dictionary's decode parameters.
void WithImage(const std::string& Path, const std::string& Dict, const std::string& Data) {
  OnePage(Path, [&](QPDF& Doc, QOH Page) {
    std::string Deflated;
    // Flate compresses Data into Sink, which appends to Deflated; finish flushes the last bytes.
    Pl_String Sink("image", nullptr, Deflated);
    Pl_Flate Flate("image", &Sink, Pl_Flate::a_deflate);
    Flate.write(reinterpret_cast<const unsigned char*>(Data.data()), Data.size());
    Flate.finish();
    QOH Image = Doc.newStream();
    QOH Entries = QOH::parse(Dict);
    for (auto& [Key, Value] : Entries.ditems()) Image.getDict().replaceKey(Key, Value);
    // Sets /FlateDecode as the filter, with the /DecodeParms taken from Dict, so the predictor
    // case is decoded with its own parameters.
    Image.replaceStreamData(Deflated, QOH::newName("/FlateDecode"), Entries.getKey("/DecodeParms"));
    Page.getKey("/Resources").replaceKey("/XObject", QOH::newDictionary());
    Page.getKey("/Resources").getKey("/XObject").replaceKey("/Im1", Image);
    // Draws the image scaled to 500 by 500 units.
    Page.replaceKey("/Contents", Doc.newStream("q 500 0 0 500 0 0 cm /Im1 Do Q"));
  });
}

std::string LastLogged(TPDF& Pdf) {
  TPDFError Err{};
  Err.StructSize = sizeof(Err);
  // Checks the count first, so an empty log gives an empty string instead of a query at index -1.
  if (Pdf.GetErrLogMessageCount() < 1 || !Pdf.GetErrLogMessage(Pdf.GetErrLogMessageCount() - 1, Err)) return "";
  return Err.Msg;
}

bool Render(TPDF& Pdf) { return Pdf.RenderPageToImage(1, "", 72, 0, 0, 0, pxfGray, 1, ifmJPEG); }
bool Text(TPDF& Pdf) {
  std::string Text;
  return Pdf.ExtractText(1, 7, nullptr, Text);
}
// Parsing needs an open page, so the page is opened first and EndPage is called even when parsing
// fails; the result is saved before that.
bool Parse(TPDF& Pdf) {
  TPDFParseInterface Stack{};
  Pdf.EditPage(1);
  const bool Done = Pdf.ParseContent(nullptr, Stack, 0x80) >= 0;
  Pdf.EndPage();
  return Done;
}
bool Shrink(TPDF& Pdf) {
  TOptimizeParams Params{};
  Params.StructSize = sizeof(Params);
  Params.Min1BitRes = 300;
  Params.Res1BitImages = 300;
  Params.Filter1Bit = 8;
  return Pdf.Optimize(0x4278, &Params);
}

// Make writes the source file; Run performs Operation on the document that file was imported into.
struct TCase {
  const char* Name;
  std::function<void(const std::string&)> Make;
  const char* Operation;
  std::function<bool(TPDF&)> Run;
  const char* Reason;  // how the report ends; empty: the operation succeeds
};

}  // namespace

TEST(TPDFLimits, AnOperationMeetingALimitFailsNamingIt) {
  // 1025 saves are one past the limit of 1024; Deep saves 1024 times and restores as often, which
  // must still be accepted.
  const std::string TooDeep = Times("q ", 1025), Deep = Times("q ", 1024) + Times("Q ", 1024);
  // 6001 strings of 10 letters give 60010 bytes of text, past 60000; rendering the same page must
  // still succeed.
  const std::string ShownText = "BT /F1 1 Tf " + Times("(abcdefghij) Tj ", 6001) + "ET";
  const TCase Cases[] = {
      {"saved states", [&](auto& P) { WithContent(P, TooDeep); }, "RenderPageToImage", Render,
       "page 1: content: graphics states saved more than 1024 deep"},
      {"saved states", [&](auto& P) { WithContent(P, TooDeep); }, "ParseContent", Parse,
       "ParseContent: content: graphics states saved more than 1024 deep"},
      {"saved states at the limit", [&](auto& P) { WithContent(P, Deep); }, "RenderPageToImage", Render, ""},
      {"operands", [&](auto& P) { WithContent(P, Times("0 ", 1025) + "w"); }, "Optimize", Shrink,
       "content: more than 1024 operands for one operator"},
      {"operators", [&](auto& P) { WithContent(P, Times("0 w ", 1'000'001)); }, "ExtractText", Text,
       "page 1: content: more than 2000000 operators and operands"},
      {"a form drawn again and again", [&](auto& P) { WithForm(P, Times("0 w ", 500), 2001); }, "RenderPageToImage",
       Render, "page 1: content: more than 2000000 operators and operands"},
      {"decoded size", [&](auto& P) { WithContent(P, std::string((32u << 20) + 1, ' ')); }, "RenderPageToImage", Render,
       "page 1: content decodes to more than 32 MiB"},
      {"text", [&](auto& P) { WithContent(P, ShownText); }, "ExtractText", Text,
       "page 1: content: more than 60000 bytes of text"},
      {"text to render", [&](auto& P) { WithContent(P, ShownText); }, "RenderPageToImage", Render, ""},
      {"bilevel image",
       [](auto& P) {
         // At 1 bit per pixel, 100000 by 20000 pixels decode to 250,000,000 bytes, about 238 MiB,
         // past 128 MiB, although only 100 bytes of data are stored.
         WithImage(P, "<< /Subtype /Image /Width 100000 /Height 20000 /BitsPerComponent 1 /ColorSpace /DeviceGray >>",
                   std::string(100, '\0'));
       },
       "Optimize", Shrink, "pixels decode to more than 128 MiB"},
      {"predictor rows",
       [](auto& P) {
         // With Colors and BitsPerComponent left at their defaults of 1 and 8, one predictor row
         // of 2147483647 columns needs about 2 GiB, past 128 MiB.
         WithImage(P,
                   "<< /Subtype /Image /Width 8 /Height 8 /BitsPerComponent 8 /ColorSpace /DeviceGray "
                   "/DecodeParms << /Predictor 12 /Columns 2147483647 >> >>",
                   std::string(64, '\0'));
       },
       "CloseFile",
       [](TPDF& Pdf) {
         // Out lives until the lambda returns, so the file is written into a directory that still
         // exists.
         TTempDir Out;
         return Pdf.OpenOutputFile(Out / "out.pdf") && Pdf.CloseFile();
       },
       "predictor rows of more than 128 MiB"},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(std::string(C.Name) + ", " + C.Operation);
    TTempDir Dir;
    C.Make(Dir / "in.pdf");
    TPDF Pdf;
    Pdf.CreateNewPDF("");
    ASSERT_GE(Pdf.OpenImportFile(Dir / "in.pdf", 0, ""), 0);
    // The import itself must not trip any limit; only the operation under test may.
    ASSERT_EQ(Pdf.ImportPDFFile(1, 1.0, 1.0), 1);
    Pdf.CloseImportFile();
    const std::string Reason = C.Reason;
    // Run must succeed exactly when no Reason is given.
    EXPECT_EQ(C.Run(Pdf), Reason.empty());
    if (Reason.empty()) continue;
    const std::string Logged = LastLogged(Pdf);
    EXPECT_EQ(Logged.rfind(std::string(C.Operation) + ": ", 0), 0u) << Logged;
    // Reason may be found anywhere after the prefix.
    EXPECT_NE(Logged.find(Reason), std::string::npos) << Logged;
  }
}
