// Job directories for the runs of the processor program.
#pragma once

#include "TestPaths.h"

#include <string>
#include <vector>

namespace e2e {

// A small, valid PDF with Pages pages, each with one line of text.
std::string TinyPdf(int Pages);

void WriteFile(const std::string& Path, const std::string& Bytes);
std::string ReadFile(const std::string& Path);
bool Exists(const std::string& Path);
// The lines of a result file; fails the test when the format is broken (byte-order
// mark, CR LF after every line).
std::vector<std::string> ResultLines(const std::string& Path);
// Whether qpdf finds the file a sound PDF.
bool IsSoundPdf(const std::string& Path);

// A job directory Name with a "input.pdf" of Pages pages (none for 0) inside a
// temporary root.
struct TJob {
  fvtest::TTempDir Root;
  std::string Dir;
  explicit TJob(int Pages = 2, const std::string& Name = "job");
  std::string File(const std::string& Name) const { return Dir + "/" + Name; }
  std::string WorkDirArg() const { return "-workdir=" + Dir; }
};

}  // namespace e2e
