/*
 * Tests the runtime helpers from SysUtils and the TStringList from Classes. The checks cover
 * number parsing and formatting, text and path functions and GUID strings. They also cover moving,
 * copying and removing files and trees in temporary directories, and the name-value and line-break
 * rules of string lists.
 */
#include "Classes.h"
#include "SysUtils.h"
#include "TestPaths.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace rtl;

TEST(SysUtils, StrToIntFollowsTheRuntimeRules) {
  struct Case {
    const char* Text;
    bool Ok;
    int32_t Value;
  };
  // TryStrToInt accepts leading blanks, a sign, leading zeros and the hex prefixes $, x and 0x. It
  // rejects trailing blanks, fractions, a bare prefix and decimals outside int32. Hex is read as
  // 32 bits, so $FFFFFFFF gives -1 while decimal 2147483648 fails.
  const Case Cases[] = {
      {"300", true, 300},       {"  150", true, 150},
      {"+200", true, 200},      {"-7", true, -7},
      {"$1F", true, 31},        {"x10", true, 16},
      {"0x10", true, 16},       {"0X1a", true, 26},
      {"007", true, 7},         {"", false, 0},
      {" ", false, 0},          {"12 ", false, 0},
      {"12.5", false, 0},       {"abc", false, 0},
      {"0x", false, 0},         {"2147483647", true, 2147483647},
      {"2147483648", false, 0}, {"-2147483648", true, INT32_MIN},
      {"$FFFFFFFF", true, -1},
  };
  for (const auto& C : Cases) {
    int32_t V = 0;
    EXPECT_EQ(TryStrToInt(C.Text, V), C.Ok) << C.Text;
    if (C.Ok) {
      EXPECT_EQ(V, C.Value) << C.Text;
    }
  }
  // StrToIntDef answers the default when parsing fails.
  EXPECT_EQ(StrToIntDef("zz", -1), -1);
}

TEST(SysUtils, FormatWritesHexInUpperCaseAndPadsNumbers) {
  // Hex digits come out in upper case. %.6d pads to six digits but never cuts a longer number, as
  // 1234567 shows.
  EXPECT_EQ(Format("%.8x", 0x8001abcdU), "8001ABCD");
  EXPECT_EQ(Format("page_%.6d.pdf", 12), "page_000012.pdf");
  EXPECT_EQ(Format("page_%.6d.pdf", 1234567), "page_1234567.pdf");
  EXPECT_EQ(Format("%s: %d von %d", std::string("OCR"), 3, 12), "OCR: 3 von 12");
  EXPECT_EQ(Format("%.2f s", 1.234), "1.23 s");
  EXPECT_EQ(Format("100%% %s", "x"), "100% x");
}

TEST(SysUtils, TextHelpers) {
  // Trim removes control characters as well as blanks and line breaks, at both ends.
  EXPECT_EQ(Trim("\t\r\n a b \x01"), "a b");
  // Utf16Length counts UTF-16 code units, not bytes or characters.
  EXPECT_EQ(Utf16Length("abc"), 3u);
  EXPECT_EQ(Utf16Length("\xC3\xA4\xE2\x82\xAC"), 2u);  // ä €
  EXPECT_EQ(Utf16Length("\xF0\x9F\x98\x80"), 2u);      // outside the BMP
  EXPECT_TRUE(SameText("Message", "mESSAGE"));
  EXPECT_FALSE(SameText("\xC3\xA4", "\xC3\x84"));  // only ASCII folds
}

TEST(SysUtils, PathHelpers) {
  EXPECT_EQ(JoinPath("/a", "b"), "/a/b");
  // A trailing separator on the base is not doubled, and an empty base gives the name alone.
  EXPECT_EQ(JoinPath("/a/", "b"), "/a/b");
  EXPECT_EQ(JoinPath("", "b"), "b");
  // ChangeFileExt replaces only the last extension, and a dot in a folder name is not taken as
  // one.
  EXPECT_EQ(ChangeFileExt("/j/output_klein.tmp.pdf", ".pdfa.pdf"), "/j/output_klein.tmp.pdfa.pdf");
  EXPECT_EQ(ChangeFileExt("/j.d/Brief", "_klein.pdf"), "/j.d/Brief_klein.pdf");
  EXPECT_EQ(ExtractFilePath("/a/b/c.pdf"), "/a/b/");
  EXPECT_EQ(ExtractFileName("/a/b/c.pdf"), "c.pdf");
  // ExpandFileName resolves . and .. and drops the trailing slash. A blank or empty name throws
  // EArgumentException.
  EXPECT_EQ(ExpandFileName("/a/./b/../c/"), "/a/c");
  EXPECT_THROW(ExpandFileName("  "), EArgumentException);
  EXPECT_THROW(ExpandFileName(""), EArgumentException);
}

