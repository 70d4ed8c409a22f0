// The OCR worker: takes rendered page images from the queue and writes one
// searchable one-page PDF per page through IEVision, under the named mutex.
#include "Lumetra.Pipeline.h"

#include "IEVision.h"
#include "ImageEn.h"
#include "SysUtils.h"

#include <optional>

namespace Lumetra::Pipeline {

using imageen::TIEBitmap;
using imageen::TImageEnProc;

namespace {

const char* const PdfTitle = "Kestrin Folivant Pro";
constexpr int32_t EngineMode = 3;
constexpr int32_t Segmentation = 1;
constexpr int32_t PageModeBilevel = 3;
constexpr int32_t PageModeOther = 2;

// COM stays initialised for the worker's life and is uninitialised once.
class TComApartment {
public:
  TComApartment() {
    const winapi::HRESULT Status = winapi::CoInitializeEx(nullptr, winapi::COINIT_MULTITHREADED);
    if (Status < 0)
      throw rtl::Exception(rtl::Format("COM-Initialisierung fehlgeschlagen: %.8x", static_cast<uint32_t>(Status)));
  }
  ~TComApartment() { winapi::CoUninitialize(); }
  TComApartment(const TComApartment&) = delete;
  TComApartment& operator=(const TComApartment&) = delete;
};

// Releases the IEVision mutex that the calling thread acquired.
class TIEVisionHold {
public:
  explicit TIEVisionHold(winapi::TMutex& Mutex) : FMutex(Mutex) {}
  ~TIEVisionHold() {
    try {
      FMutex.Release();
    } catch (...) {
      // Only a thread that does not own the mutex fails here; nothing is left to undo.
    }
  }
  TIEVisionHold(const TIEVisionHold&) = delete;
  TIEVisionHold& operator=(const TIEVisionHold&) = delete;

private:
  winapi::TMutex& FMutex;
};

// The IEVision objects and the image of one page. They are released in this
// order: generator, engine, orientation copy, OCR image, and the page image last,
// because the OCR image shares its pixels.
struct TPageObjects {
  std::unique_ptr<TIEBitmap> Page;
  std::unique_ptr<ievision::TIEVisionImage> OcrImage;
  std::unique_ptr<ievision::TIEVisionImage> OrientationCopy;
  std::unique_ptr<ievision::OcrEngine> Engine;
  std::unique_ptr<ievision::SearchablePdfGenerator> Generator;

  ~TPageObjects() { Release(); }
  void Release() {
    Generator.reset();
    Engine.reset();
    OrientationCopy.reset();
    OcrImage.reset();
    Page.reset();
  }
};

// Failures that orientation detection must not absorb: a stop request, lack of
// memory, and faults of the processor or the operating system.
bool PassesOrientationHandler(const std::exception& E) {
  return dynamic_cast<const rtl::EAbort*>(&E) || dynamic_cast<const rtl::EOutOfMemory*>(&E) ||
         dynamic_cast<const std::bad_alloc*>(&E) || dynamic_cast<const rtl::EExternal*>(&E);
}

int32_t AngleOfOrientation(int32_t Code) {
  switch (Code) {
    case 1: return 90;
    case 2: return 180;
    case 3: return 270;
    default: return 0;
  }
}

}  // namespace

void TOcrPdfPipeline::AcquireIEVision() {
  for (;;) {
    CheckAborted();
    switch (FIEVisionMutex->WaitFor(100)) {
      case winapi::TWaitResult::wrSignaled: return;
      case winapi::TWaitResult::wrTimeout: continue;
      case winapi::TWaitResult::wrAbandoned:
        FIEVisionMutex->Release();
        throw rtl::Exception(
            "Die vorherige OCR-Verarbeitung wurde unerwartet beendet. Den OCR-Auftrag bitte erneut starten.");
      default: throw rtl::Exception("Die IEVision-Verarbeitung konnte nicht gesperrt werden.");
    }
  }
}

TOcrPipelineWorker::TOcrPipelineWorker(TOcrPdfPipeline* AOwner) : FOwner(AOwner) {}

void TOcrPipelineWorker::Execute() {
  try {
    TComApartment Com;
    std::unique_ptr<TImageJob> Job;
    while (FOwner->FImageQueue->Pop(Job, FOwner->FTask)) {
      ProcessJob(*Job);
      Job.reset();
    }
  } catch (const std::exception& E) {
    FOwner->SetFailure(rtl::ClassAndMessage(E));
  } catch (...) {
    FOwner->SetFailure("Exception: Unbekannter Fehler im OCR-Worker");
  }
}

// The work on one page, stage by stage. Each stage is one step below; the
// stage's name goes into the failure text. The page's objects are declared
// after the mutex hold, so they are released first.
class TOcrPipelineWorker::TPageWork {
public:
  TPageWork(TOcrPdfPipeline& Owner, TImageJob& Job) : FOwner(Owner), FOptions(Owner.FOptions), FJob(Job) {}
  void Run();

private:
  void WaitForIEVision();
  void LoadPageImage();
  void PrepareImage();
  void InitRotation();
  void DetectOrientation();
  void TurnPage();
  void InitGenerator();
  void BeginPdf();
  void AddOcrPage();
  void FinishPdf();
  void CheckPageFile();

