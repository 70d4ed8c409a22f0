// COM, file moves and debug output of the operating-system stand-in.
#include "Windows.h"

#include "SysUtils.h"

#include <cstdio>
#include <cstring>

namespace winapi {

// There is no COM on Linux; the workers' apartment set-up always succeeds.
HRESULT CoInitializeEx(void*, uint32_t) { return S_OK; }
void CoUninitialize() {}

bool MoveFileW(const std::string& ExistingFileName, const std::string& NewFileName) {
  return rtl::TryMoveFileNoReplace(ExistingFileName, NewFileName);
}

void OutputDebugStringA(const char* Text) {
  if (!Text) return;
  std::fwrite(Text, 1, std::strlen(Text), stderr);
  std::fflush(stderr);
}

}  // namespace winapi
