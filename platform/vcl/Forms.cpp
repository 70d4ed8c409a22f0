#include "Forms.h"

#include <QApplication>
#include <QCloseEvent>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace vcl {

// The widget of a form: hands the framework's window events to its form.
class TFormWindow : public QWidget {
public:
  explicit TFormWindow(TForm* AForm) : FForm(AForm) {}

protected:
  void closeEvent(QCloseEvent* Event) override {
    if (!FForm->CloseQuery()) {
      Event->ignore();
      return;
    }
    Event->accept();
    if (Application().MainForm() == FForm) Application().Terminate();
  }
  // The window manager adds its frame after the window is shown; the outer size
  // and the centred place are only right once the frame is known.
  void showEvent(QShowEvent* Event) override {
    QWidget::showEvent(Event);
    FrameMayHaveChanged();
  }
  void moveEvent(QMoveEvent* Event) override {
    QWidget::moveEvent(Event);
    FrameMayHaveChanged();
  }

private:
  void FrameMayHaveChanged() {
    const QMargins Frame = windowHandle() ? windowHandle()->frameMargins() : QMargins();
    if (Frame == FFrame) return;
    FFrame = Frame;
    FForm->ApplyOuterSize();
    FForm->PlaceOnScreen();
  }
  TForm* FForm;
  QMargins FFrame;
};

// ---- TForm ---------------------------------------------------------------

TForm::TForm(TComponent* AOwner) : TControl(AOwner, new TFormWindow(this)) {
  FWindow = static_cast<TFormWindow*>(Widget());
}

TForm::~TForm() = default;

void TForm::SetCaption(const std::string& Value) { FWindow->setWindowTitle(QString::fromStdString(Value)); }
std::string TForm::Caption() const { return FWindow->windowTitle().toStdString(); }

void TForm::SetWidth(int Value) {
  FOuterWidth = Value;
  ApplyOuterSize();
}

void TForm::SetHeight(int Value) {
  FOuterHeight = Value;
  ApplyOuterSize();
}

void TForm::SetPosition(TPosition Value) {
  FPosition = Value;
  PlaceOnScreen();
}

void TForm::SetBorderStyle(TFormBorderStyle Value) {
  FBorderStyle = Value;
  if (Value == TFormBorderStyle::bsDialog)
    FWindow->setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                            Qt::MSWindowsFixedSizeDialogHint);
  else
    FWindow->setWindowFlags(Qt::Window);
  ApplyOuterSize();
}

void TForm::ApplyOuterSize() {
  if (FOuterWidth <= 0 || FOuterHeight <= 0) return;
  const QMargins Frame = FWindow->windowHandle() ? FWindow->windowHandle()->frameMargins() : QMargins();
  const int ClientWidth = std::max(1, FOuterWidth - Frame.left() - Frame.right());
  const int ClientHeight = std::max(1, FOuterHeight - Frame.top() - Frame.bottom());
  if (FBorderStyle == TFormBorderStyle::bsDialog) {
    FWindow->setFixedSize(ClientWidth, ClientHeight);
  } else {
    FWindow->setMinimumSize(0, 0);
    FWindow->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    FWindow->resize(ClientWidth, ClientHeight);
  }
}

void TForm::PlaceOnScreen() {
  if (FPosition != TPosition::poScreenCenter) return;
  QScreen* Screen = FWindow->screen() ? FWindow->screen() : QGuiApplication::primaryScreen();
  if (!Screen) return;
  const QRect Area = Screen->availableGeometry();
  // QWidget::move places the outer frame of a top-level window.
  FWindow->move(Area.x() + (Area.width() - FOuterWidth) / 2, Area.y() + (Area.height() - FOuterHeight) / 2);
}

void TForm::Show() {
  PlaceOnScreen();
  FWindow->show();
}

void TForm::Close() { FWindow->close(); }

bool TForm::Visible() const { return FWindow->isVisible(); }

bool TForm::CloseQuery() {
  bool CanClose = true;
  if (OnCloseQuery) OnCloseQuery(this, CanClose);
  return CanClose;
}

