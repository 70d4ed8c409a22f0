/*
 * Builds a searchable PDF one page at a time with Tesseract's PDF renderer. BeginDocument opens
 * the renderer, AddPage recognises each image and hands the result to it, and EndDocument finishes
 * and closes the file. Calls must come in that order, because the open document lives in FDocument
 * and each method checks whether it is set. Recognition uses the engine held in FTess with the
 * stored segmentation setting, and OpenMP is limited to the calling thread before every page.
 */
#include "IEVision.h"
#include "OcrThreads.h"
#include "Segmentation.h"
#include "TessEngineCache.h"

#include <leptonica/allheaders.h>
#include <tesseract/baseapi.h>
#include <tesseract/renderer.h>

namespace ievision {

struct SearchablePdfGenerator::TDocument {
  std::unique_ptr<tesseract::TessPDFRenderer> Renderer;
  // Set only after a page was recognised and added, because EndDocument refuses a document without
  // pages.
  bool HasPage = false;
};

SearchablePdfGenerator::SearchablePdfGenerator() = default;
SearchablePdfGenerator::~SearchablePdfGenerator() = default;

int32_t SearchablePdfGenerator::LanguagesLoaded() const { return FTess && FTess->Loaded() ? 1 : 0; }

void SearchablePdfGenerator::SetSegmentation(int32_t Mode) {
  // Converted first, so an unsupported setting raises and leaves the stored value unchanged.
  SegmentationMode(Mode);
  FSegmentation = Mode;
}

void SearchablePdfGenerator::BeginDocument(const std::u16string& FileName, const std::string& Title, int32_t Flags) {
  if (FDocument) throw EIEVisionError("PDF generator: a document is already open");
  if (!LanguagesLoaded()) throw EIEVisionError("PDF generator: language data not loaded");
  if (Flags != 0) throw EIEVisionError(rtl::Format("PDF generator: invalid document flags %d", Flags));
  // The renderer appends ".pdf" to the name it is given.
  const std::string Path = rtl::Utf16ToUtf8(FileName);
  const std::string Ext = ".pdf";
  // A name that is only ".pdf" is refused too, since its base would be empty. For example,
  // "scan.pdf" gives the base "scan", and the renderer writes "scan.pdf" again.
  if (Path.size() <= Ext.size() || Path.compare(Path.size() - Ext.size(), Ext.size(), Ext) != 0)
    throw EIEVisionError("PDF generator: the file name must end with .pdf: " + Path);
  const std::string Base = Path.substr(0, Path.size() - Ext.size());

  auto Doc = std::make_unique<TDocument>();
  // The false argument makes the renderer keep the page image under the text layer instead of
  // writing text alone.
  Doc->Renderer = std::make_unique<tesseract::TessPDFRenderer>(Base.c_str(), FDataFolder.c_str(), false);
  if (!Doc->Renderer->happy()) throw EIEVisionError("PDF generator: cannot create " + Path);
  if (!Doc->Renderer->BeginDocument(Title.c_str()))
    throw EIEVisionError("PDF generator: cannot begin " + Path + " (is pdf.ttf in the data folder?)");
  // Stored only once the renderer has begun, so after a failure no document is open and
  // BeginDocument may be called again.
  FDocument = std::move(Doc);
}

void SearchablePdfGenerator::AddPage(const TIEVisionImage& Image, int32_t PageMode) {
  if (!FDocument) throw EIEVisionError("PDF generator: no document open");
  if (PageMode != 2 && PageMode != 3)
    throw EIEVisionError(rtl::Format("PDF generator: invalid page mode %d", PageMode));
  if (Image.Dpi() <= 0) throw EIEVisionError("PDF generator: image without resolution");

  // A bilevel page is stored as 1 bit (CCITT G4), whatever depth it arrives in.
  lept::TPixPtr Bilevel;
  Pix* Page = Image.Pixels();
  if (PageMode == 3 && pixGetDepth(Page) != 1) {
    // Threshold 128: grey values below it become black. Bilevel owns the converted image and must
    // outlive Recognize and AddImage, which read Page.
    Bilevel.reset(pixConvertTo1(Page, 128));
    if (!Bilevel) throw EIEVisionError("PDF generator: cannot make the page bilevel");
    Page = Bilevel.get();
  }

  UseOneOcrThread();
  tesseract::TessBaseAPI& Api = FTess->Api();
  Api.SetPageSegMode(SegmentationMode(FSegmentation));
  Api.SetImage(Page);
  // The renderer sizes the PDF page from the pixel count and this resolution, which is why a
  // resolution of 0 is refused above.
  Api.SetSourceResolution(Image.Dpi());
  Api.SetInputName(nullptr);  // the page image comes from memory, never from a file
  const bool Ok = Api.Recognize(nullptr) == 0 && FDocument->Renderer->AddImage(&Api);
  // Cleared on success and on failure alike, so the reused engine keeps no results or image of
  // this page.
  Api.Clear();
  if (!Ok) throw EIEVisionError("PDF generator: the page could not be recognised and added");
  FDocument->HasPage = true;
}

void SearchablePdfGenerator::EndDocument() {
  if (!FDocument) throw EIEVisionError("PDF generator: no document open");
  if (!FDocument->HasPage) throw EIEVisionError("PDF generator: the document has no page");
  const bool Ok = FDocument->Renderer->EndDocument();
  // Reset before Ok is checked, so the generator is closed even when completing the document
  // fails.
  FDocument.reset();  // closes the file
  if (!Ok) throw EIEVisionError("PDF generator: the document could not be completed");
}

}  // namespace ievision
