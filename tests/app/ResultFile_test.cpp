/*
 * Tests the three writers of result files: WriteJobResult writes "result.txt" into a job
 * directory, SaveResultFile writes a given list of key=value lines to any path, and
 * ResultFileMessage cleans a single value. The expected bytes fix one layout for all three: three
 * leading bytes, then one CRLF-ended line per key with a non-empty value, each CR and LF inside a
 * value turned into a space, each invalid byte replaced, and messages cut to MaxShownText.
 * WriteJobResult raises when the file cannot be written.
 */
#include "AppTest_fixture.h"
#include "FolivantProcessor.Core.h"
#include "TestPaths.h"

#include <gtest/gtest.h>

using namespace FolivantProcessor;
using apptest::ReadFile;
using apptest::ResultBytes;

TEST(ResultFile, JobResultBytesAreExact) {
  fvtest::TTempDir Dir;
  WriteJobResult(Dir.Path(), "Error", "a\r\nb\rc\n=d ");
  // "a\r\nb\rc\n=d " becomes "a  b c =d ": each CR and each LF turns into one space, so "\r\n"
  // gives two, while an "=" inside the value and the trailing blank are kept.
  EXPECT_EQ(ReadFile(Dir / "result.txt"), "\xEF\xBB\xBFStatus=Error\r\nMessage=a  b c =d \r\n");
}

TEST(ResultFile, EachWriteReplacesTheWholeFile) {
  fvtest::TTempDir Dir;
  WriteJobResult(Dir.Path(), "Running", "Verarbeitung gestartet. Eine lange Nachricht, laenger als die naechste.");
  // The shorter second message must not leave the tail of the longer first one behind.
  WriteJobResult(Dir.Path(), "Success", "output.pdf erstellt.");
  EXPECT_EQ(ReadFile(Dir / "result.txt"), ResultBytes({"Status=Success", "Message=output.pdf erstellt."}));
}

TEST(ResultFile, EmptyValuesLeaveNoLine) {
  fvtest::TTempDir Dir;
  // A trailing delimiter on the directory is accepted, and an empty message leaves no Message line
  // at all.
  WriteJobResult(Dir.Path() + "/", "Error", "");
  EXPECT_EQ(ReadFile(Dir / "result.txt"), ResultBytes({"Status=Error"}));

  rtl::TStringList Lines;
  Lines.Add("Status=Error");
  Lines.Add("Message=");
  Lines.Add("OutputFile=/a/b=c.pdf");
  // "Message=" is dropped as empty, while "=" inside the OutputFile value stays.
  SaveResultFile(Dir / "closing.txt", Lines);
  EXPECT_EQ(ReadFile(Dir / "closing.txt"), ResultBytes({"Status=Error", "OutputFile=/a/b=c.pdf"}));
}

TEST(ResultFile, UnicodeIsWrittenAsUtf8AndOnlyCrAndLfAreReplaced) {
  // The tab is kept; the four bytes "\r\n\n\r" become four spaces.
  EXPECT_EQ(ResultFileMessage("\xC3\xA4\t\r\n\n\r"), "\xC3\xA4\t    ");
}

TEST(ResultFile, AFailedWriteRaises) {
  fvtest::TTempDir Dir;
  EXPECT_ANY_THROW(WriteJobResult(Dir / "missing-folder", "Running", "x"));
}

// Whatever a failure quotes (a protocol in another encoding, a file name, a library
// text), the result files stay one line per key of valid UTF-8 of bounded length.
TEST(ResultFile, EveryLineIsOneLineOfValidUtf8AndMessagesAreShortened) {
  fvtest::TTempDir Dir;
  struct TCase {
    const char* What;
    std::string Message;
    std::string Written;
  };
  // Long is cut to its first MaxShownText - 4 bytes and " ..." is appended, giving exactly
  // MaxShownText bytes.
  const std::string Long(3000, 'x');
  // MaxShownText - 5 single bytes are followed by two-byte characters, so the cut at MaxShownText
  // - 4 falls after the first byte of one. That partial byte is dropped, and the result is
  // MaxShownText - 1 bytes long.
  const std::string LongUmlauts = std::string(MaxShownText - 5, 'x') + "\xC3\xA4\xC3\xA4 und mehr";
  const TCase Cases[] = {
      {"windows-1252 byte",
       "Gr\xF6\xDF"
       "e",
       "Gr\xEF\xBF\xBD\xEF\xBF\xBD"
       "e"},
      {"cut sequence", "a\xE2\x82", "a\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"overlong slash", "\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"encoded surrogate", "\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"long", Long, Long.substr(0, MaxShownText - 4) + " ..."},
      {"long, cut inside a character", LongUmlauts, std::string(MaxShownText - 5, 'x') + " ..."},
  };
  for (const TCase& C : Cases) {
    WriteJobResult(Dir.Path(), "Error", C.Message);
    EXPECT_EQ(ReadFile(Dir / "result.txt"), ResultBytes({"Status=Error", "Message=" + C.Written})) << C.What;
  }
  rtl::TStringList Lines;
  Lines.Add("Status=Error");
  Lines.Add("OutputFile=/a/b\r\nc\xFF.pdf");
  SaveResultFile(Dir / "closing.txt", Lines);
  // SaveResultFile applies the same rules to any key: each CR and LF becomes a space, and the
  // stray byte is replaced.
  EXPECT_EQ(ReadFile(Dir / "closing.txt"), ResultBytes({"Status=Error", "OutputFile=/a/b  c\xEF\xBF\xBD.pdf"}));
}
