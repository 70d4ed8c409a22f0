/*
 * Builds image data and checks for the image tests. ScanPixels makes repeatable scan-like pixels,
 * and JpegOf and G4Of encode them through Leptonica. ImageDict and PlaceImage write the matching
 * dictionary and the content that draws it. ImagesOf lists, through qpdf, the images each page of
 * a written file names, and RenderGrey and MeanDifference render pages with pdftoppm and compare
 * them. Every encoder reads the layout ScanPixels writes, so Width, Height and Bits must be the
 * same across the calls for one image. No function keeps state between calls.
 */
#include "ImageFixtures.h"

#include "PdfFixtures.h"
#include "TPDF.h"
#include "TestPaths.h"

#include <leptonica/allheaders.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace fvtest {

std::string ScanPixels(int Width, int Height, int Bits) {
  // Channels are 1 for both 1-bit and 8-bit, 3 for 24 and 4 for 32. A 1-bit row packs 8 pixels per
  // byte rounded up, e.g. Width 1201 gives 151 bytes, and other rows take Width times channels,
  // e.g. 300 x 3 = 900.
  const int channels = Bits == 1 ? 1 : Bits / 8;
  const size_t row = Bits == 1 ? static_cast<size_t>((Width + 7) / 8) : static_cast<size_t>(Width) * channels;
  std::string out(row * Height, '\0');
  // A linear congruential generator with a fixed seed, so equal arguments always give
  // byte-identical pixels; the lossless optimiser test relies on this to have two images with the
  // same data.
  uint32_t seed = 12345;  // scanner noise, the same on every call
  for (int y = 0; y < Height; ++y)
    for (int x = 0; x < Width; ++x) {
      // Ink: a frame, "text lines" of short bars, a filled block in the lower left.
      const bool frame =
          x < Width / 50 + 1 || y < Height / 50 + 1 || x >= Width - Width / 50 - 1 || y >= Height - Height / 50 - 1;
      // Text bands are Height / 20 + 1 rows tall, e.g. 61 for 1200. Only odd bands in the top half
      // hold ink, each band's top quarter stays blank, and of the seven columns x * 7 / (Width +
      // 1) makes, columns 2 and 5 are gaps.
      const int lineH = Height / 20 + 1;
      const bool line =
          (y / lineH) % 2 == 1 && y < Height / 2 && ((x * 7 / (Width + 1)) % 3 != 2) && (y % lineH) > lineH / 4;
      const bool block = x > Width / 10 && x < Width * 4 / 10 && y > Height * 6 / 10 && y < Height * 9 / 10;
      const bool ink = frame || line || block;
      seed = seed * 1664525u + 1013904223u;
      // The top 4 bits of the generator give noise from -8 to 7.
      const int noise = static_cast<int>(seed >> 28) - 8;
      // Ink is near 30. Paper fades from 235 on the left by up to 40 on the right, e.g. x = 600 of
      // 1200 gives 235 - 19 = 216, before noise. All results stay within 22 to 242, so the cast to
      // char keeps the byte.
      const int grey = (ink ? 30 : 235 - (x * 40 / (Width + 1))) + noise;
      char* p = &out[y * row];
      // The buffer starts all zero, which is black, so only paper pixels set their bit, MSB first:
      // x = 9 sets 0x40 of byte 1.
      if (Bits == 1) {
        if (!ink) p[x / 8] = static_cast<char>(p[x / 8] | (0x80 >> (x % 8)));
      } else if (Bits == 8) {
        p[x] = static_cast<char>(grey);
      } else if (Bits == 24) {
        p[3 * x] = static_cast<char>(ink ? 20 + noise : grey);
        // In RGB the paper's green channel brightens from top to bottom, which gives the colour
        // pages a vertical gradient.
        p[3 * x + 1] = static_cast<char>(ink ? 40 : 200 + (y * 40 / (Height + 1)) + noise);
        p[3 * x + 2] = static_cast<char>(ink ? 120 : grey);
      } else {
        // CMYK paper has a cyan gradient from 0 to 59 and no noise; ink is a fixed mix.
        p[4 * x] = static_cast<char>(ink ? 200 : x * 60 / (Width + 1));
        p[4 * x + 1] = static_cast<char>(ink ? 180 : 10);
        p[4 * x + 2] = 0;
        p[4 * x + 3] = static_cast<char>(ink ? 100 : 0);
      }
    }
  return out;
}

