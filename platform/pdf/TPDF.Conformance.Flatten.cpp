// PDF/A-1 knows no transparency, and a viewer may refuse content beyond its
// limits. Making such a page opaque by dropping its alpha would change what it
// shows (a light highlight becomes a bar over the words), so the page is
// flattened as a whole instead: rendered at 300 dpi into one opaque image, with
// its text kept as invisible text in the same place. Annotations that paint
// with transparency are painted into the image and leave the page; the others
// stay. Pages whose look does not depend on transparency are left alone.
//
// Each page is rendered from a document that holds only that page, so the memory
// stays that of one page however long the document is.
#include "TPDF.Conformance.Content.h"
#include "TPDF.Render.h"

#include "SysUtils.h"

#include <poppler-document.h>
#include <poppler-image.h>
#include <poppler-page-renderer.h>
#include <poppler-page.h>
#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>
#include <qpdf/QUtil.hh>

#include <cmath>
#include <stdexcept>

namespace dynapdf::conformance {

namespace {

constexpr double FlattenDpi = 300;
constexpr double MaxFlattenPixels = 64'000'000;  // A2 at 300 dpi; larger pages get fewer dots per inch
constexpr int FlattenJpegQuality = 90;

// The page with the annotations to paint, alone in a document of its own.
std::string OnePageDocument(QPDF& Doc, QPDFObjectHandle Page, const std::vector<QPDFObjectHandle>& Annots) {
  QPDFObjectHandle Alone = QPDFObjectHandle::newDictionary();
  for (const char* Key : {"/Type", "/MediaBox", "/CropBox", "/Rotate", "/Resources", "/Contents", "/Group"})
    if (Page.hasKey(Key)) Alone.replaceKey(Key, Page.getKey(Key));
  QPDFObjectHandle Shown = QPDFObjectHandle::newArray();
  for (QPDFObjectHandle A : Annots) {
    QPDFObjectHandle Copy = A.shallowCopy();
    for (const char* Key : {"/P", "/Popup", "/Parent", "/IRT"}) RemoveKey(Copy, Key);
    Shown.appendItem(Copy);
  }
  Alone.replaceKey("/Annots", Shown);
  QPDF One;
  One.emptyPDF();
  QPDFPageDocumentHelper(One).addPage(QPDFPageObjectHelper(Doc.makeIndirectObject(Alone)), false);
  QPDFWriter W(One);
  W.setOutputMemory();
  W.write();
  auto B = W.getBufferSharedPointer();
  return std::string(reinterpret_cast<const char*>(B->getBuffer()), B->getSize());
}

std::vector<uint32_t> Characters(const poppler::ustring& Text) {
  std::vector<uint32_t> Out;
  for (size_t I = 0; I < Text.size(); ++I) {
    uint32_t U = Text[I];
    if (U >= 0xD800 && U < 0xDC00 && I + 1 < Text.size() && Text[I + 1] >= 0xDC00 && Text[I + 1] < 0xE000)
      U = 0x10000 + ((U - 0xD800) << 10) + (Text[++I] - 0xDC00);
    if (U > 0x20) Out.push_back(U);
  }
  return Out;
}

struct TFlatPage {
  poppler::rectf Crop;           // in default user space
  int Rotation = 0;              // quarter turns clockwise
  double Width = 0, Height = 0;  // shown size in points
  std::string Jpeg;
  bool Grey = true;
  int Pixels[2] = {0, 0};
  std::vector<TTextWord> Words;
};

TFlatPage Render(const std::string& Pdf) {
  std::unique_ptr<poppler::document> D(poppler::document::load_from_raw_data(Pdf.data(), static_cast<int>(Pdf.size())));
  if (!D) throw std::runtime_error("the page cannot be read for rendering");
  std::unique_ptr<poppler::page> P(D->create_page(0));
  if (!P) throw std::runtime_error("the page cannot be read for rendering");
  TFlatPage F;
  F.Crop = P->page_rect(poppler::crop_box);
  switch (P->orientation()) {
    case poppler::page::landscape: F.Rotation = 1; break;
    case poppler::page::upside_down: F.Rotation = 2; break;
    case poppler::page::seascape: F.Rotation = 3; break;
    default: F.Rotation = 0;
  }
  F.Width = std::abs(F.Crop.width());
  F.Height = std::abs(F.Crop.height());
  if (F.Rotation % 2) std::swap(F.Width, F.Height);
  for (const poppler::text_box& T : P->text_list()) {
    TTextWord W;
    W.Text = Characters(T.text());
    if (W.Text.empty()) continue;
    const poppler::rectf B = T.bbox();
    W.X = B.x(), W.Y = B.y(), W.Width = B.width(), W.Height = B.height();
    W.Rotation = T.rotation();
    F.Words.push_back(std::move(W));
  }

  const double Points = F.Width * F.Height;
  const double Dpi = std::min(FlattenDpi, std::sqrt(MaxFlattenPixels / std::max(Points / (72.0 * 72.0), 1e-6)));
  poppler::page_renderer R;
  R.set_render_hint(poppler::page_renderer::antialiasing, true);
  R.set_render_hint(poppler::page_renderer::text_antialiasing, true);
  R.set_image_format(poppler::image::format_rgb24);
  const poppler::image Image = R.render_page(P.get(), Dpi, Dpi);
  if (!Image.is_valid() || Image.width() <= 0 || Image.height() <= 0)
    throw std::runtime_error("the page cannot be rendered");
  const int W = Image.width(), H = Image.height();
  auto Row = [&](int Y) {
    return reinterpret_cast<const uint8_t*>(Image.const_data()) + static_cast<size_t>(Y) * Image.bytes_per_row();
  };
  for (int Y = 0; Y < H && F.Grey; ++Y)
    for (int X = 0; X < W && F.Grey; ++X) {
      const uint8_t* Px = Row(Y) + 3 * X;
      F.Grey = Px[0] == Px[1] && Px[1] == Px[2];
    }
  TPixPtr Pix(pixCreate(W, H, F.Grey ? 8 : 32));
  if (!Pix) throw std::bad_alloc();
  pixSetResolution(Pix.get(), static_cast<int>(Dpi + 0.5), static_cast<int>(Dpi + 0.5));
  for (int Y = 0; Y < H; ++Y) {
    const uint8_t* Src = Row(Y);
    l_uint32* Line = pixGetData(Pix.get()) + static_cast<size_t>(Y) * pixGetWpl(Pix.get());
    for (int X = 0; X < W; ++X) {
      const uint8_t* Px = Src + 3 * X;
      if (F.Grey)
        SET_DATA_BYTE(Line, X, Px[0]);
      else
        Line[X] = (l_uint32(Px[0]) << 24) | (l_uint32(Px[1]) << 16) | (l_uint32(Px[2]) << 8);
    }
  }
  l_uint8* Data = nullptr;
  size_t Size = 0;
  const l_ok Failed = pixWriteMemJpeg(&Data, &Size, Pix.get(), FlattenJpegQuality, 0);
  std::unique_ptr<uint8_t, TLeptFree> Owned(Data);
  if (Failed || !Data || Size == 0) throw std::runtime_error("the page image cannot be encoded");
  F.Jpeg.assign(reinterpret_cast<const char*>(Data), Size);
  F.Pixels[0] = W;
  F.Pixels[1] = H;
  return F;
}

std::string Num(double V) { return QUtil::double_to_string(V, 4); }

// Maps the shown page (origin bottom left, y up) onto default user space.
std::string DisplayToUser(const TFlatPage& F) {
  const double L = F.Crop.left(), B = F.Crop.top(), R = F.Crop.right(), T = F.Crop.bottom();  // poppler: top < bottom
  switch (F.Rotation) {
    case 1: return "0 1 -1 0 " + Num(R) + " " + Num(B) + " cm\n";
    case 2: return "-1 0 0 -1 " + Num(R) + " " + Num(T) + " cm\n";
    case 3: return "0 -1 1 0 " + Num(L) + " " + Num(T) + " cm\n";
    default: return "1 0 0 1 " + Num(L) + " " + Num(B) + " cm\n";
  }
}

void FlattenPage(TPDFState& S, QPDFObjectHandle Page, const std::vector<QPDFObjectHandle>& PaintedAnnots) {
  QPDF& Doc = *S.Doc;
  const TFlatPage F = Render(OnePageDocument(Doc, Page, PaintedAnnots));

  QPDFObjectHandle Image = Doc.newStream();
  Image.replaceStreamData(F.Jpeg, QPDFObjectHandle::newName("/DCTDecode"), QPDFObjectHandle::newNull());
  QPDFObjectHandle ID = Image.getDict();
  ID.replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
  ID.replaceKey("/Subtype", QPDFObjectHandle::newName("/Image"));
  ID.replaceKey("/Width", QPDFObjectHandle::newInteger(F.Pixels[0]));
  ID.replaceKey("/Height", QPDFObjectHandle::newInteger(F.Pixels[1]));
  ID.replaceKey("/ColorSpace", QPDFObjectHandle::newName(F.Grey ? "/DeviceGray" : "/DeviceRGB"));
  ID.replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(8));