  TOcrPdfPipeline& FOwner;
  const TOcrPipelineOptions& FOptions;
  TImageJob& FJob;
  const char* FStage = "";
  std::optional<TIEVisionHold> FHold;
  TPageObjects FObjects;
  bool FBilevel = false;
  bool FGrey8 = false;
  int32_t FAngle = 0;
  std::string FPageFile;
  // The system code page is UTF-8 here: the narrow strings are the texts as they are.
  std::string FDataFolder;
  std::string FLanguages;
  std::u16string FPageFileWide;
};

// The stages of a page in order; the three rotation stages run only when pages
// are turned upright.
void TOcrPipelineWorker::TPageWork::Run() {
  static constexpr struct {
    const char* Name;
    void (TPageWork::*Step)();
    bool Rotation;
  } Stages[] = {
      {"Warten auf IEVision", &TPageWork::WaitForIEVision, false},
      {"Seitenbild laden", &TPageWork::LoadPageImage, false},
      {"Bildvorbereitung", &TPageWork::PrepareImage, false},
      {"Seitendrehung initialisieren", &TPageWork::InitRotation, true},
      {"Seitenausrichtung ermitteln", &TPageWork::DetectOrientation, true},
      {"Seitenbild drehen", &TPageWork::TurnPage, true},
      {"OCR-PDF-Generator initialisieren", &TPageWork::InitGenerator, false},
      {"OCR-PDF beginnen", &TPageWork::BeginPdf, false},
      {"OCR-Seite erzeugen", &TPageWork::AddOcrPage, false},
      {"OCR-PDF abschliessen", &TPageWork::FinishPdf, false},
      {"OCR-Einseiten-PDF pruefen", &TPageWork::CheckPageFile, false},
  };
  try {
    for (const auto& Stage : Stages) {
      if (Stage.Rotation && !FOptions.AutoRotatePages) continue;
      FStage = Stage.Name;
      (this->*Stage.Step)();
    }
  } catch (const std::exception& E) {
    // Recorded while the page's objects and the mutex are still held, so a
    // worker that takes the mutex next finds the failure.
    FOwner.SetFailure(
        rtl::Format("Seite %d, %s: %s: %s", FJob.PageNumber, FStage, rtl::ExceptionClassName(E), E.what()));
    throw;
  }
}

void TOcrPipelineWorker::TPageWork::WaitForIEVision() {
  FOwner.AcquireIEVision();
  FHold.emplace(*FOwner.FIEVisionMutex);
  FOwner.CheckAborted();
}

void TOcrPipelineWorker::TPageWork::LoadPageImage() {
  FObjects.Page = std::make_unique<TIEBitmap>();
  TIEBitmap& Page = *FObjects.Page;
  Page.SetParamsEnabled(true);
  FJob.Data->SetPosition(0);
  if (!Page.LoadFromStream(*FJob.Data)) throw rtl::Exception("Bild konnte nicht geladen werden");
  if (Page.Width() < 1 || Page.Height() < 1) throw rtl::Exception("Das Seitenbild hat keine gueltigen Abmessungen");
  Page.Params().SetDpi(FJob.Dpi);
  FBilevel = Page.PixelFormat() == imageen::ie1g || Page.Params().BitsPerSample == 1;
  FGrey8 = Page.PixelFormat() == imageen::ie8g;
  if (FBilevel && Page.PixelFormat() != imageen::ie1g) Page.SetPixelFormat(imageen::ie1g);
}

void TOcrPipelineWorker::TPageWork::PrepareImage() {
  TIEBitmap& Page = *FObjects.Page;
  if (FOptions.Contrast != 0.0 && !FBilevel) {
    TImageEnProc Proc;
    Proc.SetAttachedIEBitmap(&Page);
    Proc.Contrast(FOptions.Contrast);
    if (FGrey8) Page.SetPixelFormat(imageen::ie8g);
  }
  Page.Params().SetDpi(FJob.Dpi);
  FPageFile = rtl::JoinPath(FOwner.FWorkDir, rtl::Format("page_%.6d.pdf", FJob.PageNumber));
  FDataFolder = FOwner.FOcrDataPath;
  FLanguages = FOptions.OcrLanguages;
  FPageFileWide = rtl::Utf8ToUtf16(FPageFile);
}

void TOcrPipelineWorker::TPageWork::InitRotation() {
  FObjects.Engine = ievision::IEVisionLib().CreateOcrEngine(FDataFolder, FLanguages, EngineMode);
  if (FObjects.Engine->LanguagesLoaded() == 0)
    throw rtl::Exception("OCR-Sprachen fuer die Seitendrehung konnten nicht geladen werden");
  FObjects.Engine->SetSegmentation(Segmentation);
}

// A failure to find the orientation leaves the page as it is, unless it is one
// that must stop the page (PassesOrientationHandler).
void TOcrPipelineWorker::TPageWork::DetectOrientation() {
  FAngle = 0;
  try {
    FObjects.OrientationCopy = FObjects.Page->GetIEVisionImage(true);
    if (!FObjects.OrientationCopy) throw rtl::Exception("IEVision-Seitenbild konnte nicht erstellt werden");
    double Confidence = 0;
    FObjects.Engine->AnalyseLayout(*FObjects.OrientationCopy, Confidence);
    int32_t Code = 0, WritingDirection = 0, TextlineOrder = 0;
    double Deskew = 0;
    FObjects.Engine->Orientation(Code, WritingDirection, TextlineOrder, Deskew);
    FAngle = AngleOfOrientation(Code);
  } catch (const std::exception& E) {
    if (PassesOrientationHandler(E)) throw;
    FOwner.SendMessage(OcrMsgInfo, rtl::Format("Seite %d: Ausrichtung konnte nicht ermittelt werden (%s).",
                                               FJob.PageNumber, E.what()));
  }
  FObjects.OrientationCopy.reset();
  FOwner.CheckAborted();
}

void TOcrPipelineWorker::TPageWork::TurnPage() {
  TIEBitmap& Page = *FObjects.Page;
  if (FAngle != 0) {
    {
      TImageEnProc Proc;
      Proc.SetAttachedIEBitmap(&Page);
      Proc.Rotate(FAngle, imageen::ierNone, imageen::clWhite);
      if (FBilevel && Page.PixelFormat() != imageen::ie1g)
        Page.SetPixelFormat(imageen::ie1g);
      else if (FGrey8 && Page.PixelFormat() != imageen::ie8g)
        Page.SetPixelFormat(imageen::ie8g);
    }
    FOwner.SendMessage(OcrMsgInfo,
                       rtl::Format("Seite %d: um %d Grad gegen den Uhrzeigersinn gedreht.", FJob.PageNumber, FAngle));
  }
  Page.Params().SetDpi(FJob.Dpi);
}

void TOcrPipelineWorker::TPageWork::InitGenerator() {
  FObjects.Generator = ievision::IEVisionLib().CreateSearchablePdfGenerator(FDataFolder, FLanguages, EngineMode);
  if (FObjects.Generator->LanguagesLoaded() == 0) throw rtl::Exception("OCR-Sprachen konnten nicht geladen werden");
  FObjects.Generator->SetSegmentation(Segmentation);
}

void TOcrPipelineWorker::TPageWork::BeginPdf() { FObjects.Generator->BeginDocument(FPageFileWide, PdfTitle, 0); }

void TOcrPipelineWorker::TPageWork::AddOcrPage() {
  FObjects.OcrImage = FObjects.Page->GetIEVisionImage(false);
  if (!FObjects.OcrImage) throw rtl::Exception("IEVision-Seitenbild konnte nicht erstellt werden");
  FObjects.Generator->AddPage(*FObjects.OcrImage, FBilevel ? PageModeBilevel : PageModeOther);
}

// Finishes the one-page PDF, releases the page's objects and then the mutex;
// the checks after it run without the mutex.
void TOcrPipelineWorker::TPageWork::FinishPdf() {
  FObjects.Generator->EndDocument();
  FObjects.Release();
  FHold.reset();
  FOwner.CheckAborted();
}

void TOcrPipelineWorker::TPageWork::CheckPageFile() {
  {
    rtl::TFileStream File(FPageFile);
    if (File.Size() == 0) throw rtl::Exception("Leeres Einseiten-PDF");
  }
  FOwner.AddResult(std::make_unique<TPageResult>(FJob.PageNumber, prOCR, FPageFile));
}

void TOcrPipelineWorker::ProcessJob(TImageJob& Job) { TPageWork(*FOwner, Job).Run(); }

}  // namespace Lumetra::Pipeline
