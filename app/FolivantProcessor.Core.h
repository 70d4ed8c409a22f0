// The job procedure over one job directory, the result files, the PDF rewrite and
// shrinking, the OCR task driver and the in-place PDF/A-1b conversion.
#pragma once

#include "Classes.h"
#include "OtlTask.h"
#include "TPDF.h"

#include <cstdint>
#include <functional>
#include <string>

namespace FolivantProcessor {

struct TProcessorOptions {
  std::string WorkDir;
  std::string OcrLanguages;
  bool OCR = false;
  bool Compress = false;
  bool Resi = false;
  bool OverrideOriginal = false;
};

// Progress callback: a position 0..100 and a status text. Callers check that it
// is set before calling it.
using TProcessorProgress = std::function<void(int Position, const std::string& Text)>;

// ---- job procedure and result file
int RunProcessorJob(const TProcessorOptions& Options, const TProcessorProgress& Progress);
void WriteJobResult(const std::string& WorkDir, const std::string& Status, const std::string& Msg);
// A message as the result files write it: every CR, then every LF, becomes a blank;
// a very long text is shortened.
std::string ResultFileMessage(const std::string& Msg);
// A text of at most MaxShownText bytes: a longer one is cut at a character boundary
// and ends with " ...". A hostile input can put megabytes into a failure message;
// neither a result file nor the status line needs more than its beginning.
constexpr size_t MaxShownText = 2000;
std::string ShortenedText(const std::string& Text);
// Writes a key-value list in the result-file format (UTF-8 with byte-order mark,
// CR LF after every line, keys with empty values left out), replacing the file.
// Every line is made valid UTF-8 and kept to one line whatever its value holds.
void SaveResultFile(const std::string& FileName, const rtl::TStringList& Lines);

// ---- PDF rewrite and shrinking
class TOptimizeProgress {
public:
  TOptimizeProgress(TProcessorProgress ACallback, int32_t ABase, int32_t ASpan);
  static int32_t InitProgress(const void* Data, int32_t ProgType, int32_t MaxCount);
  static int32_t OnProgress(const void* Data, int32_t ActivePage);

private:
  TProcessorProgress FCallback;
  int32_t FBase;
  int32_t FSpan;
  int32_t FMax = 0;
  bool FConverting = false;
};

void RewritePdf(const std::string& Src, const std::string& ScanXml, const std::string& OutFile, int Expected,
                bool Optimize, const TProcessorProgress& Progress, int Base, int Span);

// ---- OCR task driver
class TOcrJobRunner {
public:
  TOcrJobRunner(const std::string& ASource, const std::string& ADestination, const std::string& AWorkRoot,
                const std::string& AOcrLanguages);
  void Execute(const otl::IOmniTaskPtr& Task);  // the task's body; never raises
  const std::string& Error() const { return FError; }

private:
  std::string FSource;
  std::string FDestination;
  std::string FWorkRoot;
  std::string FOcrLanguages;
  std::string FError;
};

void RunOcr(const std::string& Source, const std::string& Destination, const std::string& WorkRoot,
            const std::string& OcrLanguages, const TProcessorProgress& Progress);

// ---- in-place PDF/A-1b conversion
void ConvertToPdfA1bInPlace(const std::string& FileName);

}  // namespace FolivantProcessor
