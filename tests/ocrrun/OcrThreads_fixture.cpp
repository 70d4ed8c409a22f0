// The processors these tests start run side by side with each other and with the
// rest of the suite. Tesseract's OpenMP threads spin while they wait, which turns a
// busy machine's seconds into minutes; one OpenMP thread per started processor
// keeps the suite's time bounded. The processor itself reads no environment.
#include <cstdlib>

namespace {

const bool OneOpenMpThreadForStartedProcessors = [] { return setenv("OMP_THREAD_LIMIT", "1", 0) == 0; }();

}  // namespace
