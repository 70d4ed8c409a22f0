/*
 * Converts a PDF to PDF/A-1b in place. It writes an intermediate file with the .pdfa.pdf extension
 * beside it, then replaces the original with that file. The original is deleted only after a
 * non-empty intermediate exists, so an earlier failure leaves it untouched.
 */
#include "FolivantProcessor.Core.h"
#include "FolivantProcessor.PDFA.h"

#include "Classes.h"
#include "SysUtils.h"

#include <memory>

namespace FolivantProcessor {

void ConvertToPdfA1bInPlace(const std::string& FileName) {
  const std::string Intermediate = rtl::ChangeFileExt(FileName, ".pdfa.pdf");
  auto Info = std::make_unique<rtl::TStringList>();
  if (!PDFA::ConvertToPdfA(FileName, Intermediate, *Info))
    throw rtl::Exception("PDF/A-1b nach Optimierung fehlgeschlagen.");
  if (!rtl::FileExists(Intermediate) || rtl::FileSize(Intermediate) == 0)
    throw rtl::Exception("PDF/A-1b-Ausgabe ist leer.");
  rtl::DeleteFile(FileName);
  rtl::MoveFileNoReplace(Intermediate, FileName);
}

}  // namespace FolivantProcessor
