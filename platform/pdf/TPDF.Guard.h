// The one way a TPDF operation fails.
//
// Every entry point that needs a document starts with RequireDoc (or ValidPage)
// and runs its work inside Guarded. A failure is reported once, through
// TPDFState::ReportError (error log and error callback), as the operation's name,
// ": " and what went wrong; the operation then answers its failure value (false,
// or a code below 0). A failure found by the operation's own checks is reported
// the same way, "Operation: detail", before it answers.
#pragma once

#include "TPDF.State.h"

#include <exception>
#include <new>
#include <string>

namespace dynapdf {

// Runs Body; a library exception becomes an error report and Failure, so no
// operation lets an exception out. Running out of memory reads "Out of memory!".
template <typename TResult, typename TBody>
TResult Guarded(TPDFState& S, int32_t Code, const char* What, TResult Failure, TBody&& Body) {
  try {
    return Body();
  } catch (const std::bad_alloc&) {
    S.ReportError(Code, std::string(What) + ": Out of memory!");
  } catch (const std::exception& E) {
    S.ReportError(Code, std::string(What) + ": " + E.what());
  }
  return Failure;
}

// True when a document is open; reports "What: no document is open" otherwise.
bool RequireDoc(TPDFState& S, const char* What);
// True when PageNum names a page of the open document; reports otherwise.
bool ValidPage(TPDFState& S, int32_t PageNum, const char* What);
// The document changed: caches of it must refresh.
inline void Touch(TPDFState& S) { ++S.Generation; }

}  // namespace dynapdf
