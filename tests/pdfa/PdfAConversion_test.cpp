// The conversion routine's fixed values: document information, profiles, font
// styles, messages and the in-place conversion.
#include "FolivantProcessor.Core.h"
#include "FolivantProcessor.PDFA.h"
#include "PdfA1Checks_fixture.h"
#include "PdfA1Sources_fixture.h"
#include "PdfFixtures.h"
#include "SysUtils.h"
#include "TPDF.h"
#include "TestPaths.h"

#include <gtest/gtest.h>
#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>

#include <unistd.h>

using namespace FolivantProcessor;
using namespace dynapdf;
using fvtest::TTempDir;

namespace {

// Reads a key of the trailer's /Info dictionary. A missing or non-string value yields "<absent>",
// so absence is distinguishable from any text.
std::string InfoEntry(const std::string& Pdf, const std::string& Key) {
  QPDF Doc;
  Doc.processFile(Pdf.c_str());
  QPDFObjectHandle V = Doc.getTrailer().getKey("/Info").getKey(Key);
  return V.isString() ? V.getUTF8Value() : "<absent>";
}

std::string StreamBytes(QPDFObjectHandle S) {
  // Decodes with every filter qpdf supports, so compressed profile streams compare equal to the
  // profile files read from disk.
  auto B = S.getStreamData(qpdf_dl_all);
  return std::string(reinterpret_cast<const char*>(B->getBuffer()), B->getSize());
}

std::string OutputIntentProfile(const std::string& Pdf) {
  QPDF Doc;
  Doc.processFile(Pdf.c_str());
  QPDFObjectHandle Intents = Doc.getRoot().getKey("/OutputIntents");
  // Anything other than exactly one output intent counts as none, so a document with two intents
  // also fails the comparison.
  if (!Intents.isArray() || Intents.getArrayNItems() != 1) return "<none>";
  return StreamBytes(Intents.getArrayItem(0).getKey("/DestOutputProfile"));
}

// The profile of the first ICC-based image of the first page.
std::string ImageProfile(const std::string& Pdf) {
  QPDF Doc;
  Doc.processFile(Pdf.c_str());
  QPDFObjectHandle Page = Doc.getAllPages().at(0);
  QPDFObjectHandle XObjects = Page.getKey("/Resources").getKey("/XObject");
  for (auto Item : XObjects.ditems()) {
    QPDFObjectHandle CS = Item.second.getDict().getKey("/ColorSpace");
    // The first XObject whose colour space is an [/ICCBased stream] array wins, and that stream is
    // the profile.
    if (CS.isArray() && CS.getArrayItem(0).isNameAndEquals("/ICCBased")) return StreamBytes(CS.getArrayItem(1));
  }
  return "<none>";
}

std::string FontName(const std::string& Pdf) {
  QPDF Doc;
  Doc.processFile(Pdf.c_str());
  QPDFObjectHandle Page = Doc.getAllPages().at(0);
  const std::string Name = Page.getKey("/Resources").getKey("/Font").getKey("/F1").getKey("/BaseFont").getName();
  // A subset name looks like /ABCDEF+Name: index 0 is '/', a six-letter tag follows, and index 7
  // is '+'. In that case the tag and the '+' are cut off and the '/' is put back.
  return Name.size() > 8 && Name[7] == '+' ? "/" + Name.substr(8) : Name;  // without the subset tag
}

// Reference profiles are read from the ICC folder under the application directory.
std::string Icc(const std::string& Name) { return fvtest::ReadFileBytes(PDFA::GetApplicationDir() + "/ICC/" + Name); }

// Runs F and returns the message of any rtl::Exception it throws, or "<no exception>" when it
// returns normally. Other exception types propagate.
std::string MessageOf(const std::function<void()>& F) {
  try {
    F();
  } catch (const rtl::Exception& E) {
    return E.Message();
  }
  return "<no exception>";
}

}  // namespace

TEST(PdfAConversion, SetsTheSystemsInformationAndTakesOnlyFourNamesFromTheList) {
  TTempDir Dir;
  // The source carries a foreign /Producer, which the conversion must overwrite.
  fvtest::TPdfBuilder().TextPage("Info").Info("/Producer", "Other producer").Write(Dir / "in.pdf");
  rtl::TStringList Info;
  // Seven Name=Value lines are passed. Only Title, Author, Subject and Keywords are taken over, as
  // the expectations below show; /Creator and /Company keep fixed values.
  for (auto Line : {"Title=Ein Titel", "Company=Fremde Firma", "CreationDate=D:20200101", "Creator=Fremd",
                    "Author=Anna Autorin", "Subject=Betreff", "Keywords=eins, zwei"})
    Info.Add(Line);
  ASSERT_TRUE(PDFA::ConvertToPdfA(Dir / "in.pdf", Dir / "out.pdf", Info));
  const std::pair<const char*, std::string> Expected[] = {{"/Producer", "Kestrin Software Folivant"},
                                                          {"/Creator", "Kestrin Software"},
                                                          {"/Company", PDFA::MakerWebAddress},
                                                          {"/Title", "Ein Titel"},
                                                          {"/Author", "Anna Autorin"},
                                                          {"/Subject", "Betreff"},
                                                          {"/Keywords", "eins, zwei"}};
  // InfoEntry reopens the output for each key, and the key is printed on failure.
  for (auto& [Key, Value] : Expected) EXPECT_EQ(Value, InfoEntry(Dir / "out.pdf", Key)) << Key;
  EXPECT_TRUE(fvtest::PdfA1Violations(Dir / "out.pdf").empty())
      << fvtest::Joined(fvtest::PdfA1Violations(Dir / "out.pdf"));
}

