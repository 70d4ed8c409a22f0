// Window-framework stand-in: the label.
#pragma once

#include "Controls.h"

#include <string>

class QLabel;

namespace vcl {

// A text label that sizes itself to its text.
class TLabel : public TControl {
public:
  explicit TLabel(TComponent* AOwner);
  void SetCaption(const std::string& Value);
  std::string Caption() const;

private:
  QLabel* FLabel;
};

}  // namespace vcl
