/*
 * Tests the XML loader from start to finish. Each case writes a document into a temporary
 * directory and loads it with TXMLDocument::LoadFromFile. It then checks either the node tree that
 * results or the EDOMParseError the load threw. The helpers in the anonymous namespace turn a text
 * into its refusal reason, so long tables of bad documents run in one loop, with each failure
 * tagged by its case name. Later tests cover declared and detected encodings, the line and excerpt
 * in errors, the file size limit, and DOCTYPE-based entity tricks, which must neither open outside
 * files nor grow memory.
 */
#include "ProtocolFixtures.h"
#include "TestPaths.h"
#include "XMLDoc.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

using namespace fvtest;
using xmldoc::EDOMParseError;
using xmldoc::IXMLNode;
using xmldoc::TXMLDocument;

namespace {

// Loads Text and answers the parse error's reason ("" when it loads).
std::string ParseReason(const TTempDir& Dir, const std::string& Text) {
  // A fresh document for each call, so no tree from an earlier load can affect the result. The
  // file name is fixed, so each call overwrites the previous doc.xml in Dir.
  TXMLDocument Doc;
  try {
    Doc.LoadFromFile(WriteText(Dir / "doc.xml", Text));
    // An empty reason means the load worked. ExpectRefused then looks for a non-empty part in an
    // empty string and gets npos, so a document that loads counts as a failed case.
    return {};
  } catch (const EDOMParseError& E) {
    // Only EDOMParseError is caught here; any other exception leaves the helper and fails the
    // calling test.
    return E.Reason();
  }
}

// A document the loader must refuse, with a part of the reason it must give.
struct TRefusal {
  // Case label, streamed into the failure message of its expectation.
  const char* What;
  std::string Xml;
  // Substring that must occur in EDOMParseError::Reason(). It is matched with find rather than
  // equality, so the wording around it may change.
  const char* ReasonPart;
};

void ExpectRefused(const std::vector<TRefusal>& Cases) {
  // One directory serves every case; each case rewrites the same doc.xml inside it.
  TTempDir Dir;
  for (const TRefusal& C : Cases) EXPECT_NE(ParseReason(Dir, C.Xml).find(C.ReasonPart), std::string::npos) << C.What;
}

// Peak resident set size of the whole process, which Linux getrusage reports in kilobytes. It is a
// high-water mark that only grows, so the difference between two calls shows only new peaks.
long MaxRssKiB() {
  rusage U{};
  getrusage(RUSAGE_SELF, &U);
  return U.ru_maxrss;
}

}  // namespace

TEST(XMLDoc, KeepsNodesOfEveryKindInOrderAndDecodesReferences) {
  TTempDir Dir;
  TXMLDocument Doc;
  // The document mixes a comment before the root, entity and character references in an attribute,
  // an inner comment, an empty element, text with &quot;, a CDATA section whose content must stay
  // raw, and an element holding only blanks.
  Doc.LoadFromFile(WriteText(Dir / "a.xml",
                             "<?xml version=\"1.0\"?>\n<!-- vor -->\n<r a=\"1&amp;2&#x41;&#66;&lt;&#xE4;\">\n"
                             "  <!--c--><e/>text &quot;x&quot;<![CDATA[<raw &amp;>]]>\n  <f>  </f>\n</r>\n"));
  const IXMLNode Root = Doc.DocumentElement();
  ASSERT_TRUE(Root);
  EXPECT_EQ(Root.NodeName(), "r");
  // Each reference is decoded in place: &amp; gives &, the hex 41 and decimal 66 references give A
  // and B, &lt; gives <, and the last hex reference becomes its two-byte UTF-8 form.
  EXPECT_EQ(Root.GetAttribute("a"), "1&2AB<\xC3\xA4");
  EXPECT_TRUE(Root.HasAttribute("a"));
  // Attribute names are compared case-sensitively.
  EXPECT_FALSE(Root.HasAttribute("A"));

  const auto Children = Root.ChildNodes();
  std::vector<std::string> Names;
  for (int I = 0; I < Children.Count(); ++I) Names.push_back(Children.Nodes(I).NodeName());
  // The newlines and indents between markup produce no #text node, while text with content does.
  // The comment before the root is not a child. The children keep document order and use the DOM
  // names #comment, #text and #cdata-section.
  EXPECT_EQ(Names, (std::vector<std::string>{"#comment", "e", "#text", "#cdata-section", "f"}));
  // A text node has no children of its own.
  EXPECT_EQ(Children.Nodes(2).ChildNodes().Count(), 0);
  // An element holding only blanks reads as empty text.
  EXPECT_EQ(Children.FindNode("f").Text(), "");
  // FindNode compares names case-sensitively and answers a node that tests false when nothing
  // matches.
  EXPECT_FALSE(Children.FindNode("F"));
  EXPECT_FALSE(Children.FindNode("g"));
  // A default-constructed node is empty, yet its child list still answers FindNode with an empty
  // node rather than throwing.
  EXPECT_FALSE(IXMLNode().ChildNodes().FindNode("e"));
}

