// Helper of bench/rewrite-optimize.sh.
//
//   fv_bench_rewrite text OUT PAGES      a text document (Helvetica, about 45 lines a page)
//   fv_bench_rewrite scan TEXT OUT KIND DPI
//                                        a scanned version of the text document at DPI:
//                                        KIND colour (JPEG, tinted paper), grey (JPEG),
//                                        bilevel (CCITT G4) or mixed (the three in turn);
//                                        ten pages are rendered and cycled, each copy with
//                                        its own scanner noise
//   fv_bench_rewrite rewrite IN OUT      the processor's PDF rewrite
//   fv_bench_rewrite optimize IN OUT [THREADS]
//                                        the processor's rewrite with shrinking (THREADS:
//                                        the optimiser's threads, default one per core)
//   fv_bench_rewrite diff A B            the mean absolute difference (0..255) of two
//                                        lists of grey renderings (PGM files, one per line)
#include "FolivantProcessor.Core.h"
#include "TPDF.Optimize.h"
#include "TPDF.h"

#include <leptonica/allheaders.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <vector>
#include <cstring>
#include <exception>
#include <memory>
#include <string>

namespace {

constexpr double PageW = 595, PageH = 842;  // A4 in points

// Serves as the unique_ptr deleter. pixDestroy takes the pointer's address and clears it;
// unique_ptr never calls the deleter on null.
struct TPixFree {
  void operator()(PIX* p) const { pixDestroy(&p); }
};
using TPix = std::unique_ptr<PIX, TPixFree>;

// Makes an indirect page dictionary with the A4 MediaBox, the given resources and the content as a
// new stream, then appends it as the last page. Callers may pass the same resources object to many
// pages.
QPDFObjectHandle NewPage(QPDF& doc, QPDFObjectHandle resources, const std::string& content) {
  QPDFObjectHandle page = doc.makeIndirectObject(QPDFObjectHandle::newDictionary());
  page.replaceKey("/Type", QPDFObjectHandle::newName("/Page"));
  page.replaceKey("/MediaBox", QPDFObjectHandle::newArray(QPDFObjectHandle::Rectangle(0, 0, PageW, PageH)));
  page.replaceKey("/Resources", resources);
  page.replaceKey("/Contents", QPDFObjectHandle::newStream(&doc, content));
  QPDFPageDocumentHelper(doc).addPage(QPDFPageObjectHelper(page), false);
  return page;
}

// Each page gets a bold heading "Dokument p", a rule, 50 lines of pseudo-random words and a grey
// box labelled "Stempel". The fixed seed makes every run produce the same file.
void MakeText(const std::string& out, int pages) {
  static const char* words[] = {"Vertrag",  "Seite", "Kunde",   "Rechnung", "Betrag",  "gemaess", "der",
                                "die",      "und",   "Anlage",  "Scan",     "Archiv",  "Datum",   "Nummer",
                                "Leistung", "Frist", "Auftrag", "Dokument", "Zahlung", "bitte",   "wir"};
  QPDF doc;
  doc.emptyPDF();
  // The font resources are made indirect once and shared by every page.
  QPDFObjectHandle resources = doc.makeIndirectObject(QPDFObjectHandle::parse(
      "<< /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"
      " /F2 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica-Bold /Encoding /WinAnsiEncoding >> >> >>"));
  uint32_t seed = 4711;
  for (int p = 1; p <= pages; ++p) {
    std::string c = "BT /F2 16 Tf 72 780 Td (Dokument " + std::to_string(p) + ") Tj ET\n";
    c += "0.2 w 72 770 m 523 770 l S\nBT /F1 10 Tf 13 TL 72 750 Td\n";
    // 50 lines with 13-point leading starting at y 750 end near 750 - 49 * 13 = 113.
    for (int line = 0; line < 50; ++line) {
      std::string text;
      // Words are appended until a line reaches 80 characters, so lengths vary a little and each
      // line ends with a space.
      while (text.size() < 80) {
        // This is a linear congruential step; the uint32_t wraps modulo 2^32. The higher bits
        // taken by >> 16 pick one of the 21 words.
        seed = seed * 1664525u + 1013904223u;
        text += std::string(words[(seed >> 16) % (sizeof words / sizeof *words)]) + " ";
      }
      c += "(" + text + ") Tj T*\n";
    }
    // "0.9 g" sets a light grey fill for the rectangle, and "0 g" restores black before the label.
    c += "ET\n0.9 g 380 60 143 60 re f 0 g BT /F1 9 Tf 390 85 Td (Stempel) Tj ET\n";
    NewPage(doc, resources, c);
  }
  QPDFWriter writer(doc, out.c_str());
  writer.write();
}

// The page rendered by the stand-in and read back as a leptonica image.
TPix RenderPage(dynapdf::TPDF& pdf, int page, uint32_t dpi, dynapdf::TPDFPixFormat fmt) {
  // Bilevel renderings come as TIFF, all others as JPEG. pixReadMem finds the format from the
  // bytes and decodes into a new image, so the render buffer can be freed next.
  const bool bilevel = fmt == dynapdf::pxf1Bit;
  if (!pdf.RenderPageToImage(page, "", dpi, 0, 0, 0, fmt, bilevel ? 3 : 1,
                             bilevel ? dynapdf::ifmTIFF : dynapdf::ifmJPEG))
    throw std::runtime_error("render failed");
  size_t size = 0;
  const uint8_t* data = pdf.GetImageBuffer(size);
  TPix pix(pixReadMem(data, size));
  pdf.FreeImageBuffer();
  if (!pix) throw std::runtime_error("read back failed");
  return pix;
}

// Encodes a baseline JPEG (progressive flag 0) into a buffer that leptonica allocates. The buffer
// is copied into the string and released with lept_free.
std::string Jpeg(PIX* pix, int quality) {
  l_uint8* data = nullptr;
  size_t size = 0;
  pixWriteMemJpeg(&data, &size, pix, quality, 0);
  std::string out(reinterpret_cast<char*>(data), size);
  lept_free(data);
  return out;
}

// The order matters: MakeScan casts (p - 1) % 3, so pages 1, 2 and 3 become Colour, Grey and
// Bilevel.
enum class TKind { Colour, Grey, Bilevel };

// The page image of one kind, from a clean rendering of each class.
QPDFObjectHandle ScanImage(QPDF& doc, TKind kind, PIX* grey, PIX* colour, PIX* bilevel) {
  // The stream becomes an image XObject. /Width and /Height are taken after the switch from the
  // final, noisy image.
  QPDFObjectHandle image = QPDFObjectHandle::newStream(&doc);
  QPDFObjectHandle dict = image.getDict();
  dict.replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
  dict.replaceKey("/Subtype", QPDFObjectHandle::newName("/Image"));
  TPix pix;
  switch (kind) {
    case TKind::Grey: {  // scanner noise, JPEG 85
      // Noise goes into a new image and the clean rendering stays untouched. Later pages that
      // cycle back to the same rendering therefore start from the clean one.
      pix.reset(pixAddGaussianNoise(grey, 2.0f));
      image.replaceStreamData(Jpeg(pix.get(), 85), QPDFObjectHandle::newName("/DCTDecode"),
                              QPDFObjectHandle::newNull());
      dict.replaceKey("/ColorSpace", QPDFObjectHandle::newName("/DeviceGray"));
      dict.replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(8));
      break;
    }
    case TKind::Colour: {  // yellowish paper, scanner noise, JPEG 85
      // pixMultiplyByColor with a null destination returns a new tinted image. tinted frees it
      // once the noisy copy exists.
      TPix tinted(pixMultiplyByColor(nullptr, colour, nullptr, 0xfff0c800));
      pix.reset(pixAddGaussianNoise(tinted.get(), 2.0f));
      image.replaceStreamData(Jpeg(pix.get(), 85), QPDFObjectHandle::newName("/DCTDecode"),
                              QPDFObjectHandle::newNull());
      dict.replaceKey("/ColorSpace", QPDFObjectHandle::newName("/DeviceRGB"));
      dict.replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(8));
      break;
    }
    case TKind::Bilevel: {  // CCITT G4, a few specks of dust
      // Works on a copy so specks do not accumulate on the shared rendering. std::rand is seeded
      // in MakeScan, so the 40 specks repeat from run to run.
      pix.reset(pixCopy(nullptr, bilevel));
      for (int i = 0; i < 40; ++i)
        pixSetPixel(pix.get(), std::rand() % pixGetWidth(pix.get()), std::rand() % pixGetHeight(pix.get()), 1);
      L_COMP_DATA* cid = nullptr;
      // A nonzero return or a null cid means encoding failed. /K -1 selects Group 4 in
      // CCITTFaxDecode. Columns, Rows and BlackIs1 come from the encoder's own result.
      if (pixGenerateCIData(pix.get(), L_G4_ENCODE, 0, 0, &cid) || !cid) throw std::runtime_error("G4 failed");
      QPDFObjectHandle parms =
          QPDFObjectHandle::parse("<< /K -1 /Columns " + std::to_string(cid->w) + " /Rows " + std::to_string(cid->h) +
                                  " /BlackIs1 " + (cid->minisblack ? "true" : "false") + " >>");
      image.replaceStreamData(std::string(reinterpret_cast<char*>(cid->datacomp), cid->nbytescomp),
                              QPDFObjectHandle::newName("/CCITTFaxDecode"), parms);
      // The compressed bytes have already been copied into the stream, so cid can be released
      // here.
      l_CIDataDestroy(&cid);
      dict.replaceKey("/ColorSpace", QPDFObjectHandle::newName("/DeviceGray"));
      dict.replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(1));
      break;
    }
  }
  dict.replaceKey("/Width", QPDFObjectHandle::newInteger(pixGetWidth(pix.get())));
  dict.replaceKey("/Height", QPDFObjectHandle::newInteger(pixGetHeight(pix.get())));
  return image;
}

