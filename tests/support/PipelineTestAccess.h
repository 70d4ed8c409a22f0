// Reaches the OCR pipeline object's private state and steps, for the tests of
// its shared state, its rendering, its workers and its assembly.
#pragma once

#include "Lumetra.Pipeline.h"
#include "TPDF.h"

#include <memory>
#include <string>
#include <vector>

namespace Lumetra::Pipeline {

class TOcrPdfPipelineTestAccess {
public:
  // What construction set up.
  static TOcrPipelineOptions& Options(TOcrPdfPipeline& P) { return P.FOptions; }
  static const TOcrPipelineOptions& Options(const TOcrPdfPipeline& P) { return P.FOptions; }
  static const std::string& OcrDataPath(const TOcrPdfPipeline& P) { return P.FOcrDataPath; }
  static const std::vector<int32_t>& PageDpis(const TOcrPdfPipeline& P) { return P.FPageDpis; }
  static TImageQueue& Queue(TOcrPdfPipeline& P) { return *P.FImageQueue; }
  static winapi::TMutex& Mutex(TOcrPdfPipeline& P) { return *P.FIEVisionMutex; }

  // In place of what construction or the run would set up.
  static void UseMutex(TOcrPdfPipeline& P, const std::string& Name);
  static void UseDataPath(TOcrPdfPipeline& P, const std::string& Folder) { P.FOcrDataPath = Folder; }
  static void UseWorkDir(TOcrPdfPipeline& P, const std::string& Folder) { P.FWorkDir = Folder; }
  static void SetPageDpis(TOcrPdfPipeline& P, std::vector<int32_t> Dpis) { P.FPageDpis = std::move(Dpis); }
  // The page count and the results the workers would have stored; without
  // results, one empty slot per page, as the run makes them before rendering.
  static void SetResults(TOcrPdfPipeline& P, int32_t PageCount, std::vector<std::unique_ptr<TPageResult>> Results = {});

  // The state the threads share.
  static const TPageResult* Result(const TOcrPdfPipeline& P, int32_t Page) {
    return P.FOCRQueue[static_cast<size_t>(Page - 1)].get();
  }
  static int32_t PagesFinished(const TOcrPdfPipeline& P) { return P.FPagesFinished; }
  static std::string Failure(TOcrPdfPipeline& P);
  static void CheckAborted(TOcrPdfPipeline& P) { P.CheckAborted(); }
  static void SetFailure(TOcrPdfPipeline& P, const std::string& Text) { P.SetFailure(Text); }
  static void AddResult(TOcrPdfPipeline& P, std::unique_ptr<TPageResult> R) { P.AddResult(std::move(R)); }

  // Steps of the run.
  static void RenderPages(TOcrPdfPipeline& P, dynapdf::TPDF& PDF) { P.RenderPages(PDF); }
  // One worker thread, working until the queue answers false.
  static void RunWorker(TOcrPdfPipeline& P);
  static void AssembleOutput(TOcrPdfPipeline& P, const std::string& OutFile) { P.AssembleOutput(OutFile); }
  static void NormalizePdf(TOcrPdfPipeline& P, const std::string& InFile, const std::string& OutFile) {
    P.NormalizePdf(InFile, OutFile);
  }
  // Imports File into a fresh library instance and reads its document information.
  static std::vector<std::string> ReadDocumentInfo(TOcrPdfPipeline& P, const std::string& File);
};

}  // namespace Lumetra::Pipeline
