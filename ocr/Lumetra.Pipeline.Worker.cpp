// The OCR worker: takes rendered page images from the queue and writes one
// searchable one-page PDF per page through IEVision, under the named mutex.
#include "Lumetra.Pipeline.h"

#include "IEVision.h"
#include "ImageEn.h"
#include "SysUtils.h"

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

  ~TPageObjects() {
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

void TOcrPipelineWorker::ProcessJob(TImageJob& Job) {
  TOcrPdfPipeline& Owner = *FOwner;
  const TOcrPipelineOptions& Options = Owner.FOptions;
  std::string Stage = "Warten auf IEVision";
  const auto RecordFailure = [&](const std::exception& E) {
    Owner.SetFailure(rtl::Format("Seite %d, %s: %s: %s", Job.PageNumber, Stage, rtl::ExceptionClassName(E), E.what()));
  };

  try {
    Owner.AcquireIEVision();
    std::string PageFile;
    {
      TIEVisionHold Hold(*Owner.FIEVisionMutex);
      Owner.CheckAborted();
      TPageObjects Objects;
      try {
        Stage = "Seitenbild laden";
        Objects.Page = std::make_unique<TIEBitmap>();
        TIEBitmap& Page = *Objects.Page;
        Page.SetParamsEnabled(true);
        Job.Data->SetPosition(0);
        if (!Page.LoadFromStream(*Job.Data)) throw rtl::Exception("Bild konnte nicht geladen werden");
        if (Page.Width() < 1 || Page.Height() < 1)
          throw rtl::Exception("Das Seitenbild hat keine gueltigen Abmessungen");
        Page.Params().SetDpi(Job.Dpi);
        const bool Bilevel = Page.PixelFormat() == imageen::ie1g || Page.Params().BitsPerSample == 1;
        const bool Grey8 = Page.PixelFormat() == imageen::ie8g;
        if (Bilevel && Page.PixelFormat() != imageen::ie1g) Page.SetPixelFormat(imageen::ie1g);

        Stage = "Bildvorbereitung";
        if (Options.Contrast != 0.0 && !Bilevel) {
          TImageEnProc Proc;
          Proc.SetAttachedIEBitmap(&Page);
          Proc.Contrast(Options.Contrast);
          if (Grey8) Page.SetPixelFormat(imageen::ie8g);
        }
        Page.Params().SetDpi(Job.Dpi);
        PageFile = rtl::JoinPath(Owner.FWorkDir, rtl::Format("page_%.6d.pdf", Job.PageNumber));
        // The system code page is UTF-8 here: the narrow strings are the texts as they are.
        const std::string DataFolder = Owner.FOcrDataPath;
        const std::string Languages = Options.OcrLanguages;
        const std::u16string PageFileWide = rtl::Utf8ToUtf16(PageFile);

        if (Options.AutoRotatePages) {
          Stage = "Seitendrehung initialisieren";
          Objects.Engine = ievision::IEVisionLib().CreateOcrEngine(DataFolder, Languages, EngineMode);
          if (Objects.Engine->LanguagesLoaded() == 0)
            throw rtl::Exception("OCR-Sprachen fuer die Seitendrehung konnten nicht geladen werden");
          Objects.Engine->SetSegmentation(Segmentation);

          Stage = "Seitenausrichtung ermitteln";
          int32_t Angle = 0;
          try {
            Objects.OrientationCopy = Page.GetIEVisionImage(true);
            if (!Objects.OrientationCopy) throw rtl::Exception("IEVision-Seitenbild konnte nicht erstellt werden");
            double Confidence = 0;
            Objects.Engine->AnalyseLayout(*Objects.OrientationCopy, Confidence);
            int32_t Code = 0, WritingDirection = 0, TextlineOrder = 0;
            double Deskew = 0;
            Objects.Engine->Orientation(Code, WritingDirection, TextlineOrder, Deskew);
            Angle = AngleOfOrientation(Code);
          } catch (const std::exception& E) {
            if (PassesOrientationHandler(E)) throw;
            Owner.SendMessage(OcrMsgInfo, rtl::Format("Seite %d: Ausrichtung konnte nicht ermittelt werden (%s).",
                                                      Job.PageNumber, E.what()));
          }
          Objects.OrientationCopy.reset();
          Owner.CheckAborted();

          Stage = "Seitenbild drehen";
          if (Angle != 0) {
            {
              TImageEnProc Proc;
              Proc.SetAttachedIEBitmap(&Page);
              Proc.Rotate(Angle, imageen::ierNone, imageen::clWhite);
              if (Bilevel && Page.PixelFormat() != imageen::ie1g)
                Page.SetPixelFormat(imageen::ie1g);
              else if (Grey8 && Page.PixelFormat() != imageen::ie8g)
                Page.SetPixelFormat(imageen::ie8g);
            }
            Owner.SendMessage(OcrMsgInfo, rtl::Format("Seite %d: um %d Grad gegen den Uhrzeigersinn gedreht.",
                                                      Job.PageNumber, Angle));
          }
          Page.Params().SetDpi(Job.Dpi);
        }

        Stage = "OCR-PDF-Generator initialisieren";
        Objects.Generator = ievision::IEVisionLib().CreateSearchablePdfGenerator(DataFolder, Languages, EngineMode);
        if (Objects.Generator->LanguagesLoaded() == 0)
          throw rtl::Exception("OCR-Sprachen konnten nicht geladen werden");
        Objects.Generator->SetSegmentation(Segmentation);

        Stage = "OCR-PDF beginnen";
        Objects.Generator->BeginDocument(PageFileWide, PdfTitle, 0);

        Stage = "OCR-Seite erzeugen";
        Objects.OcrImage = Page.GetIEVisionImage(false);
        if (!Objects.OcrImage) throw rtl::Exception("IEVision-Seitenbild konnte nicht erstellt werden");
        Objects.Generator->AddPage(*Objects.OcrImage, Bilevel ? PageModeBilevel : PageModeOther);

        Stage = "OCR-PDF abschliessen";
        Objects.Generator->EndDocument();
      } catch (const std::exception& E) {
        RecordFailure(E);  // while the mutex is still held
        throw;
      }
    }  // the page's objects are released, then the mutex

    Owner.CheckAborted();

    Stage = "OCR-Einseiten-PDF pruefen";
    {
      rtl::TFileStream File(PageFile);
      if (File.Size() == 0) throw rtl::Exception("Leeres Einseiten-PDF");
    }
    Owner.AddResult(std::make_unique<TPageResult>(Job.PageNumber, prOCR, PageFile));
  } catch (const std::exception& E) {
    RecordFailure(E);
    throw;
  }
}

}  // namespace Lumetra::Pipeline
