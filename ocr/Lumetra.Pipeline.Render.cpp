// Page rendering and the page tests: which pages keep their text, which are
// rendered at which resolution and format, and which renderings are blank.
#include "Lumetra.Pipeline.h"

#include "ImageEn.h"
#include "SysUtils.h"

namespace Lumetra::Pipeline {

using dynapdf::TPDF;

thread_local int32_t MaxImageBitsPerPixel = 0;

int32_t CollectImageBitsPerPixel(const void* /*Data*/, dynapdf::TPDFImage& Image) {
  if (static_cast<int64_t>(Image.BitsPerPixel) > MaxImageBitsPerPixel)
    MaxImageBitsPerPixel = static_cast<int32_t>(Image.BitsPerPixel);
  return 0;  // go on with the next image
}

namespace {

// How a page is rendered, chosen by its deepest image.
struct TRenderClass {
  dynapdf::TPDFPixFormat PixFmt;
  int32_t Filter;
  dynapdf::TImageFormat Format;
};

TRenderClass RenderClassOf(int32_t DeepestImage) {
  if (DeepestImage == 1) return {dynapdf::pxf1Bit, 3, dynapdf::ifmTIFF};
  if (DeepestImage == 8) return {dynapdf::pxfGray, 1, dynapdf::ifmJPEG};
  return {dynapdf::pxfRGB, 1, dynapdf::ifmJPEG};
}

// Closes the page opened with EditPage, on every path.
class TOpenPage {
public:
  explicit TOpenPage(TPDF& PDF) : FPDF(PDF) {}
  ~TOpenPage() { FPDF.EndPage(); }
  TOpenPage(const TOpenPage&) = delete;
  TOpenPage& operator=(const TOpenPage&) = delete;

private:
  TPDF& FPDF;
};

// Releases the library's image buffer, on every path.
class TImageBuffer {
public:
  explicit TImageBuffer(TPDF& PDF) : FPDF(PDF) {}
  ~TImageBuffer() { FPDF.FreeImageBuffer(); }
  TImageBuffer(const TImageBuffer&) = delete;
  TImageBuffer& operator=(const TImageBuffer&) = delete;

private:
  TPDF& FPDF;
};

// The reason the library logged for a failure, as ": reason", when it logged
// one after LoggedBefore entries: the job's failure text then says why (a page
// too large to render, for one).
std::string LibraryReason(TPDF& PDF, int32_t LoggedBefore) {
  const int32_t Count = PDF.GetErrLogMessageCount();
  dynapdf::TPDFError Err{};
  Err.StructSize = sizeof(Err);
  if (Count <= LoggedBefore || !PDF.GetErrLogMessage(Count - 1, Err) || !Err.Msg || !*Err.Msg) return "";
  return std::string(": ") + Err.Msg;
}

constexpr uint32_t ExtractTextFlags = 7;
constexpr uint32_t ParseImagesOnly = 0x80;
constexpr uint32_t RenderFlags = 0x01E00000;
constexpr double BlankTolerance = 0.0024;

}  // namespace

void TOcrPdfPipeline::RenderPages(TPDF& PDF) {
  dynapdf::TPDFParseInterface Stack{};
  Stack.InsertImage = CollectImageBitsPerPixel;

  for (int32_t P = 1; P <= FPageCount; ++P) {
    CheckAborted();

    if (FOptions.KeepTextPages) {
      std::string Text;
      if (PDF.ExtractText(P, ExtractTextFlags, nullptr, Text) &&
          rtl::Utf16Length(rtl::Trim(Text)) >= static_cast<size_t>(FOptions.MinTextChars)) {
        AddResult(std::make_unique<TPageResult>(P, prOriginal, ""));
        continue;
      }
    }

    if (!PDF.EditPage(P)) throw rtl::Exception(rtl::Format("Seite %d konnte nicht geöffnet werden", P));
    int32_t DeepestImage = 0;
    {
      TOpenPage Page(PDF);
      MaxImageBitsPerPixel = 0;
      PDF.ParseContent(&PDF, Stack, ParseImagesOnly);
      DeepestImage = MaxImageBitsPerPixel;
    }

    int32_t Dpi = DeepestImage == 1 ? FOptions.RenderDpiBW : FOptions.RenderDpiOther;
    if (FPageDpis.size() >= static_cast<size_t>(P)) Dpi = FPageDpis[static_cast<size_t>(P - 1)];
    const TRenderClass Class = RenderClassOf(DeepestImage);
    const int32_t Logged = PDF.GetErrLogMessageCount();
    if (!PDF.RenderPageToImage(P, "", static_cast<uint32_t>(Dpi), 0, 0, RenderFlags, Class.PixFmt, Class.Filter,
                               Class.Format))
      throw rtl::Exception(rtl::Format("Seite %d: Rendering fehlgeschlagen", P) + LibraryReason(PDF, Logged));

    auto Job = std::make_unique<TImageJob>();
    Job->PageNumber = P;
    Job->Dpi = Dpi;
    {
      TImageBuffer Buffer(PDF);
      size_t Size = 0;
      const uint8_t* Bytes = PDF.GetImageBuffer(Size);
      if (!Bytes || Size == 0) throw rtl::Exception(rtl::Format("Seite %d: kein Bildpuffer", P));
      Job->Data->Write(Bytes, Size);
      Job->Data->SetPosition(0);
    }

    if (FOptions.RemoveBlankPages && IsBlankPageImage(*Job->Data, BlankTolerance)) {
      AddResult(std::make_unique<TPageResult>(P, prSkipped, ""));
      continue;  // the job is freed here
    }

    if (!FImageQueue->Push(Job, FTask)) {
      CheckAborted();
      throw rtl::EAbort("ImageQueue wurde geschlossen");
    }
  }
}

bool IsBlankPageImage(rtl::TMemoryStream& Stream, double Tolerance) {
  Stream.SetPosition(0);
  bool Blank = false;
  {
    auto Bitmap = std::make_unique<imageen::TIEBitmap>();
    if (!Bitmap->LoadFromStream(Stream)) throw rtl::Exception("Leerseitenprüfung: Bild konnte nicht geladen werden");
    auto Proc = std::make_unique<imageen::TImageEnProc>();  // freed before the bitmap
    Proc->SetAttachedIEBitmap(Bitmap.get());
    Proc->ConvertTo(imageen::ie1g, imageen::ieptFixedHalftone8, imageen::iedtSolid);
    imageen::TColor Color = imageen::clNone;
    const double Share = Proc->GetDominantColor(Color);
    Blank = Share >= (1.0 - Tolerance) * 100.0 && Color == imageen::clWhite;
  }
  Stream.SetPosition(0);
  return Blank;
}

}  // namespace Lumetra::Pipeline
