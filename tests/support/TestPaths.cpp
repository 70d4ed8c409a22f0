/*
 * Supplies paths fixed at build time through FV_PROGRAM_DIR and FV_SOURCE_DIR. It also makes
 * temporary folders with mkdtemp, which are removed with all their contents on destruction.
 */
#include "TestPaths.h"

#include "SysUtils.h"

#include <cstdlib>
#include <stdexcept>

namespace fvtest {

std::string ProgramDir() { return FV_PROGRAM_DIR; }
std::string ProgramFile() { return std::string(FV_PROGRAM_DIR) + "/FolivantProcessor"; }
std::string SourceDir() { return FV_SOURCE_DIR; }

TTempDir::TTempDir() {
  std::string Templ = "/tmp/fvtest-XXXXXX";
  if (!mkdtemp(Templ.data())) throw std::runtime_error("mkdtemp failed");
  FPath = Templ;
}

TTempDir::~TTempDir() { rtl::RemoveDirectoryTree(FPath); }

}  // namespace fvtest
