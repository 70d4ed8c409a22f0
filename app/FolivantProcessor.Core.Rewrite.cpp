// PDF rewrite and shrinking through the PDF library.
#include "FolivantProcessor.Core.h"
#include "SysUtils.h"
#include "TPDF.h"

#include <cstring>
#include <memory>

namespace FolivantProcessor {

using namespace dynapdf;

TOptimizeProgress::TOptimizeProgress(TProcessorProgress ACallback, int32_t ABase, int32_t ASpan)
    : FCallback(std::move(ACallback)), FBase(ABase), FSpan(ASpan) {}

// The library calls this statically with the registered object as Data. Only a progress type of 3
// turns page reporting on and records its maximum; any other type turns it off.
int32_t TOptimizeProgress::InitProgress(const void* Data, int32_t ProgType, int32_t MaxCount) {
  if (!Data) return 0;
  auto* Self = static_cast<TOptimizeProgress*>(const_cast<void*>(Data));
  Self->FConverting = ProgType == 3;
  if (ProgType == 3) Self->FMax = MaxCount;
  return 0;
}

// Position = Base + ActivePage * Span / Max. Example: Base 90, Span 7, Max 20, page 10 gives 90 +
// 70 / 20 = 93. Nothing is reported until type 3 with a positive maximum has been seen.
int32_t TOptimizeProgress::OnProgress(const void* Data, int32_t ActivePage) {
  if (!Data) return 0;
  auto* Self = static_cast<TOptimizeProgress*>(const_cast<void*>(Data));
  if (!Self->FConverting || Self->FMax <= 0 || !Self->FCallback) return 0;
  // 32-bit signed arithmetic that wraps: product first, truncating division.
  const auto Product = int32_t(uint32_t(ActivePage) * uint32_t(Self->FSpan));
  const auto Position = int32_t(uint32_t(Self->FBase) + uint32_t(Product / Self->FMax));
  Self->FCallback(Position, rtl::Format("PDF-Verkleinerung: %d von %d Seiten", ActivePage, Self->FMax));
  return 0;
}

// Imports every page of Src into a new document and checks the page count against Expected; -1
// skips the check. It can optimise the document, attaches ScanXml when one is given, and writes
// OutFile. Every failure raises.
void RewritePdf(const std::string& Src, const std::string& ScanXml, const std::string& OutFile, int Expected,
                bool Optimize, const TProcessorProgress& Progress, int Base, int Span) {
  // Clean-up on every path: the library instance is released first, then the
  // progress object, so the library never calls back into a released object.
  std::unique_ptr<TOptimizeProgress> OptProgress;
  auto PDF = std::make_unique<TPDF>("dynapdf.dll");

  PDF->CreateNewPDF("");
  PDF->SetImportFlags(0x8FFFFFFE);
  PDF->SetImportFlags2(0x14);
  if (PDF->OpenImportFile(Src, 0, "") < 0) throw rtl::Exception("PDF konnte nicht zum Import geoeffnet werden.");
  // The return value and the page count are checked only after the import file is closed, so it is
  // closed on both paths.
  const int32_t Imported = PDF->ImportPDFFile(1, 1.0, 1.0);
  PDF->CloseImportFile();
  // A document without pages is no rewrite of the source: its pages were lost.
  if (Imported < 0 || PDF->GetPageCount() <= 0) throw rtl::Exception("PDF-Import fehlgeschlagen.");

  // A page count that differs from the scan protocol would leave the embedded protocol describing
  // other pages.
  if (Expected >= 0 && PDF->GetPageCount() != Expected)
    throw rtl::Exception(
        rtl::Format("Seitenzahl verschieden: PDF %d, Scanprotokoll %d.", PDF->GetPageCount(), Expected));

  if (Optimize) {
    // The progress object exists only while optimising, which is the only time the library is told
    // to report.
    OptProgress = std::make_unique<TOptimizeProgress>(Progress, Base, Span);
    PDF->SetProgressProc(OptProgress.get(), TOptimizeProgress::InitProgress, TOptimizeProgress::OnProgress);
    TOptimizeParams Params;
    // All fields are zeroed first, so any field not set below stays 0. StructSize tells the
    // library the size of the structure.
    std::memset(&Params, 0, sizeof(Params));
    Params.StructSize = sizeof(Params);
    Params.Min1BitRes = 300;
    Params.MinGrayRes = 250;
    Params.MinColorRes = 250;
    Params.Res1BitImages = 300;
    Params.ResGrayImages = 200;
    Params.ResColorImages = 200;
    Params.Filter1Bit = 8;
    Params.FilterGray = 1;
    Params.FilterColor = 1;
    Params.JPEGQuality = 65;
    if (!PDF->Optimize(0x4278, &Params)) throw rtl::Exception("PDF-Optimierung fehlgeschlagen.");
    // Optimisation must not drop or add pages, so the count is checked a second time.
    if (Expected >= 0 && PDF->GetPageCount() != Expected)
      throw rtl::Exception("Die PDF-Optimierung hat die Seitenzahl veraendert.");
  }

  if (!ScanXml.empty()) {
    // The protocol is stored under the name scan.xml and associated with the document catalog.
    const int32_t Handle = PDF->AttachFile(ScanXml, "scan.xml", false);
    if (Handle < 0) throw rtl::Exception("Scanprotokoll konnte nicht angehaengt werden.");
    PDF->AssociateEmbFile(adCatalog, -1, arAlternative, Handle);
  }

  // The document is written only when CloseFile runs, so both steps must succeed.
  if (!PDF->OpenOutputFile(OutFile)) throw rtl::Exception("Ausgabe-PDF konnte nicht geoeffnet werden.");
  if (!PDF->CloseFile()) throw rtl::Exception("Ausgabe-PDF konnte nicht fertiggestellt werden.");
}

}  // namespace FolivantProcessor
