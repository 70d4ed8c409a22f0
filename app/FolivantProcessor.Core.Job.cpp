/*
 * Runs one job inside a job directory and returns 0 on success or 1 on failure. It checks the
 * inputs, can run OCR into ocr.pdf, and has RewritePdf write the results to temporary .tmp.pdf
 * files. It then checks that those files are non-empty and moves them to their final names without
 * replacing anything. Refused symbolic links and outputs that already exist stop the job before
 * any writing. result.txt records Running first, then either Success or Error, and its last state
 * is what the window reads back on failure.
 */
#include "FolivantProcessor.Core.h"
#include "Folivant.ProtocolConverter.h"
#include "SysUtils.h"

#include <memory>

namespace FolivantProcessor {

namespace {

// The callback is optional, so every report goes through here and is dropped when none is set.
void Report(const TProcessorProgress& Progress, int Position, const std::string& Text) {
  if (Progress) Progress(Position, Text);
}

// Both a missing file and a zero-length file count as unusable output.
bool IsNonEmptyFile(const std::string& Path) { return rtl::FileExists(Path) && rtl::FileSize(Path) != 0; }

// One number per page; far more than any scanned document needs.
constexpr int64_t MaxPageDpiFileSize = 1 << 20;

// The job reads only files that lie in its directory: through a symbolic link any
// file the processor may read would be quoted into the world-readable result.
void RefuseLink(const std::string& Path, const std::string& Name) {
  if (rtl::IsSymbolicLink(Path))
    throw rtl::Exception(Name + " ist ein symbolischer Link; der Job liest nur Dateien im Job-Verzeichnis.");
}

// Anything at an output's name counts, a symbolic link too: writing the output would
// go through the link to wherever it points.
bool OutputExists(const std::string& Path) { return rtl::FileExists(Path) || rtl::IsSymbolicLink(Path); }

// page-dpi.txt is optional, and a missing file passes. A present one is refused when it is a link
// or larger than 1 << 20 = 1048576 bytes.
void CheckPageDpiFile(const std::string& WorkDir) {
  const std::string PageDpi = rtl::JoinPath(WorkDir, "page-dpi.txt");
  RefuseLink(PageDpi, "page-dpi.txt");
  if (rtl::FileExists(PageDpi) && rtl::FileSize(PageDpi) > MaxPageDpiFileSize)
    throw rtl::Exception(rtl::Format("page-dpi.txt ist zu gross (hoechstens %d Bytes).", int(MaxPageDpiFileSize)));
}

// Any load failure raises, and the job's catch turns it into an Error result.
int ExpectedPageCount(const std::string& ScanXml) {
  auto Protocol = std::make_unique<Folivant::ProtocolConverter::TFolivantProtocol>();
  Protocol->LoadFromFile(ScanXml);
  return Protocol->OutputCount();
}

}  // namespace

// Without the directory there is nowhere to put result.txt, so the job returns 1 and writes
// nothing.
int RunProcessorJob(const TProcessorOptions& Options, const TProcessorProgress& Progress) {
  int Result = 1;
  const std::string& WorkDir = Options.WorkDir;
  if (!rtl::DirectoryExists(WorkDir)) return Result;

  try {
    // From here on, any failure replaces this Running state with Error.
    WriteJobResult(WorkDir, "Running", "Verarbeitung gestartet.");
    Report(Progress, 0, "PDF wird vorbereitet ...");

    const std::string InputPdf = rtl::JoinPath(WorkDir, "input.pdf");
    std::string ScanXml = rtl::JoinPath(WorkDir, "scan.xml");
    const std::string OutputPdf = rtl::JoinPath(WorkDir, "output.pdf");
    const std::string OutputTmp = rtl::JoinPath(WorkDir, "output.tmp.pdf");
    const std::string KleinPdf = rtl::JoinPath(WorkDir, "output_klein.pdf");
    const std::string KleinTmp = rtl::JoinPath(WorkDir, "output_klein.tmp.pdf");

    if (!rtl::FileExists(InputPdf)) throw rtl::Exception("input.pdf fehlt.");
    RefuseLink(InputPdf, "input.pdf");

    int Expected = -1;
    if (Options.Resi) {
      if (!rtl::FileExists(ScanXml)) throw rtl::Exception("scan.xml fehlt.");
      RefuseLink(ScanXml, "scan.xml");
      // When Resi is off, Expected stays -1, which RewritePdf takes as "no page count check". The
      // cleared ScanXml means nothing is attached.
      Expected = ExpectedPageCount(ScanXml);
    } else {
      ScanXml.clear();
    }

    // The temporary names count too, because a leftover output.tmp.pdf or link there would be
    // written over or through.
    for (const std::string* Existing : {&OutputPdf, &OutputTmp, &KleinPdf, &KleinTmp})
      if (OutputExists(*Existing)) throw rtl::Exception("Das Job-Verzeichnis enthaelt bereits eine Ausgabe.");

    std::string SourcePdf = InputPdf;
    if (Options.OCR) {
      const std::string OcrPdf = rtl::JoinPath(WorkDir, "ocr.pdf");
      // The OCR output goes into the job directory, so it must not exist yet either.
      if (OutputExists(OcrPdf)) throw rtl::Exception("ocr.pdf existiert bereits im Job.");
      CheckPageDpiFile(WorkDir);
      RunOcr(InputPdf, OcrPdf, WorkDir, Options.OcrLanguages, Progress);
      SourcePdf = OcrPdf;
    }

    // OCR has already used 0..90, so whatever follows it starts at 90. Without OCR the next step
    // starts at 5.
    if (Options.Compress)
      Report(Progress, Options.OCR ? 90 : 5, "PDF wird verkleinert ...");
    else if (Options.Resi)
      Report(Progress, 90, "Scanprotokoll wird eingebettet ...");
    else
      Report(Progress, 95, "PDF wird fertiggestellt ...");

    // The rewrite reports within Base..Base+Span. Example: without OCR, page 50 of 100 while
    // shrinking shows 5 + 50 * 90 / 100 = 50.
    const int Base = Options.OCR ? 90 : 5;
    const int Span = Options.OCR ? 7 : 90;
    // Compressing while keeping the original gives two files: a full-size output.pdf and
    // output_klein.pdf. With OverrideOriginal the compressed document itself becomes output.pdf.
    const bool MakeSmaller = Options.Compress && !Options.OverrideOriginal;
    // Without the scan protocol to embed, the OCR result is already the finished
    // full-size document; an optimised one has lost its PDF/A-1b form and gets it back.
    const bool PlainOcrResult = Options.OCR && !Options.Resi;

    if (!Options.Compress) {
      if (PlainOcrResult)
        rtl::CopyFile(SourcePdf, OutputTmp, true);
      else
        RewritePdf(SourcePdf, ScanXml, OutputTmp, Expected, false, Progress, Base, Span);
    } else if (MakeSmaller) {
      // The full-size copy reports no progress: with Optimize false, Base and Span 0 are never
      // used.
      if (PlainOcrResult)
        rtl::CopyFile(SourcePdf, OutputTmp, true);
      else
        RewritePdf(SourcePdf, ScanXml, OutputTmp, Expected, false, Progress, 0, 0);
      // The smaller copy is made from the same source, not from the full-size result.
      RewritePdf(SourcePdf, ScanXml, KleinTmp, Expected, true, Progress, Base, Span);
      if (PlainOcrResult) ConvertToPdfA1bInPlace(KleinTmp);
    } else {
      RewritePdf(SourcePdf, ScanXml, OutputTmp, Expected, true, Progress, Base, Span);
      if (PlainOcrResult) ConvertToPdfA1bInPlace(OutputTmp);
    }

    // Both files are checked before anything is renamed, so a failed job leaves no final output
    // names behind.
    if (!IsNonEmptyFile(OutputTmp)) throw rtl::Exception("Das Ausgabe-PDF ist leer.");
    if (MakeSmaller && !IsNonEmptyFile(KleinTmp)) throw rtl::Exception("Das verkleinerte PDF ist leer.");

    // output.pdf is moved last, so once it exists the smaller copy has already been moved.
    if (MakeSmaller) rtl::MoveFileNoReplace(KleinTmp, KleinPdf);
    Report(Progress, 98, "Ausgabedateien werden fertiggestellt ...");
    rtl::MoveFileNoReplace(OutputTmp, OutputPdf);

    if (MakeSmaller)
      WriteJobResult(WorkDir, "Success", "output.pdf und output_klein.pdf erstellt.");
    else
      WriteJobResult(WorkDir, "Success", "output.pdf erstellt.");

    // 0 is set only after the Success result has been written.
    Result = 0;
    Report(Progress, 100, "Fertig");
  } catch (const std::exception& E) {
    // Writing the Error result can fail too, for example when the directory is gone. That failure
    // is swallowed so that the caller still gets 1.
    try {
      WriteJobResult(WorkDir, "Error", E.what());
    } catch (...) {
    }
    return 1;
  } catch (...) {
    try {
      WriteJobResult(WorkDir, "Error", "Unbekannter Fehler.");
    } catch (...) {
    }
    return 1;
  }
  return Result;
}

}  // namespace FolivantProcessor
