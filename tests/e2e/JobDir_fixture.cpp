/*
 * Builds and inspects job directories for end-to-end runs of the processor. TJob creates a
 * directory under a temporary root and, when Pages is positive, writes a generated PDF into it as
 * input.pdf. The free functions write and read raw bytes, check whether a path exists, split
 * result files into lines and ask qpdf to check a PDF.
 */
#include "JobDir_fixture.h"

#include "PdfFixtures.h"
#include "ProcessRunner.h"
#include "SysUtils.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace e2e {

std::string TinyPdf(int Pages) {
  fvtest::TPdfBuilder Pdf;
  for (int P = 1; P <= Pages; ++P) Pdf.ContentPage("BT /F1 24 Tf 72 720 Td (Seite " + std::to_string(P) + ") Tj ET");
  return Pdf.Bytes();
}

void WriteFile(const std::string& Path, const std::string& Bytes) { rtl::WriteFileBytes(Path, Bytes); }
std::string ReadFile(const std::string& Path) { return rtl::ReadFileBytes(Path); }

TJob::TJob(int Pages, const std::string& Name) : Dir(Root / Name) {
  rtl::ForceDirectories(Dir);
  if (Pages > 0) WriteFile(File("input.pdf"), TinyPdf(Pages));
}

bool Exists(const std::string& Path) {
  struct stat St {};
  // lstat does not follow links, so a symbolic link counts as existing even when its target is
  // gone.
  return lstat(Path.c_str(), &St) == 0;
}

std::vector<std::string> ResultLines(const std::string& Path) {
  std::vector<std::string> Lines;
  if (!rtl::FileExists(Path)) {
    ADD_FAILURE() << "no " << Path;
    return Lines;
  }
  const std::string Bytes = ReadFile(Path);
  if (Bytes.rfind("\xEF\xBB\xBF", 0) != 0) ADD_FAILURE() << Path << " has no byte-order mark";
  size_t Start = 3;
  while (Start < Bytes.size()) {
    const size_t End = Bytes.find("\r\n", Start);
    if (End == std::string::npos) {
      ADD_FAILURE() << Path << " has a line without CR LF";
      break;
    }
    // Example: mark, then "A\r\nB\r\n" gives {"A", "B"}; text after the last CR LF fails the test
    // and is left out.
    Lines.push_back(Bytes.substr(Start, End - Start));
    Start = End + 2;
  }
  return Lines;
}

bool IsSoundPdf(const std::string& Path) { return fvtest::RunProgram("/usr/bin/qpdf", {"--check", Path}, 60) == 0; }

}  // namespace e2e
