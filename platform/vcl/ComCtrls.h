// Window-framework stand-in: the progress bar.
#pragma once

#include "Controls.h"

class QProgressBar;

namespace vcl {

class TProgressBar : public TControl {
public:
  explicit TProgressBar(TComponent* AOwner);
  void SetMin(int Value);
  void SetMax(int Value);
  // Kept within Min..Max.
  void SetPosition(int Value);
  int Position() const;

private:
  QProgressBar* FBar;
};

}  // namespace vcl
