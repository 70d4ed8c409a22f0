// Finding the installed language data and normalising the requested languages.
#include "Folivant.Languages.h"
#include "SysUtils.h"
#include "TestPaths.h"

#include <gtest/gtest.h>

#include <functional>
#include <unistd.h>

using namespace Folivant::Languages;

namespace {

// Entries ending in "/" become folders, the others empty files.
void MakeEntries(const std::string& Folder, std::initializer_list<std::string> Names) {
  // The folder is created first, so an empty name list still leaves an existing folder.
  rtl::ForceDirectories(Folder);
  for (const auto& N : Names) {
    const std::string Path = Folder + "/" + N;
    // Each entry's parent is created, so nested names such as "sub/nld.traineddata" work without
    // listing "sub/" before them.
    rtl::ForceDirectories(rtl::ExtractFileDir(Path));
    if (N.back() != '/') rtl::WriteFileBytes(Path, "");
  }
}

// Returns the message of an rtl::Exception thrown by F and checks that its class is the plain
// "Exception", not a subclass. When F throws nothing, a marker text comes back so the caller's
// comparison fails visibly; other exception types pass straight through.
std::string Message(const std::function<void()>& F) {
  try {
    F();
  } catch (const rtl::Exception& E) {
    EXPECT_STREQ(E.ClassName(), "Exception");
    return E.Message();
  }
  return "(kein Fehler)";
}

}  // namespace

TEST(Languages, ValidCodes) {
  // Lowercase letters, digits and underscores are accepted, including a single character.
  for (const char* Code : {"deu", "chi_sim", "a", "0", "frk2"}) EXPECT_TRUE(IsValidLanguageCode(Code)) << Code;
  // Rejected: the empty code, uppercase letters, hyphen, dot, space, tab and non-ASCII bytes.
  for (const char* Code : {"", "Deu", "chi-sim", "de.u", "de u", "d\teu", "d\xC3\xA9"})
    EXPECT_FALSE(IsValidLanguageCode(Code)) << Code;
}

TEST(Languages, ListsTheLanguageFilesOfOneFolderSorted) {
  fvtest::TTempDir Dir;
  // Expected result: "ENG.TRAINEDDATA" lowercases to eng, and "Deu.traineddata" merges into deu.
  // osd is left out, and "chi-sim" and "a.b" are invalid codes. The folder named like a language
  // file, the ".bak" and ".txt" files and the file inside "sub" are not counted.
  MakeEntries(Dir.Path(), {"fra.traineddata", "ENG.TRAINEDDATA", "deu.traineddata", "Deu.traineddata",
                           "osd.traineddata", "chi-sim.traineddata", "a.b.traineddata", "ita.traineddata/",
                           "spa.traineddata.bak", "notes.txt", "sub/", "sub/nld.traineddata"});
  // A link to a language file counts, as "por"; the link "lnk.traineddata" points at a folder and
  // does not.
  symlink((Dir / "fra.traineddata").c_str(), (Dir / "por.traineddata").c_str());
  symlink((Dir / "sub").c_str(), (Dir / "lnk.traineddata").c_str());
  rtl::TStringList List;
  // The stale line shows that the list is cleared before it is filled.
  List.Add("stale");
  ListInstalledLanguages(Dir.Path(), List);
  EXPECT_EQ(List.Lines(), (std::vector<std::string>{"deu", "eng", "fra", "por"}));
  // A missing folder gives an empty list and no exception.
  ListInstalledLanguages(Dir / "missing", List);
  EXPECT_EQ(List.Count(), 0);
}

