/*
 * Implements the helpers of the application tests on the runtime's file functions, records each
 * progress report of a job in the order it arrives, and registers a gtest environment that opens
 * the application on Qt's offscreen platform once before the first test and closes it after the
 * last.
 */
#include "AppTest_fixture.h"

#include "Forms.h"
#include "SysUtils.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/stat.h>

namespace apptest {

void WriteFile(const std::string& Path, const std::string& Bytes) { rtl::WriteFileBytes(Path, Bytes); }
std::string ReadFile(const std::string& Path) { return rtl::ReadFileBytes(Path); }

bool Exists(const std::string& Path) {
  struct stat St {};
  // lstat looks at a link itself, so a dangling link still counts as present.
  return lstat(Path.c_str(), &St) == 0;
}

std::string ResultBytes(std::initializer_list<std::string> Lines) {
  std::string Out = "\xEF\xBB\xBF";
  for (const auto& L : Lines) Out += L + "\r\n";
  return Out;
}

TJobRun RunJob(const FolivantProcessor::TProcessorOptions& Options) {
  TJobRun R;
  R.Result = FolivantProcessor::RunProcessorJob(Options, [&R](int Position, const std::string& Text) {
    R.Reports.push_back({Position, Text});
  });
  return R;
}

FolivantProcessor::TProcessorOptions JobOptions(const std::string& WorkDir) {
  FolivantProcessor::TProcessorOptions O;
  O.WorkDir = WorkDir;
  O.OcrLanguages = "deu";
  return O;
}

namespace {

class TWindowSystem : public testing::Environment {
public:
  void SetUp() override {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);  // tests never show a window on a desktop
    vcl::Application().Initialize();
  }
  void TearDown() override { vcl::DoneApplication(); }
};

// Registered during static initialization; gtest takes ownership of the environment.
[[maybe_unused]] testing::Environment* const WindowSystem = testing::AddGlobalTestEnvironment(new TWindowSystem);

}  // namespace

}  // namespace apptest
