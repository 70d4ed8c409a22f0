// Looking at written PDFs from tests: qpdf's checks, poppler's tools, the model.
#pragma once

#include <memory>
#include <string>

class QPDF;

namespace fvtest {

std::unique_ptr<QPDF> LoadPdf(const std::string& Path);  // throws when unreadable
bool QpdfCheckPasses(const std::string& Path);           // `qpdf --check`, no errors or warnings
std::string PdfText(const std::string& Path, int Page);  // `pdftotext`, whitespace squeezed
// Renders a page with pdftoppm at 36 dpi and answers the PPM's bytes.
std::string RenderPage(const std::string& Path, int Page);

}  // namespace fvtest
