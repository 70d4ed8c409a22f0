// The OCR run object: construction, release, and the state that the rendering
// loop, the workers and the run share.
#include "Lumetra.Pipeline.h"

#include "Folivant.Languages.h"
#include "SysUtils.h"

namespace Lumetra::Pipeline {

const char* const IEVisionMutexName = "Local\\Kestrin.FolivantProcessor.IEVisionPDF.v1";

namespace {

// The page-resolution list: one resolution per page, in page order.
std::vector<int32_t> ReadPageDpis(const std::string& FileName) {
  rtl::TStringList Lines;
  Lines.LoadFromFile(FileName);
  std::vector<int32_t> Dpis(static_cast<size_t>(Lines.Count()));
  for (int I = 0; I < Lines.Count(); ++I) {
    int32_t Value = 0;
    if (!rtl::TryStrToInt(rtl::Trim(Lines[I]), Value) || Value < 1 || Value > 2400)
      throw rtl::Exception(rtl::Format("Ungueltige Seiten-DPI in Zeile %d.", I + 1));
    Dpis[static_cast<size_t>(I)] = Value;
  }
  return Dpis;
}

}  // namespace

TOcrPdfPipeline::TOcrPdfPipeline(const IOmniTaskPtr& Task, const TOcrPipelineOptions& Options)
    : FTask(Task), FOptions(Options) {
  try {
    FOcrDataPath = Folivant::Languages::FindOcrDataPath();
    FOptions.OcrLanguages = Folivant::Languages::NormalizeOcrLanguages(FOcrDataPath, FOptions.OcrLanguages);

    if (FOptions.WorkerCount <= 0) FOptions.WorkerCount = 1;
    if (FOptions.ImageQueueDepth <= 0) FOptions.ImageQueueDepth = 2 * FOptions.WorkerCount;
    if (FOptions.MinTextChars <= 0) FOptions.MinTextChars = 100;
    if (FOptions.RenderDpiBW <= 0) FOptions.RenderDpiBW = 300;
    if (FOptions.RenderDpiOther <= 0) FOptions.RenderDpiOther = 200;

    if (!FOptions.PageDpiFile.empty()) FPageDpis = ReadPageDpis(FOptions.PageDpiFile);

    FImageQueue = std::make_unique<TImageQueue>(FOptions.ImageQueueDepth);
    FResultLock = std::make_unique<std::mutex>();
    FWorkers = std::make_unique<std::vector<std::unique_ptr<TOcrPipelineWorker>>>();
    FInfo = std::make_unique<rtl::TStringList>();
    FIEVisionMutex = std::make_unique<winapi::TMutex>(IEVisionMutexName);
  } catch (...) {
    // No destructor runs for a constructor that fails: release what was made here.
    Destroy();
    throw;
  }
}

TOcrPdfPipeline::~TOcrPdfPipeline() { Destroy(); }

void TOcrPdfPipeline::Destroy() noexcept {
  if (FImageQueue) FImageQueue->Abort();
  if (FWorkers) StopWorkers();
  FOCRQueue.clear();
  FInfo.reset();
  FWorkers.reset();
  FResultLock.reset();
  FImageQueue.reset();
  FIEVisionMutex.reset();
}

void TOcrPdfPipeline::CheckAborted() {
  if (FTask->Terminated()) throw rtl::EAbort("Anwenderabbruch");
  std::string Failure;
  {
    std::lock_guard<std::mutex> Lock(*FResultLock);
    Failure = FFailure;
  }
  if (!Failure.empty()) throw rtl::Exception(Failure);
}

void TOcrPdfPipeline::SetFailure(const std::string& Text) {
  {
    std::lock_guard<std::mutex> Lock(*FResultLock);
    if (FFailure.empty()) FFailure = Text;
  }
  // Outside the results lock: the queue's lock is never taken while it is held.
  FImageQueue->Abort();
}

void TOcrPdfPipeline::AddResult(std::unique_ptr<TPageResult> Result) {
  const int32_t Page = Result->PageNumber;
  // The slot array is sized before any result comes; a page outside it is a
  // caller's fault and must not write outside the array.
  if (Page < 1 || static_cast<size_t>(Page) > FOCRQueue.size())
    throw rtl::Exception(rtl::Format("Seite %d liegt ausserhalb des Dokuments", Page));
  bool Duplicate = false;
  int32_t Finished = 0;
  {
    std::lock_guard<std::mutex> Lock(*FResultLock);
    auto& Slot = FOCRQueue[static_cast<size_t>(Page - 1)];
    if (Slot) {
      Duplicate = true;
    } else {
      Slot = std::move(Result);
      Finished = ++FPagesFinished;
    }
  }
  if (Duplicate) throw rtl::Exception(rtl::Format("Seite %d wurde doppelt verarbeitet", Page));
  SendMessage(OcrMsgPagesFinished, Finished);
}

void TOcrPdfPipeline::SendMessage(uint16_t MsgID, const otl::TOmniValue& Value) { FTask->Comm().Send(MsgID, Value); }

}  // namespace Lumetra::Pipeline