TEST(XMLDoc, ElementTextIsTheOnlyTextChild) {
  struct Case {
    const char* Xml;
    const char* Text;
  };
  // Text() gives the content of a single text or CDATA child. Content made only of blanks reads as
  // empty, references are decoded, and CR LF pairs become LF, as the last case shows.
  const Case Readable[] = {
      {"<v>abc</v>", "abc"},
      {"<v/>", ""},
      {"<v>  \n </v>", ""},
      {"<v><![CDATA[ x ]]></v>", " x "},
      {"<v>a&lt;b&#10;c</v>", "a<b\nc"},
      {"<v>\r\nzwei\r\nZeilen</v>", "\nzwei\nZeilen"},
  };
  // Text() throws EXMLDocError when the element holds an element or a comment, or more than one
  // text-like child, as the mixed text and CDATA case shows.
  const char* Unreadable[] = {"<v>a<!--c-->b</v>", "<v><w/></v>", "<v><!--c--></v>", "<v>a<![CDATA[b]]></v>"};
  TTempDir Dir;
  for (const Case& C : Readable) {
    TXMLDocument Doc;
    Doc.LoadFromFile(WriteText(Dir / "v.xml", C.Xml));
    EXPECT_EQ(Doc.DocumentElement().Text(), C.Text) << C.Xml;
  }
  for (const char* Xml : Unreadable) {
    TXMLDocument Doc;
    Doc.LoadFromFile(WriteText(Dir / "v.xml", Xml));
    EXPECT_THROW(Doc.DocumentElement().Text(), xmldoc::EXMLDocError) << Xml;
  }
}

TEST(XMLDoc, RefusesMalformedDocuments) {
  // Any DOCTYPE is refused wherever it stands, with or without an internal subset. So no named
  // entity can be declared, and each reference to one fails as undeclared. Character references
  // must name a valid, non-zero code point with at least one digit.
  ExpectRefused({
      {"doctype", "<!DOCTYPE r>\n<r/>", "document type declaration"},
      {"doctype with internal subset", "<!DOCTYPE r [<!ELEMENT r ANY>]><r/>", "document type declaration"},
      {"doctype after the root", "<r/><!DOCTYPE r>", "document type declaration"},
      {"undeclared entity in text", "<r>&nbsp;</r>", "undeclared entity 'nbsp'"},
      {"undeclared entity in attribute", "<r a=\"&x;\"/>", "undeclared entity 'x'"},
      {"bare ampersand", "<r>a & b</r>", "Malformed"},
      {"unterminated reference", "<r>&amp</r>", "Malformed"},
      {"reference to NUL", "<r>&#0;</r>", "character reference"},
      {"reference beyond Unicode", "<r>&#x110000;</r>", "character reference"},
      {"reference without digits", "<r>&#x;</r>", "character reference"},
      {"duplicate attribute", "<r a=\"1\" a=\"2\"/>", "Duplicate attribute"},
      {"two root elements", "<r/><s/>", "top level element"},
      {"text before the root", "Text<r/>", "top level"},
      {"text after the root", "<r/>Text", "top level"},
      {"end tag mismatch", "<r><a></b></r>", "mismatch"},
      {"unclosed root", "<r>", "mismatch"},
      {"empty file", "", "No document element"},
      {"only a comment", "<!-- x -->", "No document element"},
  });
}

