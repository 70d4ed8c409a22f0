// The OCR run object: construction, and the state that threads share.
#include "MutexHelper.h"
#include "PipelineTestAccess.h"
#include "Raised.h"
#include "SysUtils.h"
#include "TestPaths.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <set>
#include <thread>
#include <vector>

using namespace Lumetra::Pipeline;
using fvtest::Raised;
using Access = TOcrPdfPipelineTestAccess;

namespace {

struct TTask {
  // A task whose body does nothing. The pipeline sends through the task side, and the control side
  // collects the messages.
  otl::IOmniTaskControlPtr Control = otl::CreateTask([](const otl::IOmniTaskPtr&) {}, "Folivant OCR");
  otl::IOmniTaskPtr Task = Control->Task();
  std::vector<otl::TOmniMessage> Drain() {
    std::vector<otl::TOmniMessage> Out;
    otl::TOmniMessage M;
    while (Control->Comm().Receive(M)) Out.push_back(M);
    return Out;
  }
};

std::unique_ptr<TPageResult> OcrResult(int Page) {
  // Page 1 gives "page_000001.pdf"; the number is zero-padded to six digits.
  return std::make_unique<TPageResult>(Page, prOCR, rtl::Format("page_%.6d.pdf", Page));
}

}  // namespace

TEST(PipelineObject, AppliesTheDefaults) {
  struct Case {
    int32_t Workers, Depth, BW, Other, MinText;
    int32_t ExpWorkers, ExpDepth, ExpBW, ExpOther, ExpMinText;
  } Cases[] = {
      {0, 0, 0, 0, 0, 1, 2, 300, 200, 100},
      {3, 0, -1, -5, -100, 3, 6, 300, 200, 100},
      {-2, 5, 150, 72, 20, 1, 5, 150, 72, 20},
  };
  // Values of 0 or below fall back to one worker, 300 and 200 dpi, and 100 characters. A queue
  // depth of 0 becomes twice the worker count (3 workers give 6), while a set depth such as 5
  // stays. Contrast and KeepTextPages pass through unchanged.
  TTask T;
  for (const auto& C : Cases) {
    TOcrPipelineOptions O;
    O.WorkerCount = C.Workers;
    O.ImageQueueDepth = C.Depth;
    O.RenderDpiBW = C.BW;
    O.RenderDpiOther = C.Other;
    O.MinTextChars = C.MinText;
    O.Contrast = -0.5;
    O.KeepTextPages = true;
    TOcrPdfPipeline P(T.Task, O);
    const auto& E = Access::Options(P);
    EXPECT_EQ(E.WorkerCount, C.ExpWorkers);
    EXPECT_EQ(E.ImageQueueDepth, C.ExpDepth);
    EXPECT_EQ(E.RenderDpiBW, C.ExpBW);
    EXPECT_EQ(E.RenderDpiOther, C.ExpOther);
    EXPECT_EQ(E.MinTextChars, C.ExpMinText);
    EXPECT_EQ(E.Contrast, -0.5);
    EXPECT_TRUE(E.KeepTextPages);
  }
}

TEST(PipelineObject, FindsTheLanguageDataAndNormalisesTheLanguages) {
  TTask T;
  TOcrPipelineOptions O;
  TOcrPdfPipeline Default(T.Task, O);
  EXPECT_EQ(Access::Options(Default).OcrLanguages, "deu");
  const std::string DataPath = Access::OcrDataPath(Default);
  // The default run finds its data in the program folder's tessdata.
  EXPECT_EQ(DataPath, rtl::ProgramDir() + "tessdata/");
  O.OcrLanguages = " ENG;deu,eng ";
  TOcrPdfPipeline Two(T.Task, O);
  // The options keep the normalised form, not the request as given.
  EXPECT_EQ(Access::Options(Two).OcrLanguages, "eng+deu");

  // The language check comes before the list file is read.
  O.OcrLanguages = "xyz";
  O.PageDpiFile = "/nonexistent/page-dpi.txt";
  // The missing list file would raise EFOpenError, so this text shows the file was never opened.
  EXPECT_EQ(Raised([&] { TOcrPdfPipeline P(T.Task, O); }),
            "Exception: OCR-Sprache \"xyz\" ist nicht installiert (" + DataPath + ").");
}

