// The program's one window: it reads the command line, runs the job once from its
// start timer, publishes the results, writes the closing message and sets the exit code.
#pragma once

#include "FolivantProcessor.Core.h"
#include "Forms.h"

#include <string>
#include <vector>

namespace vcl {
class TLabel;
class TProgressBar;
class TTimer;
}  // namespace vcl

namespace FolivantProcessor {

// ---- command line and progress mapping

// Reads "-key=value" arguments (program path excluded) into the options and the two
// publish paths; anything else is skipped, and the last repetition of a key wins.
void ReadCommandLine(const std::vector<std::string>& Args, TProcessorOptions& Options, std::string& PublishTo,
                     std::string& PublishResult);

struct TShownProgress {
  int Position;
  std::string Text;
};
// What the window shows for a job position: unchanged without publishing, else
// squeezed into 0..94 below the positions that publishing uses.
TShownProgress MapJobProgress(bool Publishing, int Position, const std::string& Text);

// ---- publishing and closing message

// Whether Path is the job directory or lies below it (ASCII letters compared without
// regard to case). Raises when either path cannot be made a full path.
bool IsInsideJob(const std::string& Path, const std::string& WorkDir);
// The smaller copy beside a destination: its name without extension + "_klein.pdf".
std::string SmallerCopyName(const std::string& Destination);
// The "Message" value of the job directory's "result.txt"; empty when there is none.
std::string ReadJobMessage(const std::string& WorkDir);

class TStartTimerTickProgress;

class TProcessorForm : public vcl::TForm {
public:
  // Reads the process's command line.
  explicit TProcessorForm(vcl::TComponent* AOwner);
  TProcessorForm(vcl::TComponent* AOwner, const std::vector<std::string>& Args);

  void FormCloseQuery(vcl::TObject* Sender, bool& CanClose);
  // Sets the bar (clamped to 0..100) and the status line and paints both at once.
  void SetProgress(int Position, const std::string& Text);
  // The job driver: runs once, from the start timer.
  void StartTimerTick(vcl::TObject* Sender);
  void PublishOutput();
  void WritePublishResult(int ResultCode, const std::string& Msg);

  // What the window shows and holds, for a look from outside.
  std::string StatusText() const;
  int ProgressPosition() const;
  const TProcessorOptions& Options() const { return FOptions; }
  const std::string& PublishTo() const { return FPublishTo; }
  const std::string& PublishResult() const { return FPublishResult; }
  bool Processing() const { return FProcessing; }

private:
  friend class TStartTimerTickProgress;
  // Before the job: the destination and the closing-message path are refused when
  // the job or the closing message would destroy a published result.
  void CheckPublishPaths();

  vcl::TLabel* FStatus;
  vcl::TProgressBar* FProgress;
  vcl::TTimer* FStartTimer;
  TProcessorOptions FOptions;
  std::string FPublishTo;
  std::string FPublishResult;
  bool FProcessing;
};

}  // namespace FolivantProcessor