std::string JpegOf(const std::string& Pixels, int Width, int Height, int Bits, int Quality) {
  // Anything other than 8 bits is read as three bytes per pixel into a 32-bit Leptonica image, so
  // only 24-bit input lines up with the offsets below.
  PIX* pix = pixCreate(Width, Height, Bits == 8 ? 8 : 32);
  if (!pix) throw std::runtime_error("pixCreate");
  for (int y = 0; y < Height; ++y)
    for (int x = 0; x < Width; ++x) {
      if (Bits == 8) {
        pixSetPixel(pix, x, y, static_cast<uint8_t>(Pixels[static_cast<size_t>(y) * Width + x]));
      } else {
        const auto* p = reinterpret_cast<const uint8_t*>(&Pixels[(static_cast<size_t>(y) * Width + x) * 3]);
        l_uint32 v;
        composeRGBPixel(p[0], p[1], p[2], &v);
        pixSetPixel(pix, x, y, v);
      }
    }
  l_uint8* data = nullptr;
  size_t size = 0;
  // Leptonica allocates the JPEG buffer; it is copied into the string and then freed with
  // lept_free.
  pixWriteMemJpeg(&data, &size, pix, Quality, 0);
  pixDestroy(&pix);
  std::string out(reinterpret_cast<char*>(data), size);
  lept_free(data);
  return out;
}

std::string ImageDict(int Width, int Height, int Bits, const std::string& Extra) {
  // 1 and 8 bits map to grey, 24 to RGB and anything else to CMYK. BitsPerComponent is 8 for 24
  // and 32 bits, because those are three and four components of 8 bits.
  const char* cs = Bits == 1 || Bits == 8 ? "/DeviceGray" : Bits == 24 ? "/DeviceRGB" : "/DeviceCMYK";
  return "<< /Width " + std::to_string(Width) + " /Height " + std::to_string(Height) + " /BitsPerComponent " +
         std::to_string(Bits == 1 ? 1 : 8) + " /ColorSpace " + cs + " " + Extra + " >>";
}

std::string PlaceImage(const std::string& Name, double X, double Y, double WidthPt, double HeightPt) {
  // The cm matrix scales the image's unit square to WidthPt x HeightPt and moves it to X, Y. q and
  // Q keep that change from leaking into later content. std::to_string writes six decimals, e.g.
  // 144.000000.
  return "q " + std::to_string(WidthPt) + " 0 0 " + std::to_string(HeightPt) + " " + std::to_string(X) + " " +
         std::to_string(Y) + " cm " + Name + " Do Q\n";
}

std::string G4Of(const std::string& Pixels, int Width, int Height, bool& BlackIs1) {
  PIX* pix = pixCreate(Width, Height, 1);
  const size_t row = (static_cast<size_t>(Width) + 7) / 8;
  for (int y = 0; y < Height; ++y)
    for (int x = 0; x < Width; ++x)
      if (!(static_cast<uint8_t>(Pixels[row * y + x / 8]) & (0x80 >> (x % 8)))) pixSetPixel(pix, x, y, 1);
  L_COMP_DATA* cid = nullptr;
  pixGenerateCIData(pix, L_G4_ENCODE, 0, 0, &cid);
  pixDestroy(&pix);
  if (!cid) throw std::runtime_error("G4 encoding");
  // The data is copied out before l_CIDataDestroy frees it.
  std::string out(reinterpret_cast<char*>(cid->datacomp), cid->nbytescomp);
  // BlackIs1 is taken from the compressed data's minisblack flag; callers write it into
  // /DecodeParms so a reader decodes the data the way it was coded.
  BlackIs1 = cid->minisblack != 0;
  l_CIDataDestroy(&cid);
  return out;
}

