// Window-framework stand-in on Qt 6 Widgets: objects, owned components, controls.
//
// A component is owned by the component given to its constructor and released
// with it. A control wraps one widget; its parent control decides where it is shown.
#pragma once

#include <memory>
#include <vector>

class QWidget;

namespace vcl {

class TObject {
public:
  TObject() = default;
  virtual ~TObject() = default;
  TObject(const TObject&) = delete;
  TObject& operator=(const TObject&) = delete;
};

class TComponent : public TObject {
public:
  // The owner, when given, takes the new component over and releases it.
  explicit TComponent(TComponent* AOwner);
  ~TComponent() override;
  TComponent* Owner() const { return FOwner; }

protected:
  // Releases the owned components, the last created first.
  void DestroyComponents();

private:
  TComponent* FOwner;
  std::vector<std::unique_ptr<TComponent>> FComponents;
};

class TControl : public TComponent {
public:
  ~TControl() override;
  // Places the control in AParent's client area and shows it with it.
  void SetParent(TControl* AParent);
  void SetLeft(int Value);
  void SetTop(int Value);
  void SetBounds(int ALeft, int ATop, int AWidth, int AHeight);
  int Left() const;
  int Top() const;
  int Width() const;
  int Height() const;
  // Paints the control at once, without running the message loop.
  void Repaint();

protected:
  // Takes ownership of AWidget.
  TControl(TComponent* AOwner, QWidget* AWidget);
  QWidget* Widget() const { return FWidget; }

private:
  QWidget* FWidget;
};

}  // namespace vcl
