// Error reports, the error log and the stored callbacks.
#include "TPDF.h"
#include "TPDF.State.h"

#include <qpdf/QPDFExc.hh>

namespace dynapdf {

// Reports of every type except warnings are kept in the log; all reports, warnings included, go to
// the callback when one is set.
void TPDFState::ReportError(int32_t Code, const std::string& Message, int32_t Type) {
  if (Type != ErrTypeWarning) ErrLog.push_back({Code, Message, Type});
  // The callback's answer cannot stop an operation that has already failed.
  if (ErrorProc) ErrorProc(ErrorData, Code, Message.c_str(), Type);
}

void TPDFState::ReportWarnings(QPDF& Pdf) {
  // Each qpdf warning becomes a report with code 0 and the warning type, so it reaches the
  // callback but not the error log.
  for (auto& W : Pdf.getWarnings()) ReportError(0, W.what(), ErrTypeWarning);
}

int32_t TPDF::SetProgressProc(const void* Data, TInitProgressProc InitProgress, TProgressProc Progress) {
  auto& S = *FState;
  S.ProgressData = Data;
  S.InitProgress = InitProgress;
  S.Progress = Progress;
  return 0;
}

// Replaces any earlier callback and its data.
bool TPDF::SetOnErrorProc(const void* Data, TErrorProc ErrProc) {
  FState->ErrorData = Data;
  FState->ErrorProc = ErrProc;
  return true;
}

int32_t TPDF::GetErrLogMessageCount() { return int32_t(FState->ErrLog.size()); }

bool TPDF::GetErrLogMessage(int32_t Index, TPDFError& Err) {
  auto& Log = FState->ErrLog;
  // Refuses an index outside the log and a caller whose struct is smaller than this TPDFError.
  if (Index < 0 || size_t(Index) >= Log.size() || Err.StructSize < sizeof(TPDFError)) return false;
  const auto& E = Log[Index];
  Err.ErrCode = E.Code;
  // Msg points into the stored log entry's text, not a copy.
  Err.Msg = E.Message.c_str();
  Err.ErrType = E.Type;
  Err.Reserved = 0;
  Err.Obj = nullptr;
  return true;
}

}  // namespace dynapdf
