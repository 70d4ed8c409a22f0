// Helpers of the application tests: files of a job directory, and the window
// system, opened once per test binary on Qt's offscreen platform.
#pragma once

#include "FolivantProcessor.Core.h"

#include <initializer_list>
#include <string>
#include <vector>

namespace apptest {

void WriteFile(const std::string& Path, const std::string& Bytes);
std::string ReadFile(const std::string& Path);
bool Exists(const std::string& Path);  // anything at that path, links not followed
// "result.txt"-style content: BOM, then each line ended by CR LF.
std::string ResultBytes(std::initializer_list<std::string> Lines);

struct TReport {
  int Position;
  std::string Text;
  bool operator==(const TReport&) const = default;
};
struct TJobRun {
  int Result;
  std::vector<TReport> Reports;
};
// Runs the job procedure, recording every progress report.
TJobRun RunJob(const FolivantProcessor::TProcessorOptions& Options);
FolivantProcessor::TProcessorOptions JobOptions(const std::string& WorkDir);

}  // namespace apptest
