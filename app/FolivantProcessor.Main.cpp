/*
 * The program's window. The constructor builds the status line and bar, reads the command line and
 * arms a 50 ms start timer. The first tick runs the job, publishes, writes the closing message,
 * sets the exit code and closes the window. Closing is refused while FProcessing is true, which
 * covers the whole time from construction to the end of that tick.
 */
#include "FolivantProcessor.Main.h"

#include "ComCtrls.h"
#include "ExtCtrls.h"
#include "StdCtrls.h"
#include "SysUtils.h"
#include "System.h"

#include <algorithm>

namespace FolivantProcessor {

// The job's progress callback: maps a job position onto the window.
class TStartTimerTickProgress {
public:
  // Used as the job's progress callback. Through friendship it reads FPublishTo to decide whether
  // the positions are compressed.
  explicit TStartTimerTickProgress(TProcessorForm* AForm) : FForm(AForm) {}
  void StartTimerTickProgress(int Position, const std::string& Text) const {
    const TShownProgress Shown = MapJobProgress(!FForm->FPublishTo.empty(), Position, Text);
    FForm->SetProgress(Shown.Position, Shown.Text);
  }
  void operator()(int Position, const std::string& Text) const { StartTimerTickProgress(Position, Text); }

private:
  TProcessorForm* FForm;
};

TProcessorForm::TProcessorForm(vcl::TComponent* AOwner) : TProcessorForm(AOwner, rtl::ParamStrings()) {}

TProcessorForm::TProcessorForm(vcl::TComponent* AOwner, const std::vector<std::string>& Args) : TForm(AOwner) {
  SetCaption("Folivant Processor");
  SetWidth(390);
  SetHeight(115);
  SetPosition(vcl::TPosition::poScreenCenter);
  SetBorderStyle(vcl::TFormBorderStyle::bsDialog);
  // Set from the start, so the window cannot be closed before the job has run.
  FProcessing = true;
  OnCloseQuery = [this](vcl::TObject* Sender, bool& CanClose) { FormCloseQuery(Sender, CanClose); };

  FStatus = new vcl::TLabel(this);
  FStatus->SetParent(this);
  FStatus->SetLeft(20);
  FStatus->SetTop(17);
  FStatus->SetCaption("PDF wird vorbereitet ...");

  FProgress = new vcl::TProgressBar(this);
  FProgress->SetParent(this);
  FProgress->SetBounds(20, 48, 345, 20);
  FProgress->SetMin(0);
  FProgress->SetMax(100);
  FProgress->SetPosition(0);

  FOptions = TProcessorOptions();
  // The default language is set before the command line is read, so a "-languages=" argument
  // replaces it.
  FOptions.OcrLanguages = "deu";
  ReadCommandLine(Args, FOptions, FPublishTo, FPublishResult);

  FStartTimer = new vcl::TTimer(this);
  FStartTimer->SetEnabled(false);
  FStartTimer->SetInterval(50);
  // The timer stays disabled until its handler is set.
  FStartTimer->OnTimer = [this](vcl::TObject* Sender) { StartTimerTick(Sender); };
  FStartTimer->SetEnabled(true);
}

void TProcessorForm::FormCloseQuery(vcl::TObject*, bool& CanClose) { CanClose = !FProcessing; }

// Paints immediately, because the job runs on the window's thread and would otherwise show nothing
// until it returns.
void TProcessorForm::SetProgress(int Position, const std::string& Text) {
  FProgress->SetPosition(std::clamp(Position, 0, 100));
  FStatus->SetCaption(ShortenedText(Text));
  FProgress->Repaint();
  FStatus->Repaint();
}

std::string TProcessorForm::StatusText() const { return FStatus->Caption(); }
int TProcessorForm::ProgressPosition() const { return FProgress->Position(); }

void TProcessorForm::StartTimerTick(vcl::TObject*) {
  const TProcessorProgress Progress = TStartTimerTickProgress(this);
  // Disabled before the job runs, so the message pumping during OCR cannot deliver a second tick.
  FStartTimer->SetEnabled(false);
  int ResultCode = 1;
  std::string ClosingMessage;

  try {
    CheckPublishPaths();
    // Any nonzero job result becomes 1.
    ResultCode = RunProcessorJob(FOptions, Progress) == 0 ? 0 : 1;
    if (ResultCode == 0) {
      if (!FPublishTo.empty()) PublishOutput();
      ClosingMessage = "Verarbeitung abgeschlossen.";
    } else {
      // On failure the job's own reason, read back from result.txt, is preferred.
      ClosingMessage = ReadJobMessage(FOptions.WorkDir);
      if (ClosingMessage.empty()) ClosingMessage = "Die PDF-Verarbeitung ist fehlgeschlagen.";
    }
  } catch (const std::exception& E) {
    ResultCode = 1;
    ClosingMessage = rtl::ClassAndMessage(E);
  } catch (...) {
    ResultCode = 1;
    ClosingMessage = "Exception: Unbekannter Fehler.";
  }

  // A closing message that cannot be written turns even a success into an error, and that error is
  // shown in the window.
  try {
    WritePublishResult(ResultCode, ClosingMessage);
  } catch (const std::exception& E) {
    ResultCode = 1;
    ClosingMessage = std::string("Abschlussmeldung konnte nicht geschrieben werden: ") + E.what();
  } catch (...) {
    ResultCode = 1;
    ClosingMessage = "Abschlussmeldung konnte nicht geschrieben werden: Unbekannter Fehler.";
  }

  // The destructor sets the exit code and releases the close lock even if SetProgress raises. Code
  // refers to ResultCode, so it sees the final value.
  struct TFinish {
    TProcessorForm* Form;
    const int& Code;
    ~TFinish() {
      rtl::ExitCode = Code;
      Form->FProcessing = false;
    }
  };
  {
    const TFinish Finish{this, ResultCode};
    if (ResultCode == 0)
      SetProgress(100, "Fertig");
    else
      SetProgress(FProgress->Position(), ClosingMessage);
  }
  // Runs after FProcessing has been cleared, so FormCloseQuery allows the close.
  Close();
}

}  // namespace FolivantProcessor