  QPDFObjectHandle Font;
  const std::string Text = InvisibleText(S, F.Words, F.Height, Font);
  QPDFObjectHandle Resources = QPDFObjectHandle::newDictionary();
  Resources.replaceKey("/XObject", QPDFObjectHandle::newDictionary());
  Resources.getKey("/XObject").replaceKey("/Im0", Image);
  if (Font.isInitialized() && Font.isDictionary()) {
    Resources.replaceKey("/Font", QPDFObjectHandle::newDictionary());
    Resources.getKey("/Font").replaceKey("/F0", Font);
  }
  const std::string Content =
      "q\n" + DisplayToUser(F) + "q " + Num(F.Width) + " 0 0 " + Num(F.Height) + " 0 0 cm /Im0 Do Q\n" + Text + "Q\n";
  Page.replaceKey("/Contents", Doc.newStream(Content));
  Page.replaceKey("/Resources", Resources);
  RemoveKey(Page, "/Group");

  if (PaintedAnnots.empty()) return;
  QPDFObjectHandle Annots = Page.getKey("/Annots");
  QPDFObjectHandle Kept = QPDFObjectHandle::newArray();
  for (int I = 0; Annots.isArray() && I < Annots.getArrayNItems(); ++I) {
    QPDFObjectHandle A = Annots.getArrayItem(I);
    bool Painted = false;
    for (QPDFObjectHandle P : PaintedAnnots) Painted = Painted || A.isSameObjectAs(P);
    if (!Painted) Kept.appendItem(A);
  }
  Page.replaceKey("/Annots", Kept);
}

}  // namespace

void FlattenPages(TPDFState& S) {
  QPDF& Doc = *S.Doc;
  TPageFactsReader Reader;
  bool Pushed = false;
  const std::vector<QPDFObjectHandle> Pages = Doc.getAllPages();
  for (size_t I = 0; I < Pages.size(); ++I) {
    QPDFObjectHandle Page = Pages[I];
    const TPageFacts Facts = Reader.Read(Page);
    if (!Facts.Transparency && !Facts.BeyondLimits && Facts.TransparentAnnotations.empty()) continue;
    if (!Pushed) {
      Doc.pushInheritedAttributesToPage();  // each page then holds its own resources and boxes
      Pushed = true;
    }
    try {
      FlattenPage(S, Page, Facts.TransparentAnnotations);
    } catch (const std::exception& E) {
      S.ReportError(
          E_CONFORMANCE,
          rtl::Format("page %d (%s) cannot be flattened: ", static_cast<int>(I + 1), Facts.Reason.c_str()) + E.what());
    }
  }
  if (Pushed) ++S.Generation;
}

}  // namespace dynapdf::conformance
