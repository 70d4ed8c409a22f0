// Window-framework stand-in on Qt 6 Widgets.
#pragma once

namespace vcl {

class TApplication {
public:
  // Handles every pending window event and returns.
  void ProcessMessages();
};

// The application object; exists for the whole run of the program.
TApplication& Application();

}  // namespace vcl
