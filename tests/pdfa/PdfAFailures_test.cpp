// Documents the PDF/A-1b conversion cannot make conforming: the conversion fails
// with a message naming what stands in the way, and writes no file.
#include "FolivantProcessor.PDFA.h"
#include "PdfFixtures.h"
#include "SysUtils.h"
#include "TestPaths.h"

#include <gtest/gtest.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFWriter.hh>

using namespace FolivantProcessor;
using fvtest::TTempDir;
using QOH = QPDFObjectHandle;

namespace {

// A text page from the shared builder whose font F1 becomes Font.
void WriteWithFont(const std::string& Path, const std::string& Font, const std::string& Program = "") {
  // The builder writes an ordinary text page to a side file first; qpdf then swaps the font on
  // that copy and writes the result to Path, and the side file is removed at the end.
  const std::string Plain = Path + ".plain.pdf";
  fvtest::TPdfBuilder().TextPage("Schrift").Write(Plain);
  QPDF Doc;
  Doc.processFile(Plain.c_str());
  QOH F = Doc.makeIndirectObject(QOH::parse(Font));
  // Only a non-empty Program is stored, as /FontFile2 of the font's top-level /FontDescriptor,
  // which the TrueType case carries; with an empty Program the font keeps no embedded program at
  // all.
  if (!Program.empty()) F.getKey("/FontDescriptor").replaceKey("/FontFile2", Doc.newStream(Program));
  QOH Page = Doc.getAllPages().at(0);
  // Putting the new font under /F1 of the page's font resources makes the text the builder drew
  // with F1 use it.
  Page.getKey("/Resources").getKey("/Font").replaceKey("/F1", F);
  QPDFWriter W(Doc, Path.c_str());
  W.write();
  std::remove(Plain.c_str());
}

// Neither case's descriptor has a font file of its own, so the CID case ends up with no program
// and the TrueType case only with the bytes WriteWithFont adds.
const char* const Descriptor =
    "/FontDescriptor << /Type /FontDescriptor /FontName /Fremd /Flags 4 /FontBBox [0 -200 1000 800] /ItalicAngle 0 "
    "/Ascent 800 /Descent -200 /CapHeight 700 /StemV 80 >>";

}  // namespace

TEST(PdfAFailures, WhatCannotBeMadeConformingFailsTheConversion) {
  // Each case pairs a font dictionary and optional program bytes with the exact message the
  // conversion must throw.
  const struct {
    const char* Name;
    std::string Font, Program;
    const char* Message;
  } Cases[] = {
      {"a CID font without its program",
       std::string("<< /Type /Font /Subtype /Type0 /BaseFont /Fremd /Encoding /Identity-H /DescendantFonts [ << /Type "
                   "/Font /Subtype /CIDFontType2 /BaseFont /Fremd /CIDSystemInfo << /Registry (Adobe) /Ordering "
                   "(Identity) /Supplement 0 >> /DW 1000 ") +
           Descriptor + " >> ] >>",
       "", "PDF PDF/A-1b: the CID font Fremd is not embedded"},
      {"an embedded font program that cannot be read",
       std::string("<< /Type /Font /Subtype /TrueType /BaseFont /Fremd /Encoding /WinAnsiEncoding /FirstChar 32 "
                   "/LastChar 32 /Widths [ 250 ] ") +
           Descriptor + " >>",
       "this is no font program", "PDF PDF/A-1b: the embedded program of Fremd cannot be read"},
  };
  for (auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    TTempDir Dir;
    WriteWithFont(Dir / "in.pdf", C.Font, C.Program);
    // Placeholder, so a conversion that returns without throwing fails the comparison with a
    // readable value.
    std::string Message = "<no exception>";
    try {
      // The return value is ignored here: only the thrown message and the absence of out.pdf
      // decide the case.
      PDFA::ConvertToPdfA(Dir / "in.pdf", Dir / "out.pdf", rtl::TStringList());
    } catch (const rtl::Exception& E) {
      Message = E.Message();
    }
    // The whole message must match, not only its start.
    EXPECT_EQ(C.Message, Message);
    EXPECT_FALSE(rtl::FileExists(Dir / "out.pdf"));
  }
}
