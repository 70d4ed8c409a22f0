/*
 * Builds scan-like PDFs for OCR tests. For each page it makes a one-page text PDF, renders it to
 * grey pixels with poppler, and turns those pixels into a grey JPEG, a blue-on-cream colour JPEG
 * or a packed 1-bit G4 image. The result becomes an image-only page of the output document. Pages
 * of kind Text skip rendering and keep their text layer. GermanPageText supplies the text of each
 * page, and the numbered paragraphs it picks from make neighbouring pages differ.
 */
#include "ScannedDocument_fixture.h"

#include "PdfFixtures.h"
#include "TestPaths.h"

#include <poppler-document.h>
#include <poppler-image.h>
#include <poppler-page-renderer.h>
#include <poppler-page.h>

#include <algorithm>
#include <memory>
#include <stdexcept>

namespace ocrrun {

namespace {

const char* const Paragraphs[] = {
    "Sehr geehrte Damen und Herren,\nwir bestätigen die Lieferung der\nbestellten Waren und bitten um\n"
    "Prüfung der beiliegenden Rechnung.",
    "Die Verarbeitung der Dokumente\nerfolgt vollständig automatisch.\nJede Seite wird gelesen, geprüft\n"
    "und im Archiv abgelegt.",
    "Bitte überweisen Sie den Betrag\ninnerhalb von vierzehn Tagen auf\ndas angegebene Konto unter Angabe\n"
    "der Kundennummer.",
};

// Renders page 1 of a one-page text PDF to 8-bit grey pixels at Dpi.
fvtest::TRawImage RenderGrey(const std::string& PdfPath, int Dpi) {
  // The unique_ptrs own the poppler document and page, so they are freed on every path, including
  // the throw.
  std::unique_ptr<poppler::document> Doc(poppler::document::load_from_file(PdfPath));
  if (!Doc) throw std::runtime_error("cannot load " + PdfPath);
  std::unique_ptr<poppler::page> Page(Doc->create_page(0));
  poppler::page_renderer Renderer;
  Renderer.set_render_hints(poppler::page_renderer::antialiasing | poppler::page_renderer::text_antialiasing);
  Renderer.set_image_format(poppler::image::format_gray8);
  const poppler::image Image = Renderer.render_page(Page.get(), Dpi, Dpi);
  fvtest::TRawImage Raw;
  Raw.Width = Image.width();
  Raw.Height = Image.height();
  Raw.Bits = 8;
  // Rows are copied one at a time because bytes_per_row may include padding; only Width bytes per
  // row are kept, so Pixels is a tight Width × Height block that Bilevel and Colour index as y *
  // Width + x.
  for (int y = 0; y < Raw.Height; ++y)
    Raw.Pixels.append(Image.const_data() + static_cast<size_t>(y) * Image.bytes_per_row(),
                      static_cast<size_t>(Raw.Width));
  return Raw;
}

// Thresholds grey pixels into packed 1-bit rows (0 = black).
fvtest::TRawImage Bilevel(const fvtest::TRawImage& Grey) {
  fvtest::TRawImage Bits;
  Bits.Width = Grey.Width;
  Bits.Height = Grey.Height;
  Bits.Bits = 1;
  // Each row is rounded up to whole bytes: width 10 gives 2 bytes per row, and pixel x = 9 sets
  // bit 0x80 >> 1 = 0x40 of the second byte.
  const size_t RowBytes = (static_cast<size_t>(Grey.Width) + 7) / 8;
  Bits.Pixels.assign(RowBytes * static_cast<size_t>(Grey.Height), '\0');
  // Light pixels (128 or more) set their bit; dark pixels keep the zeroed bit, so black stays 0.
  for (int y = 0; y < Grey.Height; ++y)
    for (int x = 0; x < Grey.Width; ++x)
      if (static_cast<unsigned char>(Grey.Pixels[static_cast<size_t>(y) * Grey.Width + x]) >= 128)
        Bits.Pixels[y * RowBytes + x / 8] = static_cast<char>(Bits.Pixels[y * RowBytes + x / 8] | (0x80 >> (x % 8)));
  return Bits;
}

// Blue ink on cream paper: each grey level becomes a mix of the two colours.
fvtest::TRawImage Colour(const fvtest::TRawImage& Grey) {
  fvtest::TRawImage Rgb;
  Rgb.Width = Grey.Width;
  Rgb.Height = Grey.Height;
  Rgb.Bits = 24;
  Rgb.Pixels.reserve(Grey.Pixels.size() * 3);
  const int Ink[3] = {20, 40, 140}, Paper[3] = {250, 244, 225};
  for (char G : Grey.Pixels) {
    const int Light = static_cast<unsigned char>(G);
    for (int C = 0; C < 3; ++C)
      Rgb.Pixels.push_back(static_cast<char>((Ink[C] * (255 - Light) + Paper[C] * Light) / 255));
  }
  return Rgb;
}

std::string EncodeScan(TPageKind Kind, const fvtest::TRawImage& Grey, int Dpi) {
  switch (Kind) {
    case TPageKind::BilevelScan: return fvtest::EncodeG4Tiff(Bilevel(Grey), Dpi);
    case TPageKind::ColourScan: return fvtest::EncodeJpeg(Colour(Grey), Dpi, 85);
    // GreyScan lands here; Text pages never call this function because WriteScannedDocument
    // handles them first.
    default: return fvtest::EncodeJpeg(Grey, Dpi, 85);
  }
}

}  // namespace

std::string GermanPageText(int PageNumber, int MinLines) {
  // Expects PageNumber of 1 or more so the paragraph index stays in 0..2; page 2 gives number 4702
  // and the second paragraph. The base text has 8 newlines, so 9 lines.
  std::string Text = "Lieferschein Nummer " + std::to_string(4700 + PageNumber) + "\n\n" +
                     Paragraphs[(PageNumber - 1) % 3] + "\n\nMit freundlichen Grüßen\nKestrin Archivdienst";
  // Next starts at PageNumber, so the first added paragraph follows the one already used. Each
  // addition adds 5 lines: with MinLines 20 the count goes 9 → 14 → 19 → 24, which is three
  // additions.
  for (int Next = PageNumber; std::count(Text.begin(), Text.end(), '\n') + 1 < MinLines; ++Next)
    Text += std::string("\n\n") + Paragraphs[Next % 3];
  return Text;
}

void WriteScannedDocument(const std::string& Path, const std::vector<TPageContent>& Pages, int ScanDpi,
                          TPageSize Size) {
  fvtest::TTempDir Scratch;
  fvtest::TPdfBuilder Document;
  for (const TPageContent& Content : Pages) {
    if (Content.Kind == TPageKind::Text) {
      Document.TextPage(Content.Text, Size.Width, Size.Height);
      continue;
    }
    // The same scratch file is rewritten for each scanned page; only its rendered pixels are kept.
    const std::string TextPdf = Scratch / "page.pdf";
    fvtest::TPdfBuilder().TextPage(Content.Text, Size.Width, Size.Height).Write(TextPdf);
    const fvtest::TRawImage Grey = RenderGrey(TextPdf, ScanDpi);
    Document.ScannedPage(EncodeScan(Content.Kind, Grey, ScanDpi), ScanDpi);
  }
  Document.Write(Path);
}

void WriteScannedDocument(const std::string& Path, int Count, int ScanDpi, TPageSize Size) {
  std::vector<TPageContent> Pages;
  // Page numbers start at 1, which keeps GermanPageText's index in range.
  for (int p = 1; p <= Count; ++p) Pages.push_back({TPageKind::GreyScan, GermanPageText(p)});
  WriteScannedDocument(Path, Pages, ScanDpi, Size);
}

}  // namespace ocrrun