TEST(SysUtils, GuidHasRegistryForm) {
  const std::string G = CreateGuidString();
  // 38 characters: two braces, 32 hex digits and four dashes at fixed places, with no lower-case
  // digits. Two calls must differ.
  ASSERT_EQ(G.size(), 38u);
  EXPECT_EQ(G.front(), '{');
  EXPECT_EQ(G.back(), '}');
  for (size_t I : {9u, 14u, 19u, 24u}) EXPECT_EQ(G[I], '-');
  EXPECT_EQ(G.find_first_of("abcdef"), std::string::npos);
  EXPECT_NE(G, CreateGuidString());
}

TEST(SysUtils, MoveNeverReplacesAndCopyCanRefuse) {
  fvtest::TTempDir T;
  WriteFileBytes(T / "a", "A");
  WriteFileBytes(T / "b", "B");
  // An existing target makes the move throw EInOutError and stay unchanged.
  EXPECT_THROW(MoveFileNoReplace(T / "a", T / "b"), EInOutError);
  EXPECT_EQ(ReadFileBytes(T / "b"), "B");
  MoveFileNoReplace(T / "a", T / "c");
  EXPECT_FALSE(FileExists(T / "a"));
  EXPECT_EQ(ReadFileBytes(T / "c"), "A");
  // With its last argument true, CopyFile refuses to overwrite an existing target; with false it
  // overwrites. A missing target folder throws in either case.
  EXPECT_THROW(CopyFile(T / "c", T / "b", true), EInOutError);
  CopyFile(T / "c", T / "b", false);
  EXPECT_EQ(ReadFileBytes(T / "b"), "A");
  EXPECT_THROW(CopyFile(T / "c", T / "missing/x", false), EInOutError);
}

TEST(SysUtils, RemoveDirectoryTreeRemovesLinksButNotTheirTargets) {
  fvtest::TTempDir Outside, Job;
  WriteFileBytes(Outside / "keep.txt", "k");
  ForceDirectories(Job / "sub/deeper");
  WriteFileBytes(Job / "sub/deeper/f", "x");
  // The link inside Job points at Outside. The removal must delete the link itself without
  // descending into its target.
  ASSERT_EQ(symlink(Outside.Path().c_str(), (Job / "link").c_str()), 0);
  RemoveDirectoryTree(Job.Path());
  EXPECT_FALSE(DirectoryExists(Job.Path()));
  EXPECT_TRUE(FileExists(Outside / "keep.txt"));
}

TEST(SysUtils, RemoveDirectoryTreeRemovesReadOnlyFolders) {
  if (geteuid() == 0) GTEST_SKIP() << "root deletes inside a read-only folder anyway, so nothing would be shown";
  fvtest::TTempDir Job;
  ForceDirectories(Job / "sub/deeper");
  WriteFileBytes(Job / "sub/deeper/f", "x");
  // Mode 0500 takes write permission from the deepest folder, so its file cannot be unlinked while
  // the mode stands.
  chmod((Job / "sub/deeper").c_str(), 0500);
  RemoveDirectoryTree(Job.Path());
  EXPECT_FALSE(DirectoryExists(Job.Path()));
}

TEST(Classes, StringListNameValueRules) {
  TStringList L;
  L.SetValue("Status", "Running");
  L.SetValue("Message", "a=b");
  // Names match without regard to case. Setting a name that already exists replaces the entry,
  // which then takes the new spelling. A value containing '=' is kept whole, and setting an empty
  // value deletes the entry.
  L.SetValue("status", "Error");
  EXPECT_EQ(L.Count(), 2);
  EXPECT_EQ(L[0], "status=Error");
  EXPECT_EQ(L.Values("MESSAGE"), "a=b");
  L.SetValue("Message", "");
  EXPECT_EQ(L.Count(), 1);
  EXPECT_EQ(L.Values("Message"), "");
}

TEST(Classes, StringListReadsEveryLineBreakAndWritesBomCrlf) {
  fvtest::TTempDir T;
  // The input has a UTF-8 mark and uses CR LF, lone LF and lone CR. All three break lines, and
  // saving writes the mark and CR LF after every line. Loading an empty file clears the list.
  WriteFileBytes(T / "in.txt",
                 "\xEF\xBB\xBF"
                 "a\r\nb\nc\rd\n");
  TStringList L;
  L.LoadFromFile(T / "in.txt");
  ASSERT_EQ(L.Count(), 4);
  EXPECT_EQ(L[0], "a");
  EXPECT_EQ(L[3], "d");
  L.SaveToFile(T / "out.txt");
  EXPECT_EQ(ReadFileBytes(T / "out.txt"),
            "\xEF\xBB\xBF"
            "a\r\nb\r\nc\r\nd\r\n");
  WriteFileBytes(T / "empty.txt", "");
  L.LoadFromFile(T / "empty.txt");
  EXPECT_EQ(L.Count(), 0);
}
