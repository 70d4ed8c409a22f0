// How an operation fails: one error-log entry and one callback, "Operation: detail".
#include "PdfFixtures.h"
#include "TestPaths.h"

#include "TPDF.h"

#include <functional>
#include <gtest/gtest.h>

using namespace dynapdf;
using namespace fvtest;

namespace {

// Holds what the error callback has seen: how many calls arrived, and the code and message of the
// latest one, each call overwriting the previous pair.
struct TSeen {
  int Calls = 0;
  int32_t Code = 0;
  std::string Message;
};

// Error callback in the form SetOnErrorProc takes: Data is the TSeen registered with it, cast back
// from const void*; the last argument is ignored and 0 is always returned.
int32_t Remember(const void* Data, int32_t Code, const char* Message, int32_t) {
  auto* S = static_cast<TSeen*>(const_cast<void*>(Data));
  ++S->Calls;
  S->Code = Code;
  S->Message = Message;
  return 0;
}

// Reads the newest error-log entry, at index count minus one, with StructSize set before the
// query; gives an empty string when GetErrLogMessage reports failure.
std::string LastLogged(TPDF& Pdf) {
  TPDFError Err{};
  Err.StructSize = sizeof(Err);
  if (!Pdf.GetErrLogMessage(Pdf.GetErrLogMessageCount() - 1, Err)) return "";
  return Err.Msg;
}

// Answers true when the call reported failure.
using TCall = std::function<bool(TPDF&, const TTempDir&)>;

// Pairs the operation name that must open the log message with a call made on a TPDF that never
// had a document created.
struct TNoDocCase {
  const char* Operation;
  TCall Fails;
};

}  // namespace

// Each case gets its own TPDF, so the log count and the callback count start at zero and a single
// failure must raise both to exactly 1.
TEST(TPDFErrors, EveryOperationWithoutDocumentReportsOnce) {
  TTempDir Dir;
  const std::string Icc = ProgramDir() + "/ICC/sRGB.icc";
  const TNoDocCase Cases[] = {
      {"Optimize", [](TPDF& P, const TTempDir&) { return !P.Optimize(0, nullptr); }},
      {"RenderPageToImage",
       [](TPDF& P, const TTempDir&) { return !P.RenderPageToImage(1, "", 150, 0, 0, 0, pxfGray, 1, ifmJPEG); }},
      {"ExtractText",
       [](TPDF& P, const TTempDir&) {
         std::string Text;
         return !P.ExtractText(1, tfPageText, nullptr, Text);
       }},
      {"ParseContent",
       [](TPDF& P, const TTempDir&) {
         TPDFParseInterface Stack{};
         // ParseContent and the other int-returning calls report failure as a negative value, the
         // bool ones as false; each lambda turns either into true.
         return P.ParseContent(nullptr, Stack, pfImagesOnly) < 0;
       }},
      {"CheckConformance",
       [](TPDF& P, const TTempDir&) { return P.CheckConformance(ctPDFA_1b_2005, 0, nullptr, nullptr, nullptr) < 0; }},
      {"AddOutputIntent", [&](TPDF& P, const TTempDir&) { return P.AddOutputIntent(Icc) < 0; }},
      {"ReplaceFont", [](TPDF& P, const TTempDir&) { return P.ReplaceFont(0, "Arial", 0, true) < 0; }},
      {"ReplaceICCProfile", [&](TPDF& P, const TTempDir&) { return P.ReplaceICCProfile(0, Icc) < 0; }},
      {"ImportPDFFile", [](TPDF& P, const TTempDir&) { return P.ImportPDFFile(1, 1.0, 1.0) < 0; }},
      {"EditPage", [](TPDF& P, const TTempDir&) { return !P.EditPage(1); }},
      {"FlattenForm", [](TPDF& P, const TTempDir&) { return !P.FlattenForm(); }},
      {"SetDocInfo", [](TPDF& P, const TTempDir&) { return !P.SetDocInfo(diTitle, "T"); }},
      {"OpenOutputFile", [](TPDF& P, const TTempDir& D) { return !P.OpenOutputFile(D / "out.pdf"); }},
      {"CloseFile", [](TPDF& P, const TTempDir&) { return !P.CloseFile(); }},
  };
  for (const auto& C : Cases) {
    TPDF Pdf;
    TSeen Seen;
    Pdf.SetOnErrorProc(&Seen, Remember);
    EXPECT_TRUE(C.Fails(Pdf, Dir)) << C.Operation;
    EXPECT_EQ(Pdf.GetErrLogMessageCount(), 1) << C.Operation;
    EXPECT_EQ(Seen.Calls, 1) << C.Operation;
    EXPECT_EQ(Seen.Code, E_NO_DOCUMENT) << C.Operation;
    // The whole message must match: operation name, colon, then the fixed no-document text.
    EXPECT_EQ(LastLogged(Pdf), std::string(C.Operation) + ": no document is open");
  }
}

TEST(TPDFErrors, FailuresInsideAnOperationNameIt) {
  TTempDir Dir;
  TPdfBuilder().TextPage("Eins").Write(Dir / "in.pdf");
  TPDF Pdf;
  TSeen Seen;
  Pdf.SetOnErrorProc(&Seen, Remember);
  Pdf.CreateNewPDF("");
  ASSERT_GE(Pdf.OpenImportFile(Dir / "in.pdf", 0, ""), 0);
  ASSERT_EQ(Pdf.ImportPDFFile(1, 1.0, 1.0), 1);
  Pdf.CloseImportFile();
  // The setup must leave the log empty, so that Logged below can count one new entry per case from
  // zero.
  ASSERT_EQ(Pdf.GetErrLogMessageCount(), 0);

  struct TCase {
    const char* Prefix;
    std::function<bool()> Fails;
  } Cases[] = {
      {"RenderPageToImage: ", [&] { return !Pdf.RenderPageToImage(1, "", 150, 0, 0, 0, pxfGray, 3, ifmTIFF); }},
      {"RenderPageToImage: ", [&] { return !Pdf.RenderPageToImage(2, "", 150, 0, 0, 0, pxfGray, 1, ifmJPEG); }},
      {"ExtractText: ",
       [&] {
         std::string Text;
         // Page 5 lies past the single imported page.
         return !Pdf.ExtractText(5, tfPageText, nullptr, Text);
       }},
      {"ParseContent: ",
       [&] {
         TPDFParseInterface Stack{};
         return Pdf.ParseContent(nullptr, Stack, pfImagesOnly) < 0;  // no page opened
       }},
      {"AddOutputIntent: ", [&] { return Pdf.AddOutputIntent(Dir / "in.pdf") < 0; }},
      {"ReplaceFont: ", [&] { return Pdf.ReplaceFont(3, "Arial", 0, true) < 0; }},
      {"OpenImportFile: ", [&] { return Pdf.OpenImportFile(Dir / "missing.pdf", 0, "") < 0; }},
  };
  // Pre-incremented in the comparison, so after the third case both the log count and Seen.Calls
  // must be 3; a case that logs twice or not at all shifts every later count.
  int Logged = 0;
  for (const auto& C : Cases) {
    EXPECT_TRUE(C.Fails()) << C.Prefix;
    EXPECT_EQ(Pdf.GetErrLogMessageCount(), ++Logged) << C.Prefix;
    EXPECT_EQ(Seen.Calls, Logged) << C.Prefix;
    // rfind with start position 0 can only match at the beginning, which makes this a starts-with
    // test for the prefix.
    EXPECT_EQ(LastLogged(Pdf).rfind(C.Prefix, 0), 0u) << LastLogged(Pdf);
  }
}
