// Paths the tests need: the program folder (the build folder) and the sources.
#pragma once

#include <string>

namespace fvtest {

std::string ProgramDir();   // the build folder, holding FolivantProcessor, tessdata/ and ICC/
std::string ProgramFile();  // the processor executable
std::string SourceDir();    // the repository root
// A new empty temporary folder, removed when the returned object goes away.
class TTempDir {
public:
  TTempDir();
  ~TTempDir();
  TTempDir(const TTempDir&) = delete;
  TTempDir& operator=(const TTempDir&) = delete;
  const std::string& Path() const { return FPath; }
  std::string operator/(const std::string& Name) const { return FPath + "/" + Name; }

private:
  std::string FPath;
};

}  // namespace fvtest
