#include "OcrThreads.h"

#include <dlfcn.h>

namespace ievision {

void UseDynamicOcrThreads() {
  // Looked up at run time: the OpenMP run-time comes with Tesseract (when it was
  // built with OpenMP) and is no direct dependency of the program.
  using TSetDynamic = void (*)(int);
  static const auto SetDynamic = reinterpret_cast<TSetDynamic>(dlsym(RTLD_DEFAULT, "omp_set_dynamic"));
  if (SetDynamic) SetDynamic(1);
}

}  // namespace ievision
