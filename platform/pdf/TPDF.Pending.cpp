// Placeholders for operations whose real implementation lives in another source
// of the stand-in and has not been added yet; weak, so the real one wins. Remove
// each placeholder when its operation arrives.
#include "TPDF.State.h"

namespace dynapdf {

__attribute__((weak)) bool TPDF::Optimize(uint32_t, const TOptimizeParams*) {
  FState->ReportError(E_INVALID_ARGUMENT, "Optimize: not available in this build");
  return false;
}

}  // namespace dynapdf
