// The OCR task driver: runs one OCR pipeline run on the task "Folivant OCR" while
// the window's thread keeps the window alive and shows the page progress.
#include "FolivantProcessor.Core.h"
#include "Forms.h"
#include "Lumetra.Pipeline.h"
#include "SysUtils.h"

namespace FolivantProcessor {

using Lumetra::Pipeline::TOcrPdfPipeline;
using Lumetra::Pipeline::TOcrPipelineOptions;

namespace {

// Poll interval: every step drains the task's messages and pumps the window's messages.
constexpr uint32_t OcrWaitStepMs = 50;

}  // namespace

TOcrJobRunner::TOcrJobRunner(const std::string& ASource, const std::string& ADestination, const std::string& AWorkRoot,
                             const std::string& AOcrLanguages)
    : FSource(ASource), FDestination(ADestination), FWorkRoot(AWorkRoot), FOcrLanguages(AOcrLanguages) {}

// The pipeline settings are fixed here, apart from the paths and languages: one worker, PDF/A and
// optimisation on, and blank and text pages kept. page-dpi.txt is handed on only when it exists.
TOcrPipelineOptions JobOcrOptions(const std::string& Source, const std::string& Destination,
                                  const std::string& WorkRoot, const std::string& OcrLanguages) {
  TOcrPipelineOptions Options{};
  Options.SourceFile = Source;
  Options.DestinationFile = Destination;
  Options.WorkRoot = WorkRoot;
  Options.OcrLanguages = OcrLanguages;
  const std::string PageDpiFile = rtl::JoinPath(WorkRoot, "page-dpi.txt");
  if (rtl::FileExists(PageDpiFile)) Options.PageDpiFile = PageDpiFile;
  Options.WorkerCount = 1;
  Options.ImageQueueDepth = 0;
  Options.RenderDpiBW = 0;
  Options.RenderDpiOther = 0;
  Options.RemoveBlankPages = false;
  Options.KeepTextPages = true;
  Options.AutoRotatePages = false;
  Options.MinTextChars = 100;
  Options.MakePDFA = true;
  Options.OptimizePDF = true;
  Options.Contrast = 0.0;
  return Options;
}

// Runs on the task's thread. Every exception is turned into FError, which RunOcr reads once the
// task has ended.
void TOcrJobRunner::Execute(const otl::IOmniTaskPtr& Task) {
  try {
    auto Pipeline =
        std::make_unique<TOcrPdfPipeline>(Task, JobOcrOptions(FSource, FDestination, FWorkRoot, FOcrLanguages));
    Pipeline->Run();
  } catch (const std::exception& E) {
    FError = rtl::ClassAndMessage(E);
  } catch (...) {
    FError = "Exception: Unbekannter Fehler";
  }
}

// Starts the task and waits on the window's thread, so the window stays responsive. A failure
// inside the pipeline, or a missing or empty output, comes back as an exception.
void RunOcr(const std::string& Source, const std::string& Destination, const std::string& WorkRoot,
            const std::string& OcrLanguages, const TProcessorProgress& Progress) {
  int32_t TotalPages = 0;
  int32_t PagesFinished = 0;
  auto Runner = std::make_unique<TOcrJobRunner>(Source, Destination, WorkRoot, OcrLanguages);
  // The task only holds a raw pointer to the runner, so Runner must stay alive until the task has
  // ended.
  otl::IOmniTaskControlPtr Task =
      otl::CreateTask([Body = Runner.get()](const otl::IOmniTaskPtr& T) { Body->Execute(T); }, "Folivant OCR");

  // A pages-finished message is mapped onto 0..90 only once the page count is known. Example: 3 of
  // 12 pages gives 3 * 90 / 12 = 22. The 64-bit product cannot overflow.
  auto DrainOcrMessages = [&] {
    otl::TOmniMessage Msg;
    while (Task->Comm().Receive(Msg)) {
      if (Msg.MsgID == Lumetra::Pipeline::OcrMsgPageCount) {
        TotalPages = static_cast<int32_t>(Msg.MsgData.AsInteger());
      } else if (Msg.MsgID == Lumetra::Pipeline::OcrMsgPagesFinished) {
        PagesFinished = static_cast<int32_t>(Msg.MsgData.AsInteger());
        if (Progress && TotalPages > 0)
          Progress(static_cast<int>(int64_t{PagesFinished} * 90 / TotalPages),
                   rtl::Format("OCR: %d von %d Seiten", PagesFinished, TotalPages));
      }
    }
  };

  Task->Run();
  try {
    // Both the progress callback and ProcessMessages can raise, which is why the wait loop is
    // guarded.
    while (!Task->WaitFor(OcrWaitStepMs)) {
      DrainOcrMessages();
      vcl::Application().ProcessMessages();
    }
  } catch (...) {
    // The runner must outlive the task: ask the pipeline to stop and wait for it,
    // dropping its remaining messages, before the failure goes on.
    Task->Terminate();
    otl::TOmniMessage Dropped;
    while (!Task->WaitFor(OcrWaitStepMs))
      while (Task->Comm().Receive(Dropped)) {
      }
    throw;
  }
  // Messages sent just before the task ended are still shown.
  DrainOcrMessages();
  // Releasing the task before reading the error means the runner is no longer in use.
  Task.reset();

  if (!Runner->Error().empty()) throw rtl::Exception(Runner->Error());
  // Even without a reported error, the destination must exist and be non-empty.
  if (!rtl::FileExists(Destination) || rtl::FileSize(Destination) <= 0)
    throw rtl::Exception("OCR hat kein PDF erzeugt.");
}

}  // namespace FolivantProcessor