// Renders pages of the text PDF and builds a new document. Each page holds one image that fills
// the A4 page.
void MakeScan(const std::string& text, const std::string& out, const std::string& kindName, uint32_t dpi) {
  dynapdf::TPDF src;
  src.CreateNewPDF("");
  if (src.OpenImportFile(text, 0, "") < 0 || src.ImportPDFFile(1, 1.0, 1.0) < 0)
    throw std::runtime_error("cannot open " + text);
  src.CloseImportFile();
  const int pages = src.GetPageCount();
  const bool mixed = kindName == "mixed";
  if (!mixed && kindName != "colour" && kindName != "grey" && kindName != "bilevel")
    throw std::runtime_error("unknown kind " + kindName);

  // Ten distinct pages, rendered once in each class they are needed in.
  constexpr int distinct = 10;
  // Renders at most the first ten pages, and only in the classes the kind needs; kind grey, for
  // example, leaves colour and bilevel null. Since i = (p - 1) % 10 is always below both 10 and
  // pages, every slot used has been rendered.
  std::vector<TPix> grey(distinct), colour(distinct), bilevel(distinct);
  for (int i = 0; i < distinct && i < pages; ++i) {
    if (mixed || kindName == "grey") grey[i] = RenderPage(src, i + 1, dpi, dynapdf::pxfGray);
    if (mixed || kindName == "colour") colour[i] = RenderPage(src, i + 1, dpi, dynapdf::pxfRGB);
    if (mixed || kindName == "bilevel") bilevel[i] = RenderPage(src, i + 1, dpi, dynapdf::pxf1Bit);
  }

  QPDF doc;
  doc.emptyPDF();
  // A fixed seed makes the dust specks repeat between runs.
  std::srand(4711);
  for (int p = 1; p <= pages; ++p) {
    // With mixed, classes and renderings cycle separately: page 11 uses rendering 0 and (11 - 1) %
    // 3 = 1, that is, Grey.
    const TKind kind = mixed                  ? static_cast<TKind>((p - 1) % 3)
                       : kindName == "colour" ? TKind::Colour
                       : kindName == "grey"   ? TKind::Grey
                                              : TKind::Bilevel;
    const int i = (p - 1) % distinct;
    // Each page gets its own resources, holding its own image under the name /Scan.
    QPDFObjectHandle resources = QPDFObjectHandle::newDictionary();
    resources.replaceKey("/XObject", QPDFObjectHandle::newDictionary());
    resources.getKey("/XObject")
        .replaceKey("/Scan", ScanImage(doc, kind, grey[i].get(), colour[i].get(), bilevel[i].get()));
    // The cm matrix scales the image's unit square to 595 by 842 points, covering the whole page.
    NewPage(doc, resources, "q 595 0 0 842 0 0 cm /Scan Do Q\n");
  }
  QPDFWriter writer(doc, out.c_str());
  writer.write();
}

