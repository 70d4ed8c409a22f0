// Task-library stand-in: a named task running a method on a thread of its own,
// with a two-way message channel and a termination flag.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <variant>

namespace otl {

// A message value: an integer or a text.
class TOmniValue {
public:
  TOmniValue() = default;
  TOmniValue(int64_t V) : FValue(V) {}
  TOmniValue(int V) : FValue(static_cast<int64_t>(V)) {}
  TOmniValue(std::string V) : FValue(std::move(V)) {}
  TOmniValue(const char* V) : FValue(std::string(V)) {}
  bool IsInteger() const { return std::holds_alternative<int64_t>(FValue); }
  bool IsString() const { return std::holds_alternative<std::string>(FValue); }
  int64_t AsInteger() const;     // an integer, or a text read as a number (0 otherwise)
  std::string AsString() const;  // a text, or an integer in decimal

private:
  std::variant<std::monostate, int64_t, std::string> FValue;
};

struct TOmniMessage {
  uint16_t MsgID = 0;
  TOmniValue MsgData;
};

// One end of the channel. Send never waits; it raises rtl::Exception when the
// 10000 places of the receiving direction are taken. Sends from any thread are safe.
class IOmniCommunicationEndpoint {
public:
  virtual ~IOmniCommunicationEndpoint() = default;
  virtual void Send(uint16_t MsgID, const TOmniValue& Value) = 0;
  // Takes the oldest pending message; false when none is pending.
  virtual bool Receive(TOmniMessage& Msg) = 0;
};

// The task's own view.
class IOmniTask {
public:
  virtual ~IOmniTask() = default;
  virtual const std::string& Name() const = 0;
  virtual IOmniCommunicationEndpoint& Comm() = 0;
  virtual bool Terminated() const = 0;
};
using IOmniTaskPtr = std::shared_ptr<IOmniTask>;

// The owner's handle.
class IOmniTaskControl {
public:
  virtual ~IOmniTaskControl() = default;
  virtual IOmniTaskControl& Run() = 0;
  // True once the task's method has returned; false when the time-out passed first.
  virtual bool WaitFor(uint32_t TimeoutMs) = 0;
  // Sets the termination flag that the task polls.
  virtual void Terminate() = 0;
  virtual IOmniCommunicationEndpoint& Comm() = 0;
  virtual IOmniTaskPtr Task() const = 0;
};
using IOmniTaskControlPtr = std::shared_ptr<IOmniTaskControl>;

using TOmniTaskMethod = std::function<void(const IOmniTaskPtr& Task)>;

// Creates a task (not yet started). Releasing the last handle of a started task
// waits for its thread: no thread outlives its handle.
IOmniTaskControlPtr CreateTask(TOmniTaskMethod Method, const std::string& Name);

constexpr size_t ChannelCapacity = 10000;

}  // namespace otl
