// The processor on crafted and damaged PDFs, as an archive receives them: every
// run ends either with exit 0, "Success" and a sound output with pages, or with
// exit 1, "Error" and a message - never with a signal, a sanitizer report or
// unbounded memory. Bombs are small on disk: their data is Flate-compressed,
// twice where one pass would still be large.
#include "JobDir_fixture.h"
#include "PdfFixtures.h"
#include "ProcessRunner.h"
#include "SysUtils.h"
#include "TestPaths.h"

#include <gtest/gtest.h>
#include <qpdf/Pl_String.hh>
#include <qpdf/Pl_Flate.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFWriter.hh>

#include <cstdlib>
#include <functional>
#include <random>

namespace {

using QOH = QPDFObjectHandle;

// Enough text that an OCR run takes the page over without recognition, so the
// conversion to PDF/A meets the page's own content.
const std::string LongText =
    "Lieferschein 4711 vom 3. Maerz, Kunde Beispiel GmbH, Musterstrasse 12, 12345 Musterstadt;\n"
    "Position 1: Aktenordner, Position 2: Heftstreifen, Position 3: Archivkartons mit Deckel.";

// Data compressed by Passes rounds of Flate; Fill writes the decoded data in pieces.
std::string Deflated(int Passes, const std::function<void(Pipeline&)>& Fill) {
  std::string Out;
  Pl_String Sink("deflated", nullptr, Out);
  std::vector<std::unique_ptr<Pl_Flate>> Stages;
  Pipeline* Next = &Sink;
  for (int I = 0; I < Passes; ++I) {
    Stages.push_back(std::make_unique<Pl_Flate>("pass", Next, Pl_Flate::a_deflate));
    Next = Stages.back().get();
  }
  Fill(*Next);
  Next->finish();
  return Out;
}

// Decoded data that is Piece repeated Count times.
std::function<void(Pipeline&)> Repeated(const std::string& Piece, size_t Count) {
  return [=](Pipeline& P) {
    std::string Chunk;
    for (size_t I = 0; I < 4096 && I < Count; ++I) Chunk += Piece;
    const size_t PerChunk = std::min<size_t>(4096, Count);
    for (size_t Done = 0; Done < Count; Done += PerChunk)
      P.write(reinterpret_cast<const unsigned char*>(Chunk.data()), Piece.size() * std::min(PerChunk, Count - Done));
  };
}

// A stream with the given dictionary whose data is stored Flate-compressed Passes times.
QOH FlateStream(QPDF& Doc, const std::string& Dict, int Passes, const std::function<void(Pipeline&)>& Fill) {
  QOH Stream = Doc.newStream();
  for (auto& [Key, Value] : QOH::parse(Dict).ditems()) Stream.getDict().replaceKey(Key, Value);
  QOH Filters = QOH::newArray();
  for (int I = 0; I < Passes; ++I) Filters.appendItem(QOH::newName("/FlateDecode"));
  Stream.replaceStreamData(Deflated(Passes, Fill), Filters, QOH::newNull());
  return Stream;
}

// Rewrites the PDF at Path after Change has worked on it, as plain objects
// without object streams and with the streams' data as they are, so that byte
// patches of the same length keep the file's cross-reference table right.
void Mutate(const std::string& Path, const std::function<void(QPDF&)>& Change) {
  QPDF Doc;
  Doc.processFile(Path.c_str());
  Change(Doc);
  const std::string Written = Path + ".new";
  QPDFWriter W(Doc, Written.c_str());
  W.setStaticID(true);
  W.setObjectStreamMode(qpdf_o_disable);
  W.setDecodeLevel(qpdf_dl_none);
  W.setCompressStreams(false);
  W.write();
  rtl::DeleteFile(Path);
  rtl::MoveFileNoReplace(Written, Path);
}

void Patch(const std::string& Path, const std::string& Old, const std::string& New) {
  ASSERT_EQ(Old.size(), New.size());
  std::string Bytes = e2e::ReadFile(Path);
  for (size_t At = Bytes.find(Old); At != std::string::npos; At = Bytes.find(Old, At))
    Bytes.replace(At, Old.size(), New);
  e2e::WriteFile(Path, Bytes);
}

QOH FirstPage(QPDF& Doc) { return Doc.getAllPages().at(0); }

// A text page whose content is replaced by Content.
void TextPageWithContent(const std::string& Path, const std::function<QOH(QPDF&)>& Content) {
  fvtest::TPdfBuilder().TextPage(LongText).Write(Path);
  Mutate(Path, [&](QPDF& Doc) { FirstPage(Doc).replaceKey("/Contents", Content(Doc)); });
}

// A text page that also draws the image Image (an image XObject made by the caller).
void TextPageWithImage(const std::string& Path, const std::function<QOH(QPDF&)>& Image) {
  fvtest::TPdfBuilder().TextPage(LongText).Write(Path);
  Mutate(Path, [&](QPDF& Doc) {
    QOH Page = FirstPage(Doc);
    Page.getKey("/Resources").replaceKey("/XObject", QOH::newDictionary());
    Page.getKey("/Resources").getKey("/XObject").replaceKey("/Im1", Image(Doc));
    QOH Contents = QOH::newArray();
    Contents.appendItem(Page.getKey("/Contents"));
    Contents.appendItem(Doc.newStream("q 200 0 0 100 50 50 cm /Im1 Do Q"));
    Page.replaceKey("/Contents", Contents);
  });
}

// ---- the fixtures

void CatalogNamesThePageTree(const std::string& Path) {
  fvtest::TPdfBuilder().TextPage(LongText).TextPage("Seite 2").Write(Path);
  Mutate(Path, [](QPDF& Doc) {
    QOH Root = Doc.getRoot();
    Root.replaceKey("/PieceInfo", Root.getKey("/Pages"));
    QOH Both = QOH::newArray();
    Both.appendItem(Root.getKey("/Pages"));
    Both.appendItem(FirstPage(Doc));
    Root.replaceKey("/Threads", Both);
  });
}

// References to objects the file does not have, in the catalog, an annotation
// list, the resources and the content array.
void DanglingReferences(const std::string& Path) {
  fvtest::TPdfBuilder().TextPage(LongText).Outline("Eins", 1).Write(Path);
  Mutate(Path, [](QPDF& Doc) {
    QOH Root = Doc.getRoot(), Page = FirstPage(Doc);
    Root.replaceKey("/Outlines", QOH::newName("/DanglingA"));
    Root.replaceKey("/AcroForm", QOH::parse("<< /Fields [/DanglingB] >>"));
    Page.replaceKey("/Annots", QOH::parse("[/DanglingC]"));
    Page.getKey("/Resources").replaceKey("/XObject", QOH::parse("<< /Im1 /DanglingD >>"));
    QOH Contents = QOH::newArray();
    Contents.appendItem(Page.getKey("/Contents"));
    Contents.appendItem(QOH::newName("/DanglingE"));
    Contents.appendItem(Doc.newStream("/Im1 Do"));
    Page.replaceKey("/Contents", Contents);
  });
  for (char C : std::string("ABCDE"))
    Patch(Path, std::string("/Dangling") + C, rtl::Format("99999%c 0 R", C - 'A' + '1'));
}

// A form XObject whose entries point at the page tree, the page and the catalog.
void FormNamesTheDocumentStructure(const std::string& Path) {
  fvtest::TPdfBuilder().TextPage(LongText).Write(Path);
  Mutate(Path, [](QPDF& Doc) {
    QOH Page = FirstPage(Doc);
    QOH Form = Doc.newStream("0 0 m 10 10 l S");
    Form.getDict().replaceKey("/Subtype", QOH::newName("/Form"));
    Form.getDict().replaceKey("/BBox", QOH::parse("[0 0 10 10]"));
    Form.getDict().replaceKey("/Resources", Doc.getRoot().getKey("/Pages"));
    Form.getDict().replaceKey("/Group", Page);
    Form.getDict().replaceKey("/OC", Doc.getRoot());
    Page.getKey("/Resources").replaceKey("/XObject", QOH::newDictionary());
    Page.getKey("/Resources").getKey("/XObject").replaceKey("/Fm1", Form);
    Page.replaceKey("/Annots", QOH::newArray());
    QOH Widget = QOH::parse("<< /Type /Annot /Subtype /Square /Rect [0 0 10 10] >>");
    Widget.replaceKey("/AP", QOH::newDictionary());
    Widget.getKey("/AP").replaceKey("/N", Form);
    Widget.replaceKey("/Parent", Doc.getRoot().getKey("/Pages"));
    Page.getKey("/Annots").appendItem(Doc.makeIndirectObject(Widget));
  });
}

// Content bombs, each past one limit of the content walk and within the others:
// a million graphics states saved, operands without an operator, operators
// enough for minutes of work, and blanks that decode to 64 MiB.
void QBomb(const std::string& Path) {
  TextPageWithContent(Path, [](QPDF& Doc) { return FlateStream(Doc, "<< >>", 1, Repeated("q ", 1u << 20)); });
}

void OperandBomb(const std::string& Path) {
  TextPageWithContent(Path, [](QPDF& Doc) { return FlateStream(Doc, "<< >>", 1, Repeated("0 ", 1u << 20)); });
}

void OperatorBomb(const std::string& Path) {
  TextPageWithContent(Path, [](QPDF& Doc) { return FlateStream(Doc, "<< >>", 1, Repeated("0 w ", 3u << 20)); });
}

void BlankBomb(const std::string& Path) {
  TextPageWithContent(Path, [](QPDF& Doc) { return FlateStream(Doc, "<< >>", 2, Repeated(" ", 64u << 20)); });
}

void PredictorBomb(const std::string& Path) {
  TextPageWithImage(Path, [](QPDF& Doc) {
    QOH Image = FlateStream(Doc,
                            "<< /Type /XObject /Subtype /Image /Width 64 /Height 64 /ColorSpace /DeviceGray "
                            "/BitsPerComponent 8 >>",
                            1, Repeated(std::string(1, '\2') + std::string(63, '\0'), 65));
    Image.getDict().replaceKey("/DecodeParms", QOH::parse("<< /Predictor 12 /Columns 2147483647 >>"));
    return Image;
  });
}

// Images too large to hold: the decoders check an image's size before its
// data, so the data of these stays short and each run quick.
void SoftMaskBomb(const std::string& Path) {
  TextPageWithImage(Path, [](QPDF& Doc) {
    QOH Mask = FlateStream(Doc,
                           "<< /Type /XObject /Subtype /Image /Width 20000 /Height 20000 /ColorSpace /DeviceGray "
                           "/BitsPerComponent 8 >>",
                           1, Repeated(std::string(20000, '\x80'), 20));
    QOH Image = FlateStream(Doc,
                            "<< /Type /XObject /Subtype /Image /Width 20 /Height 20 /ColorSpace /DeviceRGB "
                            "/BitsPerComponent 8 >>",
                            1, Repeated("\x20\x40\x60", 400));
    Image.getDict().replaceKey("/SMask", Mask);
    return Image;
  });
}

void HugeBilevelImage(const std::string& Path) {
  TextPageWithImage(Path, [](QPDF& Doc) {
    return FlateStream(Doc,
                       "<< /Type /XObject /Subtype /Image /Width 100000 /Height 100000 /ColorSpace /DeviceGray "
                       "/BitsPerComponent 1 >>",
                       1, Repeated(std::string(12500, '\xAA'), 100));
  });
}

// Soft-mask values far outside 0..1 on an image small enough to be composited.
void HostileMatte(const std::string& Path) {
  TextPageWithImage(Path, [](QPDF& Doc) {
    QOH Mask = Doc.newStream(std::string(16, '\x40'));
    Mask.getDict().replaceKey("/Subtype", QOH::newName("/Image"));
    for (auto [Key, Value] : {std::pair{"/Width", 4}, {"/Height", 4}, {"/BitsPerComponent", 8}})
      Mask.getDict().replaceKey(Key, QOH::newInteger(Value));
    Mask.getDict().replaceKey("/ColorSpace", QOH::newName("/DeviceGray"));
    Mask.getDict().replaceKey("/Matte", QOH::parse("[8000000 -8000000 " + std::string(300, '9') + ".5]"));
    QOH Image = Doc.newStream(std::string(48, '\x7F'));
    Image.getDict().replaceKey("/Subtype", QOH::newName("/Image"));
    for (auto [Key, Value] : {std::pair{"/Width", 4}, {"/Height", 4}, {"/BitsPerComponent", 8}})
      Image.getDict().replaceKey(Key, QOH::newInteger(Value));
    Image.getDict().replaceKey("/ColorSpace", QOH::newName("/DeviceRGB"));
    Image.getDict().replaceKey("/SMask", Mask);
    return Image;
  });
}

// A simple font and a composite font whose numbers are at the edges of the integers.
void HostileFontNumbers(const std::string& Path) {
  fvtest::TPdfBuilder().TextPage(LongText).TextPage(LongText).Write(Path);
  Mutate(Path, [](QPDF& Doc) {
    std::vector<QOH> Pages = Doc.getAllPages();
    QOH Simple = QOH::parse(
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding /FirstChar 2147483647 "
        "/LastChar -2147483648 /Widths [9223372036854775807 -9223372036854775807 " +
        std::string(300, '9') + ".0] >>");
    Pages[0].getKey("/Resources").getKey("/Font").replaceKey("/F1", Doc.makeIndirectObject(Simple));
    QOH Cid = QOH::parse(
        "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /Arial /CIDSystemInfo << /Registry (Adobe) /Ordering "
        "(Identity) /Supplement 0 >> /DW 2147483647 /W [0 [9223372036854775807 -2147483648] 2147483640 "
        "2147483647 -99999999999 4294967295 [1 2 3]] >>");
    QOH Type0 = QOH::parse("<< /Type /Font /Subtype /Type0 /BaseFont /Arial /Encoding /Identity-H >>");
    Type0.replaceKey("/DescendantFonts", QOH::newArray());
    Type0.getKey("/DescendantFonts").appendItem(Doc.makeIndirectObject(Cid));
    Pages[1].getKey("/Resources").getKey("/Font").replaceKey("/F2", Doc.makeIndirectObject(Type0));
    QOH Contents = QOH::newArray();
    Contents.appendItem(Pages[1].getKey("/Contents"));
    Contents.appendItem(Doc.newStream("BT /F2 12 Tf 72 72 Td <0000FFFF7FFF> Tj ET"));
    Pages[1].replaceKey("/Contents", Contents);
  });
}

// Text shown in many sizes at random places: text extraction whose cost grows
// far faster than the text (the page is rendered and recognised instead). A
// small page keeps the recognition short.
void ScatteredText(const std::string& Path) {
  constexpr int Side = 144;
  fvtest::TPdfBuilder().TextPage(LongText, Side, Side).Write(Path);
  Mutate(Path, [](QPDF& Doc) {
    std::mt19937 Random(7);
    auto Below = [&](int N) { return int(Random() % unsigned(N)); };
    std::string Content = "BT /F1 1 Tf\n";
    for (int I = 0; I < 10000; ++I) {
      std::string Word;
      for (int C = 0; C < 8; ++C) Word += char('a' + Below(10));
      Content += rtl::Format("%d 0 0 %d %d %d Tm (%s) Tj\n", 1 + Below(50), 1 + Below(50), Below(Side), Below(Side),
                             Word.c_str());
    }
    FirstPage(Doc).replaceKey("/Contents", FlateStream(Doc, "<< >>", 1, [&](Pipeline& P) {
                                P.write(reinterpret_cast<const unsigned char*>(Content.data()), Content.size());
                              }));
  });
}

void ZeroPages(const std::string& Path) {
  fvtest::TPdfBuilder().TextPage(LongText).Write(Path);
  Mutate(Path, [](QPDF& Doc) { Doc.removePage(FirstPage(Doc)); });
}

void Truncated(const std::string& Path) {
  fvtest::TPdfBuilder().TextPage(LongText).TextPage(LongText).TextPage(LongText).Write(Path);
  fvtest::TruncateFile(Path, e2e::ReadFile(Path).size() * 6 / 10);
}

// ---- the table

struct TCase {
  const char* Name;
  void (*Make)(const std::string& Path);
  std::vector<struct TRun> Runs;
};

// One run of the processor: its options and the exit it must end with (0 or
// 1; -1 when either is sound for that input).
struct TRun {
  std::vector<std::string> Options;
  int Exit;
};

const std::vector<std::string> Plain{}, Shrink{"-compress=1"}, Ocr{"-ocr=1"};
// Exits: a sound file is processed; a file beyond a limit fails where the limit
// is met (optimising, rendering, conversion) and passes where it is only copied.
const TCase Cases[] = {
    {"CatalogNamesThePageTree", CatalogNamesThePageTree, {{Plain, 0}, {Shrink, 0}, {Ocr, 0}}},
    {"DanglingReferences", DanglingReferences, {{Plain, 0}, {Shrink, 0}, {Ocr, 0}}},
    {"FormNamesTheDocumentStructure", FormNamesTheDocumentStructure, {{Plain, 0}, {Shrink, 0}, {Ocr, 0}}},
    {"QBomb", QBomb, {{Plain, 0}, {Shrink, 1}, {Ocr, 1}}},
    {"OperandBomb", OperandBomb, {{Shrink, 1}, {Ocr, 1}}},
    {"OperatorBomb", OperatorBomb, {{Shrink, 1}, {Ocr, 1}}},
    {"BlankBomb", BlankBomb, {{Shrink, 1}, {Ocr, 1}}},
    {"PredictorBomb", PredictorBomb, {{Plain, 1}, {Shrink, 1}, {Ocr, 1}}},
    {"SoftMaskBomb", SoftMaskBomb, {{Shrink, 0}, {Ocr, 1}}},
    {"HugeBilevelImage", HugeBilevelImage, {{Shrink, 1}, {Ocr, 0}}},
    {"HostileMatte", HostileMatte, {{Ocr, 0}}},
    {"HostileFontNumbers", HostileFontNumbers, {{Plain, 0}, {Ocr, -1}}},
    {"ScatteredText", ScatteredText, {{Ocr, 0}}},
    {"ZeroPages", ZeroPages, {{Plain, 1}, {Shrink, 1}, {Ocr, 1}}},
    {"Truncated", Truncated, {{Plain, -1}, {Shrink, -1}, {Ocr, -1}}},
};

void PrintTo(const TCase& Case, std::ostream* Out) { *Out << Case.Name; }

class HostileInput : public testing::TestWithParam<TCase> {};

int PageCount(const std::string& Pdf) {
  int Exit = 0;
  const std::string Out = fvtest::RunCommand("qpdf --show-npages " + fvtest::ShellQuote(Pdf), &Exit);
  return Exit == 0 ? std::atoi(Out.c_str()) : -1;
}

TEST_P(HostileInput, EndsWithASoundOutputOrAClearError) {
  fvtest::TTempDir Root;
  const std::string Input = Root / "input.pdf";
  GetParam().Make(Input);
  // bench/hostile-input.sh measures the processor on these inputs.
  if (const char* Keep = std::getenv("FV_HOSTILE_FIXTURES"))
    rtl::CopyFile(Input, std::string(Keep) + "/" + GetParam().Name + ".pdf", false);
  int Number = 0;
  for (const TRun& Run : GetParam().Runs) {
    const std::string Job = Root / ("job" + std::to_string(++Number));
    rtl::ForceDirectories(Job);
    rtl::CopyFile(Input, Job + "/input.pdf", true);
    std::vector<std::string> Args = Run.Options;
    Args.push_back("-workdir=" + Job);
    const std::string Options = Run.Options.empty() ? "(plain)" : Run.Options[0];
    const int Exit = fvtest::RunProcessor(Args, 300);
    ASSERT_TRUE(Exit == 0 || Exit == 1) << Options << ": exit " << Exit;
    if (Run.Exit >= 0) {
      EXPECT_EQ(Exit, Run.Exit) << Options;
    }
    const std::vector<std::string> Lines = e2e::ResultLines(Job + "/result.txt");
    ASSERT_EQ(Lines.size(), 2u) << Options;
    if (Exit == 0) {
      EXPECT_EQ(Lines[0], "Status=Success") << Options;
      EXPECT_TRUE(e2e::IsSoundPdf(Job + "/output.pdf")) << Options;
      EXPECT_GE(PageCount(Job + "/output.pdf"), 1) << Options;
    } else {
      EXPECT_EQ(Lines[0], "Status=Error") << Options;
      EXPECT_GT(Lines[1].size(), std::string("Message=").size()) << Options;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Table, HostileInput, testing::ValuesIn(Cases),
                         [](const testing::TestParamInfo<TCase>& Info) { return std::string(Info.param.Name); });

}  // namespace
