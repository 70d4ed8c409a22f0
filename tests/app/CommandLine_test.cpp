/*
 * Tests how ReadCommandLine fills the options and the two publishing targets, and how
 * MapJobProgress rescales job progress when publishing follows the job. The tables pin the
 * accepted syntax: exactly one leading dash, a key in any case, the value taken verbatim after the
 * first "=", a later repeat overriding an earlier one, and anything else ignored.
 */
#include "FolivantProcessor.Main.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace FolivantProcessor;

namespace {

struct TParsed {
  TProcessorOptions Options;
  std::string PublishTo;
  std::string PublishResult;
};

TParsed Parse(const std::vector<std::string>& Args) {
  TParsed P;
  // Preset so the tables can tell an untouched language setting, which stays "deu", from an
  // explicitly empty one.
  P.Options.OcrLanguages = "deu";
  ReadCommandLine(Args, P.Options, P.PublishTo, P.PublishResult);
  return P;
}

}  // namespace

TEST(CommandLine, BooleanKeysAreTrueOnlyForExactlyOne) {
  struct TCase {
    std::vector<std::string> Args;
    bool Ocr;
  };
  // Only the exact value "1" is true, so a trailing space makes it false; of two occurrences the
  // last decides, so "-ocr=1" followed by "-ocr=0" ends false.
  const TCase Cases[] = {
      {{"-ocr=1"}, true},
      {{"-OCR=1"}, true},
      {{"-Ocr=1"}, true},
      {{"-ocr=true"}, false},
      {{"-ocr=yes"}, false},
      {{"-ocr=01"}, false},
      {{"-ocr="}, false},
      {{"-ocr=1 "}, false},
      {{"-ocr=1", "-ocr=0"}, false},
      {{"-ocr=0", "-ocr=1"}, true},
      {{"ocr=1"}, false},
      {{"--ocr=1"}, false},
      {{"-ocr"}, false},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Args.back());
    EXPECT_EQ(Parse(C.Args).Options.OCR, C.Ocr);
  }
}

TEST(CommandLine, EveryKeyReachesItsField) {
  // Unknown keys, a bare word, an empty key and a key with extra letters such as "-workdirx" are
  // ignored and leave the fields set by the others intact.
  const TParsed P =
      Parse({"-WorkDir=/jobs/A b", "-publish-to=/out/x.pdf", "-PUBLISH-RESULT=r.txt", "-ocr=1", "-languages=Deu+ENG",
             "-compress=1", "-resi=1", "-override=1", "-unknown=1", "plain", "-=x", "-workdirx=/no"});
  EXPECT_EQ(P.Options.WorkDir, "/jobs/A b");
  EXPECT_EQ(P.PublishTo, "/out/x.pdf");
  EXPECT_EQ(P.PublishResult, "r.txt");
  EXPECT_TRUE(P.Options.OCR);
  EXPECT_EQ(P.Options.OcrLanguages, "Deu+ENG");
  EXPECT_TRUE(P.Options.Compress);
  EXPECT_TRUE(P.Options.Resi);
  EXPECT_TRUE(P.Options.OverrideOriginal);
}

TEST(CommandLine, ValuesAreTakenLiterally) {
  struct TCase {
    std::vector<std::string> Args;
    std::string WorkDir;
    std::string Languages;
  };
  const TCase Cases[] = {
      {{}, "", "deu"},
      {{"-workdir=/a=b"}, "/a=b", "deu"},
      {{"-workdir= /x/ "}, " /x/ ", "deu"},
      {{"-workdir=/x\\"}, "/x\\", "deu"},
      {{"workdir=/x"}, "", "deu"},
      {{"--workdir=/x"}, "", "deu"},
      {{"-workdir"}, "", "deu"},
      {{"=-workdir=/x"}, "", "deu"},
      {{"-workdir=/first", "-WORKDIR=/second"}, "/second", "deu"},
      {{"-languages="}, "", ""},
      {{"-languages=eng;deu"}, "", "eng;deu"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Args.empty() ? std::string("(none)") : C.Args.front());
    const TParsed P = Parse(C.Args);
    EXPECT_EQ(P.Options.WorkDir, C.WorkDir);
    EXPECT_EQ(P.Options.OcrLanguages, C.Languages);
  }
}

TEST(ProgressMapping, WithoutPublishingPositionsPassUnchanged) {
  for (int P : {-5, 0, 5, 50, 98, 100, 130}) {
    const TShownProgress S = MapJobProgress(false, P, "Text");
    EXPECT_EQ(S.Position, P);
    EXPECT_EQ(S.Text, "Text");
  }
}

TEST(ProgressMapping, WithPublishingTheJobFillsZeroTo94) {
  struct TCase {
    int Job;
    int Shown;
  };
  // The expected values fit Job * 94 / 100 rounded down, for example 90 gives 84.6 and thus 84,
  // with negatives raised to 0.
  const TCase Cases[] = {{-7, 0}, {0, 0}, {5, 4}, {50, 47}, {90, 84}, {95, 89}, {98, 92}, {99, 93}};
  for (const auto& C : Cases) {
    const TShownProgress S = MapJobProgress(true, C.Job, "Job");
    EXPECT_EQ(S.Position, C.Shown) << C.Job;
    EXPECT_EQ(S.Text, "Job");
  }
  // From 100 on the position stays at 94 and the job's text is replaced by the publishing message.
  for (int P : {100, 150}) {
    const TShownProgress S = MapJobProgress(true, P, "Fertig");
    EXPECT_EQ(S.Position, 94);
    EXPECT_EQ(S.Text, "PDF-Verarbeitung abgeschlossen ...");
  }
}
