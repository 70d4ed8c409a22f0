#include "Forms.h"

namespace vcl {

void TApplication::ProcessMessages() {}

TApplication& Application() {
  static TApplication App;
  return App;
}

}  // namespace vcl
