// Runs pipeline code on a real OCR task.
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

// The options of a job's OCR run with the default languages, for Source and
// Destination below WorkRoot.
Lumetra::Pipeline::TOcrPipelineOptions ProcessorOptions(const std::string& Source, const std::string& Destination,
                                                        const std::string& WorkRoot);

// The extractable text of every page, each trimmed.
std::vector<std::string> PageTexts(const std::string& PdfPath);

}  // namespace ocrrun