TEST(PipelineObject, ReadsThePageResolutionList) {
  struct Case {
    std::string Content;
    std::vector<int32_t> Dpis;
    int BadLine;  // 0 = valid
  } Cases[] = {
      {"300\n 150 \t\r\n+200\r2400\n", {300, 150, 200, 2400}, 0},
      {"\xEF\xBB\xBF"
       "300\r\n",
       {300},
       0},
      {"$96\n0x12C\n", {150, 300}, 0},
      {"", {}, 0},
      {"300\n0\n5000\n", {}, 2},
      {"2401", {}, 1},
      {"300\n200\nabc\n", {}, 3},
      {"12.5\n", {}, 1},
      {"300\n\n200\n", {}, 2},
      {"300\n   \n", {}, 2},
      {"-300\n", {}, 1},
      {"99999999999\n", {}, 1},
  };
  TTask T;
  fvtest::TTempDir Dir;
  // Blanks around a number are trimmed, and CR, LF or CRLF end a line. "+200" is accepted, "$96"
  // and "0x12C" read as hex (150 and 300), and the prefix bytes in the second case are skipped.
  // Only 1 to 2400 pass. Zero, negative, decimal or too-large values fail, as do empty or blank
  // lines. The error names the first bad line counted from 1, e.g. 2 for "300\n0\n5000\n".
  for (const auto& C : Cases) {
    rtl::WriteFileBytes(Dir / "page-dpi.txt", C.Content);
    TOcrPipelineOptions O;
    O.PageDpiFile = Dir / "page-dpi.txt";
    if (C.BadLine == 0) {
      TOcrPdfPipeline P(T.Task, O);
      EXPECT_EQ(Access::PageDpis(P), C.Dpis) << C.Content;
    } else {
      EXPECT_EQ(Raised([&] { TOcrPdfPipeline P(T.Task, O); }),
                rtl::Format("Exception: Ungueltige Seiten-DPI in Zeile %d.", C.BadLine))
          << C.Content;
    }
  }
  TOcrPipelineOptions O;
  O.PageDpiFile = Dir / "missing.txt";
  // A missing list file raises EFOpenError rather than the format error.
  EXPECT_EQ(Raised([&] { TOcrPdfPipeline P(T.Task, O); }).rfind("EFOpenError: ", 0), 0u);
}

TEST(PipelineObject, TheFirstFailureWinsAndAbortsTheQueue) {
  TTask T;
  TOcrPdfPipeline P(T.Task, TOcrPipelineOptions{});
  EXPECT_NO_THROW(Access::CheckAborted(P));
  Access::SetFailure(P, "A");
  // The second failure is ignored; the first text stays.
  Access::SetFailure(P, "B");
  EXPECT_EQ(Raised([&] { Access::CheckAborted(P); }), "Exception: A");
  auto Job = std::make_unique<TImageJob>();
  // Once a failure is set, the queue refuses jobs, and the refused job stays with the caller.
  EXPECT_FALSE(Access::Queue(P).Push(Job, T.Task));
  EXPECT_NE(Job, nullptr);
  // A stop request shows before the recorded failure.
  T.Control->Terminate();
  EXPECT_EQ(Raised([&] { Access::CheckAborted(P); }), "EAbort: Anwenderabbruch");
}

TEST(PipelineObject, ConcurrentFailuresKeepOneTextThatEveryThreadSees) {
  TTask T;
  TOcrPdfPipeline P(T.Task, TOcrPipelineOptions{});
  constexpr int Threads = 8;
  std::atomic<bool> Go{false};
  std::vector<std::future<std::string>> Seen;
  for (int I = 0; I < Threads; ++I)
    Seen.push_back(std::async(std::launch::async, [&, I] {
      while (!Go) std::this_thread::yield();
      // A gate releases all threads together so their failures race; whichever is stored first
      // must be the one text every thread reads back.
      Access::SetFailure(P, "Fehler " + std::to_string(I));
      return Raised([&] { Access::CheckAborted(P); });
    }));
  Go = true;
  std::set<std::string> Texts;
  for (auto& S : Seen) Texts.insert(S.get());
  ASSERT_EQ(Texts.size(), 1u) << *Texts.begin() << " / " << *Texts.rbegin();
  EXPECT_EQ(Texts.begin()->rfind("Exception: Fehler ", 0), 0u);
}