// The mean absolute difference of two lists of renderings, page by page.
double RenderDifference(const std::string& listA, const std::string& listB) {
  // Both list files are read line by line in step, and reading stops at the end of the shorter
  // list.
  std::ifstream a(listA), b(listB);
  std::string fileA, fileB;
  double sum = 0;
  uint64_t count = 0;
  while (std::getline(a, fileA) && std::getline(b, fileB)) {
    TPix pa(pixRead(fileA.c_str())), pb(pixRead(fileB.c_str()));
    // Both images must be 8-bit grey, because the loop reads one byte per pixel.
    if (!pa || !pb || pixGetDepth(pa.get()) != 8 || pixGetDepth(pb.get()) != 8)
      throw std::runtime_error("cannot read " + fileA + " or " + fileB);
    // Only the overlapping area is compared, using the smaller width and the smaller height.
    const int w = std::min(pixGetWidth(pa.get()), pixGetWidth(pb.get()));
    const int h = std::min(pixGetHeight(pa.get()), pixGetHeight(pb.get()));
    for (int y = 0; y < h; ++y) {
      // Rows are located through words per line. GET_DATA_BYTE handles leptonica's byte order
      // within each word.
      const l_uint32* ra = pixGetData(pa.get()) + static_cast<size_t>(y) * pixGetWpl(pa.get());
      const l_uint32* rb = pixGetData(pb.get()) + static_cast<size_t>(y) * pixGetWpl(pb.get());
      for (int x = 0; x < w; ++x) sum += std::abs(GET_DATA_BYTE(ra, x) - GET_DATA_BYTE(rb, x));
    }
    // The mean is taken over all pixels of all pages, so larger pages weigh more.
    count += static_cast<uint64_t>(w) * h;
  }
  // Empty lists, or renderings with no overlap, throw instead of dividing by zero.
  if (count == 0) throw std::runtime_error("no renderings to compare");
  return sum / count;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    // With no arguments cmd is empty, and the usage message follows.
    const std::string cmd = argc > 1 ? argv[1] : "";
    // std::stoi and std::stoul throw on text that is not a number; the catch turns that into exit
    // status 1.
    if (cmd == "text" && argc == 4)
      MakeText(argv[2], std::stoi(argv[3]));
    else if (cmd == "scan" && argc == 6)
      MakeScan(argv[2], argv[3], argv[4], static_cast<uint32_t>(std::stoul(argv[5])));
    else if (cmd == "diff" && argc == 4)
      std::printf("%.2f\n", RenderDifference(argv[2], argv[3]));
    else if ((cmd == "rewrite" || cmd == "optimize") && (argc == 4 || argc == 5)) {
      // The optimiser's thread count is set only when a fifth argument is given.
      if (argc == 5) dynapdf::SetOptimizeThreads(static_cast<unsigned>(std::stoul(argv[4])));
      // The fifth argument is true only for "optimize".
      FolivantProcessor::RewritePdf(argv[2], "", argv[3], -1, cmd == "optimize", nullptr, 0, 0);
    } else {
      std::fprintf(stderr,
                   "usage: %s text OUT PAGES | scan TEXT OUT KIND DPI | rewrite IN OUT | optimize IN OUT | diff A B\n",
                   argv[0]);
      // Exit status 2 means wrong usage, 1 means a failure and 0 means success.
      return 2;
    }
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
}