TEST(XMLDoc, ParseErrorNamesReasonLineExcerptAndURL) {
  TTempDir Dir;
  // The folder name holds a blank so the URL check below can see it written as %20.
  rtl::ForceDirectories(Dir / "Job 1");
  const std::string Path = WriteText(Dir / "Job 1/scan.xml", "<r>\n  <a>\n    <b>Inhalt</c>\n  </a>\n</r>\n");
  TXMLDocument Doc;
  try {
    Doc.LoadFromFile(Path);
    FAIL() << "loaded";
  } catch (const EDOMParseError& E) {
    // Lines count from 1. The end tag </c> that does not match <b> stands on the third line of the
    // file.
    EXPECT_EQ(E.Line(), 3);
    // The excerpt is the faulty line with its leading blanks removed.
    EXPECT_EQ(E.SrcText(), "<b>Inhalt</c>");
    EXPECT_EQ(E.URL(), "file://" + rtl::ReplaceAll(Path, " ", "%20"));
    EXPECT_STREQ(E.ClassName(), "EDOMParseError");
    const std::string M = E.Message();
    // Message starts with the reason and also carries the line, the excerpt and the URL.
    EXPECT_EQ(M.find(E.Reason()), 0u);
    EXPECT_NE(M.find("Line: 3"), std::string::npos);
    EXPECT_NE(M.find("<b>Inhalt</c>"), std::string::npos);
    EXPECT_NE(M.find(E.URL()), std::string::npos);
  }
  // A failed load leaves no document element behind.
  EXPECT_FALSE(Doc.DocumentElement());

  try {
    // A missing file is reported as EDOMParseError too, not as an I/O exception. Its reason is the
    // system message for ENOENT.
    Doc.LoadFromFile(Dir / "fehlt.xml");
    FAIL() << "loaded";
  } catch (const EDOMParseError& E) {
    EXPECT_EQ(E.Reason(), rtl::SysErrorMessage(ENOENT));
    EXPECT_EQ(E.URL(), "file://" + Dir / "fehlt.xml");
  }
}

TEST(XMLDoc, ReadsUtf16WithByteOrderMark) {
  TTempDir Dir;
  // FF FE is the little-endian UTF-16 byte order mark, so each ASCII character is followed by a
  // zero byte.
  std::string Utf16 = "\xFF\xFE";
  for (const char C : std::string("<r a=\"")) Utf16 += std::string{C, '\0'};
  Utf16 += std::string("\xE4\0", 2);  // U+00E4
  for (const char C : std::string("\"/>")) Utf16 += std::string{C, '\0'};
  TXMLDocument Doc;
  Doc.LoadFromFile(WriteText(Dir / "u.xml", Utf16));
  // The attribute comes back as UTF-8, whatever encoding the file used.
  EXPECT_EQ(Doc.DocumentElement().GetAttribute("a"), "\xC3\xA4");
}

