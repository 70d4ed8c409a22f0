// Task-library stand-in on std::thread: a task object shared by the owner's handle
// and the task's thread, and a channel with one bounded queue per direction.
#include "OtlTask.h"

#include "SysUtils.h"

#include <atomic>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace otl {

int64_t TOmniValue::AsInteger() const {
  if (const auto* I = std::get_if<int64_t>(&FValue)) return *I;
  if (const auto* S = std::get_if<std::string>(&FValue)) {
    const std::string T = rtl::Trim(*S);
    int64_t V = 0;
    const auto [End, Ec] = std::from_chars(T.data(), T.data() + T.size(), V);
    if (Ec == std::errc() && End == T.data() + T.size()) return V;
  }
  return 0;
}

std::string TOmniValue::AsString() const {
  if (const auto* I = std::get_if<int64_t>(&FValue)) return std::to_string(*I);
  if (const auto* S = std::get_if<std::string>(&FValue)) return *S;
  return {};
}

namespace {

// One direction of the channel: a FIFO that refuses a message when it is full.
class TMessageQueue {
public:
  void Push(uint16_t MsgID, const TOmniValue& Value) {
    std::lock_guard<std::mutex> L(FLock);
    if (FItems.size() >= ChannelCapacity)
      throw rtl::Exception(
          rtl::Format("Nachrichtenkanal voll: %d Nachrichten warten bereits.", static_cast<int>(ChannelCapacity)));
    FItems.push_back(TOmniMessage{MsgID, Value});
  }
  bool Pop(TOmniMessage& Msg) {
    std::lock_guard<std::mutex> L(FLock);
    if (FItems.empty()) return false;
    Msg = std::move(FItems.front());
    FItems.pop_front();
    return true;
  }

private:
  std::mutex FLock;
  std::deque<TOmniMessage> FItems;
};

struct TChannel {
  TMessageQueue ToOwner;
  TMessageQueue ToTask;
};

class TEndpoint final : public IOmniCommunicationEndpoint {
public:
  TEndpoint(TMessageQueue& Outgoing, TMessageQueue& Incoming) : FOut(Outgoing), FIn(Incoming) {}
  void Send(uint16_t MsgID, const TOmniValue& Value) override { FOut.Push(MsgID, Value); }
  bool Receive(TOmniMessage& Msg) override { return FIn.Pop(Msg); }

private:
  TMessageQueue& FOut;
  TMessageQueue& FIn;
};

class TOmniTask final : public IOmniTask {
public:
  explicit TOmniTask(std::string Name) : FName(std::move(Name)) {}
  const std::string& Name() const override { return FName; }
  IOmniCommunicationEndpoint& Comm() override { return FTaskEnd; }
  bool Terminated() const override { return FTerminated.load(std::memory_order_acquire); }
  void Terminate() { FTerminated.store(true, std::memory_order_release); }
  IOmniCommunicationEndpoint& OwnerEnd() { return FOwnerEnd; }

private:
  std::string FName;
  std::atomic<bool> FTerminated{false};
  TChannel FChannel;
  TEndpoint FTaskEnd{FChannel.ToOwner, FChannel.ToTask};
  TEndpoint FOwnerEnd{FChannel.ToTask, FChannel.ToOwner};
};

// Whether the task's method has returned; shared with the task's thread so that
// the thread never touches the handle.
struct TRunState {
  std::mutex Lock;
  std::condition_variable Done;
  bool Finished = false;
};

class TOmniTaskControl final : public IOmniTaskControl {
public:
  TOmniTaskControl(TOmniTaskMethod Method, const std::string& Name)
      : FMethod(std::move(Method)), FTask(std::make_shared<TOmniTask>(Name)), FState(std::make_shared<TRunState>()) {}

  ~TOmniTaskControl() override {
    if (!FThread.joinable()) return;
    // A handle released by the task itself cannot wait for its own thread.
    if (FThread.get_id() == std::this_thread::get_id())
      FThread.detach();
    else
      FThread.join();
  }

  IOmniTaskControl& Run() override {
    if (FStarted) throw rtl::Exception("Die Aufgabe \"" + FTask->Name() + "\" wurde bereits gestartet.");
    FThread = std::thread([Method = std::move(FMethod), Task = FTask, State = FState] {
      // A failure is the body's own business; nothing may escape the thread.
      try {
        Method(Task);
      } catch (...) {
      }
      {
        std::lock_guard<std::mutex> L(State->Lock);
        State->Finished = true;
      }
      State->Done.notify_all();
    });
    FStarted = true;
    return *this;
  }

  bool WaitFor(uint32_t TimeoutMs) override {
    std::unique_lock<std::mutex> L(FState->Lock);
    return FState->Done.wait_for(L, std::chrono::milliseconds(TimeoutMs), [this] { return FState->Finished; });
  }

  void Terminate() override { FTask->Terminate(); }
  IOmniCommunicationEndpoint& Comm() override { return FTask->OwnerEnd(); }
  IOmniTaskPtr Task() const override { return FTask; }

private:
  TOmniTaskMethod FMethod;  // moved onto the thread by Run
  std::shared_ptr<TOmniTask> FTask;
  std::shared_ptr<TRunState> FState;
  std::thread FThread;
  bool FStarted = false;
};

}  // namespace

IOmniTaskControlPtr CreateTask(TOmniTaskMethod Method, const std::string& Name) {
  return std::make_shared<TOmniTaskControl>(std::move(Method), Name);
}

}  // namespace otl
