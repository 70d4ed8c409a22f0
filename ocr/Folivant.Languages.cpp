// Finds the installed Tesseract language data and checks the requested languages.
#include "Folivant.Languages.h"

#include "SysUtils.h"

namespace Folivant::Languages {

namespace {

const std::string LanguageFileExt = ".traineddata";

// True when the name ends in ".traineddata" in any letter case, e.g. "DEU.TrainedData"; the length
// test keeps substr from starting before the name.
bool IsLanguageFileName(const std::string& Name) {
  return Name.size() >= LanguageFileExt.size() &&
         rtl::SameText(Name.substr(Name.size() - LanguageFileExt.size()), LanguageFileExt);
}

}  // namespace

// Only lower-case ASCII letters, digits and underscores pass, e.g. "chi_sim"; "Deu" and an empty
// code fail.
bool IsValidLanguageCode(const std::string& Code) {
  if (Code.empty()) return false;
  for (const char C : Code)
    if (!((C >= '0' && C <= '9') || C == '_' || (C >= 'a' && C <= 'z'))) return false;
  return true;
}

// Clears the list first, so it holds only this folder's codes: lower-cased, without "osd" or
// repeats, sorted.
void ListInstalledLanguages(const std::string& Folder, rtl::TStringList& List) {
  List.Clear();
  for (const std::string& Name : rtl::ListFileNames(Folder)) {
    if (!IsLanguageFileName(Name)) continue;
    // Only the last extension goes: "x.y.traineddata" gives "x.y", never a code.
    const std::string Code = rtl::LowerCaseAscii(Name.substr(0, Name.rfind('.')));
    if (Code == "osd" || !IsValidLanguageCode(Code) || List.IndexOf(Code) >= 0) continue;
    List.Add(Code);
  }
  List.Sort();
}

std::string FindOcrDataPath() { return FindOcrDataPathIn(rtl::ProgramDir()); }

// The base folder wins if it holds any language file, else its "tessdata" subfolder; with neither,
// the search throws.
std::string FindOcrDataPathIn(const std::string& BaseFolder) {
  const std::string Base = rtl::IncludeTrailingPathDelimiter(BaseFolder);
  const std::string Sub = Base + "tessdata";
  rtl::TStringList Installed;
  ListInstalledLanguages(Base, Installed);
  if (Installed.Count() > 0) return Base;
  ListInstalledLanguages(Sub, Installed);
  if (Installed.Count() > 0) return rtl::IncludeTrailingPathDelimiter(Sub);
  throw rtl::Exception(
      rtl::Format("Keine OCR-Sprachdateien (*.traineddata) in \"%s\" oder \"%s\" gefunden.", Base, Sub));
}

// Example: " DEU, eng;deu " becomes "deu+eng+deu" and yields "deu+eng", keeping first-seen order;
// an empty request means "deu".
std::string NormalizeOcrLanguages(const std::string& DataFolder, const std::string& Request) {
  rtl::TStringList Installed;
  ListInstalledLanguages(DataFolder, Installed);
  std::string Text = rtl::LowerCaseAscii(rtl::Trim(Request));
  if (Text.empty()) Text = "deu";
  Text = rtl::ReplaceAll(Text, ",", "+");
  Text = rtl::ReplaceAll(Text, ";", "+");
  Text = rtl::ReplaceAll(Text, " ", "");

  rtl::TStringList Result;
  while (!Text.empty()) {
    std::string Token;
    const size_t Plus = Text.find('+');
    if (Plus != std::string::npos) {
      Token = Text.substr(0, Plus);
      Text.erase(0, Plus + 1);
    } else {
      Token = Text;
      Text.clear();
    }
    // An empty token, as from "deu++eng" or a leading "+", fails the code check and throws; a
    // trailing "+" ends the loop.
    if (!IsValidLanguageCode(Token) || Installed.IndexOf(Token) < 0)
      throw rtl::Exception(rtl::Format("OCR-Sprache \"%s\" ist nicht installiert (%s).", Token, DataFolder));
    if (Result.IndexOf(Token) < 0) Result.Add(Token);
  }
  std::string Joined;
  // No "+" goes before the first code.
  for (int I = 0; I < Result.Count(); ++I) Joined += (I ? "+" : "") + Result[I];
  return Joined;
}

}  // namespace Folivant::Languages
