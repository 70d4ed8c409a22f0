/*
 * Implements the string list, memory stream, file stream and thread declared in Classes.h. The
 * string list keeps its lines in a vector. Name-value lookups split each line at its first '=' and
 * compare names with SameText, and its file methods go through ReadFileBytes and ReplaceFileBytes.
 * The memory stream is a byte vector with a position that Read and Write move on. A thread may be
 * started once: WaitFor joins it and marks it finished, so Started stays true and a second Start
 * throws.
 */
#include "Classes.h"

#include "SysUtils.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace rtl {

void TStringList::Delete(int Index) {
  // SetValue reaches this only with an index found by IndexOfName, so for it the check never
  // fires.
  if (Index < 0 || Index >= Count()) throw Exception(Format("Listenindex ueberschreitet das Maximum (%d)", Index));
  FItems.erase(FItems.begin() + Index);
}

int TStringList::IndexOf(const std::string& S) const {
  for (int I = 0; I < Count(); ++I)
    if (SameText(FItems[static_cast<size_t>(I)], S)) return I;
  return -1;
}

int TStringList::IndexOfName(const std::string& Name) const {
  for (int I = 0; I < Count(); ++I) {
    const std::string& L = FItems[static_cast<size_t>(I)];
    // Only the first '=' splits the line, so "a=b=c" has the name "a" and the value "b=c".
    const size_t Eq = L.find('=');
    if (Eq != std::string::npos && SameText(L.substr(0, Eq), Name)) return I;
  }
  return -1;
}

std::string TStringList::Name(int Index) const {
  // operator[] uses at(), so an index outside the list throws std::out_of_range here instead of
  // reading past the end.
  const std::string& L = (*this)[Index];
  const size_t Eq = L.find('=');
  return Eq == std::string::npos ? std::string() : L.substr(0, Eq);
}

std::string TStringList::ValueFromIndex(int Index) const {
  const std::string& L = (*this)[Index];
  const size_t Eq = L.find('=');
  return Eq == std::string::npos ? std::string() : L.substr(Eq + 1);
}

std::string TStringList::Values(const std::string& Name) const {
  const int I = IndexOfName(Name);
  return I < 0 ? std::string() : ValueFromIndex(I);
}

void TStringList::SetValue(const std::string& Name, const std::string& Value) {
  const int I = IndexOfName(Name);
  if (Value.empty()) {
    if (I >= 0) Delete(I);
    return;
  }
  if (I >= 0)
    FItems[static_cast<size_t>(I)] = Name + "=" + Value;
  else
    FItems.push_back(Name + "=" + Value);
}

void TStringList::Sort() {
  // Each comparison lowers copies of both lines. The stable sort keeps lines that differ only in
  // case in their earlier order.
  std::stable_sort(FItems.begin(), FItems.end(),
                   [](const std::string& A, const std::string& B) { return LowerCaseAscii(A) < LowerCaseAscii(B); });
}

void TStringList::SetText(const std::string& Text) {
  FItems.clear();
  size_t I = 0;
  // compare with a length of 3 on a shorter text compares what is there and does not throw, so ""
  // or "ab" simply has no byte-order mark.
  if (Text.compare(0, 3, "\xEF\xBB\xBF") == 0) I = 3;
  std::string Line;
  bool Pending = false;
  for (; I < Text.size(); ++I) {
    const char C = Text[I];
    // Every break ends a line, so two breaks in a row add an empty line between them.
    if (C == '\r' || C == '\n') {
      FItems.push_back(Line);
      Line.clear();
      Pending = false;
      // Without skipping the LF of a CR LF pair, "a\r\nb" would give "a", "", "b" instead of "a",
      // "b".
      if (C == '\r' && I + 1 < Text.size() && Text[I + 1] == '\n') ++I;
    } else {
      Line += C;
      Pending = true;
    }
  }
  // Only characters after the last break make a final line: "a\n" gives one line and "" gives
  // none.
  if (Pending) FItems.push_back(Line);
}

void TStringList::LoadFromFile(const std::string& FileName) { SetText(ReadFileBytes(FileName)); }

void TStringList::SaveToFile(const std::string& FileName) const {
  std::string Out = "\xEF\xBB\xBF";
  for (const auto& L : FItems) Out += L + "\r\n";
  ReplaceFileBytes(FileName, Out);
}

void TMemoryStream::SetSize(int64_t N) {
  // A shrink pulls the position back to the end so that Read answers 0 and Write appends there.
  FData.resize(static_cast<size_t>(N < 0 ? 0 : N));
  if (FPosition > Size()) FPosition = Size();
}

void TMemoryStream::Write(const void* Buffer, size_t Count) {
  // A position beyond the end grows the gap with zero bytes: at position 10 in a 4-byte stream,
  // writing 2 bytes gives 12 bytes with zeros in bytes 4 to 9.
  const auto End = static_cast<size_t>(FPosition) + Count;
  if (End > FData.size()) FData.resize(End);
  if (Count) std::memcpy(FData.data() + FPosition, Buffer, Count);
  FPosition = static_cast<int64_t>(End);
}

size_t TMemoryStream::Read(void* Buffer, size_t Count) {
  // Reading at or past the end copies nothing and leaves the position as it is.
  if (FPosition >= Size()) return 0;
  const size_t N = std::min(Count, static_cast<size_t>(Size() - FPosition));
  std::memcpy(Buffer, FData.data() + FPosition, N);
  FPosition += static_cast<int64_t>(N);
  return N;
}

void TMemoryStream::LoadFromFile(const std::string& FileName) {
  const std::string Bytes = ReadFileBytes(FileName);
  FData.assign(Bytes.begin(), Bytes.end());
  FPosition = 0;
}

void TMemoryStream::SaveToFile(const std::string& FileName) const {
  WriteFileBytes(FileName, std::string(FData.begin(), FData.end()));
}

TFileStream::TFileStream(const std::string& FileName) {
  FHandle = open(FileName.c_str(), O_RDONLY | O_CLOEXEC);
  if (FHandle < 0)
    throw EFOpenError("Datei \"" + FileName + "\" kann nicht geoeffnet werden. " + SysErrorMessage(errno));
}

TFileStream::~TFileStream() {
  if (FHandle >= 0) close(FHandle);
}

int64_t TFileStream::Size() const {
  struct stat St {};
  // A failing fstat reads as an empty file.
  return fstat(FHandle, &St) == 0 ? static_cast<int64_t>(St.st_size) : 0;
}

TThread::~TThread() {
  if (FThread.joinable()) FThread.join();
}

void TThread::Start() {
  // FFinished stays true after WaitFor, so a finished thread cannot be started again either.
  if (FThread.joinable() || FFinished) throw Exception("Thread laeuft bereits");
  FThread = std::thread([this] { Execute(); });
}

void TThread::WaitFor() {
  if (FThread.joinable()) {
    FThread.join();
    // Marks the object finished so that Started keeps answering true once the std::thread is no
    // longer joinable.
    FFinished = true;
  }
}

}  // namespace rtl
