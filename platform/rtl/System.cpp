/*
 * Reads the process's arguments once from /proc/self/cmdline, splits them at NUL bytes and caches
 * them, so ParamCount, ParamStr and ParamStrings all answer from the same list; ExitCode is a
 * plain global.
 */
#include "System.h"

#include <fstream>
#include <iterator>

namespace rtl {

int ExitCode = 0;

namespace {

const std::vector<std::string>& Arguments() {
  static const std::vector<std::string> Args = [] {
    std::vector<std::string> Out;
    std::ifstream In("/proc/self/cmdline", std::ios::binary);
    const std::string Raw((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
    size_t Start = 0;
    while (Start < Raw.size()) {
      // Each argument ends with a NUL, so "prog\0a\0" gives {"prog", "a"}; a last piece without
      // one runs to the end.
      size_t End = Raw.find('\0', Start);
      if (End == std::string::npos) End = Raw.size();
      Out.push_back(Raw.substr(Start, End - Start));
      Start = End + 1;
    }
    return Out;
  }();
  return Args;
}

}  // namespace

// An unreadable file gives no arguments and 0; otherwise argument 0, the program path, is not
// counted.
int ParamCount() { return Arguments().empty() ? 0 : static_cast<int>(Arguments().size()) - 1; }

std::string ParamStr(int Index) {
  if (Index < 0 || Index >= static_cast<int>(Arguments().size())) return {};
  return Arguments()[static_cast<size_t>(Index)];
}

std::vector<std::string> ParamStrings() {
  if (Arguments().size() <= 1) return {};
  return {Arguments().begin() + 1, Arguments().end()};
}

}  // namespace rtl
