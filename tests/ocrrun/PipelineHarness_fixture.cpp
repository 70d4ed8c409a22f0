/*
 * Runs a test body on a real OTL task and turns anything it throws as std::exception into "class:
 * message" text. While waiting for the task to end, it gathers every message the body sends into a
 * TTaskOutcome, which Ids and Texts then filter in arrival order. ProcessorOptions builds a job's
 * OCR options with the language "deu". PageTexts reads back each page's text with poppler for
 * comparison.
 */
#include "PipelineHarness_fixture.h"

#include "FolivantProcessor.Core.h"
#include "SysUtils.h"

#include <poppler-document.h>
#include <poppler-page.h>

#include <memory>
#include <stdexcept>

namespace ocrrun {

// IDs of all collected messages, in the order they arrived.
std::vector<uint16_t> TTaskOutcome::Ids() const {
  std::vector<uint16_t> Result;
  for (const otl::TOmniMessage& Msg : Messages) Result.push_back(Msg.MsgID);
  return Result;
}

// Text of each message with this ID, in arrival order; messages with other IDs are skipped.
std::vector<std::string> TTaskOutcome::Texts(uint16_t Id) const {
  std::vector<std::string> Result;
  for (const otl::TOmniMessage& Msg : Messages)
    if (Msg.MsgID == Id) Result.push_back(Msg.MsgData.AsString());
  return Result;
}

TTaskOutcome RunOnTask(const std::function<void(const otl::IOmniTaskPtr&)>& Body, bool Terminate) {
  TTaskOutcome Outcome;
  std::string Error;
  otl::IOmniTaskControlPtr Task = otl::CreateTask(
      [&](const otl::IOmniTaskPtr& T) {
        // Catching inside the body keeps a failure from ending the task with an exception. Error
        // is read only after WaitFor has reported the end.
        try {
          Body(T);
        } catch (const std::exception& E) {
          Error = rtl::ClassAndMessage(E);
        }
      },
      "ocrrun test");
  Task->Run();
  // Terminate comes right after Run, so the body sees the flag set whenever it checks.
  if (Terminate) Task->Terminate();
  otl::TOmniMessage Msg;
  // Messages are taken every 20 ms while the body runs, so the bounded channel does not fill. The
  // last loop picks up what was sent just before the end.
  while (!Task->WaitFor(20))
    while (Task->Comm().Receive(Msg)) Outcome.Messages.push_back(Msg);
  while (Task->Comm().Receive(Msg)) Outcome.Messages.push_back(Msg);
  Outcome.Error = Error;
  return Outcome;
}

Lumetra::Pipeline::TOcrPipelineOptions ProcessorOptions(const std::string& Source, const std::string& Destination,
                                                        const std::string& WorkRoot) {
  return FolivantProcessor::JobOcrOptions(Source, Destination, WorkRoot, "deu");
}

std::vector<std::string> PageTexts(const std::string& PdfPath) {
  // Throws when poppler cannot load the file. Each page's text is converted to UTF-8 and trimmed.
  std::unique_ptr<poppler::document> Doc(poppler::document::load_from_file(PdfPath));
  if (!Doc) throw std::runtime_error("cannot load " + PdfPath);
  std::vector<std::string> Texts;
  for (int i = 0; i < Doc->pages(); ++i) {
    std::unique_ptr<poppler::page> Page(Doc->create_page(i));
    const poppler::byte_array Utf8 = Page->text().to_utf8();
    Texts.push_back(rtl::Trim(std::string(Utf8.begin(), Utf8.end())));
  }
  return Texts;
}

}  // namespace ocrrun
