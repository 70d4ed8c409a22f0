/*
 * Turns the argument list into the job options and the two publish paths. It also maps job
 * progress positions onto what the window shows, keeping room for the publishing steps.
 */
#include "FolivantProcessor.Main.h"
#include "SysUtils.h"

#include <algorithm>

namespace FolivantProcessor {

void ReadCommandLine(const std::vector<std::string>& Args, TProcessorOptions& Options, std::string& PublishTo,
                     std::string& PublishResult) {
  for (const std::string& Arg : Args) {
    const size_t Eq = Arg.find('=');
    // Arguments without "=", or with "=" first, are skipped, as are those not starting with "-".
    if (Eq == std::string::npos || Eq == 0) continue;
    if (Arg[0] != '-') continue;
    // Only the key is lowercased. The value is kept as given, and a flag is on only for exactly
    // "1".
    const std::string Key = rtl::LowerCaseAscii(Arg.substr(1, Eq - 1));
    const std::string Value = Arg.substr(Eq + 1);
    if (Key == "workdir")
      Options.WorkDir = Value;
    else if (Key == "publish-to")
      PublishTo = Value;
    else if (Key == "publish-result")
      PublishResult = Value;
    else if (Key == "ocr")
      Options.OCR = Value == "1";
    else if (Key == "languages")
      Options.OcrLanguages = Value;
    else if (Key == "compress")
      Options.Compress = Value == "1";
    else if (Key == "resi")
      Options.Resi = Value == "1";
    else if (Key == "override")
      Options.OverrideOriginal = Value == "1";
  }
}

TShownProgress MapJobProgress(bool Publishing, int Position, const std::string& Text) {
  if (!Publishing) return {Position, Text};
  // A finished job only reaches 94, and its text is replaced, because publishing still follows.
  if (Position >= 100) return {94, "PDF-Verarbeitung abgeschlossen ..."};
  // Example: 50 is shown as 50 * 94 / 100 = 47.
  return {std::clamp(Position, 0, 100) * 94 / 100, Text};
}

}  // namespace FolivantProcessor
