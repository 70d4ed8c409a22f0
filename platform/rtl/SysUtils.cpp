/*
 * Helpers of the run-time library: exception class names and system error texts, the hex
 * conversion for Format, ASCII trimming and case folding, UTF-8 and UTF-16 conversion, integer
 * parsing, path splitting and resolution, file and folder operations, GUIDs and a millisecond
 * clock. Operations that must succeed throw the library's exception classes, with the system's
 * error text in the message. Queries such as FileExists or FileSize answer false or -1 instead.
 * ReplaceFileBytes and SaveToFile write a temporary file next to the target and rename it over the
 * target, so readers see either the old or the new content.
 */
#include "SysUtils.h"

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <new>
#include <random>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

namespace rtl {

std::string ExceptionClassName(const std::exception& E) {
  // The library's own exceptions name their class; std::bad_alloc is reported as EOutOfMemory and
  // every other std::exception as Exception.
  if (auto* Own = dynamic_cast<const Exception*>(&E)) return Own->ClassName();
  if (dynamic_cast<const std::bad_alloc*>(&E)) return "EOutOfMemory";
  return "Exception";
}

std::string ClassAndMessage(const std::exception& E) { return ExceptionClassName(E) + ": " + E.what(); }

std::string SysErrorMessage(int ErrorCode) {
  char Buf[256];
  // GNU strerror_r returns the text, which may or may not be Buf.
  const char* Text = strerror_r(ErrorCode, Buf, sizeof Buf);
  return Text ? Text : "";
}

void RaiseLastOSError(int ErrorCode) {
  // An ErrorCode of 0 takes errno as it is at the call, so the caller must not make other system
  // calls in between.
  const int Code = ErrorCode ? ErrorCode : errno;
  throw EOSError(Format("Systemfehler.  Code: %d.\n%s", Code, SysErrorMessage(Code)));
}

namespace detail {
// Turns every 'x' conversion of a printf format into 'X' so that hex prints upper-case. After a
// '%' each character belongs to the spec until a conversion letter, and "%%" closes it at once:
// "%02x" becomes "%02X", while "%%x" stays as it is.
std::string UpperHex(const char* Fmt) {
  std::string F(Fmt);
  bool InSpec = false;
  for (char& C : F) {
    if (!InSpec) {
      InSpec = C == '%';
      continue;
    }
    if (C == '%') {
      InSpec = false;
      continue;
    }
    if (C == 'x') C = 'X';
    if (std::strchr("diouXxfFeEgGsScpn", C)) InSpec = false;
  }
  return F;
}
}  // namespace detail

std::string Trim(const std::string& S) {
  size_t B = 0, E = S.size();
  while (B < E && static_cast<unsigned char>(S[B]) <= 0x20) ++B;
  while (E > B && static_cast<unsigned char>(S[E - 1]) <= 0x20) --E;
  return S.substr(B, E - B);
}

std::string LowerCaseAscii(std::string S) {
  // Only A to Z are folded, so non-ASCII letters in UTF-8 are compared byte for byte.
  for (char& C : S)
    if (C >= 'A' && C <= 'Z') C = static_cast<char>(C - 'A' + 'a');
  return S;
}

bool SameText(const std::string& A, const std::string& B) {
  // Texts of different length are told apart without making lowered copies.
  return A.size() == B.size() && LowerCaseAscii(A) == LowerCaseAscii(B);
}

bool StartsText(const std::string& Prefix, const std::string& S) {
  return S.size() >= Prefix.size() && SameText(S.substr(0, Prefix.size()), Prefix);
}

size_t Utf16Length(const std::string& Utf8) {
  size_t N = 0;
  for (unsigned char C : Utf8) {
    // Counts lead bytes only: "é" (C3 A9) counts 1, and a four-byte character counts 2 for its
    // surrogate pair.
    if ((C & 0xC0) == 0x80) continue;  // continuation byte
    N += (C >= 0xF0) ? 2 : 1;          // four-byte sequences need a surrogate pair
  }
  return N;
}

std::u16string Utf8ToUtf16(const std::string& Utf8) {
  std::u16string Out;
  Out.reserve(Utf8.size());
  size_t I = 0;
  const size_t N = Utf8.size();
  auto Byte = [&](size_t K) { return static_cast<unsigned char>(Utf8[K]); };
  while (I < N) {
    const unsigned char C = Byte(I);
    uint32_t Code = 0xFFFD;
    size_t Len = 1;
    if (C < 0x80) {
      Code = C;
    } else {
      // The lead byte sets the length: C2-DF take 2 bytes, E0-EF take 3, F0-F4 take 4. Bytes 80-C1
      // give 0, and F5-FF are turned away by the C < 0xF5 test below.
      const size_t Need = C >= 0xF0 && C < 0xF5 ? 4 : C >= 0xE0 ? 3 : C >= 0xC2 && C < 0xE0 ? 2 : 0;
      // A sequence cut off by the end of the text becomes U+FFFD. Only the lead byte is consumed,
      // and the following bytes are read again on their own.
      if (Need && C < 0xF5 && I + Need <= N) {
        // 0x7F >> Need keeps the lead byte's payload bits: 0x1F for 2 bytes, 0x0F for 3, 0x07 for
        // 4.
        uint32_t V = C & (0x7F >> Need);
        bool Ok = true;
        for (size_t K = 1; K < Need && Ok; ++K) {
          Ok = (Byte(I + K) & 0xC0) == 0x80;
          V = (V << 6) | (Byte(I + K) & 0x3F);
        }
        // The minimum rejects overlong forms: E0 80 80 decodes to 0, below 0x800, and becomes
        // U+FFFD. Surrogate values and values above U+10FFFF are rejected the same way.
        const uint32_t Min = Need == 2 ? 0x80 : Need == 3 ? 0x800 : 0x10000;
        if (Ok && V >= Min && V <= 0x10FFFF && (V < 0xD800 || V > 0xDFFF)) {
          Code = V;
          Len = Need;
        }
      }
    }
    // U+1F600 gives 0xF600 after the subtraction; 0xF600 >> 10 = 0x3D gives D83D, and 0xF600 &
    // 0x3FF = 0x200 gives DE00.
    if (Code >= 0x10000) {
      Out.push_back(static_cast<char16_t>(0xD800 + ((Code - 0x10000) >> 10)));
      Out.push_back(static_cast<char16_t>(0xDC00 + ((Code - 0x10000) & 0x3FF)));
    } else {
      Out.push_back(static_cast<char16_t>(Code));
    }
    I += Len;
  }
  return Out;
}

std::string Utf16ToUtf8(const std::u16string& Utf16) {
  std::string Out;
  Out.reserve(Utf16.size());
  for (size_t I = 0; I < Utf16.size(); ++I) {
    uint32_t Code = Utf16[I];
    // Only a high surrogate followed by a low one forms a pair. A lone surrogate of either kind
    // becomes U+FFFD.
    if (Code >= 0xD800 && Code <= 0xDBFF && I + 1 < Utf16.size() && Utf16[I + 1] >= 0xDC00 && Utf16[I + 1] <= 0xDFFF) {
      Code = 0x10000 + ((Code - 0xD800) << 10) + (Utf16[I + 1] - 0xDC00);
      ++I;
    } else if (Code >= 0xD800 && Code <= 0xDFFF) {
      Code = 0xFFFD;
    }
    if (Code < 0x80) {
      Out.push_back(static_cast<char>(Code));
    } else if (Code < 0x800) {
      Out.push_back(static_cast<char>(0xC0 | (Code >> 6)));
      Out.push_back(static_cast<char>(0x80 | (Code & 0x3F)));
    } else if (Code < 0x10000) {
      Out.push_back(static_cast<char>(0xE0 | (Code >> 12)));
      Out.push_back(static_cast<char>(0x80 | ((Code >> 6) & 0x3F)));
      Out.push_back(static_cast<char>(0x80 | (Code & 0x3F)));
    } else {
      Out.push_back(static_cast<char>(0xF0 | (Code >> 18)));
      Out.push_back(static_cast<char>(0x80 | ((Code >> 12) & 0x3F)));
      Out.push_back(static_cast<char>(0x80 | ((Code >> 6) & 0x3F)));
      Out.push_back(static_cast<char>(0x80 | (Code & 0x3F)));
    }
  }
  return Out;
}

// The round trip keeps valid text as it is and puts U+FFFD for each invalid byte sequence.
std::string ValidUtf8(const std::string& Utf8) { return Utf16ToUtf8(Utf8ToUtf16(Utf8)); }

std::string ReplaceAll(std::string S, const std::string& From, const std::string& To) {
  // An empty From would be found at every position and the loop would never end.
  if (From.empty()) return S;
  size_t Pos = 0;
  while ((Pos = S.find(From, Pos)) != std::string::npos) {
    S.replace(Pos, From.size(), To);
    // Searching on after the inserted text keeps a To that contains From from being replaced
    // again: ReplaceAll("a", "a", "aa") gives "aa".
    Pos += To.size();
  }
  return S;
}

// Accepts leading spaces, one sign, and the hex prefixes "$", "x" or "0x", followed only by
// digits; trailing blanks or any other character fail.
bool TryStrToInt(const std::string& S, int32_t& Value) {
  size_t I = 0;
  while (I < S.size() && S[I] == ' ') ++I;
  bool Negative = false;
  if (I < S.size() && (S[I] == '+' || S[I] == '-')) Negative = S[I++] == '-';
  int Base = 10;
  if (I < S.size() && S[I] == '$') {
    Base = 16, ++I;
  } else if (I < S.size() && (S[I] == 'x' || S[I] == 'X')) {
    Base = 16, ++I;
  } else if (I + 1 < S.size() && S[I] == '0' && (S[I + 1] == 'x' || S[I + 1] == 'X')) {
    Base = 16, I += 2;
  }
  // A text of spaces, a sign or a prefix alone has no digits and fails.
  if (I >= S.size()) return false;
  int64_t V = 0;
  for (; I < S.size(); ++I) {
    const char C = S[I];
    int D;
    if (C >= '0' && C <= '9')
      D = C - '0';
    else if (Base == 16 && C >= 'a' && C <= 'f')
      D = C - 'a' + 10;
    else if (Base == 16 && C >= 'A' && C <= 'F')
      D = C - 'A' + 10;
    else
      return false;
    V = V * Base + D;
    // Checking at every digit keeps V within 64 bits however long the text is.
    if (V > static_cast<int64_t>(UINT32_MAX)) return false;
  }
  if (Base == 10) {
    // Decimal allows -2147483648 to 2147483647, so "-2147483648" parses and "2147483648" fails.
    if (Negative ? V > 2147483648LL : V > INT32_MAX) return false;
    Value = static_cast<int32_t>(Negative ? -V : V);
  } else {
    // Hexadecimal covers the 32-bit pattern, as the run-time reads it.
    const auto Bits = static_cast<uint32_t>(V);
    // Hex takes the 32-bit pattern: "$FFFFFFFF" gives -1, and "-$1" gives -1 as well.
    Value = static_cast<int32_t>(Negative ? 0u - Bits : Bits);
  }
  return true;
}

int32_t StrToIntDef(const std::string& S, int32_t Default) {
  int32_t V;
  return TryStrToInt(S, V) ? V : Default;
}

std::string IncludeTrailingPathDelimiter(const std::string& Path) {
  // An empty path becomes the delimiter alone.
  return (!Path.empty() && Path.back() == PathDelim) ? Path : Path + PathDelim;
}

std::string ExcludeTrailingPathDelimiter(const std::string& Path) {
  // The size test keeps a root path of the delimiter alone as it is.
  if (Path.size() > 1 && Path.back() == PathDelim) return Path.substr(0, Path.size() - 1);
  return Path;
}

std::string ExtractFilePath(const std::string& FileName) {
  const size_t P = FileName.rfind(PathDelim);
  // ExtractFilePath keeps the trailing delimiter; ExtractFileDir below drops it, except at the
  // root.
  return P == std::string::npos ? std::string() : FileName.substr(0, P + 1);
}

std::string ExtractFileDir(const std::string& FileName) {
  const size_t P = FileName.rfind(PathDelim);
  if (P == std::string::npos) return {};
  return P == 0 ? "/" : FileName.substr(0, P);
}

std::string ExtractFileName(const std::string& FileName) {
  const size_t P = FileName.rfind(PathDelim);
  return P == std::string::npos ? FileName : FileName.substr(P + 1);
}

std::string ExtractFileExt(const std::string& FileName) {
  const std::string Name = ExtractFileName(FileName);
  const size_t P = Name.rfind('.');
  // Only the name part is searched, so a dot in a folder name gives no extension, and the
  // extension includes its dot.
  return P == std::string::npos ? std::string() : Name.substr(P);
}

std::string ChangeFileExt(const std::string& FileName, const std::string& Ext) {
  const std::string Name = ExtractFileName(FileName);
  const size_t P = Name.rfind('.');
  // Cutting by the name's length leaves dots in the folders alone: "d.x/f" with ".txt" gives
  // "d.x/f.txt".
  const std::string Dir = FileName.substr(0, FileName.size() - Name.size());
  return Dir + (P == std::string::npos ? Name : Name.substr(0, P)) + Ext;
}

std::string JoinPath(const std::string& A, const std::string& B) {
  // With no first part the second is returned as it stands, even when it is relative.
  if (A.empty()) return B;
  return IncludeTrailingPathDelimiter(A) + B;
}

std::string GetCurrentDir() {
  std::error_code Ec;
  auto P = std::filesystem::current_path(Ec);
  if (Ec) RaiseLastOSError(Ec.value());
  return P.string();
}

namespace {

std::filesystem::path AbsolutePath(const std::string& Path) {
  // An embedded NUL would cut the path short at the system call, so it is refused along with blank
  // paths.
  if (Trim(Path).empty() || Path.find('\0') != std::string::npos)
    throw EArgumentException("Ungueltiger Pfad: \"" + Path + "\"");
  std::filesystem::path P(Path);
  return P.is_relative() ? std::filesystem::path(GetCurrentDir()) / P : P;
}

// The existing part resolved through its links, the rest appended lexically; the
// lexical form when the existing part cannot be read.
std::filesystem::path Resolved(const std::filesystem::path& Absolute) {
  std::error_code Ec;
  // weakly_canonical resolves the part that exists and appends the rest; on an error the purely
  // lexical form is used.
  auto Real = std::filesystem::weakly_canonical(Absolute, Ec);
  return Ec ? Absolute.lexically_normal() : Real;
}

std::string WithoutTrailingDelimiter(std::string Out) {
  // A single trailing delimiter is removed unless the whole path is the root.
  if (Out.size() > 1 && Out.back() == PathDelim) Out.pop_back();
  return Out;
}

}  // namespace

std::string ExpandFileName(const std::string& Path) {
  const std::filesystem::path Absolute = AbsolutePath(Path);
  // A ".." after a symbolic link leads to the link target's parent, so everything
  // up to the last ".." is resolved physically; the rest keeps its names.
  std::filesystem::path Head, Tail;
  bool SeenParent = false;
  // "/a/l/../b" gives the head "/a/l/.." and the tail "b". The head is resolved through l's
  // target, and "b" is appended by name. A path without ".." follows no links at all.
  for (const auto& Part : Absolute) {
    if (Part == "..") {
      Head /= Tail;
      Head /= Part;
      Tail.clear();
      SeenParent = true;
    } else {
      Tail /= Part;
    }
  }
  if (!SeenParent) return WithoutTrailingDelimiter(Absolute.lexically_normal().string());
  return WithoutTrailingDelimiter((Resolved(Head) / Tail).lexically_normal().string());
}

std::string RealPath(const std::string& Path) {
  std::filesystem::path P = Resolved(AbsolutePath(Path));
  // A link whose target does not exist yet is left unresolved above, but creating
  // the file through it writes at the target: follow it as the kernel would.
  for (int Hops = 0; Hops < 40; ++Hops) {
    std::error_code Ec;
    const std::filesystem::path Target = std::filesystem::read_symlink(P, Ec);
    if (Ec) break;
    // A relative target is taken from the link's own folder.
    P = Resolved(Target.is_absolute() ? Target : P.parent_path() / Target);
  }
  return WithoutTrailingDelimiter(P.string());
}

std::string ProgramFileName() {
  std::vector<char> Buf(PATH_MAX + 1);
  // readlink writes no terminating NUL, so N gives the length. A failure or an empty result gives
  // an empty name.
  const ssize_t N = readlink("/proc/self/exe", Buf.data(), Buf.size() - 1);
  if (N <= 0) return {};
  return std::string(Buf.data(), static_cast<size_t>(N));
}

std::string ProgramDir() { return ExtractFilePath(ProgramFileName()); }

bool FileExists(const std::string& Path) {
  struct stat St {};
  // stat follows links: a link to a regular file counts, and a dangling link does not.
  return !Path.empty() && stat(Path.c_str(), &St) == 0 && S_ISREG(St.st_mode);
}

bool DirectoryExists(const std::string& Path) {
  struct stat St {};
  return !Path.empty() && stat(Path.c_str(), &St) == 0 && S_ISDIR(St.st_mode);
}

bool IsSymbolicLink(const std::string& Path) {
  struct stat St {};
  // lstat looks at the link itself, not at its target.
  return !Path.empty() && lstat(Path.c_str(), &St) == 0 && S_ISLNK(St.st_mode);
}

int64_t FileSize(const std::string& Path) {
  struct stat St {};
  // -1 marks a missing or unreadable path, as opposed to an empty file of size 0.
  if (Path.empty() || stat(Path.c_str(), &St) != 0) return -1;
  return static_cast<int64_t>(St.st_size);
}

bool DeleteFile(const std::string& Path) { return !Path.empty() && unlink(Path.c_str()) == 0; }

bool ForceDirectories(const std::string& Path) {
  std::error_code Ec;
  std::filesystem::create_directories(Path, Ec);
  // An error is ignored when the folder exists anyway, so an existing folder or one made meanwhile
  // by someone else is not a failure.
  if (Ec && !DirectoryExists(Path))
    throw EInOutError("Verzeichnis \"" + Path + "\" konnte nicht angelegt werden: " + Ec.message());
  return true;
}

namespace {
// Closes the descriptor when an exception leaves the function early.
struct FdCloser {
  int Fd = -1;
  ~FdCloser() {
    if (Fd >= 0) close(Fd);
  }
};

[[noreturn]] void RaiseIoError(const std::string& What, const std::string& Path, int Err) {
  throw EInOutError(What + " \"" + Path + "\": " + SysErrorMessage(Err));
}
}  // namespace

void CopyFile(const std::string& Source, const std::string& Dest, bool FailIfExists) {
  FdCloser In{open(Source.c_str(), O_RDONLY | O_CLOEXEC)};
  if (In.Fd < 0) RaiseIoError("Datei kann nicht gelesen werden:", Source, errno);
  // With FailIfExists, O_EXCL makes an existing target fail in the open itself; otherwise the
  // target is truncated.
  const int Flags = O_WRONLY | O_CREAT | O_CLOEXEC | (FailIfExists ? O_EXCL : O_TRUNC);
  FdCloser Out{open(Dest.c_str(), Flags, 0644)};
  if (Out.Fd < 0) RaiseIoError("Datei kann nicht angelegt werden:", Dest, errno);
  std::vector<char> Buf(1 << 20);
  for (;;) {
    const ssize_t N = read(In.Fd, Buf.data(), Buf.size());
    if (N < 0) {
      if (errno == EINTR) continue;
      RaiseIoError("Datei kann nicht gelesen werden:", Source, errno);
    }
    if (N == 0) break;
    // Short writes go on from where they stopped, and EINTR retries both the read and the write.
    for (ssize_t Done = 0; Done < N;) {
      const ssize_t W = write(Out.Fd, Buf.data() + Done, static_cast<size_t>(N - Done));
      if (W < 0) {
        if (errno == EINTR) continue;
        RaiseIoError("Datei kann nicht geschrieben werden:", Dest, errno);
      }
      Done += W;
    }
  }
  // EINVAL is accepted for files that cannot be synchronised.
  if (fsync(Out.Fd) != 0 && errno != EINVAL) RaiseIoError("Datei kann nicht geschrieben werden:", Dest, errno);
  const int Fd = Out.Fd;
  // Taking the descriptor from the closer first lets a failing close be reported and keeps it from
  // being closed twice.
  Out.Fd = -1;
  if (close(Fd) != 0) RaiseIoError("Datei kann nicht geschrieben werden:", Dest, errno);
}

bool TryMoveFileNoReplace(const std::string& Source, const std::string& Dest, int* ErrorCode) {
#ifdef SYS_renameat2
  if (syscall(SYS_renameat2, AT_FDCWD, Source.c_str(), AT_FDCWD, Dest.c_str(), 1u /*RENAME_NOREPLACE*/) == 0)
    return true;
  // EINVAL or ENOSYS mean the kernel or the file system lacks renameat2, so the hard link below is
  // tried; other errors, such as an existing target, fail here.
  if (errno != EINVAL && errno != ENOSYS) {
    if (ErrorCode) *ErrorCode = errno;
    return false;
  }
#endif
  // File systems without renameat2: a hard link refuses an existing target too.
  if (link(Source.c_str(), Dest.c_str()) != 0) {
    if (ErrorCode) *ErrorCode = errno;
    return false;
  }
  // Once the link exists the move counts as done; the result of unlinking the source is not
  // checked.
  unlink(Source.c_str());
  return true;
}

void MoveFileNoReplace(const std::string& Source, const std::string& Dest) {
  int Err = 0;
  if (!TryMoveFileNoReplace(Source, Dest, &Err))
    throw EInOutError("Datei \"" + Source + "\" kann nicht nach \"" + Dest +
                      "\" verschoben werden: " + SysErrorMessage(Err));
}

void RemoveDirectoryTree(const std::string& Path) {
  struct stat St {};
  // A missing path is nothing to do. A non-directory, a link to a folder included, is unlinked and
  // never followed.
  if (lstat(Path.c_str(), &St) != 0) return;
  if (!S_ISDIR(St.st_mode)) {
    unlink(Path.c_str());
    return;
  }
  std::error_code Ec;
  std::vector<std::string> Entries;
  // Entries are gathered first so that removing them does not disturb the iteration. A listing
  // error just ends the list.
  for (std::filesystem::directory_iterator It(Path, Ec), End; !Ec && It != End; It.increment(Ec))
    Entries.push_back(It->path().string());
  for (const auto& E : Entries) {
    struct stat Es {};
    if (lstat(E.c_str(), &Es) != 0) continue;
    if (S_ISDIR(Es.st_mode)) {
      chmod(E.c_str(), Es.st_mode | S_IRWXU);  // read-only folders go too
      RemoveDirectoryTree(E);
    } else {
      unlink(E.c_str());  // a link is removed, never followed
    }
  }
  // Failures to remove entries or the folder are not reported.
  rmdir(Path.c_str());
}

std::vector<std::string> ListFileNames(const std::string& Folder) {
  std::vector<std::string> Names;
  std::error_code Ec;
  for (std::filesystem::directory_iterator It(Folder, Ec), End; !Ec && It != End; It.increment(Ec)) {
    std::error_code DirEc;
    // is_directory follows links, so links to folders are left out, and so are entries whose type
    // cannot be read.
    if (!It->is_directory(DirEc) && !DirEc) Names.push_back(It->path().filename().string());
  }
  return Names;
}

std::string ReadFileBytes(const std::string& Path) {
  std::ifstream In(Path, std::ios::binary);
  if (!In) throw EFOpenError("Datei \"" + Path + "\" kann nicht geoeffnet werden. " + SysErrorMessage(errno));
  std::string Data((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
  if (In.bad()) throw EReadError("Fehler beim Lesen von \"" + Path + "\"");
  return Data;
}

void WriteFileBytes(const std::string& Path, const std::string& Bytes) {
  std::ofstream Out(Path, std::ios::binary | std::ios::trunc);
  if (!Out) throw EFCreateError("Datei \"" + Path + "\" kann nicht erstellt werden. " + SysErrorMessage(errno));
  Out.write(Bytes.data(), static_cast<std::streamsize>(Bytes.size()));
  Out.close();
  // The stream flushes when it closes, so a failed write may only show in the state after close.
  if (!Out) throw EWriteError("Fehler beim Schreiben von \"" + Path + "\"");
}

void ReplaceFileBytes(const std::string& Path, const std::string& Bytes) {
  const std::string Dir = ExtractFilePath(Path);
  // The hidden name in the target's own folder, with a fresh GUID in it, keeps the rename on one
  // file system and apart from other writers.
  const std::string Temporary = Dir + "." + ExtractFileName(Path) + "." + CreateGuidString() + ".tmp";
  // O_EXCL and O_NOFOLLOW refuse any file or link already at the temporary name.
  FdCloser Out{open(Temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666)};
  if (Out.Fd < 0) throw EFCreateError("Datei \"" + Path + "\" kann nicht erstellt werden. " + SysErrorMessage(errno));
  int Error = 0;
  for (size_t Done = 0; Done < Bytes.size() && !Error;) {
    const ssize_t W = write(Out.Fd, Bytes.data() + Done, Bytes.size() - Done);
    if (W < 0 && errno != EINTR) Error = errno;
    if (W > 0) Done += static_cast<size_t>(W);
  }
  const int Fd = Out.Fd;
  Out.Fd = -1;
  if (close(Fd) != 0 && !Error) Error = errno;
  // The rename replaces whatever is at Path, a link included, and happens only after the write and
  // the close have succeeded.
  if (!Error && rename(Temporary.c_str(), Path.c_str()) != 0) Error = errno;
  if (Error) {
    // On failure the temporary file is removed and the target keeps its old content.
    unlink(Temporary.c_str());
    throw EWriteError("Datei \"" + Path + "\" kann nicht geschrieben werden. " + SysErrorMessage(Error));
  }
}

std::string CreateGuidString() {
  unsigned char B[16];
  std::ifstream R("/dev/urandom", std::ios::binary);
  // std::random_device fills the bytes when /dev/urandom cannot be read.
  if (!R.read(reinterpret_cast<char*>(B), sizeof B)) {
    std::random_device Rd;
    for (auto& X : B) X = static_cast<unsigned char>(Rd());
  }
  // Sets the version nibble to 4 and the top variant bits to binary 10, as random UUIDs carry
  // them.
  B[6] = static_cast<unsigned char>((B[6] & 0x0F) | 0x40);  // version 4
  B[8] = static_cast<unsigned char>((B[8] & 0x3F) | 0x80);  // variant
  return Format("{%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X}", B[0], B[1], B[2], B[3], B[4],
                B[5], B[6], B[7], B[8], B[9], B[10], B[11], B[12], B[13], B[14], B[15]);
}

uint64_t GetTickCount64() {
  using namespace std::chrono;
  // The steady clock never goes back, but its starting point is unspecified, so only differences
  // between two calls mean anything.
  return static_cast<uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

}  // namespace rtl
