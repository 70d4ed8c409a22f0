/*
 * Implements the owning handle of a leptonica image. Destruction drops one reference and cloning
 * adds one, while copying duplicates the pixels and raises when that fails.
 */
#include "PixPtr.h"

#include "SysUtils.h"

#include <leptonica/allheaders.h>

namespace lept {

void TPixDeleter::operator()(Pix* P) const noexcept { pixDestroy(&P); }

TPixPtr ClonePix(Pix* P) { return TPixPtr(pixClone(P)); }

TPixPtr CopyPix(Pix* P) {
  TPixPtr Copy(pixCopy(nullptr, P));
  if (!Copy) throw rtl::EOutOfMemory("Bildkopie: zu wenig Speicher");
  return Copy;
}

}  // namespace lept