TEST(PipelineObject, AddResultStoresCountsAndRefusesASecondResultOfAPage) {
  TTask T;
  TOcrPdfPipeline P(T.Task, TOcrPipelineOptions{});
  // Three result slots, for pages 1 to 3.
  Access::SetResults(P, 3);
  for (int Page = 1; Page <= 3; ++Page) Access::AddResult(P, OcrResult(Page));
  auto Msgs = T.Drain();
  ASSERT_EQ(Msgs.size(), 3u);
  for (int I = 0; I < 3; ++I) {
    EXPECT_EQ(Msgs[I].MsgID, OcrMsgPagesFinished);
    // Each stored page sends OcrMsgPagesFinished with the running count: 1, 2, 3 here.
    EXPECT_EQ(Msgs[I].MsgData.AsInteger(), I + 1);
  }
  // A second result for page 2 throws, keeps the first (prOCR), leaves the count at 3 and sends
  // nothing.
  EXPECT_EQ(Raised([&] { Access::AddResult(P, std::make_unique<TPageResult>(2, prOriginal, "")); }),
            "Exception: Seite 2 wurde doppelt verarbeitet");
  EXPECT_EQ(Access::Result(P, 2)->Kind, prOCR);
  EXPECT_EQ(Access::PagesFinished(P), 3);
  EXPECT_TRUE(T.Drain().empty());
  EXPECT_THROW(Access::AddResult(P, OcrResult(4)), rtl::Exception) << "no slot beyond the document";
}

TEST(PipelineObject, AFullChannelFailsAddResultAfterTheResultIsStored) {
  TTask T;
  TOcrPdfPipeline P(T.Task, TOcrPipelineOptions{});
  Access::SetResults(P, 1);
  // Filling the channel to capacity makes AddResult's next Send fail.
  for (size_t I = 0; I < otl::ChannelCapacity; ++I) T.Task->Comm().Send(OcrMsgInfo, "x");
  EXPECT_THROW(Access::AddResult(P, OcrResult(1)), rtl::Exception);
  // The result and count are in place despite the exception, so storing and counting happen before
  // the message is sent.
  ASSERT_NE(Access::Result(P, 1), nullptr);
  EXPECT_EQ(Access::PagesFinished(P), 1);
}