TEST(Languages, FindsTheDataFolderInTheBaseFolderElseItsTessdata) {
  struct Case {
    const char* What;
    std::initializer_list<std::string> Entries;
    const char* Expected;  // relative to the base folder; nullptr = fails
  } Cases[] = {
      {"languages in both", {"deu.traineddata", "tessdata/eng.traineddata"}, ""},
      {"only osd in the base", {"osd.traineddata", "tessdata/deu.traineddata"}, "tessdata/"},
      {"only the subfolder", {"tessdata/deu.traineddata"}, "tessdata/"},
      {"only osd anywhere", {"osd.traineddata", "tessdata/osd.traineddata"}, nullptr},
      {"nothing", {"tessdata/"}, nullptr},
  };
  // A base holding only osd.traineddata counts as empty, so the search moves on to tessdata; osd
  // alone in both places fails.
  for (const auto& C : Cases) {
    fvtest::TTempDir Dir;
    MakeEntries(Dir.Path(), C.Entries);
    // A found path always ends in "/". The failing call gets the folder with its slash, and the
    // message names the base and its "tessdata" subfolder from it.
    const std::string Base = Dir.Path() + "/";
    if (C.Expected) {
      EXPECT_EQ(FindOcrDataPathIn(Dir.Path()), Base + C.Expected) << C.What;
    } else {
      EXPECT_EQ(Message([&] { FindOcrDataPathIn(Base); }),
                "Keine OCR-Sprachdateien (*.traineddata) in \"" + Base + "\" oder \"" + Base + "tessdata\" gefunden.")
          << C.What;
    }
  }
}

TEST(Languages, ABaseFolderWithAnyLanguageWinsAndIsNeverMergedWithTessdata) {
  fvtest::TTempDir Dir;
  MakeEntries(Dir.Path(), {"ita.traineddata", "tessdata/deu.traineddata"});
  // Because the base holds ita, it becomes the data path even though deu exists only in tessdata,
  // so the normaliser then rejects deu.
  const std::string DataPath = FindOcrDataPathIn(Dir.Path());
  EXPECT_EQ(DataPath, Dir.Path() + "/");
  EXPECT_EQ(Message([&] { NormalizeOcrLanguages(DataPath, "deu"); }),
            "OCR-Sprache \"deu\" ist nicht installiert (" + DataPath + ").");
}

TEST(Languages, NormalisesTheRequest) {
  fvtest::TTempDir Dir;
  MakeEntries(Dir.Path(), {"deu.traineddata", "eng.traineddata", "fra.traineddata", "osd.traineddata"});
  const std::string DataPath = Dir.Path() + "/";
  struct Case {
    std::string Request;
    std::string Result;      // when it succeeds
    std::string FailedCode;  // the code named in the failure; "-" = succeeds
  } Cases[] = {
      {"", "deu", "-"},
      {" \t\r\n ", "deu", "-"},
      {"ENG", "eng", "-"},
      {" Eng , deu;FRA ", "eng+deu+fra", "-"},
      {"deu+eng+DEU+deu", "deu+eng", "-"},
      {"deu+", "deu", "-"},
      {"deu , ", "deu", "-"},
      {"deu;;eng", "", ""},
      {"+deu", "", ""},
      {",", "", ""},
      {"osd", "", "osd"},
      {"deu+ita", "", "ita"},
      {"de-u", "", "de-u"},
      {"deu\teng", "", "deu\teng"},
      {"d\xC3\xA9u", "", "d\xC3\xA9u"},
  };
  // Empty or blank requests default to deu. Commas, semicolons and plus signs separate codes;
  // blanks are trimmed, case is lowered and repeats drop out in first order, so " Eng , deu;FRA "
  // gives "eng+deu+fra". One trailing separator is ignored, but an empty code in front or between
  // fails and names "". osd is refused although its file exists, and a tab does not split a code.
  for (const auto& C : Cases) {
    if (C.FailedCode == "-") {
      EXPECT_EQ(NormalizeOcrLanguages(DataPath, C.Request), C.Result) << C.Request;
    } else {
      EXPECT_EQ(Message([&] { NormalizeOcrLanguages(DataPath, C.Request); }),
                "OCR-Sprache \"" + C.FailedCode + "\" ist nicht installiert (" + DataPath + ").")
          << C.Request;
    }
  }
}
