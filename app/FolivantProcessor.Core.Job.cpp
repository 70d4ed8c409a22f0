#include "FolivantProcessor.Core.h"

namespace FolivantProcessor {

int RunProcessorJob(const TProcessorOptions&, const TProcessorProgress&) { return 1; }

}  // namespace FolivantProcessor
