// Inner state of one TPDF instance; shared by the stand-in's sources only.
#pragma once

#include "TPDF.h"

namespace dynapdf {

struct TPDFState {};

}  // namespace dynapdf
