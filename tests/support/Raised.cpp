/*
 * Runs a callable and turns any std::exception it throws into comparable class-and-message text.
 */
#include "Raised.h"

#include "SysUtils.h"

#include <exception>

namespace fvtest {

std::string Raised(const std::function<void()>& F) {
  try {
    F();
  } catch (const std::exception& E) {
    return rtl::ClassAndMessage(E);
  }
  return "(nichts)";
}

}  // namespace fvtest