TEST(PipelineObject, EveryCountIsReportedOnceWhenSeveralThreadsStoreResults) {
  TTask T;
  TOcrPdfPipeline P(T.Task, TOcrPipelineOptions{});
  constexpr int Pages = 400, Threads = 5;
  Access::SetResults(P, Pages);
  std::atomic<bool> Done{false};
  std::multiset<int64_t> Counts;
  std::thread Receiver([&] {
    otl::TOmniMessage M;
    for (;;) {
      // Done is read before draining, so the pass after the storers finish still empties the
      // channel before the loop ends.
      const bool Last = Done;
      while (T.Control->Comm().Receive(M)) Counts.insert(M.MsgData.AsInteger());
      if (Last) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  std::vector<std::thread> Storers;
  for (int S = 0; S < Threads; ++S)
    Storers.emplace_back([&, S] {
      // Thread S stores pages S+1, S+6, S+11 and so on, so the five threads cover 1 to 400 between
      // them.
      for (int Page = 1 + S; Page <= Pages; Page += Threads) Access::AddResult(P, OcrResult(Page));
    });
  for (auto& S : Storers) S.join();
  Done = true;
  Receiver.join();
  EXPECT_EQ(Access::PagesFinished(P), Pages);
  ASSERT_EQ(Counts.size(), static_cast<size_t>(Pages));
  // Each count from 1 to 400 arrives exactly once, so counting and sending stay paired under
  // concurrent stores.
  for (int C = 1; C <= Pages; ++C) EXPECT_EQ(Counts.count(C), 1u) << C;
}

// A worker waiting for the mutex that another process holds re-checks the stop
// request and the recorded failure between its 100 ms slices.
TEST(PipelineObject, AMutexWaiterNoticesAStopOrAFailureWithinAboutOneSlice) {
  fvtest::TTestMutexName Name;
  // With HoldMs -1, the helper keeps the mutex until Holder kills it at the end, across both
  // rounds.
  fvtest::TMutexHolder Holder(Name.Name(), -1);
  ASSERT_EQ(Holder.Read(10000), 'L');
  for (bool Stop : {true, false}) {
    TTask T;
    TOcrPdfPipeline P(T.Task, TOcrPipelineOptions{});
    Access::UseMutex(P, Name.Name());
    auto Waiter = std::async(std::launch::async, [&] {
      return Raised([&] {
        for (;;) {
          Access::CheckAborted(P);
          if (Access::Mutex(P).WaitFor(100) != winapi::TWaitResult::wrTimeout) return;
        }
      });
    });
    // The 250 ms puts the waiter well into its slices before the stop or the failure.
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    const auto Start = std::chrono::steady_clock::now();
    if (Stop)
      T.Control->Terminate();
    else
      Access::SetFailure(P, "Seite 1, OCR-Seite erzeugen: Exception: kaputt");
    EXPECT_EQ(Waiter.get(),
              Stop ? "EAbort: Anwenderabbruch" : "Exception: Seite 1, OCR-Seite erzeugen: Exception: kaputt");
    // 400 ms allows one 100 ms slice plus scheduling slack.
    EXPECT_LT(std::chrono::steady_clock::now() - Start, std::chrono::milliseconds(400));
  }
}

// Workers that take the named mutex, the results lock and the queue's lock in the
// pipeline's order, while the renderer pushes and one page fails: the run must
// end, with the failing page's text as the one failure.
TEST(PipelineObject, WorkersRendererAndAFailureNeverDeadlock) {
  fvtest::TTestMutexName Name;
  TTask T;
  TOcrPipelineOptions O;
  O.WorkerCount = 4;
  TOcrPdfPipeline P(T.Task, O);
  Access::UseMutex(P, Name.Name());
  constexpr int Pages = 300, FailingPage = 200;
  Access::SetResults(P, Pages);
  int UnderMutex = 0;  // plain: the named mutex alone guards it

  auto Acquire = [&] {
    for (;;) {
      Access::CheckAborted(P);
      const auto R = Access::Mutex(P).WaitFor(100);
      if (R == winapi::TWaitResult::wrSignaled) return;
      // Anything other than signalled or timeout, such as an abandoned mutex, counts as an error.
      if (R != winapi::TWaitResult::wrTimeout) throw rtl::Exception("Mutex");
    }
  };
  auto Worker = [&] {
    std::unique_ptr<TImageJob> Job;
    try {
      while (Access::Queue(P).Pop(Job, T.Task)) {
        Acquire();
        try {
          ++UnderMutex;
          if (Job->PageNumber == FailingPage) {
            Access::SetFailure(P, rtl::Format("Seite %d, OCR-Seite erzeugen: Exception: kaputt", FailingPage));
            throw rtl::Exception("kaputt");
          }
          Access::CheckAborted(P);
        } catch (...) {
          Access::Mutex(P).Release();
          throw;
        }
        Access::Mutex(P).Release();
        // The result is stored only after the named mutex is released, so here the results lock is
        // never taken while holding it.
        Access::AddResult(P, OcrResult(Job->PageNumber));
      }
    } catch (const std::exception& E) {
      // This also catches page 200's "kaputt" exception; since that page recorded its failure
      // first, only that text is kept.
      Access::SetFailure(P, rtl::ClassAndMessage(E));
    }
  };

  auto Run = std::async(std::launch::async, [&] {
    std::vector<std::thread> Workers;
    for (int W = 0; W < O.WorkerCount; ++W) Workers.emplace_back(Worker);
    int Pushed = 0;
    for (int Page = 1; Page <= Pages; ++Page) {
      auto Job = std::make_unique<TImageJob>();
      Job->PageNumber = Page;
      // Push returns false once the failure has aborted the queue, which stops the renderer early.
      if (!Access::Queue(P).Push(Job, T.Task)) break;
      ++Pushed;
    }
    // Closing lets each worker's Pop return false once the queue is empty, so the joins can end.
    Access::Queue(P).Close();
    for (auto& W : Workers) W.join();
    return Pushed;
  });
  // After 60 s the run counts as deadlocked; the process aborts because the stuck threads could
  // never be joined.
  if (Run.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    ADD_FAILURE() << "deadlock";
    std::abort();
  }
  const int Pushed = Run.get();
  // Page 200 must have been pushed for its failure to happen; with a queue depth of 2 * 4 = 8, the
  // renderer is expected to stop before page 300.
  EXPECT_GE(Pushed, FailingPage);
  EXPECT_LT(Pushed, Pages) << "the failure stops the renderer";
  EXPECT_EQ(Raised([&] { Access::CheckAborted(P); }), "Exception: Seite 200, OCR-Seite erzeugen: Exception: kaputt");
  // Every stored result passed its mutex section, so the plain counter is at least the finished
  // count.
  EXPECT_GE(UnderMutex, Access::PagesFinished(P));
  for (int Page = 1; Page <= Pages; ++Page)
    if (const TPageResult* R = Access::Result(P, Page)) {
      EXPECT_EQ(R->PageNumber, Page);
    }
}
