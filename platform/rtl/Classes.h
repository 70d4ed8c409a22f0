// Run-time library stand-in: string lists, streams and threads.
#pragma once

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace rtl {

// An unsorted list of lines. Name-value lines have the form name "=" value; names
// are looked up without regard to ASCII case.
class TStringList {
public:
  int Count() const { return static_cast<int>(FItems.size()); }
  const std::string& operator[](int Index) const { return FItems.at(static_cast<size_t>(Index)); }
  void Add(const std::string& S) { FItems.push_back(S); }
  void Delete(int Index);
  void Clear() { FItems.clear(); }
  int IndexOf(const std::string& S) const;         // case-insensitive; -1 when absent
  int IndexOfName(const std::string& Name) const;  // first line "Name=..."; -1 when absent
  std::string Name(int Index) const;
  std::string ValueFromIndex(int Index) const;
  // The value of the first line of that name, or empty text.
  std::string Values(const std::string& Name) const;
  // Replaces the first line of that name in place, or appends one; an empty value
  // deletes the line and adds none.
  void SetValue(const std::string& Name, const std::string& Value);
  void Sort();  // ascending, ignoring case
  const std::vector<std::string>& Lines() const { return FItems; }

  // Reads UTF-8 text: a leading byte-order mark is skipped; lines end with CR LF,
  // LF or CR; a line break after the last line adds no line.
  void LoadFromFile(const std::string& FileName);
  void SetText(const std::string& Text);
  // Writes UTF-8 with a byte-order mark, every line ended by CR LF; replaces the file
  // in one step (a link at its name is replaced, not written through).
  void SaveToFile(const std::string& FileName) const;

private:
  std::vector<std::string> FItems;
};

class TMemoryStream {
public:
  int64_t Size() const { return static_cast<int64_t>(FData.size()); }
  int64_t Position() const { return FPosition; }
  void SetPosition(int64_t P) { FPosition = P < 0 ? 0 : P; }
  void SetSize(int64_t N);
  void Clear() {
    FData.clear();
    FPosition = 0;
  }
  // Writes at the position (growing the stream) and moves the position on.
  void Write(const void* Buffer, size_t Count);
  // Reads up to Count bytes from the position; returns the number read.
  size_t Read(void* Buffer, size_t Count);
  const uint8_t* Memory() const { return FData.data(); }
  uint8_t* Memory() { return FData.data(); }
  void LoadFromFile(const std::string& FileName);
  void SaveToFile(const std::string& FileName) const;

private:
  std::vector<uint8_t> FData;
  int64_t FPosition = 0;
};

// A file opened for reading that other readers and writers may share.
class TFileStream {
public:
  explicit TFileStream(const std::string& FileName);  // raises EFOpenError
  ~TFileStream();
  TFileStream(const TFileStream&) = delete;
  TFileStream& operator=(const TFileStream&) = delete;
  int64_t Size() const;

private:
  int FHandle = -1;
};

// A thread object created suspended: Start runs Execute on a thread of its own;
// WaitFor waits until it has ended. The owner waits for the thread before it
// releases the object; the destructor waits as a last resort.
class TThread {
public:
  TThread() = default;
  virtual ~TThread();
  TThread(const TThread&) = delete;
  TThread& operator=(const TThread&) = delete;
  void Start();
  void WaitFor();
  bool Started() const { return FThread.joinable() || FFinished; }

protected:
  virtual void Execute() = 0;

private:
  std::thread FThread;
  bool FFinished = false;
};

}  // namespace rtl