std::vector<TPlacedImage> ImagesOf(const std::string& Path) {
  QPDF doc;
  doc.processFile(Path.c_str());
  std::vector<TPlacedImage> out;
  int page = 0;
  // Pages are numbered from 1 in document order.
  for (QPDFPageObjectHelper p : QPDFPageDocumentHelper(doc).getAllPages()) {
    ++page;
    QPDFObjectHandle xobjects = p.getAttribute("/Resources", false).getKey("/XObject");
    // A page with no /XObject dictionary adds nothing.
    if (!xobjects.isDictionary()) continue;
    // getDictAsMap returns a std::map, so images come in resource-name order. An image that
    // several pages name is listed once for each of those pages.
    for (auto& [name, image] : xobjects.getDictAsMap()) {
      // Forms and non-stream entries are skipped, so images drawn only inside a form are not
      // listed.
      if (!image.isStream() || !image.getDict().getKey("/Subtype").isNameAndEquals("/Image")) continue;
      TPlacedImage info;
      info.Page = page;
      info.Object = image.getObjectID();
      QPDFObjectHandle dict = image.getDict(), filter = dict.getKey("/Filter");
      // With a filter array only the last entry counts, e.g. [/FlateDecode /DCTDecode] gives
      // /DCTDecode; an empty array stays an array and gives "".
      if (filter.isArray() && filter.getArrayNItems() > 0) filter = filter.getArrayItem(filter.getArrayNItems() - 1);
      info.Filter = filter.isName() ? filter.getName() : "";
      info.Width = static_cast<int>(dict.getKey("/Width").getIntValueAsInt());
      info.Height = static_cast<int>(dict.getKey("/Height").getIntValueAsInt());
      // Image masks may have no /BitsPerComponent; they report 0.
      info.Bpc = dict.getKey("/BitsPerComponent").isInteger() ? dict.getKey("/BitsPerComponent").getIntValueAsInt() : 0;
      out.push_back(info);
    }
  }
  return out;
}

std::vector<TGreyPage> RenderGrey(const std::string& Path, int Dpi) {
  TTempDir dir;
  int code = 0;
  // The exit code alone decides failure; stderr is merged into the output that is discarded.
  RunCommand("pdftoppm -gray -r " + std::to_string(Dpi) + " '" + Path + "' '" + (dir / "p") + "' 2>&1", &code);
  if (code != 0) throw std::runtime_error("pdftoppm failed on " + Path);
  std::vector<TGreyPage> pages;
  for (int i = 1;; ++i) {
    std::ifstream in;
    // pdftoppm pads page numbers to the digit count of the page total, so page 1 may be p-1, p-01
    // or p-001; each form is tried in turn.
    for (const char* digits : {"%d", "%02d", "%03d"}) {
      char name[32];
      std::snprintf(name, sizeof name, digits, i);
      in.open(dir / ("p-" + std::string(name) + ".pgm"), std::ios::binary);
      if (in) break;
    }
    // The first page number with no file ends the list.
    if (!in) break;
    std::string magic;
    int maxValue = 0;
    TGreyPage page;
    in >> magic >> page.Width >> page.Height >> maxValue;
    // Reads the single whitespace byte after the maximum value, so the binary pixels start at the
    // next byte.
    in.get();
    // One byte per pixel, rows top to bottom.
    page.Pixels.resize(static_cast<size_t>(page.Width) * page.Height);
    in.read(reinterpret_cast<char*>(page.Pixels.data()), static_cast<std::streamsize>(page.Pixels.size()));
    pages.push_back(std::move(page));
  }
  return pages;
}

double MeanDifference(const TGreyPage& A, const TGreyPage& B) {
  // An empty rendering also gives 255, so two empty pages never pass as equal.
  if (A.Width != B.Width || A.Height != B.Height || A.Pixels.empty()) return 255;
  double sum = 0;
  // E.g. four pixels differing by 0, 2, 4 and 6 give 12 / 4 = 3.
  for (size_t i = 0; i < A.Pixels.size(); ++i) sum += std::abs(int(A.Pixels[i]) - int(B.Pixels[i]));
  return sum / A.Pixels.size();
}

std::unique_ptr<dynapdf::TPDF> OpenInLibrary(const std::string& Path) {
  auto pdf = std::make_unique<dynapdf::TPDF>();
  pdf->CreateNewPDF("");
  if (pdf->OpenImportFile(Path, 0, "") < 0) throw std::runtime_error("cannot open " + Path);
  const int32_t imported = pdf->ImportPDFFile(1, 1.0, 1.0);
  // The import file is closed before the result is checked, so it is closed on failure too.
  pdf->CloseImportFile();
  if (imported < 0) throw std::runtime_error("cannot import " + Path);
  return pdf;
}

}  // namespace fvtest
