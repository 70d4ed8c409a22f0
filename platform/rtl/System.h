// Run-time library stand-in: the process command line and the exit code.
#pragma once

#include <string>
#include <vector>

namespace rtl {

// The process's arguments as the kernel holds them (/proc/self/cmdline), so any
// unit can read them without the entry point handing them on. Argument 0 is the
// program path.
int ParamCount();                         // number of arguments after the program path
std::string ParamStr(int Index);          // empty for an index out of range
std::vector<std::string> ParamStrings();  // arguments 1 .. ParamCount

// The exit code that the program ends with; 0 until someone sets it.
extern int ExitCode;

}  // namespace rtl
