// Owning handle of a leptonica image (Pix), shared by the imaging and OCR stand-ins.
#pragma once

#include <memory>

struct Pix;

namespace lept {

struct TPixDeleter {
  void operator()(Pix* P) const noexcept;
};
using TPixPtr = std::unique_ptr<Pix, TPixDeleter>;

// A second reference to the same pixels (leptonica's reference count).
TPixPtr ClonePix(Pix* P);
// A new image with a copy of the pixels; raises rtl::EOutOfMemory when it cannot.
TPixPtr CopyPix(Pix* P);

}  // namespace lept
