/*
 * Before the job, checks that neither the destination nor the closing-message file can harm a
 * published result. After a successful job, it copies output.pdf, and the smaller copy when there
 * is one, to the destination and removes the job directory. The closing-message file comes last:
 * Status, Message and OutputFile.
 */
#include "FolivantProcessor.Main.h"
#include "Classes.h"
#include "SysUtils.h"

#include <filesystem>

namespace FolivantProcessor {

namespace {

// The trailing delimiter stops a sibling such as "C:\job2" from counting as inside "C:\job".
// Comparison ignores case.
bool LiesWithin(const std::string& Full, const std::string& Dir) {
  if (rtl::SameText(Full, Dir)) return true;
  const std::string Prefix = rtl::IncludeTrailingPathDelimiter(Dir);
  return rtl::StartsText(Prefix, Full);
}

bool HasLineBreak(const std::string& S) { return S.find_first_of("\r\n") != std::string::npos; }

}  // namespace

// Expanded names are compared first, then the resolved real paths of both.
bool IsInsideJob(const std::string& Path, const std::string& WorkDir) {
  const std::string Full = rtl::ExpandFileName(Path);
  const std::string Job = rtl::ExcludeTrailingPathDelimiter(rtl::ExpandFileName(WorkDir));
  if (LiesWithin(Full, Job)) return true;
  // Through a symbolic link a path can reach into the job directory under another
  // name; whatever is put there would go when the job directory is removed.
  return LiesWithin(rtl::RealPath(Path), rtl::RealPath(WorkDir));
}

// Example: "D:\out\Akte.pdf" gives "D:\out\Akte_klein.pdf". Only the last extension is removed, so
// "Akte.v2.pdf" gives "Akte.v2_klein.pdf".
std::string SmallerCopyName(const std::string& Destination) {
  std::string Name = rtl::ExtractFileName(Destination);
  const size_t Dot = Name.rfind('.');
  if (Dot != std::string::npos) Name.erase(Dot);
  return rtl::ExtractFilePath(Destination) + Name + "_klein.pdf";
}

// Returns the text after the first line that begins with "Message=", ignoring case.
std::string ReadJobMessage(const std::string& WorkDir) {
  const std::string ResultFile = rtl::JoinPath(WorkDir, "result.txt");
  if (!rtl::FileExists(ResultFile)) return {};
  rtl::TStringList Lines;
  Lines.LoadFromFile(ResultFile);
  for (const std::string& Line : Lines.Lines())
    if (rtl::StartsText("Message=", Line)) return Line.substr(8);
  return {};
}

void TProcessorForm::CheckPublishPaths() {
  // The destination is written as one line of the closing-message file.
  if (HasLineBreak(FPublishTo)) throw rtl::Exception("Die Zieldatei darf keinen Zeilenumbruch enthalten.");
  // Without a closing-message file there is nothing further to check.
  if (FPublishResult.empty()) return;
  if (IsInsideJob(FPublishResult, FOptions.WorkDir))
    throw rtl::Exception("Die Abschlussmeldung muss ausserhalb des Jobs liegen.");
  // The closing message is written last and would replace a published PDF.
  if (rtl::Trim(FPublishTo).empty()) return;
  // The real paths are compared, so a link under another name that leads to a published file is
  // caught too.
  const std::string Closing = rtl::RealPath(FPublishResult);
  const std::string Destination = rtl::ExpandFileName(FPublishTo);
  const bool HasSmaller = FOptions.Compress && !FOptions.OverrideOriginal;
  if (Closing == rtl::RealPath(Destination) || (HasSmaller && Closing == rtl::RealPath(SmallerCopyName(Destination))))
    throw rtl::Exception("Die Abschlussmeldung darf keine veroeffentlichte PDF-Datei ersetzen.");
}

void TProcessorForm::PublishOutput() {
  // The destination is expanded once here, so the copies, the smaller copy's name and the closing
  // message all use the same full path.
  FPublishTo = rtl::ExpandFileName(FPublishTo);
  if (IsInsideJob(FPublishTo, FOptions.WorkDir))
    throw rtl::Exception("Die Zieldatei darf nicht im Jobverzeichnis liegen.");

  const std::string OutputFile = rtl::JoinPath(FOptions.WorkDir, "output.pdf");
  const std::string SmallerFile = rtl::JoinPath(FOptions.WorkDir, "output_klein.pdf");
  const bool HasSmaller = FOptions.Compress && !FOptions.OverrideOriginal;
  // Both outputs are checked before anything is copied, so a failure publishes neither.
  if (!rtl::FileExists(OutputFile) || rtl::FileSize(OutputFile) == 0)
    throw rtl::Exception("Der Prozessor hat kein gueltiges output.pdf erstellt.");
  if (HasSmaller && (!rtl::FileExists(SmallerFile) || rtl::FileSize(SmallerFile) == 0))
    throw rtl::Exception("Der Prozessor hat kein gueltiges output_klein.pdf erstellt.");

  SetProgress(95, "PDF wird im Zielverzeichnis gespeichert ...");
  rtl::CopyFile(OutputFile, FPublishTo, false);
  if (HasSmaller) {
    const std::string SmallerTarget = SmallerCopyName(FPublishTo);
    SetProgress(97, "Verkleinerte PDF wird im Ziel gespeichert ...");
    rtl::CopyFile(SmallerFile, SmallerTarget, false);
  }
  SetProgress(99, "Temporaere Dateien werden entfernt ...");
  // A job directory named through a symbolic link goes with its target's contents.
  const std::string Named = rtl::ExcludeTrailingPathDelimiter(FOptions.WorkDir);
  // The resolved directory is removed first, then the link that named it.
  rtl::RemoveDirectoryTree(rtl::RealPath(Named));
  if (rtl::IsSymbolicLink(Named)) rtl::DeleteFile(Named);
}

// Without a closing-message path nothing is written. OutputFile is left out when there is no
// destination, because SaveResultFile drops empty values.
void TProcessorForm::WritePublishResult(int ResultCode, const std::string& Msg) {
  if (FPublishResult.empty()) return;
  rtl::TStringList Lines;
  Lines.SetValue("Status", ResultCode == 0 ? "Success" : "Error");
  Lines.SetValue("Message", ResultFileMessage(Msg));
  Lines.SetValue("OutputFile", FPublishTo);
  SaveResultFile(FPublishResult, Lines);
}

}  // namespace FolivantProcessor
