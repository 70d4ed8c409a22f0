#include "StdCtrls.h"

#include <QLabel>

namespace vcl {

TLabel::TLabel(TComponent* AOwner) : TControl(AOwner, new QLabel()) {
  FLabel = static_cast<QLabel*>(Widget());
  // A caption is shown as written, never read as markup.
  FLabel->setTextFormat(Qt::PlainText);
}

void TLabel::SetCaption(const std::string& Value) {
  FLabel->setText(QString::fromStdString(Value));
  FLabel->adjustSize();
}

std::string TLabel::Caption() const { return FLabel->text().toStdString(); }

}  // namespace vcl
