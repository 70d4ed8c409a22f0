// Window-framework stand-in on Qt 6 Widgets: forms and the application object.
//
// Where no display can be opened the program runs on Qt's "offscreen" platform, so
// a form works the same on a headless server: it is laid out and painted, only
// nobody sees it.
#pragma once

#include "Controls.h"

#include <functional>
#include <memory>
#include <string>

class QApplication;

namespace vcl {

enum class TPosition { poDesigned, poScreenCenter };
enum class TFormBorderStyle { bsSizeable, bsDialog };

class TFormWindow;

// A top-level window. Width and height are its outer size, frame included.
class TForm : public TControl {
public:
  using TCloseQueryEvent = std::function<void(TObject* Sender, bool& CanClose)>;

  explicit TForm(TComponent* AOwner);
  ~TForm() override;

  void SetCaption(const std::string& Value);
  std::string Caption() const;
  void SetWidth(int Value);
  void SetHeight(int Value);
  void SetPosition(TPosition Value);
  // bsDialog: fixed size, a close box but no minimise or maximise box.
  void SetBorderStyle(TFormBorderStyle Value);
  // Asked before the form closes; a handler that clears CanClose keeps it open.
  TCloseQueryEvent OnCloseQuery;

  void Show();
  // Asks the form to close; a closed main form ends the message loop.
  void Close();
  bool Visible() const;

private:
  friend class TFormWindow;
  bool CloseQuery();
  void ApplyOuterSize();
  void PlaceOnScreen();

  TFormWindow* FWindow;
  int FOuterWidth = 0;
  int FOuterHeight = 0;
  TPosition FPosition = TPosition::poDesigned;
  TFormBorderStyle FBorderStyle = TFormBorderStyle::bsSizeable;
};

class TApplication {
public:
  TApplication();
  ~TApplication();
  TApplication(const TApplication&) = delete;
  TApplication& operator=(const TApplication&) = delete;

  // Opens the window system (the display, else the offscreen platform). Safe to
  // call more than once.
  void Initialize();
  bool MainFormOnTaskBar = false;
  void SetTitle(const std::string& Value);

  // Creates a form owned by the application; the first one becomes the main form.
  template <class T>
  T* CreateForm() {
    auto Form = std::make_unique<T>(nullptr);
    T* Result = Form.get();
    AddForm(std::move(Form));
    return Result;
  }
  TForm* MainForm() const { return FMainForm; }
  // Shows the main form and runs the message loop until the main form closes.
  void Run();
  void Terminate();
  // Handles every pending window event and returns. Does nothing before Initialize.
  void ProcessMessages();

private:
  void AddForm(std::unique_ptr<TForm> Form);
  std::unique_ptr<QApplication> FApp;
  std::vector<std::unique_ptr<TForm>> FForms;  // released before FApp
  TForm* FMainForm = nullptr;
};

// The application object; exists until DoneApplication.
TApplication& Application();
// Releases the forms and the window system; the last call of the program.
void DoneApplication();

}  // namespace vcl
