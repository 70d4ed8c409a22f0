/*
 * Loads an XML file into a pugixml document in stages: reading the bytes, decoding them to UTF-8
 * text, checking the text, parsing it with pugixml, then checking and decoding the tree. Any stage
 * can stop the load with EDOMParseError. RaiseParseError turns an offset into the decoded text
 * into a line number and an excerpt of that line for the exception's message. TXMLDocument keeps
 * the pugixml document only when every stage succeeds; otherwise DocumentElement answers an empty
 * node.
 */
#include "XMLDoc.h"

#include "XMLDoc.Check.h"
#include "XMLDoc.Text.h"

#include <pugixml.hpp>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace xmldoc {
namespace {

// Comments are kept as nodes; references stay undecoded for the checks, which
// decode them; a document type declaration becomes a node so that it can be
// refused; top-level text is kept for the same reason.
constexpr unsigned ParseOptions = pugi::parse_cdata | pugi::parse_comments | pugi::parse_eol |
                                  pugi::parse_wconv_attribute | pugi::parse_doctype | pugi::parse_fragment;

// The most bytes of a line that a message shows.
constexpr size_t MaxExcerpt = 80;

std::string BuildMessage(const std::string& Reason, int Line, const std::string& SrcText, const std::string& URL) {
  std::string M = Reason;
  // A line of 0 means that no place is known, so only the reason and the URL are shown.
  if (Line > 0) M += "\nLine: " + std::to_string(Line) + "\n" + SrcText;
  return M + "\nURL: " + URL;
}

// Reads the whole file; answers the operating system's error number on failure and
// EFBIG for a file larger than MaxFileSize.
int ReadWholeFile(const std::string& FileName, std::string& Bytes) {
  // O_CLOEXEC keeps the descriptor out of any process the program starts.
  const int Fd = ::open(FileName.c_str(), O_RDONLY | O_CLOEXEC);
  if (Fd < 0) return errno;
  char Chunk[65536];
  int Error = 0;
  for (;;) {
    const ssize_t N = ::read(Fd, Chunk, sizeof Chunk);
    if (N > 0) {
      Bytes.append(Chunk, static_cast<size_t>(N));
      // The size is checked after each chunk, so a huge file is never read in full; Bytes can pass
      // MaxFileSize by at most one chunk before the stop.
      if (Bytes.size() > MaxFileSize) {
        Error = EFBIG;
        break;
      }
    } else if (N == 0) {
      break;
    } else if (errno != EINTR) {
      Error = errno;
      break;
    }
  }
  ::close(Fd);
  return Error;
}

// Line (1-based) of Offset and that line's text, trimmed and cut to an excerpt.
void LocateOffset(const std::string& Text, size_t Offset, int& Line, std::string& Excerpt) {
  Line = 1;
  size_t LineStart = 0;
  for (size_t I = 0; I < Offset; ++I) {
    const bool Break = Text[I] == '\n' || (Text[I] == '\r' && (I + 1 >= Text.size() || Text[I + 1] != '\n'));
    if (Break) ++Line, LineStart = I + 1;
  }
  size_t LineEnd = Text.find_first_of("\r\n", LineStart);
  if (LineEnd == std::string::npos) LineEnd = Text.size();
  Excerpt = rtl::Trim(Text.substr(LineStart, LineEnd - LineStart));
  if (Excerpt.size() > MaxExcerpt) {
    size_t Cut = MaxExcerpt;
    while (Cut > 0 && (static_cast<unsigned char>(Excerpt[Cut]) & 0xC0) == 0x80) --Cut;  // keep whole characters
    Excerpt.resize(Cut);
  }
}

[[noreturn]] void RaiseParseError(const std::string& Reason, const std::string& Text, std::ptrdiff_t Offset,
                                  const std::string& URL) {
  int Line = 0;
  std::string Excerpt;
  // An offset of -1, or one past the text, leaves Line at 0 and the excerpt empty.
  if (Offset >= 0 && static_cast<size_t>(Offset) <= Text.size())
    LocateOffset(Text, static_cast<size_t>(Offset), Line, Excerpt);
  throw EDOMParseError(Reason, Line, Excerpt, URL);
}

}  // namespace

EDOMParseError::EDOMParseError(const std::string& AReason, int ALine, const std::string& ASrcText,
                               const std::string& AURL)
    : rtl::Exception(BuildMessage(AReason, ALine, ASrcText, AURL)),
      FReason(AReason),
      FLine(ALine),
      FSrcText(ASrcText),
      FURL(AURL) {}

std::string FilePathToURL(const std::string& Path) {
  // Every byte except ASCII letters, digits, '/', '-', '.', '_' and '~' is written as %XX; e.g. a
  // space becomes %20.
  static const char Hex[] = "0123456789ABCDEF";
  std::string URL = "file://";
  for (unsigned char C : Path) {
    const bool Plain = (C >= 'A' && C <= 'Z') || (C >= 'a' && C <= 'z') || (C >= '0' && C <= '9') || C == '/' ||
                       C == '-' || C == '.' || C == '_' || C == '~';
    if (Plain) {
      URL += static_cast<char>(C);
    } else {
      URL += '%';
      URL += Hex[C >> 4];
      URL += Hex[C & 0xF];
    }
  }
  return URL;
}

TXMLDocument::TXMLDocument() = default;
TXMLDocument::~TXMLDocument() = default;

void TXMLDocument::LoadFromFile(const std::string& FileName) {
  // Dropped first, so a failed load never leaves a document from an earlier load.
  FDocument.reset();
  std::string Path;
  try {
    Path = rtl::ExpandFileName(FileName);
  } catch (const rtl::Exception& E) {
    // Even when the path cannot be expanded, the error carries a URL built from the name as given.
    throw EDOMParseError(E.Message(), 0, {}, FilePathToURL(FileName));
  }
  const std::string URL = FilePathToURL(Path);

  std::string Bytes;
  if (const int Error = ReadWholeFile(Path, Bytes)) {
    if (Error == EFBIG)
      throw EDOMParseError(rtl::Format("The file is larger than %d bytes.", int(MaxFileSize)), 0, {}, URL);
    throw EDOMParseError(rtl::SysErrorMessage(Error), 0, {}, URL);
  }

  std::string Text;
  if (const auto Failure = detail::DecodeDocument(Bytes, Text))
    RaiseParseError(Failure->Reason, Text, Failure->Offset, URL);
  // Only the decoded Text is needed from here on, so the raw bytes are freed.
  Bytes = std::string();
  if (const auto Failure = detail::CheckText(Text)) RaiseParseError(Failure->Reason, Text, Failure->Offset, URL);

  auto Document = std::make_unique<pugi::xml_document>();
  // load_buffer copies Text, so Text stays as it was and can still be used to locate later
  // failures.
  const pugi::xml_parse_result Result =
      Document->load_buffer(Text.data(), Text.size(), ParseOptions, pugi::encoding_utf8);
  // pugixml's offset is into the same Text, so its line numbers match those of the earlier stages.
  if (!Result) RaiseParseError(std::string(Result.description()) + ".", Text, Result.offset, URL);
  if (const auto Failure = detail::CheckAndDecode(*Document))
    RaiseParseError(Failure->Reason, Text, Failure->Offset, URL);
  FDocument = std::move(Document);
}

IXMLNode TXMLDocument::DocumentElement() const {
  // Before any load, or after a failed one, an empty node is answered.
  if (!FDocument) return {};
  return IXMLNode(FDocument->document_element().internal_object());
}

}  // namespace xmldoc