// What pugixml lets pass but XML 1.0 forbids, and the encodings a file may claim.
TEST(XMLDoc, RefusesWhatXml10DoesNotAllow) {
  // Decl is placed after the root or after a newline to show that an XML declaration is accepted
  // only as the very first bytes, and only in lower case.
  const std::string Decl = "<?xml version=\"1.0\"?>";
  // Characters XML 1.0 forbids are named in the reason by their code point as U+XXXX, whether they
  // come raw, in an attribute, or from decoding a single-byte encoding. Byte sequences that are
  // not valid UTF-8 are refused even without an encoding declaration.
  ExpectRefused({
      {"raw < in an attribute", "<r a=\"x<y\"/>", "'<' is not allowed in an attribute value"},
      {"raw < in a single-quoted attribute", "<r b='\"' a='<'/>", "'<' is not allowed in an attribute value"},
      {"C0 control character", "<r>a\x01</r>", "U+0001"},
      {"C0 control in an attribute", "<r a=\"\x1F\"/>", "U+001F"},
      {"NUL", std::string("<r>\0</r>", 8), "U+0000"},
      {"non-character U+FFFE", "<r>\xEF\xBF\xBE</r>", "U+FFFE"},
      {"]]> in text", "<r>a]]>b</r>", "']]>' is not allowed in text"},
      {"-- in a comment", "<r><!-- a -- b --></r>", "'--' is not allowed in a comment"},
      {"comment ending in --->", "<r><!-- a ---></r>", "'--' is not allowed in a comment"},
      {"declaration after the root", "<r/>" + Decl, "only allowed at the start"},
      {"declaration after blanks", "\n" + Decl + "<r/>", "only allowed at the start"},
      {"declaration in upper case", "<?XML version=\"1.0\"?><r/>", "only allowed at the start"},
      {"declaration without version", "<?xml encoding=\"UTF-8\"?><r/>", "Malformed XML declaration"},
      {"unknown version", "<?xml version=\"2.0\"?><r/>", "Unsupported XML version"},
      {"markup declaration", "<r><!ELEMENT r ANY></r>", "Invalid markup declaration"},
      {"element name with a times sign",
       "<r><a\xC3\x97"
       "b/></r>",
       "Invalid element name"},
      {"attribute name with a times sign",
       "<r a\xC3\x97"
       "b=\"1\"/>",
       "Invalid attribute name"},
      {"element name starting with a combining mark",
       "<r><\xCC\x81"
       "a/></r>",
       "Invalid element name"},
      {"invalid UTF-8", "<r>\xC3\x28</r>", "Invalid UTF-8"},
      {"overlong UTF-8", "<r a=\"\xC0\xBC\"/>", "Invalid UTF-8"},
      {"UTF-8 surrogate", "<r>\xED\xA0\x80</r>", "Invalid UTF-8"},
      {"Latin-1 bytes declared as UTF-8",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?><r>Gr\xF6\xDF"
       "e</r>",
       "Invalid UTF-8"},
      {"Latin-1 bytes undeclared",
       "<r>Gr\xF6\xDF"
       "e</r>",
       "Invalid UTF-8"},
      {"unknown encoding", "<?xml version=\"1.0\" encoding=\"x-klingonisch\"?><r/>", "not supported"},
      {"encoding name with a path", "<?xml version=\"1.0\" encoding=\"UTF-8//IGNORE\"?><r/>", "Malformed"},
      {"encoding against the UTF-8 mark", "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><r/>",
       "does not match"},
      {"UTF-16 declared in single bytes", "<?xml version=\"1.0\" encoding=\"UTF-16\"?><r/>\n", "does not fit"},
      {"byte undefined in windows-1252", "<?xml version=\"1.0\" encoding=\"windows-1252\"?><r>\x81</r>",
       "not valid in the encoding 'windows-1252'"},
      {"control character decoded from windows-1252", "<?xml version=\"1.0\" encoding=\"windows-1252\"?><r>\x02</r>",
       "U+0002"},
  });
}

TEST(XMLDoc, FailuresFoundBeforeParsingNameTheirLineAndExcerpt) {
  struct Case {
    std::string Xml;
    int Line;
    const char* SrcText;
  };
  // The version check, the decoding and the comment and attribute checks all run before the tree
  // is built. Each must still report the 1-based line of its fault and the trimmed text of that
  // line. In the windows-1252 case the excerpt stays empty.
  const Case Cases[] = {
      {"<?xml version=\"2.0\"?>\n<r/>", 1, "<?xml version=\"2.0\"?>"},
      {"<?xml version=\"1.0\" encoding=\"windows-1252\"?>\n<r>\n \x81</r>", 3, ""},  // decoded up to the byte
      {"<r>\n<!-- a -- b -->\n</r>", 2, "<!-- a -- b -->"},
      {"<r>\n <e a=\"<\"/>\n</r>", 2, "<e a=\"<\"/>"},
  };
  TTempDir Dir;
  for (const Case& C : Cases) {
    TXMLDocument Doc;
    try {
      Doc.LoadFromFile(WriteText(Dir / "l.xml", C.Xml));
      ADD_FAILURE() << "loaded " << C.Xml;
    } catch (const EDOMParseError& E) {
      EXPECT_EQ(E.Line(), C.Line) << C.Xml;
      EXPECT_EQ(E.SrcText(), C.SrcText) << C.Xml;
    }
  }
}

