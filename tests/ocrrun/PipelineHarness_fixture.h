// Runs pipeline code on a real OCR task and reaches the pipeline's private steps.
#pragma once

#include "Lumetra.Pipeline.h"
#include "OtlTask.h"

#include <functional>
#include <string>
#include <vector>

namespace ocrrun {

struct TTaskOutcome {
  std::vector<otl::TOmniMessage> Messages;
  std::string Error;  // "class name: message" of what the body raised, or empty

  std::vector<uint16_t> Ids() const;
  std::vector<std::string> Texts(uint16_t Id) const;
};

// Runs Body on a task of its own, collects every message it sends and what it
// raises. With Terminate the owner sets the task's termination flag after the start.
TTaskOutcome RunOnTask(const std::function<void(const otl::IOmniTaskPtr&)>& Body, bool Terminate = false);

// Options as the processor passes them, for Source and Destination below WorkRoot.
Lumetra::Pipeline::TOcrPipelineOptions ProcessorOptions(const std::string& Source, const std::string& Destination,
                                                        const std::string& WorkRoot);

// The extractable text of every page, each trimmed.
std::vector<std::string> PageTexts(const std::string& PdfPath);

}  // namespace ocrrun

namespace Lumetra::Pipeline {

class TOcrPdfPipelineTestAccess {
public:
  // Gives the pipeline the page count and the results the workers would have stored.
  static void SetResults(TOcrPdfPipeline& Pipeline, int32_t PageCount,
                         std::vector<std::unique_ptr<TPageResult>> Results);
  static TOcrPipelineOptions& Options(TOcrPdfPipeline& Pipeline) { return Pipeline.FOptions; }
  static void AssembleOutput(TOcrPdfPipeline& Pipeline, const std::string& OutFile) {
    Pipeline.AssembleOutput(OutFile);
  }
  static void NormalizePdf(TOcrPdfPipeline& Pipeline, const std::string& InFile, const std::string& OutFile) {
    Pipeline.NormalizePdf(InFile, OutFile);
  }
  // Imports File into a fresh instance and reads its document information.
  static std::vector<std::string> ReadDocumentInfo(TOcrPdfPipeline& Pipeline, const std::string& File);
};

}  // namespace Lumetra::Pipeline
