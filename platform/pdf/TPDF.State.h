// Inner state of one TPDF instance; shared by the stand-in's sources only.
#pragma once

#include "TPDF.h"

#include <qpdf/ClosedFileInputSource.hh>
#include <qpdf/PDFVersion.hh>
#include <qpdf/QPDF.hh>

#include <cstdint>
#include <cstdio>
#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace dynapdf {

struct TPDFRenderCache;       // text extraction and rendering (TPDF.Render.h)
struct TPDFConformanceState;  // conformance conversion (TPDF.Conformance.h)

// Error types handed to the error callback and kept in the log.
constexpr int32_t ErrTypeError = 0;
constexpr int32_t ErrTypeWarning = 1;  // callback only, never logged

struct TPDFErrorEntry {
  int32_t Code = 0;
  std::string Message;
  int32_t Type = 0;
};

struct TFileCloser {
  void operator()(FILE* F) const { std::fclose(F); }
};

// An import file whose pages went into the document. qpdf copies stream data
// lazily, at write time, so the file stays readable until the document is
// written or discarded. Only the newest few keep their file open; the others
// reopen it for each read, so hundreds of one-page sources need no descriptors.
struct TImportSource {
  std::unique_ptr<QPDF> Pdf;
  std::shared_ptr<ClosedFileInputSource> Input;
  std::string FileName;
};

struct TPDFState {
  TPDFState();
  ~TPDFState();  // drops the document before the sources it reads from

  // ---- the document
  std::unique_ptr<QPDF> Doc;                  // the open in-memory document; null when none is open
  uint64_t Generation = 0;                    // raised on every change of Doc, so caches know to refresh
  std::string OutputFile;                     // where CloseFile writes; empty until named
  std::unique_ptr<FILE, TFileCloser> Output;  // that file, opened when it was named
  TCompressionLevel Compression = clMax;      // an instance setting, kept across documents
  // How CloseFile writes: PDF/A-1 asks for a PDF 1.4 file without object or
  // cross-reference streams, with a file identifier. Reset with every document.
  bool WritePdfA1 = false;
  PDFVersion MinVersion{1, 4};                // highest version of the imported files
  std::vector<QPDFObjectHandle> Attachments;  // filespec dictionaries; index = AttachFile handle

  // ---- import
  uint32_t ImportFlags = 0;
  uint32_t ImportFlags2 = 0;
  TImportSource Import;                    // the open import file (Import.Pdf null when none)
  bool ImportUsed = false;                 // pages of the open import file went into Doc
  std::vector<TImportSource> KeptSources;  // closed import files the document still reads

  // ---- the page opened by EditPage (0 = none)
  int32_t EditedPage = 0;

  // ---- progress of Optimize
  const void* ProgressData = nullptr;
  TInitProgressProc InitProgress = nullptr;
  TProgressProc Progress = nullptr;

  // ---- errors: every error goes to the log and to the error callback
  const void* ErrorData = nullptr;
  TErrorProc ErrorProc = nullptr;
  std::deque<TPDFErrorEntry> ErrLog;  // entries never move: TPDFError.Msg points into them
  void ReportError(int32_t Code, const std::string& Message, int32_t Type = ErrTypeError);
  // qpdf's warnings about a file (damage it repaired): to the callback only.
  void ReportWarnings(QPDF& Pdf);

  std::string TextScratch;  // text handed out by GetDocInfo

  // Starts a fresh document state: drops the document, its output file, the
  // import files it reads and everything else that belongs to one document. An
  // open import file stays open.
  void ResetDocument();

  // ---- state of the other parts of the stand-in
  std::shared_ptr<TPDFRenderCache> Render;
  std::shared_ptr<TPDFConformanceState> Conformance;
};

}  // namespace dynapdf