TEST(XMLDoc, DecodesTheDeclaredEncoding) {
  // Builds UTF-16 from ASCII by pairing each byte with a zero byte. The zero comes first for
  // big-endian and second for little-endian.
  auto Utf16 = [](const std::string& Ascii, bool BigEndian) {
    std::string Out;
    for (const char C : Ascii) Out += BigEndian ? std::string{'\0', C} : std::string{C, '\0'};
    return Out;
  };
  struct Case {
    const char* What;
    std::string Xml;
    const char* Value;
  };
  const std::string Umlauts =
      "Gr\xC3\xB6\xC3\x9F"
      "e";  // "Groesse" with o-umlaut and sharp s
  // Every case must yield the same UTF-8 text as Umlauts, along with its attribute value. The
  // cases cover three single-byte encodings, UTF-8 with its mark, UTF-16 big-endian with a mark,
  // and little-endian UTF-16 with neither a mark nor an encoding name, which the loader has to
  // recognise from the bytes alone.
  const Case Cases[] = {
      {"windows-1252",
       "<?xml version=\"1.0\" encoding=\"windows-1252\"?><r a=\"\x80\">Gr\xF6\xDF"
       "e</r>",
       "\xE2\x82\xAC"},
      {"ISO-8859-1",
       "<?xml version='1.0' encoding='ISO-8859-1' standalone='yes'?><r a=\"\xA4\">Gr\xF6\xDF"
       "e</r>",
       "\xC2\xA4"},
      {"ISO-8859-15",
       "<?xml version=\"1.0\" encoding=\"iso-8859-15\" ?><r a=\"\xA4\">Gr\xF6\xDF"
       "e</r>",
       "\xE2\x82\xAC"},
      {"UTF-8 with its mark",
       "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"utf-8\"?><r a=\"\xE2\x82\xAC\">" + Umlauts + "</r>",
       "\xE2\x82\xAC"},
      {"UTF-16 big-endian",
       "\xFE\xFF" + Utf16("<?xml version=\"1.0\" encoding=\"UTF-16\"?><r a=\"x\">Gr", true) +
           std::string("\0\xF6\0\xDF\0e", 6) + Utf16("</r>", true),
       "x"},
      {"UTF-16 without a mark",
       Utf16("<?xml version=\"1.0\"?><r a=\"x\">Gr", false) + std::string("\xF6\0\xDF\0e\0", 6) + Utf16("</r>", false),
       "x"},
  };
  TTempDir Dir;
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.What);
    TXMLDocument Doc;
    ASSERT_NO_THROW(Doc.LoadFromFile(WriteText(Dir / "e.xml", C.Xml)));
    EXPECT_EQ(Doc.DocumentElement().GetAttribute("a"), C.Value);
    EXPECT_EQ(Doc.DocumentElement().Text(), Umlauts);
  }
}

TEST(XMLDoc, AFileAboveTheSizeLimitIsRefusedBeforeParsing) {
  TTempDir Dir;
  // The blanks alone are MaxFileSize bytes, so with the two tags the file is MaxFileSize + 7
  // bytes.
  std::string Big = "<r>" + std::string(xmldoc::MaxFileSize, ' ') + "</r>";
  EXPECT_NE(ParseReason(Dir, Big).find("larger than"), std::string::npos);
  // Erasing size minus MaxFileSize blanks, that is 7, leaves exactly MaxFileSize bytes. That file
  // must load, so the limit itself is still allowed.
  Big.erase(3, Big.size() - xmldoc::MaxFileSize);
  EXPECT_EQ(ParseReason(Dir, Big), "");
}

