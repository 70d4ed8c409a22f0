// Window-framework stand-in: the timer.
#pragma once

#include "Controls.h"

#include <functional>
#include <memory>

class QTimer;

namespace vcl {

// Fires OnTimer every Interval milliseconds while enabled, from the message loop.
class TTimer : public TComponent {
public:
  using TNotifyEvent = std::function<void(TObject* Sender)>;

  explicit TTimer(TComponent* AOwner);
  ~TTimer() override;
  void SetEnabled(bool Value);
  bool Enabled() const { return FEnabled; }
  void SetInterval(int Milliseconds);
  int Interval() const { return FInterval; }
  TNotifyEvent OnTimer;

private:
  void Update();
  std::unique_ptr<QTimer> FTimer;
  bool FEnabled = true;
  int FInterval = 1000;
};

}  // namespace vcl
