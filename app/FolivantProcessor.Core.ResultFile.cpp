#include "FolivantProcessor.Core.h"
#include "SysUtils.h"

namespace FolivantProcessor {

std::string ResultFileMessage(const std::string& Msg) {
  std::string Out = Msg;
  for (char& C : Out)
    if (C == '\r') C = ' ';
  for (char& C : Out)
    if (C == '\n') C = ' ';
  return Out;
}

void SaveResultFile(const std::string& FileName, const rtl::TStringList& Lines) {
  rtl::TStringList Kept;
  for (int I = 0; I < Lines.Count(); ++I)
    if (!Lines.ValueFromIndex(I).empty()) Kept.Add(Lines[I]);
  Kept.SaveToFile(FileName);
}

void WriteJobResult(const std::string& WorkDir, const std::string& Status, const std::string& Msg) {
  rtl::TStringList Lines;
  Lines.SetValue("Status", Status);
  Lines.SetValue("Message", ResultFileMessage(Msg));
  SaveResultFile(rtl::JoinPath(WorkDir, "result.txt"), Lines);
}

}  // namespace FolivantProcessor
