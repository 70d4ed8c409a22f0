#include "OcrThreads.h"

#include <dlfcn.h>

namespace ievision {

void UseOneOcrThread() {
  // Looked up at run time: the OpenMP run-time comes with Tesseract (when it was
  // built with OpenMP) and is no direct dependency of the program. With no
  // active nesting level allowed, every parallel region runs on its encountering
  // thread, whatever team size Tesseract asks for.
  using TSetMaxActiveLevels = void (*)(int);
  static const auto SetMaxActiveLevels =
      reinterpret_cast<TSetMaxActiveLevels>(dlsym(RTLD_DEFAULT, "omp_set_max_active_levels"));
  if (SetMaxActiveLevels) SetMaxActiveLevels(0);
}

}  // namespace ievision
