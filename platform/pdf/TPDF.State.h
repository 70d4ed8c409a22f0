// Inner state of one TPDF instance; shared by the stand-in's sources only.
#pragma once

#include "TPDF.h"

#include <qpdf/QPDF.hh>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace dynapdf {

struct TPDFRenderCache;       // text extraction and rendering (TPDF.Render.h)
struct TPDFConformanceState;  // conformance conversion (TPDF.Conformance.h)

struct TPDFErrorEntry {
  int32_t Code = 0;
  std::string Message;
  int32_t Type = 0;
};

struct TPDFState {
  // ---- the document
  std::unique_ptr<QPDF> Doc;   // the open in-memory document; null when none is open
  uint64_t Generation = 0;     // raised on every change of Doc, so caches know to refresh
  std::string OutputFile;      // where CloseFile writes; empty until named
  TCompressionLevel Compression = clMax;
  // How CloseFile writes: PDF/A-1 asks for a PDF 1.4 file without object or
  // cross-reference streams, with a file identifier.
  bool WritePdfA1 = false;

  // ---- import
  uint32_t ImportFlags = 0;
  uint32_t ImportFlags2 = 0;
  std::unique_ptr<QPDF> ImportSource;

  // ---- the page opened by EditPage (0 = none)
  int32_t EditedPage = 0;

  // ---- progress of Optimize
  const void* ProgressData = nullptr;
  TInitProgressProc InitProgress = nullptr;
  TProgressProc Progress = nullptr;

  // ---- errors: every error goes to the log and to the error callback
  const void* ErrorData = nullptr;
  TErrorProc ErrorProc = nullptr;
  std::vector<TPDFErrorEntry> ErrLog;
  void ReportError(int32_t Code, const std::string& Message, int32_t Type = 0);

  std::string TextScratch;  // text handed out by GetDocInfo

  // ---- state of the other parts of the stand-in
  std::shared_ptr<TPDFRenderCache> Render;
  std::shared_ptr<TPDFConformanceState> Conformance;
};

}  // namespace dynapdf