// ---- TApplication --------------------------------------------------------

namespace {

// The platform plug-ins to try, in order: the one asked for through Qt's own
// variable, else the display where there is one; Qt's offscreen platform last, so
// that a platform that cannot be opened never ends the program.
std::string PlatformChoice() {
  const char* Asked = std::getenv("QT_QPA_PLATFORM");
  if (Asked && *Asked) return std::string(Asked) + ";offscreen";
  const char* X11 = std::getenv("DISPLAY");
  const char* Wayland = std::getenv("WAYLAND_DISPLAY");
  const bool HasX11 = X11 && *X11;
  const bool HasWayland = Wayland && *Wayland;
  if (HasX11) return "xcb;offscreen";
  if (HasWayland) return "wayland;xcb;offscreen";
  return "offscreen";
}

// Qt keeps the argument vector it is given for its whole life; the processor's own
// arguments are never handed to it, so Qt cannot take any of them as its options.
struct TQtArguments {
  std::vector<std::string> Strings;
  std::vector<char*> Pointers;
  int Count = 0;
};

TQtArguments& QtArguments() {
  static TQtArguments Args;
  return Args;
}

QtMessageHandler PreviousMessageHandler = nullptr;

// Two warnings Qt prints at every start of a headless run say nothing is wrong:
// the offscreen platform cannot hand a fixed window size on, and a server session
// has no runtime folder, for which Qt picks its own. Both are dropped.
void FilterQtMessage(QtMsgType Type, const QMessageLogContext& Context, const QString& Message) {
  if (Type == QtWarningMsg && (Message.contains(QLatin1String("propagateSizeHints")) ||
                               Message.startsWith(QLatin1String("QStandardPaths: XDG_RUNTIME_DIR not set"))))
    return;
  if (PreviousMessageHandler)
    PreviousMessageHandler(Type, Context, Message);
  else
    std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(Type, Context, Message)));
}

std::unique_ptr<TApplication>& ApplicationInstance() {
  static std::unique_ptr<TApplication> Instance;
  return Instance;
}

}  // namespace

TApplication::TApplication() = default;
TApplication::~TApplication() {
  FMainForm = nullptr;
  FForms.clear();
  FApp.reset();
}

void TApplication::Initialize() {
  if (FApp || QCoreApplication::instance()) return;
  TQtArguments& Args = QtArguments();
  Args.Strings = {"FolivantProcessor"};
  Args.Strings.push_back("-platform");
  Args.Strings.push_back(PlatformChoice());
  Args.Pointers.clear();
  for (auto& S : Args.Strings) Args.Pointers.push_back(S.data());
  Args.Pointers.push_back(nullptr);
  Args.Count = static_cast<int>(Args.Strings.size());
  PreviousMessageHandler = qInstallMessageHandler(FilterQtMessage);
  FApp = std::make_unique<QApplication>(Args.Count, Args.Pointers.data());
  QApplication::setQuitOnLastWindowClosed(false);
}

void TApplication::SetTitle(const std::string& Value) {
  QCoreApplication::setApplicationName(QString::fromStdString(Value));
  if (FApp) QGuiApplication::setApplicationDisplayName(QString::fromStdString(Value));
}

void TApplication::AddForm(std::unique_ptr<TForm> Form) {
  if (!FMainForm) FMainForm = Form.get();
  FForms.push_back(std::move(Form));
}

void TApplication::Run() {
  if (!FApp || !FMainForm) return;
  FMainForm->Show();
  // A main form closed before the loop starts has already ended the program.
  if (!FMainForm->Visible()) return;
  QApplication::exec();
}

void TApplication::Terminate() {
  if (QCoreApplication::instance()) QCoreApplication::quit();
}

void TApplication::ProcessMessages() {
  if (QCoreApplication::instance()) QCoreApplication::processEvents();
}

TApplication& Application() {
  auto& Instance = ApplicationInstance();
  if (!Instance) Instance = std::make_unique<TApplication>();
  return *Instance;
}

void DoneApplication() { ApplicationInstance().reset(); }

}  // namespace vcl
