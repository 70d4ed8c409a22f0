// Whole-document work of the OCR run: the input's document information, the
// assembly of the output from the page results, and the normalisation.
#include "Lumetra.Pipeline.h"
#include "SysUtils.h"

namespace Lumetra::Pipeline {

using dynapdf::TPDF;
using rtl::Exception;
using rtl::Format;

namespace {

struct TInfoLine {
  dynapdf::TDocumentInfo Entry;
  const char* Name;
};

// In the order in which the entries are read.
constexpr TInfoLine InfoLines[] = {
    {dynapdf::diTitle, "Title"},       {dynapdf::diCompany, "Company"}, {dynapdf::diCreationDate, "CreationDate"},
    {dynapdf::diCreator, "Creator"},   {dynapdf::diAuthor, "Author"},   {dynapdf::diSubject, "Subject"},
    {dynapdf::diKeywords, "Keywords"},
};

// Appends the one-page searchable PDF of page PageNum behind the last page of PDF
// and answers the page count before the append (the OCR page is then at n + 1).
int32_t AppendOcrPage(TPDF& PDF, const TPageResult& Result, int32_t PageNum) {
  const int32_t n = PDF.GetPageCount();
  if (PDF.OpenImportFile(Result.PdfFile, 0, "") < 0)
    throw Exception(Format("OCR-Seite %d: PDF konnte nicht geöffnet werden", PageNum));
  const int32_t Imported = PDF.ImportPDFFile(n + 1, 1.0, 1.0);
  PDF.CloseImportFile();
  if (Imported < 0) throw Exception(Format("OCR-Seite %d: Import fehlgeschlagen", PageNum));
  if (PDF.GetPageCount() != n + 1) throw Exception(Format("OCR-Seite %d: unerwartete Seitenzahl", PageNum));
  return n;
}

}  // namespace

void TOcrPdfPipeline::ReadDocumentInfo(TPDF& PDF) {
  for (const TInfoLine& Line : InfoLines) {
    const char* Text = nullptr;
    PDF.GetDocInfo(Line.Entry, Text);
    if (Text == nullptr) continue;
    // The library's text is only valid until its next call: copy it now.
    FInfo->SetValue(Line.Name, std::string(Text));
  }
}

std::unique_ptr<TPDF> TOcrPdfPipeline::CreatePdfEngine() { return std::make_unique<TPDF>("dynapdf.dll"); }

void TOcrPdfPipeline::AssembleOutput(const std::string& OutFile) {
  std::unique_ptr<TPDF> PDF = CreatePdfEngine();
  if (!PDF->CreateNewPDF(OutFile)) throw Exception("Ausgabe-PDF konnte nicht angelegt werden");
  PDF->SetCompressionLevel(dynapdf::clNone);
  PDF->SetImportFlags(dynapdf::ifImportAll);
  PDF->SetImportFlags2(dynapdf::if2Rewrite);

  int32_t KeptCount = 0;
  bool TakesOverInputPages = false;
  for (int32_t p = 1; p <= FPageCount; ++p) {
    const TPageResult* Result = FOCRQueue[static_cast<size_t>(p - 1)].get();
    if (Result == nullptr) throw Exception(Format("Ergebnis für Seite %d fehlt", p));
    if (Result->Kind != prSkipped) ++KeptCount;
    if (Result->Kind == prOriginal) TakesOverInputPages = true;
  }
  if (KeptCount == 0) throw Exception("Alle Seiten wurden als leer erkannt");

  if (TakesOverInputPages) {
    // Replace pages in a copy of the input, walking from the last page so that
    // every page still to be visited keeps its number.
    CheckAborted();
    if (PDF->OpenImportFile(FOptions.SourceFile, 0, "") < 0)
      throw Exception("Original-PDF konnte nicht geöffnet werden");
    const int32_t Imported = PDF->ImportPDFFile(1, 1.0, 1.0);
    PDF->CloseImportFile();
    if (Imported < 0) throw Exception("Import der Original-PDF fehlgeschlagen");
    if (PDF->GetPageCount() != FPageCount) throw Exception("Seitenzahl der importierten Original-PDF stimmt nicht");

    for (int32_t p = FPageCount; p >= 1; --p) {
      CheckAborted();
      const TPageResult& Result = *FOCRQueue[static_cast<size_t>(p - 1)];
      switch (Result.Kind) {
        case prSkipped:
          if (PDF->DeletePage(p) < 0) throw Exception(Format("Leerseite %d konnte nicht entfernt werden", p));
          break;
        case prOriginal: break;
        case prOCR: {
          const int32_t n = AppendOcrPage(*PDF, Result, p);
          if (!PDF->ExchangePages(p, n + 1)) throw Exception(Format("OCR-Seite %d: Austausch fehlgeschlagen", p));
          if (PDF->DeletePage(n + 1) < 0)
            throw Exception(Format("OCR-Seite %d: Original konnte nicht entfernt werden", p));
          break;
        }
      }
    }
  } else {
    // Only OCR pages: the input is not opened, blank pages are never imported.
    for (int32_t p = 1; p <= FPageCount; ++p) {
      CheckAborted();
      const TPageResult& Result = *FOCRQueue[static_cast<size_t>(p - 1)];
      if (Result.Kind != prSkipped) AppendOcrPage(*PDF, Result, p);
    }
  }

  if (PDF->GetPageCount() != KeptCount)
    throw Exception(Format("Seitenzahl nach dem Zusammenbau: %d statt %d", PDF->GetPageCount(), KeptCount));
  if (FOptions.OptimizePDF && !PDF->Optimize(dynapdf::ofLossless, nullptr))
    throw Exception("PDF-Optimierung fehlgeschlagen");
  if (!PDF->CloseFile()) throw Exception("Ausgabe-PDF konnte nicht geschlossen werden");
}

void TOcrPdfPipeline::NormalizePdf(const std::string& InFile, const std::string& OutFile) {
  std::unique_ptr<TPDF> PDF = CreatePdfEngine();
  PDF->SetCompressionLevel(dynapdf::clMax);
  if (!PDF->CreateNewPDF("")) throw Exception("PDF zur Normalisierung konnte nicht angelegt werden");
  PDF->SetImportFlags(dynapdf::ifImportAll);
  PDF->SetImportFlags2(dynapdf::if2NormalizeOcrResult);
  if (PDF->OpenImportFile(InFile, 0, "") < 0) throw Exception("PDF zur Normalisierung konnte nicht geöffnet werden");
  const int32_t Imported = PDF->ImportPDFFile(1, 1.0, 1.0);
  PDF->CloseImportFile();
  if (Imported < 0) throw Exception("PDF-Import zur Normalisierung fehlgeschlagen");

  const int32_t r =
      PDF->CheckConformance(dynapdf::ctNormalize, dynapdf::coNormalizeOcrResult, nullptr, nullptr, nullptr);
  if (r < 0) throw Exception(Format("PDF-Normalisierung fehlgeschlagen (DynaPDF %d)", r));
  if (!PDF->HaveOpenDoc()) throw Exception("PDF nach der Normalisierung nicht mehr geöffnet");
  if (!PDF->OpenOutputFile(OutFile)) throw Exception("Normalisierte PDF-Ausgabe konnte nicht geöffnet werden");
  if (!PDF->CloseFile()) throw Exception("Normalisiertes PDF konnte nicht gespeichert werden");
}

}  // namespace Lumetra::Pipeline