TEST(PdfAConversion, EmptyListLeavesAuthorTitleSubjectKeywordsEmpty) {
  TTempDir Dir;
  fvtest::TPdfBuilder().TextPage("Info").Write(Dir / "in.pdf");
  ASSERT_TRUE(PDFA::ConvertToPdfA(Dir / "in.pdf", Dir / "out.pdf", rtl::TStringList()));
  // With an empty list the four taken-over entries are absent rather than empty, while /Producer
  // and /Company are still set.
  for (auto Key : {"/Title", "/Author", "/Subject", "/Keywords"})
    EXPECT_EQ("<absent>", InfoEntry(Dir / "out.pdf", Key));
  EXPECT_EQ("Kestrin Software Folivant", InfoEntry(Dir / "out.pdf", "/Producer"));
  EXPECT_EQ(PDFA::MakerWebAddress, InfoEntry(Dir / "out.pdf", "/Company"));
}

// The conversion result picks the output intent's profile.
TEST(PdfAConversion, OutputIntentFollowsTheDeviceColoursUsed) {
  // A text-only page gets the grey profile, the same as a page with a DeviceGray image. RGB and
  // CMYK images select the matching family's profile.
  const std::pair<const char*, const char*> Cases[] = {{"", "gray.icc"},
                                                       {"/DeviceGray", "gray.icc"},
                                                       {"/DeviceRGB", "sRGB.icc"},
                                                       {"/DeviceCMYK", "ISOcoated_v2_bas.ICC"}};
  for (auto& [Space, Profile] : Cases) {
    TTempDir Dir;
    // An empty Space selects the text-only source instead of an image document.
    if (*Space)
      fvtest::WriteImageDocument(Dir / "in.pdf", Space);
    else
      fvtest::TPdfBuilder().TextPage("Text only").Write(Dir / "in.pdf");
    ASSERT_TRUE(PDFA::ConvertToPdfA(Dir / "in.pdf", Dir / "out.pdf", rtl::TStringList())) << Space;
    EXPECT_EQ(Icc(Profile), OutputIntentProfile(Dir / "out.pdf")) << Space;
    EXPECT_TRUE(fvtest::PdfA1Violations(Dir / "out.pdf").empty()) << Space;
  }
}

// Profiles newer than version 2 are replaced by the system's profile of their
// family, through the ICC-profile callback.
TEST(PdfAConversion, NewerIccProfilesAreReplacedByTheProfileOfTheirFamily) {
  const std::pair<const char*, const char*> Cases[] = {
      {"ps_rgb.icc", "sRGB.icc"}, {"ps_gray.icc", "gray.icc"}, {"ps_cmyk.icc", "ISOcoated_v2_bas.ICC"}};
  for (auto& [Newer, Replacement] : Cases) {
    TTempDir Dir;
    // The image is tagged with a system ghostscript profile. The output must carry the reference
    // profile of the same colour family instead.
    fvtest::WriteImageDocument(Dir / "in.pdf", "/ICCBased", std::string("/usr/share/color/icc/ghostscript/") + Newer);
    ASSERT_TRUE(PDFA::ConvertToPdfA(Dir / "in.pdf", Dir / "out.pdf", rtl::TStringList())) << Newer;
    EXPECT_EQ(Icc(Replacement), ImageProfile(Dir / "out.pdf")) << Newer;
    EXPECT_TRUE(fvtest::PdfA1Violations(Dir / "out.pdf").empty())
        << fvtest::Joined(fvtest::PdfA1Violations(Dir / "out.pdf"));
  }
}

