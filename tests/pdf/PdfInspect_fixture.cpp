/*
 * Wraps qpdf and poppler's command-line tools so tests can load, check, extract text from and
 * render written PDFs. Each helper takes one file and a 1-based page, where it needs one.
 */
#include "PdfInspect.h"

#include "PdfFixtures.h"

#include <qpdf/QPDF.hh>

#include <sstream>

namespace fvtest {

std::unique_ptr<QPDF> LoadPdf(const std::string& Path) {
  auto Pdf = std::make_unique<QPDF>();
  Pdf->processFile(Path.c_str());
  return Pdf;
}

bool QpdfCheckPasses(const std::string& Path) {
  // Starts at -1, so a run that never sets the code counts as a failure.
  int Rc = -1;
  RunCommand("qpdf --check " + ShellQuote(Path) + " >/dev/null 2>&1", &Rc);
  return Rc == 0;
}

std::string PdfText(const std::string& Path, int Page) {
  const std::string P = std::to_string(Page);
  // -f and -l both set to P restrict the output to one page, and "-" sends the text to stdout.
  std::istringstream Raw(RunCommand("pdftotext -q -f " + P + " -l " + P + " " + ShellQuote(Path) + " -"));
  std::string Word, Out;
  while (Raw >> Word) Out += (Out.empty() ? "" : " ") + Word;
  return Out;
}

std::string RenderPage(const std::string& Path, int Page) {
  const std::string P = std::to_string(Page);
  // With no output root given, pdftoppm writes the PPM to stdout, which RunCommand returns.
  return RunCommand("pdftoppm -q -r 36 -f " + P + " -l " + P + " " + ShellQuote(Path));
}

}  // namespace fvtest
