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
  EXPECT_EQ(ReadFile(Dir / "result.txt"), "\xEF\xBB\xBFStatus=Error\r\nMessage=a  b c =d \r\n");
}

TEST(ResultFile, EachWriteReplacesTheWholeFile) {
  fvtest::TTempDir Dir;
  WriteJobResult(Dir.Path(), "Running", "Verarbeitung gestartet. Eine lange Nachricht, laenger als die naechste.");
  WriteJobResult(Dir.Path(), "Success", "output.pdf erstellt.");
  EXPECT_EQ(ReadFile(Dir / "result.txt"), ResultBytes({"Status=Success", "Message=output.pdf erstellt."}));
}

TEST(ResultFile, EmptyValuesLeaveNoLine) {
  fvtest::TTempDir Dir;
  WriteJobResult(Dir.Path() + "/", "Error", "");
  EXPECT_EQ(ReadFile(Dir / "result.txt"), ResultBytes({"Status=Error"}));

  rtl::TStringList Lines;
  Lines.Add("Status=Error");
  Lines.Add("Message=");
  Lines.Add("OutputFile=/a/b=c.pdf");
  SaveResultFile(Dir / "closing.txt", Lines);
  EXPECT_EQ(ReadFile(Dir / "closing.txt"), ResultBytes({"Status=Error", "OutputFile=/a/b=c.pdf"}));
}

TEST(ResultFile, UnicodeIsWrittenAsUtf8AndOnlyCrAndLfAreReplaced) {
  EXPECT_EQ(ResultFileMessage("\xC3\xA4\t\r\n\n\r"), "\xC3\xA4\t    ");
}

TEST(ResultFile, AFailedWriteRaises) {
  fvtest::TTempDir Dir;
  EXPECT_ANY_THROW(WriteJobResult(Dir / "missing-folder", "Running", "x"));
}
