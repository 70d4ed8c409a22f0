/*
 * Implements component ownership and the widget that each control wraps. A component enters its
 * owner's list, which holds it by unique_ptr, and destroying an owner releases the owned
 * components newest first, before a control deletes its widget.
 */
#include "Controls.h"

#include <QWidget>

namespace vcl {

TComponent::TComponent(TComponent* AOwner) : FOwner(AOwner) {
  if (FOwner) FOwner->FComponents.emplace_back(this);
}

TComponent::~TComponent() {
  DestroyComponents();
  // A component whose constructor failed half-way leaves its owner's list here.
  if (FOwner) {
    auto& List = FOwner->FComponents;
    for (auto It = List.begin(); It != List.end(); ++It)
      if (It->get() == this) {
        // Release before erase, so the unique_ptr does not delete this object a second time while
        // its destructor runs.
        It->release();
        List.erase(It);
        break;
      }
  }
}

void TComponent::DestroyComponents() {
  while (!FComponents.empty()) {
    // Taking the last entry out before popping means it is destroyed only after leaving the list,
    // so its own destructor finds nothing to remove.
    std::unique_ptr<TComponent> Last = std::move(FComponents.back());
    FComponents.pop_back();
  }
}

TControl::TControl(TComponent* AOwner, QWidget* AWidget) : TComponent(AOwner), FWidget(AWidget) {}

TControl::~TControl() {
  // Owned controls may sit inside this widget: release them while it still exists.
  DestroyComponents();
  delete FWidget;
}

void TControl::SetParent(TControl* AParent) {
  FWidget->setParent(AParent ? AParent->FWidget : nullptr);
  if (AParent) FWidget->setVisible(true);
}

void TControl::SetLeft(int Value) { FWidget->move(Value, FWidget->y()); }
void TControl::SetTop(int Value) { FWidget->move(FWidget->x(), Value); }

void TControl::SetBounds(int ALeft, int ATop, int AWidth, int AHeight) {
  FWidget->setGeometry(ALeft, ATop, AWidth, AHeight);
}

int TControl::Left() const { return FWidget->x(); }
int TControl::Top() const { return FWidget->y(); }
int TControl::Width() const { return FWidget->width(); }
int TControl::Height() const { return FWidget->height(); }

void TControl::Repaint() { FWidget->repaint(); }

}  // namespace vcl
