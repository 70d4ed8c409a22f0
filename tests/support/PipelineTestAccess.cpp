/*
 * Defines the test-access members that need more than one line. Each reaches the pipeline's
 * private fields directly: presetting its mutex and result slots, reading its failure text under
 * the result lock, running one worker to its end, and reading a file's document information.
 */
#include "PipelineTestAccess.h"

#include <mutex>
#include <stdexcept>

namespace Lumetra::Pipeline {

void TOcrPdfPipelineTestAccess::UseMutex(TOcrPdfPipeline& P, const std::string& Name) {
  P.FIEVisionMutex = std::make_unique<winapi::TMutex>(Name);
}

void TOcrPdfPipelineTestAccess::SetResults(TOcrPdfPipeline& P, int32_t PageCount,
                                           std::vector<std::unique_ptr<TPageResult>> Results) {
  P.FPageCount = PageCount;
  // Pads with empty slots, or cuts, to PageCount: 2 results for 5 pages leave slots 3 to 5 null.
  Results.resize(static_cast<size_t>(PageCount));
  P.FOCRQueue = std::move(Results);
}

std::string TOcrPdfPipelineTestAccess::Failure(TOcrPdfPipeline& P) {
  std::lock_guard<std::mutex> Lock(*P.FResultLock);
  return P.FFailure;
}

void TOcrPdfPipelineTestAccess::RunWorker(TOcrPdfPipeline& P) {
  TOcrPipelineWorker Worker(&P);
  Worker.Start();
  Worker.WaitFor();
}

std::vector<std::string> TOcrPdfPipelineTestAccess::ReadDocumentInfo(TOcrPdfPipeline& P, const std::string& File) {
  // Only page 1 is imported, and a failure at any of the three steps throws.
  std::unique_ptr<dynapdf::TPDF> PDF = P.CreatePdfEngine();
  if (!PDF->CreateNewPDF("") || PDF->OpenImportFile(File, 0, "") < 0 || PDF->ImportPDFFile(1, 1.0, 1.0) < 0)
    throw std::runtime_error("cannot import " + File);
  PDF->CloseImportFile();
  P.ReadDocumentInfo(*PDF);
  return P.FInfo->Lines();
}

}  // namespace Lumetra::Pipeline