// Neither an external entity nor an external DTD is ever opened: the document type
// declaration that would name them is refused before anything is resolved.
TEST(XMLDoc, ReadsNothingOutsideTheFile) {
  TTempDir Dir;
  const std::string Secret = WriteText(Dir / "geheim.txt", "GEHEIM");
  const std::string Dtd = WriteText(Dir / "extern.dtd", "<!ENTITY x SYSTEM \"file://" + Secret + "\">");
  const std::string Documents[] = {
      "<!DOCTYPE r [<!ENTITY x SYSTEM \"file://" + Secret + "\">]>\n<r>&x;</r>",
      "<!DOCTYPE r [<!ENTITY x SYSTEM \"" + Secret + "\">]>\n<r a=\"&x;\"/>",
      "<!DOCTYPE r SYSTEM \"file://" + Dtd + "\">\n<r>&x;</r>",
      "<!DOCTYPE r [<!ENTITY % p SYSTEM \"file://" + Dtd + "\"> %p;]>\n<r>&x;</r>",
  };
  // Non-blocking, so an empty event queue makes read fail with EAGAIN at once instead of waiting.
  const int Watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(Watch, 0);
  // Any open or read of either target file would queue an event on Watch.
  ASSERT_GE(inotify_add_watch(Watch, Secret.c_str(), IN_OPEN | IN_ACCESS), 0);
  ASSERT_GE(inotify_add_watch(Watch, Dtd.c_str(), IN_OPEN | IN_ACCESS), 0);
  char Events[4096];
  for (const std::string& Xml : Documents) {
    TXMLDocument Doc;
    EXPECT_THROW(Doc.LoadFromFile(WriteText(Dir / "doc.xml", Xml)), EDOMParseError) << Xml;
    // errno is cleared so the EAGAIN check below belongs to this read alone.
    errno = 0;
    // A failing read means the queue is empty, so neither file was touched while this document was
    // loaded.
    EXPECT_LT(read(Watch, Events, sizeof Events), 0) << "referenced file was opened: " << Xml;
    EXPECT_EQ(errno, EAGAIN);
  }
  // The watch itself works: opening the file is seen.
  const int Fd = open(Secret.c_str(), O_RDONLY);
  ASSERT_GE(Fd, 0);
  close(Fd);
  EXPECT_GT(read(Watch, Events, sizeof Events), 0);
  close(Watch);
}

TEST(XMLDoc, RefusesEntityExpansionWithoutGrowingMemory) {
  // Builds nested entities: lol1 holds ten copies of lol, and each level up to lol9 holds ten of
  // the level below. So lol9 expands to 10^9 copies of the three-character "lol", once in the
  // attribute and once in the text.
  std::string Laughs = "<?xml version=\"1.0\"?>\n<!DOCTYPE lolz [\n<!ENTITY lol \"lol\">\n";
  Laughs += "<!ENTITY lol1 \"&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;\">\n";
  for (int I = 2; I <= 9; ++I) {
    const std::string Prev = "&lol" + std::to_string(I - 1) + ";";
    std::string Body;
    for (int K = 0; K < 10; ++K) Body += Prev;
    Laughs += "<!ENTITY lol" + std::to_string(I) + " \"" + Body + "\">\n";
  }
  Laughs += "]>\n<lolz a=\"&lol9;\">&lol9;</lolz>\n";

  TTempDir Dir;
  const std::string Path = WriteText(Dir / "lol.xml", Laughs);
  const long Before = MaxRssKiB();
  // Twenty rounds, so that growth in any single load would add up to a clear rise in the peak.
  for (int Round = 0; Round < 20; ++Round) {
    TXMLDocument Doc;
    EXPECT_THROW(Doc.LoadFromFile(Path), EDOMParseError);
  }
  // A single expansion would need gigabytes; what is allowed here is noise.
  EXPECT_LT(MaxRssKiB() - Before, 16 * 1024);
}
