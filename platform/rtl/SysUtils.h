// Run-time library stand-in: exceptions, text, paths and files.
//
// Exceptions carry a class name so that "class name: message" texts read as the
// Windows run-time would write them. Paths are POSIX paths with "/" as the path
// delimiter. Strings are UTF-8.
#pragma once

#include <cstdint>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>
#include <type_traits>
#include <utility>

namespace rtl {

constexpr char PathDelim = '/';

class Exception : public std::exception {
public:
  explicit Exception(std::string Msg) : FMessage(std::move(Msg)) {}
  ~Exception() override = default;
  virtual const char* ClassName() const { return "Exception"; }
  const std::string& Message() const { return FMessage; }
  const char* what() const noexcept override { return FMessage.c_str(); }

private:
  std::string FMessage;
};

#define FV_DECLARE_EXCEPTION(Name, Base)                     \
  class Name : public Base {                                 \
  public:                                                    \
    using Base::Base;                                        \
    const char* ClassName() const override { return #Name; } \
  }

FV_DECLARE_EXCEPTION(EAbort, Exception);
FV_DECLARE_EXCEPTION(EOutOfMemory, Exception);
FV_DECLARE_EXCEPTION(EExternal, Exception);
FV_DECLARE_EXCEPTION(EAccessViolation, EExternal);
FV_DECLARE_EXCEPTION(EExternalException, EExternal);
FV_DECLARE_EXCEPTION(EConvertError, Exception);
FV_DECLARE_EXCEPTION(EArgumentException, Exception);
FV_DECLARE_EXCEPTION(EInOutError, Exception);
FV_DECLARE_EXCEPTION(EOSError, Exception);
FV_DECLARE_EXCEPTION(EDirectoryNotFoundException, EInOutError);
FV_DECLARE_EXCEPTION(EStreamError, Exception);
FV_DECLARE_EXCEPTION(EFOpenError, EStreamError);
FV_DECLARE_EXCEPTION(EFCreateError, EStreamError);
FV_DECLARE_EXCEPTION(EReadError, EStreamError);
FV_DECLARE_EXCEPTION(EWriteError, EStreamError);
FV_DECLARE_EXCEPTION(EEncodingError, Exception);

// Class name and message of any exception, as "class name: message" needs them.
// Exceptions that are not ours report their C++ kind.
std::string ExceptionClassName(const std::exception& E);
std::string ClassAndMessage(const std::exception& E);

// Raises the EOSError of errno (or of the given error number) with its text.
[[noreturn]] void RaiseLastOSError(int ErrorCode = 0);
std::string SysErrorMessage(int ErrorCode);

// ---- formatting ---------------------------------------------------------
// Printf-style formatting of the run-time's Format: %d, %s, %.2f, %.6d and %x
// (hexadecimal is written in upper case, as the run-time does).
namespace detail {
inline const char* FormatArg(const std::string& S) { return S.c_str(); }
template <typename T>
T FormatArg(T Value) {
  static_assert(std::is_arithmetic_v<T> || std::is_pointer_v<T>, "Format argument");
  return Value;
}
std::string UpperHex(const char* Fmt);
}  // namespace detail

template <typename... Args>
std::string Format(const char* Fmt, const Args&... A) {
  const std::string F = detail::UpperHex(Fmt);
  const int N = std::snprintf(nullptr, 0, F.c_str(), detail::FormatArg(A)...);
  if (N <= 0) return N == 0 ? std::string() : F;
  std::string Out(static_cast<size_t>(N) + 1, '\0');
  std::snprintf(Out.data(), Out.size(), F.c_str(), detail::FormatArg(A)...);
  Out.resize(static_cast<size_t>(N));
  return Out;
}

// ---- text ---------------------------------------------------------------
// Removes every leading and trailing character with a code up to U+0020.
std::string Trim(const std::string& S);
std::string LowerCaseAscii(std::string S);
bool SameText(const std::string& A, const std::string& B);  // ASCII case-insensitive
bool StartsText(const std::string& Prefix, const std::string& S);
// Number of UTF-16 code units of a UTF-8 text (a character beyond U+FFFF counts two).
size_t Utf16Length(const std::string& Utf8);
// UTF-8 <-> UTF-16 (wide strings of the platform interfaces); an invalid byte
// becomes U+FFFD.
std::u16string Utf8ToUtf16(const std::string& Utf8);
std::string Utf16ToUtf8(const std::u16string& Utf16);
// The text with every invalid UTF-8 sequence replaced by U+FFFD.
std::string ValidUtf8(const std::string& Utf8);
std::string ReplaceAll(std::string S, const std::string& From, const std::string& To);

// Text-to-number conversion of the run-time: leading blanks, optional sign,
// decimal digits, or hexadecimal after "$", "x", "X", "0x" or "0X". The whole text
// must be used and the value must fit into 32 bits.
bool TryStrToInt(const std::string& S, int32_t& Value);
int32_t StrToIntDef(const std::string& S, int32_t Default);

// ---- paths --------------------------------------------------------------
std::string IncludeTrailingPathDelimiter(const std::string& Path);
std::string ExcludeTrailingPathDelimiter(const std::string& Path);
std::string ExtractFilePath(const std::string& FileName);  // with trailing "/"
std::string ExtractFileDir(const std::string& FileName);   // without trailing "/"
std::string ExtractFileName(const std::string& FileName);
std::string ExtractFileExt(const std::string& FileName);  // ".pdf", or empty
std::string ChangeFileExt(const std::string& FileName, const std::string& Ext);
// One delimiter between the parts unless the first ends with one; an empty first
// part gives the second alone.
std::string JoinPath(const std::string& A, const std::string& B);
// Absolute, normalised path: "." removed, ".." resolved as the kernel resolves it
// (after the symbolic links before it), other links kept as named. Raises
// EArgumentException for an empty or blank path or one holding NUL.
std::string ExpandFileName(const std::string& Path);
// The full path with every symbolic link of its existing part resolved: the file
// that the kernel reaches under that name, or would create there. Raises as
// ExpandFileName does.
std::string RealPath(const std::string& Path);
std::string GetCurrentDir();
// Full path of the running program and its folder (with trailing "/").
std::string ProgramFileName();
std::string ProgramDir();

// ---- files --------------------------------------------------------------
bool FileExists(const std::string& Path);       // a regular file (links followed)
bool DirectoryExists(const std::string& Path);  // a directory (links followed)
bool IsSymbolicLink(const std::string& Path);   // the entry itself is a link
int64_t FileSize(const std::string& Path);      // -1 when it cannot be read
bool DeleteFile(const std::string& Path);
bool ForceDirectories(const std::string& Path);  // raises EInOutError on failure
// Copies Source to Dest; FailIfExists refuses an existing Dest. Raises EInOutError
// with the operating system's text on failure.
void CopyFile(const std::string& Source, const std::string& Dest, bool FailIfExists);
// Renames without replacing an existing target; raises EInOutError on failure.
void MoveFileNoReplace(const std::string& Source, const std::string& Dest);
bool TryMoveFileNoReplace(const std::string& Source, const std::string& Dest, int* ErrorCode = nullptr);
// Removes a folder with everything below it. A symbolic link is removed itself,
// never followed. Entries that cannot be removed stay; nothing is reported.
void RemoveDirectoryTree(const std::string& Path);
// Names (without folder) of the entries of Folder that are not directories (links
// followed), unsorted; empty when the folder cannot be read.
std::vector<std::string> ListFileNames(const std::string& Folder);

std::string ReadFileBytes(const std::string& Path);                      // raises EFOpenError / EReadError
void WriteFileBytes(const std::string& Path, const std::string& Bytes);  // raises EFCreateError
// Writes Bytes to a new file beside Path and renames it onto Path: a reader sees the
// old or the new content, never a part, and a symbolic link at Path is replaced,
// never written through. Raises EFCreateError / EWriteError naming Path.
void ReplaceFileBytes(const std::string& Path, const std::string& Bytes);

// ---- misc ---------------------------------------------------------------
// A new GUID in registry form: "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper case.
std::string CreateGuidString();
// Milliseconds of a monotonic clock.
uint64_t GetTickCount64();

}  // namespace rtl
