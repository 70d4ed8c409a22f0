// Runs the processor as a separate program, as its caller would.
#pragma once

#include <string>
#include <vector>

namespace fvtest {

// Starts the program (default: the processor of the build folder) with Args, waits
// for it to end and answers its exit code; -1 when it could not be started, ended
// by a signal or had to be killed after TimeoutSeconds.
int RunProgram(const std::string& Program, const std::vector<std::string>& Args, int TimeoutSeconds = 600);
int RunProcessor(const std::vector<std::string>& Args, int TimeoutSeconds = 600);

}  // namespace fvtest
