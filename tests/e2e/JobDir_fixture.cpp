#include "JobDir_fixture.h"

#include "ProcessRunner.h"
#include "SysUtils.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace e2e {

std::string TinyPdf(int Pages) {
  std::vector<std::string> Objects;
  std::string Kids;
  for (int P = 0; P < Pages; ++P) Kids += std::to_string(4 + 2 * P) + " 0 R ";
  Objects.push_back("<< /Type /Catalog /Pages 2 0 R >>");
  Objects.push_back("<< /Type /Pages /Kids [" + Kids + "] /Count " + std::to_string(Pages) + " >>");
  Objects.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  for (int P = 0; P < Pages; ++P) {
    const std::string Text = "BT /F1 24 Tf 72 720 Td (Seite " + std::to_string(P + 1) + ") Tj ET";
    Objects.push_back(
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 3 0 R >> >> "
        "/Contents " +
        std::to_string(5 + 2 * P) + " 0 R >>");
    Objects.push_back("<< /Length " + std::to_string(Text.size()) + " >>\nstream\n" + Text + "\nendstream");
  }
  std::string Out = "%PDF-1.4\n";
  std::vector<size_t> Offsets;
  for (size_t I = 0; I < Objects.size(); ++I) {
    Offsets.push_back(Out.size());
    Out += std::to_string(I + 1) + " 0 obj\n" + Objects[I] + "\nendobj\n";
  }
  const size_t XRef = Out.size();
  Out += "xref\n0 " + std::to_string(Objects.size() + 1) + "\n0000000000 65535 f \n";
  for (size_t O : Offsets) Out += rtl::Format("%.10d 00000 n \n", static_cast<int>(O));
  Out += "trailer\n<< /Size " + std::to_string(Objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(XRef) + "\n%%EOF\n";
  return Out;
}

void WriteFile(const std::string& Path, const std::string& Bytes) { rtl::WriteFileBytes(Path, Bytes); }
std::string ReadFile(const std::string& Path) { return rtl::ReadFileBytes(Path); }

bool Exists(const std::string& Path) {
  struct stat St {};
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
    Lines.push_back(Bytes.substr(Start, End - Start));
    Start = End + 2;
  }
  return Lines;
}

bool IsSoundPdf(const std::string& Path) { return fvtest::RunProgram("/usr/bin/qpdf", {"--check", Path}, 60) == 0; }

}  // namespace e2e