TEST(PdfAConversion, LabAndUnknownProfileTypesGetTheGreyProfile) {
  // Both ictLab and the unnamed value 7 must end in the grey profile. The source carries a grey
  // profile, so the grey slot fits.
  for (int Type : {static_cast<int>(ictLab), 7}) {
    TTempDir Dir;
    fvtest::WriteImageDocument(Dir / "in.pdf", "/ICCBased", "/usr/share/color/icc/ghostscript/ps_gray.icc");
    // The library is driven directly here: page 1 of the source is imported into a new document,
    // then the conformance check runs with the converter's callbacks.
    TPDF PDF;
    PDF.CreateNewPDF("");
    ASSERT_GE(PDF.OpenImportFile(Dir / "in.pdf", 0, ""), 0);
    PDF.ImportPDFFile(1, 1.0, 1.0);
    PDF.CloseImportFile();
    // The lambda below captures nothing, so the type to report reaches it through this static.
    static int AskedType;
    AskedType = Type;
    // The grey profile fits the grey slot; any other file would be refused.
    auto AsType = [](const void* Data, TICCProfileType, int32_t CS) {
      // The type the library passes is ignored; the replacement is asked for AskedType instead.
      return PDFA::ReplaceIccProfileByType(Data, static_cast<TICCProfileType>(AskedType), CS);
    };
    EXPECT_EQ(3, PDF.CheckConformance(ctPDFA_1b_2005, 0, &PDF, PDFA::ReplaceMissingFont, AsType));
    EXPECT_EQ(0, PDF.GetErrLogMessageCount()) << Type;
  }
}

// A font that cannot be found is replaced by Arial (Liberation Sans): below weight
// 500 with the regular weight and the four low style bits, from 500 on as asked.
TEST(PdfAConversion, MissingFontsBecomeArialOfTheRightStyle) {
  // The weight sits in the top 12 bits of Style. 0x12C = 300 and 0x190 = 400 give the regular
  // face, and 0x2BC = 700 gives bold; bit 0 adds italic in both ranges.
  const std::pair<int32_t, const char*> Cases[] = {{0x00000000, "/LiberationSans"},
                                                   {0x12C00000, "/LiberationSans"},
                                                   {0x12C00001, "/LiberationSans-Italic"},
                                                   {0x19000000, "/LiberationSans"},
                                                   {static_cast<int32_t>(0x2BC00000), "/LiberationSans-Bold"},
                                                   {static_cast<int32_t>(0x2BC00001), "/LiberationSans-BoldItalic"}};
  for (auto& [Style, Expected] : Cases) {
    TTempDir Dir;
    // No such font exists, so the conformance check has to substitute one.
    fvtest::WriteFontDocument(Dir / "in.pdf", "NoSuchFontAnywhere");
    TPDF PDF;
    PDF.CreateNewPDF("");
    PDF.OpenImportFile(Dir / "in.pdf", 0, "");
    PDF.ImportPDFFile(1, 1.0, 1.0);
    PDF.CloseImportFile();
    static int32_t AskedStyle;
    AskedStyle = Style;
    // Only the style argument is overridden; the other arguments pass through from the library
    // unchanged.
    auto WithStyle = [](const void* Data, int32_t Font, const char* Name, int32_t, int32_t Std, bool Sym) {
      return PDFA::ReplaceMissingFont(Data, Font, Name, AskedStyle, Std, Sym);
    };
    EXPECT_EQ(3, PDF.CheckConformance(ctPDFA_1b_2005, 0, &PDF, WithStyle, PDFA::ReplaceIccProfileByType));
    ASSERT_EQ(0, PDF.GetErrLogMessageCount());
    // Writing needs OpenOutputFile followed by CloseFile. FontName then reads /F1 back with qpdf,
    // without the subset tag.
    ASSERT_TRUE(PDF.OpenOutputFile(Dir / "out.pdf"));
    ASSERT_TRUE(PDF.CloseFile());
    EXPECT_EQ(Expected, FontName(Dir / "out.pdf")) << std::hex << Style;
  }
}

TEST(PdfAConversion, WeightFromStyleReadsTheTopTwelveBits) {
  TPDF PDF;
  // The weight is the style shifted right by 20 bits. 0x19000000 gives 0x190 = 400, and 0x2BC0000F
  // gives 700 with its low flags ignored. 0x000FFFFF gives 0, and all-ones top bits give 4095, so
  // the sign bit never makes the weight negative.
  EXPECT_EQ(400, PDF.WeightFromStyle(0x19000000));
  EXPECT_EQ(700, PDF.WeightFromStyle(static_cast<int32_t>(0x2BC0000F)));
  EXPECT_EQ(0, PDF.WeightFromStyle(0x000FFFFF));
  EXPECT_EQ(4095, PDF.WeightFromStyle(static_cast<int32_t>(0xFFF00000)));
}

