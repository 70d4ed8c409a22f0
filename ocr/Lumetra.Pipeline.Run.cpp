// The OCR run on the OCR task's thread: checks, work folder, reading, rendering
// with the workers, assembly, the final step and the move onto the destination.
#include "Lumetra.Pipeline.h"
#include "FolivantProcessor.PDFA.h"
#include "SysUtils.h"

namespace Lumetra::Pipeline {

using rtl::Exception;
using rtl::Format;

namespace {

constexpr uint32_t ReadImportFlags = 0x8FFFFFFE;
constexpr uint32_t ReadImportFlags2 = 4;

double SecondsBetween(uint64_t From, uint64_t To) { return static_cast<double>(To - From) / 1000.0; }

// Removes the temporary output and the work folder when the run is left, on
// every path. Both names are read at that moment, so they may be set later.
class TRunCleanup {
public:
  TRunCleanup(const std::string& WorkDir, const std::string& TemporaryOutput)
      : FWorkDir(WorkDir), FTemporaryOutput(TemporaryOutput) {}
  ~TRunCleanup() {
    try {
      if (!FTemporaryOutput.empty() && rtl::FileExists(FTemporaryOutput)) rtl::DeleteFile(FTemporaryOutput);
      if (rtl::DirectoryExists(FWorkDir)) rtl::RemoveDirectoryTree(FWorkDir);
    } catch (...) {
      // A clean-up that cannot remove an entry leaves it; the run's outcome stands.
    }
  }
  TRunCleanup(const TRunCleanup&) = delete;
  TRunCleanup& operator=(const TRunCleanup&) = delete;

private:
  const std::string& FWorkDir;
  const std::string& FTemporaryOutput;
};

// The reading instance of the run: holds the imported input until the rendering
// has ended. An import source still open is closed before the instance goes.
class TReadingInstance {
public:
  explicit TReadingInstance(std::unique_ptr<dynapdf::TPDF> APDF) : PDF(std::move(APDF)) {}
  ~TReadingInstance() {
    if (ImportOpen) PDF->CloseImportFile();
  }
  TReadingInstance(const TReadingInstance&) = delete;
  TReadingInstance& operator=(const TReadingInstance&) = delete;
  std::unique_ptr<dynapdf::TPDF> PDF;
  bool ImportOpen = false;
};

struct TResultCounts {
  int32_t OCR = 0;
  int32_t Text = 0;
  int32_t Blank = 0;
};

}  // namespace

void TOcrPdfPipeline::Run() {
  const uint64_t t0 = rtl::GetTickCount64();
  if (!rtl::FileExists(FOptions.SourceFile)) throw Exception("Eingabe-PDF nicht gefunden");
  if (rtl::FileExists(FOptions.DestinationFile)) throw Exception("Zieldatei existiert bereits");

  FWorkDir = rtl::JoinPath(FOptions.WorkRoot, "Lumetra_" + rtl::CreateGuidString());
  rtl::ForceDirectories(FWorkDir);
  TRunCleanup Cleanup(FWorkDir, FTemporaryOutput);

  FTemporaryOutput =
      rtl::JoinPath(rtl::ExtractFilePath(FOptions.DestinationFile), "Lumetra_" + rtl::CreateGuidString() + ".pdf");
  const std::string MergedFile = rtl::JoinPath(FWorkDir, "merged.pdf");

  {
    TReadingInstance Reading(CreatePdfEngine());
    dynapdf::TPDF* PDF = Reading.PDF.get();

    if (!PDF->CreateNewPDF("")) throw Exception("DynaPDF konnte nicht initialisiert werden");
    PDF->SetImportFlags(ReadImportFlags);
    PDF->SetImportFlags2(ReadImportFlags2);
    if (PDF->OpenImportFile(FOptions.SourceFile, 0, "") < 0)
      throw Exception("Eingabe-PDF konnte nicht geöffnet werden");
    Reading.ImportOpen = true;
    if (PDF->ImportPDFFile(1, 1.0, 1.0) < 0) throw Exception("Eingabe-PDF konnte nicht importiert werden");
    PDF->CloseImportFile();
    Reading.ImportOpen = false;
    PDF->FlattenForm();

    FPageCount = PDF->GetPageCount();
    if (FPageCount < 1) throw Exception("Eingabe-PDF enthält keine Seiten");
    if (!FPageDpis.empty() && static_cast<int32_t>(FPageDpis.size()) != FPageCount)
      throw Exception(
          Format("Seiten-DPI: %d Werte fuer %d PDF-Seiten.", static_cast<int32_t>(FPageDpis.size()), FPageCount));

    FOCRQueue.clear();
    FOCRQueue.resize(static_cast<size_t>(FPageCount));
    ReadDocumentInfo(*PDF);

    SendMessage(OcrMsgPageCount, FPageCount);
    SendMessage(OcrMsgInfo,
                Format("Start: %d Seiten, %d Worker, Queue %d, Render-DPI 1-Bit %d / sonst %d", FPageCount,
                       FOptions.WorkerCount, FOptions.ImageQueueDepth, FOptions.RenderDpiBW, FOptions.RenderDpiOther));

    const uint64_t t1 = rtl::GetTickCount64();
    StartWorkers();
    try {
      RenderPages(*PDF);
    } catch (...) {
      // The workers still finish the page images already queued.
      StopWorkers();
      throw;
    }
    // The last page is queued: what follows is the workers' remaining OCR.
    const uint64_t t2 = rtl::GetTickCount64();
    StopWorkers();

    // A failure recorded after the last push, or a stop request, ends the run here.
    CheckAborted();
    const uint64_t t3 = rtl::GetTickCount64();

    TResultCounts Counts;
    for (const std::unique_ptr<TPageResult>& Result : FOCRQueue) {
      if (!Result) continue;
      switch (Result->Kind) {
        case prOCR: ++Counts.OCR; break;
        case prOriginal: ++Counts.Text; break;
        case prSkipped: ++Counts.Blank; break;
      }
    }
    SendMessage(OcrMsgInfo,
                Format("Seiten: %d OCR, %d Text übernommen, %d leer", Counts.OCR, Counts.Text, Counts.Blank));
    SendMessage(OcrMsgTiming, Format("Rendern/Queue: %.2f s; OCR-Nachlauf: %.2f s; zusammen: %.2f s",
                                     SecondsBetween(t1, t2), SecondsBetween(t2, t3), SecondsBetween(t1, t3)));
    SendMessage(OcrMsgInfo, "Rendering und OCR abgeschlossen. Setze PDF-Seiten zusammen.");
  }

  const uint64_t ta = rtl::GetTickCount64();
  AssembleOutput(MergedFile);
  CheckAborted();
  SendMessage(OcrMsgTiming, Format("Zusammenbau/Optimierung: %.2f s", SecondsBetween(ta, rtl::GetTickCount64())));

  const uint64_t t4 = rtl::GetTickCount64();
  if (FOptions.MakePDFA) {
    SendMessage(OcrMsgInfo, "Wandle das PDF in PDF/A um.");
    if (!FolivantProcessor::PDFA::ConvertToPdfA(MergedFile, FTemporaryOutput, *FInfo))
      throw Exception("PDF/A-1b-Konvertierung fehlgeschlagen");
  } else if (FOptions.OptimizePDF) {
    SendMessage(OcrMsgInfo, "Normalisiere das OCR-PDF.");
    NormalizePdf(MergedFile, FTemporaryOutput);
  } else {
    rtl::CopyFile(MergedFile, FTemporaryOutput, true);
  }

  if (!rtl::FileExists(FTemporaryOutput)) throw Exception("Das finale PDF wurde nicht erzeugt");
  {
    rtl::TFileStream Final(FTemporaryOutput);
    if (Final.Size() == 0) throw Exception("Das finale PDF ist leer");
  }
  CheckAborted();

  if (!winapi::MoveFileW(FTemporaryOutput, FOptions.DestinationFile))
    throw Exception("Das finale PDF konnte nicht umbenannt werden");
  const uint64_t Now = rtl::GetTickCount64();
  SendMessage(OcrMsgTiming,
              Format("Finalisierung: %.2f s; Gesamtzeit: %.2f s", SecondsBetween(t4, Now), SecondsBetween(t0, Now)));
  SendMessage(OcrMsgTiming, "OCR-PDF erstellt: " + FOptions.DestinationFile);
}

void TOcrPdfPipeline::StartWorkers() {
  for (int32_t i = 0; i < FOptions.WorkerCount; ++i) {
    auto Worker = std::make_unique<TOcrPipelineWorker>(this);
    TOcrPipelineWorker& Started = *Worker;
    FWorkers->push_back(std::move(Worker));
    Started.Start();
  }
}

void TOcrPdfPipeline::StopWorkers() {
  // Closing (not aborting) lets the workers take every page image still queued.
  if (FImageQueue) FImageQueue->Close();
  if (!FWorkers) return;
  for (const std::unique_ptr<TOcrPipelineWorker>& Worker : *FWorkers) Worker->WaitFor();
}

}  // namespace Lumetra::Pipeline
