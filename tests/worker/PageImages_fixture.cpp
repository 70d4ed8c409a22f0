/*
 * Builds a one-page PDF of the sample text, renders it with poppler and turns the result into a
 * leptonica image of the requested depth; it also encodes images into in-memory files with
 * leptonica, and reads PDF files back with poppler to get text, title, page size and word
 * positions. RenderSamplePage copies poppler's ARGB rows into a 32-bit pix. It derives grey from
 * that pix by luminance and bilevel by thresholding the grey, so every depth comes from one
 * rendering. The read-back helpers return an empty string or a box of -1 values when the file does
 * not load, so a test fails on its own comparison and not on an exception.
 */
#include "PageImages.h"

#include "PdfFixtures.h"

#include <leptonica/allheaders.h>
#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-image.h>
#include <poppler/cpp/poppler-page-renderer.h>
#include <poppler/cpp/poppler-page.h>

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <vector>

namespace fvtest {

// WinAnsi: \374 = ü, \344 = ä, \337 = ß, \366 = ö.
const char* const SampleLines[3] = {
    "Die Rechnung \\374ber f\\374nf K\\344sten",
    "wurde gestern p\\374nktlich bezahlt.",
    "Gr\\374\\337e aus K\\366ln",
};
// Unlike the octal escapes above, these words are UTF-8, because they are compared with poppler's
// UTF-8 text output and are never placed into a PDF string.
const char* const SampleWords[4] = {"Rechnung", "gestern", "bezahlt", "Köln"};

namespace {

// Maps the code of "A" to U+1D11E and every other code from 32 to 126 to itself.
const char* const ToUnicodeOutsideBmp =
    "/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n"
    "/CMapName /Test def 1 begincodespacerange <00> <FF> endcodespacerange\n"
    "1 beginbfchar <41> <D834DD1E> endbfchar\n"
    "2 beginbfrange <20> <40> <0020> <42> <7E> <0042> endbfrange\n"
    "endcmap CMapName currentdict /CMap defineresource pop end end\n";

// The page is 380 x 170 pt, which gives the header's size: 380 / 72 is about 5.3 inch and 170 / 72
// is about 2.4 inch. For colour, a light blue rectangle fills the whole page before the fill
// colour is switched to dark blue for the text.
std::string SamplePdf(bool Coloured) {
  std::string Content = Coloured ? "0.8 0.9 1 rg 0 0 380 170 re f 0 0 0.4 rg\n" : "";
  Content += "BT /F1 20 Tf 24 130 Td 24 TL\n";
  // Each line is shown and then moved down with T*, which uses the 24 pt leading set above, so the
  // baselines lie at 130, 106 and 82 pt.
  for (const char* Line : SampleLines) Content += std::string("(") + Line + ") Tj T*\n";
  Content += "ET\n";
  return TPdfBuilder().ContentPage(Content, 380, 170).Bytes();
}

}  // namespace

lept::TPixPtr RenderSamplePage(int Dpi, int Depth) {
  const std::string Pdf = SamplePdf(Depth == 32);
  std::unique_ptr<poppler::document> Doc(
      poppler::document::load_from_raw_data(Pdf.data(), static_cast<int>(Pdf.size())));
  if (!Doc) throw std::runtime_error("sample PDF does not load");
  std::unique_ptr<poppler::page> Page(Doc->create_page(0));
  poppler::page_renderer Renderer;
  Renderer.set_render_hint(poppler::page_renderer::antialiasing, true);
  Renderer.set_render_hint(poppler::page_renderer::text_antialiasing, true);
  const poppler::image Img = Renderer.render_page(Page.get(), Dpi, Dpi);
  // The copy loop below reads each pixel as one 32-bit word, so any other poppler format is
  // rejected here and not misread.
  if (!Img.is_valid() || Img.format() != poppler::image::format_argb32) throw std::runtime_error("render failed");

  lept::TPixPtr Rgb(pixCreate(Img.width(), Img.height(), 32));
  for (int Y = 0; Y < Img.height(); ++Y) {
    // Rows are addressed through poppler's bytes_per_row and leptonica's words per line, because
    // either side may pad its rows.
    const auto* Row =
        reinterpret_cast<const uint32_t*>(Img.const_data() + static_cast<size_t>(Y) * Img.bytes_per_row());
    l_uint32* Line = pixGetData(Rgb.get()) + static_cast<size_t>(Y) * pixGetWpl(Rgb.get());
    for (int X = 0; X < Img.width(); ++X) {
      const uint32_t A = Row[X];
      // Alpha in the top byte is dropped; bits 16 to 23 are red, 8 to 15 green and 0 to 7 blue.
      composeRGBPixel((A >> 16) & 0xFF, (A >> 8) & 0xFF, A & 0xFF, &Line[X]);
    }
  }
  pixSetResolution(Rgb.get(), Dpi, Dpi);
  if (Depth == 32) return Rgb;
  lept::TPixPtr Grey(pixConvertRGBToLuminance(Rgb.get()));
  if (Depth == 8) return Grey;
  // Any Depth other than 32 or 8 ends here; grey values under 128 become set (black) pixels.
  return lept::TPixPtr(pixThresholdToBinary(Grey.get(), 128));
}

namespace {
// Changes the caller's pix by stamping Dpi on it, so the file header carries that resolution. The
// encoded bytes are copied before the leptonica buffer is freed, and a non-zero result from
// pixWriteMem throws.
std::string Encode(Pix* P, int Format, int Dpi) {
  pixSetResolution(P, Dpi, Dpi);
  l_uint8* Data = nullptr;
  size_t Size = 0;
  if (pixWriteMem(&Data, &Size, P, Format) != 0) throw std::runtime_error("encoding failed");
  std::string Out(reinterpret_cast<char*>(Data), Size);
  lept_free(Data);
  return Out;
}
}  // namespace

std::string PdfWithPages(const std::vector<std::string>& Contents) {
  TPdfBuilder Pdf;
  Pdf.FontToUnicode(ToUnicodeOutsideBmp);
  for (const std::string& Content : Contents) Pdf.ContentPage(Content);
  return Pdf.Bytes();
}

std::string EncodeG4(Pix* P, int Dpi) { return Encode(P, IFF_TIFF_G4, Dpi); }
std::string EncodeJpeg(Pix* P, int Dpi) { return Encode(P, IFF_JFIF_JPEG, Dpi); }

std::string PdfText(const std::string& FileName) {
  std::unique_ptr<poppler::document> Doc(poppler::document::load_from_file(FileName));
  if (!Doc) return "";
  std::string Text;
  // A newline follows every page, so pages stay apart in the text; a document with no pages gives
  // an empty string.
  for (int I = 0; I < Doc->pages(); ++I) {
    std::unique_ptr<poppler::page> Page(Doc->create_page(I));
    const auto Bytes = Page->text().to_utf8();
    Text.append(Bytes.begin(), Bytes.end());
    Text += '\n';
  }
  return Text;
}

std::string PdfTitle(const std::string& FileName) {
  std::unique_ptr<poppler::document> Doc(poppler::document::load_from_file(FileName));
  if (!Doc) return "";
  const auto Bytes = Doc->get_title().to_utf8();
  return std::string(Bytes.begin(), Bytes.end());
}

TPdfBox PdfPageBox(const std::string& FileName) {
  std::unique_ptr<poppler::document> Doc(poppler::document::load_from_file(FileName));
  if (!Doc || Doc->pages() < 1) return {};
  std::unique_ptr<poppler::page> Page(Doc->create_page(0));
  const auto R = Page->page_rect();
  return {R.left(), R.top(), R.width(), R.height()};
}

TPdfBox PdfWordBox(const std::string& FileName, const std::string& Word) {
  std::unique_ptr<poppler::document> Doc(poppler::document::load_from_file(FileName));
  if (!Doc || Doc->pages() < 1) return {};
  std::unique_ptr<poppler::page> Page(Doc->create_page(0));
  // Takes the first text box whose text contains Word as a substring, so a word with trailing
  // punctuation still matches.
  for (const auto& Box : Page->text_list()) {
    const auto Bytes = Box.text().to_utf8();
    if (std::string(Bytes.begin(), Bytes.end()).find(Word) == std::string::npos) continue;
    const auto R = Box.bbox();
    return {R.left(), R.top(), R.width(), R.height()};
  }
  return {};
}

}  // namespace fvtest
