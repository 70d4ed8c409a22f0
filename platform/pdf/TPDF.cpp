// Lifecycle of the instance and of its document; writing.
#include "TPDF.Conformance.h"
#include "TPDF.Guard.h"
#include "TPDF.Limits.h"
#include "TPDF.h"
#include "TPDF.State.h"

#include "SysUtils.h"

#include <qpdf/QPDFWriter.hh>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <new>

namespace dynapdf {

namespace {

// Opens (creating or truncating) the file CloseFile will write.
bool OpenOutput(TPDFState& S, const std::string& OutFile, const char* What) {
  // Writing over a file the document still reads from would destroy its data.
  struct stat Out {};
  if (!OutFile.empty() && stat(OutFile.c_str(), &Out) == 0) {
    auto Same = [&](const std::string& Name) {
      struct stat In {};
      return !Name.empty() && stat(Name.c_str(), &In) == 0 && In.st_dev == Out.st_dev && In.st_ino == Out.st_ino;
    };
    bool Reads = S.Import.Pdf && Same(S.Import.FileName);
    for (auto& K : S.KeptSources) Reads = Reads || Same(K.FileName);
    if (Reads) {
      S.ReportError(E_INVALID_ARGUMENT,
                    std::string(What) + ": the output file is an input of the document: " + OutFile);
      return false;
    }
  }
  const int Fd = OutFile.empty() ? -1 : open(OutFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  FILE* F = Fd < 0 ? nullptr : fdopen(Fd, "wb");
  if (!F) {
    const std::string Reason = OutFile.empty() ? "no file name" : rtl::SysErrorMessage(errno);
    if (Fd >= 0) close(Fd);
    S.ReportError(E_OPEN_FAILED, std::string(What) + ": cannot create " + OutFile + ": " + Reason);
    return false;
  }
  S.Output.reset(F);
  S.OutputFile = OutFile;
  return true;
}

}  // namespace

// ---- state

TPDFState::TPDFState() = default;
TPDFState::~TPDFState() { ResetDocument(); }

void TPDFState::ResetDocument() {
  if (Doc) ++Generation;
  Doc.reset();         // first: it may still refer to the sources' objects
  ImportUsed = false;  // an open import file stays open for the next document
  KeptSources.clear();
  Output.reset();
  OutputFile.clear();
  WritePdfA1 = false;
  MinVersion = PDFVersion(1, 4);
  Attachments.clear();
  EditedPage = 0;
}

bool RequireDoc(TPDFState& S, const char* What) {
  if (S.Doc) return true;
  S.ReportError(E_NO_DOCUMENT, std::string(What) + ": no document is open");
  return false;
}

bool ValidPage(TPDFState& S, int32_t PageNum, const char* What) {
  if (!RequireDoc(S, What)) return false;
  const auto Count = S.Doc->getAllPages().size();
  if (PageNum >= 1 && size_t(PageNum) <= Count) return true;
  S.ReportError(E_INVALID_ARGUMENT, rtl::Format("%s: page %d does not exist (%d pages)", What, PageNum, int(Count)));
  return false;
}

// ---- instance

TPDF::TPDF(const std::string& LibName) {
  // The library is linked in; only an instance without a name has nothing to load.
  if (LibName.empty()) throw rtl::Exception("Error: Cannot find " + LibName);
  try {
    FState = std::make_unique<TPDFState>();
  } catch (const std::bad_alloc&) {
    throw rtl::Exception("Out of memory!");
  }
}

TPDF::~TPDF() = default;

// ---- document

bool TPDF::CreateNewPDF(const std::string& OutFile) {
  auto& S = *FState;
  return Guarded(S, E_OPEN_FAILED, "CreateNewPDF", false, [&] {
    S.ResetDocument();
    auto Doc = std::make_unique<QPDF>();
    Doc->setSuppressWarnings(true);
    Doc->emptyPDF();
    if (!OutFile.empty() && !OpenOutput(S, OutFile, "CreateNewPDF")) return false;
    S.Doc = std::move(Doc);
    Touch(S);
    return true;
  });
}

int32_t TPDF::GetPageCount() {
  auto& S = *FState;
  if (!S.Doc) return 0;
  return Guarded(S, E_NO_DOCUMENT, "GetPageCount", int32_t(E_NO_DOCUMENT),
                 [&] { return int32_t(S.Doc->getAllPages().size()); });
}

bool TPDF::HaveOpenDoc() { return FState->Doc != nullptr; }

void TPDF::FreePDF() { FState->ResetDocument(); }

bool TPDF::OpenOutputFile(const std::string& OutFile) {
  auto& S = *FState;
  if (!RequireDoc(S, "OpenOutputFile")) return false;
  return Guarded(S, E_OPEN_FAILED, "OpenOutputFile", false, [&] { return OpenOutput(S, OutFile, "OpenOutputFile"); });
}

bool TPDF::SetCompressionLevel(TCompressionLevel Level) {
  if (Level != clNone && Level != clMax) {
    FState->ReportError(E_INVALID_ARGUMENT, rtl::Format("SetCompressionLevel: unknown level %d", int(Level)));
    return false;
  }
  FState->Compression = Level;
  return true;
}

// Writes the document into the output file and closes it. clNone writes new
// streams uncompressed and passes encoded ones through unchanged; clMax
// compresses every stream not yet compressed and packs objects into object
// streams. Embedded files attached uncompressed stay so; XMP metadata is always
// written uncompressed; every endstream follows an end-of-line marker. A
// converted document, and one whose metadata still claims PDF/A-1, is written
// as PDF 1.4 without object streams; a claim the file would break is dropped
// first. The document is closed afterwards, written or not.
bool TPDF::CloseFile() {
  auto& S = *FState;
  if (!RequireDoc(S, "CloseFile")) return false;
  const bool Written = Guarded(S, E_OPEN_FAILED, "CloseFile", false, [&] {
    if (!S.Output) {
      S.ReportError(E_OPEN_FAILED, "CloseFile: no output file was opened");
      return false;
    }
    // The writer decodes the streams it compresses again, and a predictor makes
    // its row buffers before the first byte.
    for (QPDFObjectHandle Obj : S.Doc->getAllObjects())
      if (Obj.isStream())
        RequirePredictorRowsWithin(Obj.getDict().getKey("/DecodeParms"), MaxDecodedImageBytes,
                                   "stream " + Obj.unparse());
    const bool PdfA1 = conformance::SettlePdfAClaim(S);
    QPDFWriter W(*S.Doc);
    // The same document makes the same file.
    W.setDeterministicID(true);
    W.setOutputFile(S.OutputFile.c_str(), S.Output.release(), true);
    const bool Compress = S.Compression != clNone;
    W.setCompressStreams(Compress);
    W.setDecodeLevel(Compress ? qpdf_dl_generalized : qpdf_dl_none);
    W.setNewlineBeforeEndstream(true);
    if (PdfA1) {
      W.forcePDFVersion("1.4");
      W.setObjectStreamMode(qpdf_o_disable);
    } else {
      W.setMinimumPDFVersion(S.MinVersion);
      W.setObjectStreamMode(Compress ? qpdf_o_generate : qpdf_o_disable);
    }
    W.write();
    // Damage met only now, in stream data read from the sources.
    S.ReportWarnings(*S.Doc);
    for (auto& K : S.KeptSources) S.ReportWarnings(*K.Pdf);
    return true;
  });
  S.ResetDocument();
  return Written;
}

}  // namespace dynapdf