TEST(PdfAConversion, FailuresCarryThePdfPrefixAndWriteNothing) {
  TTempDir Dir;
  // Three sources for three failure paths: an encrypted file, a good file written into a folder
  // that does not exist, and bytes that are not a PDF.
  fvtest::TPdfBuilder().TextPage("Locked").Encrypt("user", "owner").Write(Dir / "locked.pdf");
  fvtest::TPdfBuilder().TextPage("Fine").Write(Dir / "fine.pdf");
  rtl::WriteFileBytes(Dir / "garbage.pdf", "this is not a PDF file at all");
  EXPECT_EQ("PDF File is encrypted!",
            MessageOf([&] { PDFA::ConvertToPdfA(Dir / "locked.pdf", Dir / "a.pdf", rtl::TStringList()); }));
  // A failed conversion must not leave an output file behind.
  EXPECT_FALSE(rtl::FileExists(Dir / "a.pdf"));
  EXPECT_EQ("PDF Open error",
            MessageOf([&] { PDFA::ConvertToPdfA(Dir / "fine.pdf", Dir / "no/such/dir/b.pdf", rtl::TStringList()); }));
  // An unreadable source leaves an empty document: the error log decides, and no
  // empty file is written.
  for (auto Source : {"garbage.pdf", "missing.pdf"}) {
    // Both garbage and a missing file must produce some text after the "PDF " prefix; the exact
    // wording is not checked.
    const std::string M = MessageOf([&] { PDFA::ConvertToPdfA(Dir / Source, Dir / "c.pdf", rtl::TStringList()); });
    EXPECT_EQ("PDF ", M.substr(0, 4)) << M;
    EXPECT_GT(M.size(), 4u);
    EXPECT_FALSE(rtl::FileExists(Dir / "c.pdf"));
  }
}

TEST(PdfAConversion, InPlaceConversionReplacesTheFileThroughTheIntermediate) {
  TTempDir Dir;
  const std::string File = Dir / "output_klein.tmp.pdf";
  fvtest::TPdfBuilder().TextPage("In place").TextPage("Zweite Seite").Write(File);
  // Afterwards the intermediate beside the file must be gone, the file must pass the rule check,
  // and both pages must survive.
  ConvertToPdfA1bInPlace(File);
  EXPECT_FALSE(rtl::FileExists(Dir / "output_klein.tmp.pdfa.pdf"));
  EXPECT_TRUE(fvtest::PdfA1Violations(File).empty()) << fvtest::Joined(fvtest::PdfA1Violations(File));
  EXPECT_EQ(2, fvtest::PageCountOf(File));
}

TEST(PdfAConversion, InPlaceConversionKeepsTheFileWhenTheResultIsEmptyOrFails) {
  TTempDir Dir;
  const std::string File = Dir / "output.tmp.pdf";
  fvtest::TPdfBuilder().TextPage("Bleibt").Write(File);
  const std::string Before = fvtest::ReadFileBytes(File);
  // An intermediate that takes no data: the conversion writes nothing into it.
  ASSERT_EQ(0, symlink("/dev/null", (Dir / "output.tmp.pdfa.pdf").c_str()));
  // The empty result raises this message, and the original keeps its exact bytes.
  EXPECT_EQ("PDF/A-1b-Ausgabe ist leer.", MessageOf([&] { ConvertToPdfA1bInPlace(File); }));
  EXPECT_EQ(Before, fvtest::ReadFileBytes(File));

  const std::string Locked = Dir / "locked.pdf";
  fvtest::TPdfBuilder().TextPage("Locked").Encrypt("user", "owner").Write(Locked);
  const std::string LockedBefore = fvtest::ReadFileBytes(Locked);
  // An encryption error also leaves the source file byte for byte unchanged.
  EXPECT_EQ("PDF File is encrypted!", MessageOf([&] { ConvertToPdfA1bInPlace(Locked); }));
  EXPECT_EQ(LockedBefore, fvtest::ReadFileBytes(Locked));
}

TEST(PdfAConversion, ApplicationDirIsTheProgramFolderWithoutDelimiter) {
  EXPECT_EQ(rtl::ExtractFileDir(rtl::ProgramFileName()), PDFA::GetApplicationDir());
  // Only one trailing '/' is removed: "/opt/app//" keeps one, "/" becomes empty, and a path
  // without one is unchanged.
  const std::pair<const char*, const char*> Cases[] = {
      {"/opt/app/", "/opt/app"}, {"/opt/app//", "/opt/app/"}, {"/opt/app", "/opt/app"}, {"/", ""}, {"", ""}};
  for (auto& [In, Out] : Cases) EXPECT_EQ(Out, PDFA::StripTrailingBackslash(In)) << In;
}

TEST(PdfAConversion, ErrorCallbackWritesTheMessageUnchangedAndAnswersZero) {
  // Stderr is captured so the callback's exact output can be compared; no newline may be added to
  // the message.
  testing::internal::CaptureStderr();
  const int32_t R = PDFA::PdfErrorToDebugOutput(nullptr, -5, "Fehlertext ohne Zeilenende", 1);
  EXPECT_EQ("Fehlertext ohne Zeilenende", testing::internal::GetCapturedStderr());
  EXPECT_EQ(0, R);
}
