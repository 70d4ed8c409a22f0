/*
 * Writes the key-value result files. Each message is flattened to one line and cut to MaxShownText
 * bytes, and values that are empty are dropped. WriteJobResult replaces result.txt on every call
 * with just Status and Message.
 */
#include "FolivantProcessor.Core.h"
#include "SysUtils.h"

namespace FolivantProcessor {

namespace {

std::string OneLine(std::string S) {
  for (char& C : S)
    if (C == '\r') C = ' ';
  for (char& C : S)
    if (C == '\n') C = ' ';
  return S;
}

}  // namespace

std::string ShortenedText(const std::string& Text) {
  if (Text.size() <= MaxShownText) return Text;
  // Keeps room for " ...": 2000 - 4 = 1996 bytes plus 4 gives at most 2000. Moving back over UTF-8
  // continuation bytes (10xxxxxx) makes the cut fall before a lead byte.
  size_t Cut = MaxShownText - 4;
  while (Cut > 0 && (static_cast<unsigned char>(Text[Cut]) & 0xC0) == 0x80) --Cut;  // keep whole characters
  return Text.substr(0, Cut) + " ...";
}

std::string ResultFileMessage(const std::string& Msg) { return ShortenedText(OneLine(Msg)); }

void SaveResultFile(const std::string& FileName, const rtl::TStringList& Lines) {
  rtl::TStringList Kept;
  for (int I = 0; I < Lines.Count(); ++I)
    if (!Lines.ValueFromIndex(I).empty()) Kept.Add(rtl::ValidUtf8(OneLine(Lines[I])));
  Kept.SaveToFile(FileName);
}

void WriteJobResult(const std::string& WorkDir, const std::string& Status, const std::string& Msg) {
  rtl::TStringList Lines;
  Lines.SetValue("Status", Status);
  Lines.SetValue("Message", ResultFileMessage(Msg));
  SaveResultFile(rtl::JoinPath(WorkDir, "result.txt"), Lines);
}

}  // namespace FolivantProcessor
