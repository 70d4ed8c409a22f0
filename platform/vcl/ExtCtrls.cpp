/*
 * Wraps a QTimer whose timeout calls OnTimer. Every change of Enabled or Interval goes through
 * Update, so the timer runs only while it is enabled and its interval is positive.
 */
#include "ExtCtrls.h"

#include <QTimer>

namespace vcl {

TTimer::TTimer(TComponent* AOwner) : TComponent(AOwner), FTimer(std::make_unique<QTimer>()) {
  QObject::connect(FTimer.get(), &QTimer::timeout, [this] {
    if (OnTimer) OnTimer(this);
  });
  Update();
}

TTimer::~TTimer() = default;

void TTimer::SetEnabled(bool Value) {
  FEnabled = Value;
  Update();
}

void TTimer::SetInterval(int Milliseconds) {
  FInterval = Milliseconds;
  Update();
}

void TTimer::Update() {
  if (FEnabled && FInterval > 0)
    FTimer->start(FInterval);
  else
    FTimer->stop();
}

}  // namespace vcl
