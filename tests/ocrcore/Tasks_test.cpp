// The task stand-in: running, waiting, the stop flag and the bounded channel.
#include "OtlTask.h"
#include "SysUtils.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

using namespace otl;

// Each case pairs a value with what AsInteger and AsString must return. Text that reads as a whole
// number converts, even with spaces around it, while "Seite 3", empty text and a default value
// read as 0. AsString gives the text back unchanged, so " 12 " keeps its spaces.
TEST(OmniValue, ReadsIntegersAndTexts) {
  struct Case {
    TOmniValue Value;
    int64_t Integer;
    std::string Text;
  } Cases[] = {
      {TOmniValue(42), 42, "42"},
      {TOmniValue(int64_t{-7}), -7, "-7"},
      {TOmniValue("12"), 12, "12"},
      {TOmniValue(" 12 "), 12, " 12 "},
      {TOmniValue("Seite 3"), 0, "Seite 3"},
      {TOmniValue(""), 0, ""},
      {TOmniValue(), 0, ""},
  };
  for (const auto& C : Cases) {
    // The case's text rides along as the failure note, so a mismatch shows which case broke.
    EXPECT_EQ(C.Value.AsInteger(), C.Integer) << C.Text;
    EXPECT_EQ(C.Value.AsString(), C.Text);
  }
  EXPECT_TRUE(TOmniValue(3).IsInteger());
  EXPECT_TRUE(TOmniValue("x").IsString());
}

// The body records its thread and sends message 1 with the task's name. It then polls Terminated
// every 5 ms, so only Terminate can end it.
TEST(OmniTask, RunsTheMethodOnItsOwnThreadUntilTerminated) {
  std::atomic<bool> SawStop{false};
  std::thread::id TaskThread;
  auto Control = CreateTask(
      [&](const IOmniTaskPtr& Task) {
        TaskThread = std::this_thread::get_id();
        Task->Comm().Send(1, Task->Name());
        while (!Task->Terminated()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        SawStop = true;
      },
      "Folivant OCR");
  // Before Run there is no thread yet, so a 20 ms wait times out.
  EXPECT_FALSE(Control->WaitFor(20)) << "not started yet";
  Control->Run();
  // The task is running but not yet told to stop, so the body is still looping and this wait times
  // out as well.
  EXPECT_FALSE(Control->WaitFor(50));
  Control->Terminate();
  ASSERT_TRUE(Control->WaitFor(5000));
  EXPECT_TRUE(SawStop);
  EXPECT_NE(TaskThread, std::this_thread::get_id());
  TOmniMessage Msg;
  // The one message the body sent is waiting at the owner's end. A second Receive returns false
  // because nothing else was sent.
  ASSERT_TRUE(Control->Comm().Receive(Msg));
  EXPECT_EQ(Msg.MsgID, 1);
  EXPECT_EQ(Msg.MsgData.AsString(), "Folivant OCR");
  EXPECT_FALSE(Control->Comm().Receive(Msg));
  EXPECT_THROW(Control->Run(), rtl::Exception) << "a task runs once";
}

// The body sleeps 100 ms, sets Ended and throws. The handle goes out of scope right after Run, so
// Ended being true afterwards shows the release waited for the thread. The test ending normally
// shows the body's exception did not reach it.
TEST(OmniTask, ReleasingTheHandleWaitsForTheThreadAndSwallowsItsFailure) {
  std::atomic<bool> Ended{false};
  {
    auto Control = CreateTask(
        [&](const IOmniTaskPtr&) {
          std::this_thread::sleep_for(std::chrono::milliseconds(100));
          Ended = true;
          throw rtl::Exception("im Task");
        },
        "t");
    Control->Run();
  }
  EXPECT_TRUE(Ended);
}

// The message is sent before Run and stays in the channel until the body, polling every 1 ms,
// takes it. The body answers with the same ID and the number doubled, so 21 comes back as 42.
TEST(OmniTask, OwnerToTaskDirection) {
  auto Control = CreateTask(
      [](const IOmniTaskPtr& Task) {
        TOmniMessage Msg;
        while (!Task->Comm().Receive(Msg)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        Task->Comm().Send(Msg.MsgID, Msg.MsgData.AsInteger() * 2);
      },
      "echo");
  Control->Comm().Send(9, 21);
  Control->Run();
  ASSERT_TRUE(Control->WaitFor(5000));
  TOmniMessage Msg;
  ASSERT_TRUE(Control->Comm().Receive(Msg));
  EXPECT_EQ(Msg.MsgID, 9);
  EXPECT_EQ(Msg.MsgData.AsInteger(), 42);
}

TEST(OmniChannel, HoldsTenThousandPendingMessagesAndRefusesTheNext) {
  // The task is never run; the test drives the task's end of the channel directly.
  auto Control = CreateTask([](const IOmniTaskPtr&) {}, "full");
  auto Task = Control->Task();
  for (int I = 1; I <= 10000; ++I) Task->Comm().Send(3, I);
  // With 10000 messages pending, the 10001st Send throws rather than waiting.
  EXPECT_THROW(Task->Comm().Send(3, 10001), rtl::Exception);
  TOmniMessage Msg;
  ASSERT_TRUE(Control->Comm().Receive(Msg));
  EXPECT_EQ(Msg.MsgData.AsInteger(), 1) << "oldest first";
  EXPECT_NO_THROW(Task->Comm().Send(3, 10001)) << "a taken message frees one place";
  // Count starts at 1 for the message already taken above. Each further value must be one more
  // than Last, ending at 10001.
  int Count = 1, Last = 1;
  while (Control->Comm().Receive(Msg)) {
    ++Count;
    EXPECT_EQ(Msg.MsgData.AsInteger(), Last + 1);
    Last = static_cast<int>(Msg.MsgData.AsInteger());
  }
  EXPECT_EQ(Count, 10001);
}

TEST(OmniChannel, SendsFromManyThreadsAllArriveInEachSendersOrder) {
  auto Control = CreateTask([](const IOmniTaskPtr&) {}, "many");
  auto Task = Control->Task();
  // Each of 8 threads sends 1000 messages with its index as ID and a running counter as data, 8000
  // in all.
  constexpr int Threads = 8, PerThread = 1000;
  std::vector<std::thread> Senders;
  for (int T = 0; T < Threads; ++T)
    Senders.emplace_back([&, T] {
      for (int I = 0; I < PerThread; ++I) Task->Comm().Send(static_cast<uint16_t>(T), I);
    });
  // Receive while they send, as the driver does.
  std::vector<int> Next(Threads, 0);
  int Received = 0;
  TOmniMessage Msg;
  while (Received < Threads * PerThread) {
    // False only means nothing is pending right now; the loop keeps spinning until all 8000 have
    // arrived.
    if (!Control->Comm().Receive(Msg)) continue;
    ASSERT_LT(Msg.MsgID, Threads);
    // Messages from different senders may interleave, but each sender's counters must arrive in
    // order, which Next tracks per ID.
    EXPECT_EQ(Msg.MsgData.AsInteger(), Next[Msg.MsgID]++);
    ++Received;
  }
  for (auto& S : Senders) S.join();
  // Once every sender has joined and all 8000 were taken, the channel must be empty.
  EXPECT_FALSE(Control->Comm().Receive(Msg));
}
