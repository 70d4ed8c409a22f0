/*
 * Wraps a Qt progress bar owned by the base control, which starts with range 0..100, position 0
 * and no percentage text.
 */
#include "ComCtrls.h"

#include <QProgressBar>

#include <algorithm>

namespace vcl {

TProgressBar::TProgressBar(TComponent* AOwner) : TControl(AOwner, new QProgressBar()) {
  FBar = static_cast<QProgressBar*>(Widget());
  FBar->setTextVisible(false);
  FBar->setRange(0, 100);
  FBar->setValue(0);
}

void TProgressBar::SetMin(int Value) { FBar->setMinimum(Value); }
void TProgressBar::SetMax(int Value) { FBar->setMaximum(Value); }

// Clamps to the bar's current range: 150 with range 0..100 shows 100.
void TProgressBar::SetPosition(int Value) { FBar->setValue(std::clamp(Value, FBar->minimum(), FBar->maximum())); }

int TProgressBar::Position() const { return FBar->value(); }

}  // namespace vcl
