// PDF-library stand-in: the class TPDF with the operations the processor calls.
//
// One instance holds one independent in-memory document; instances never share
// state, so instances on different threads are safe. Results follow the library's
// convention: false, or an integer below 0, is a failure.
//
// Built on qpdf (document model, import, pages, attachments, information,
// writing, optimisation, conformance), poppler (text extraction and rendering)
// and leptonica (encoding of rendered pages and of optimised images).
//
// Flag words: each word the processor passes has a name below; what the stand-in
// does under it is documented at the operation that takes it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace dynapdf {

enum TConformanceType : int32_t { ctPDFA_1b_2005 = 0, ctNormalize = 1, ctPDFA_2b = 2, ctPDFA_2u = 18 };
enum TDocumentInfo : int32_t {
  diAuthor = 0,
  diCreator = 1,
  diKeywords = 2,
  diProducer = 3,
  diSubject = 4,
  diTitle = 5,
  diCompany = 6,
  diCreationDate = 10
};
enum TPDFPixFormat : int32_t { pxf1Bit = 0, pxfGray = 1, pxfRGB = 2 };
enum TImageFormat : int32_t { ifmTIFF = 0, ifmJPEG = 1 };
enum TCompressionLevel : int32_t { clNone = 0, clMax = 3 };
enum TAFDestObject : int32_t { adCatalog = 1 };
enum TAFRelationship : int32_t { arAlternative = 4 };
enum TICCProfileType : int32_t { ictGray = 0, ictRGB = 1, ictCMYK = 2, ictLab = 3 };

// Parameters of Optimize. The layout is the stand-in's own; StructSize must be 80.
struct TOptimizeParams {
  uint32_t StructSize;
  uint32_t Min1BitRes;  // 1-bit images above this effective resolution are resampled
  uint32_t MinGrayRes;
  uint32_t MinColorRes;
  uint32_t Res1BitImages;  // target resolution of resampled 1-bit images
  uint32_t ResGrayImages;
  uint32_t ResColorImages;
  uint32_t Filter1Bit;   // 8 = CCITT G4 (lossless)
  uint32_t FilterGray;   // 1 = JPEG
  uint32_t FilterColor;  // 1 = JPEG
  uint32_t JPEGQuality;
  uint32_t JP2KQuality;
  float MinLineWidth;
  uint32_t ExcludeCSCount;
  const int32_t* ExcludeCS;
  uint32_t Flags2;
  uint32_t Flags3;
  uint32_t Flags4;
  float Contrast;
};
static_assert(sizeof(TOptimizeParams) == 80, "TOptimizeParams is 80 bytes");

// Description of one image met while parsing a page's content.
struct TPDFImage {
  uint32_t BitsPerPixel;  // decoded depth: 1 (masks, 1-bit, CCITT, JBIG2), 8 grey, 24 RGB, 32 CMYK
  uint32_t BitsPerComponent;
  uint32_t Width;
  uint32_t Height;
  bool Inline;
};

struct TFltRect {
  double Left, Bottom, Right, Top;
};

using TInsertImage = int32_t (*)(const void* Data, TPDFImage& Image);
// Content-parser callbacks. The stand-in offers the image callback only.
struct TPDFParseInterface {
  TInsertImage InsertImage;
};

using TInitProgressProc = int32_t (*)(const void* Data, int32_t ProgType, int32_t MaxCount);
using TProgressProc = int32_t (*)(const void* Data, int32_t ActivePage);
using TErrorProc = int32_t (*)(const void* Data, int32_t ErrCode, const char* ErrMessage, int32_t ErrType);
using TOnFontNotFoundProc = int32_t (*)(const void* Data, int32_t PDFFont, const char* FontName, int32_t Style,
                                        int32_t StdFontIndex, bool IsSymbolFont);
using TOnReplaceICCProfile = int32_t (*)(const void* Data, TICCProfileType Type, int32_t ColorSpace);

// One entry of the error log. StructSize must be 32.
struct TPDFError {
  uint32_t StructSize;
  int32_t ErrCode;
  const char* Msg;  // zero-terminated; valid until the instance changes its log
  int32_t ErrType;
  int32_t Reserved;
  const char* Obj;
};
static_assert(sizeof(TPDFError) == 32, "TPDFError is 32 bytes");

// Error codes returned (as negative values) by failing operations.
constexpr int32_t E_WRONG_PASSWORD = -100;
constexpr int32_t E_OPEN_FAILED = -101;
constexpr int32_t E_NO_DOCUMENT = -102;
constexpr int32_t E_INVALID_ARGUMENT = -103;
constexpr int32_t E_IMPORT_FAILED = -104;
constexpr int32_t E_CONFORMANCE = -105;

// ---- Flag words
// Every flag word the processor passes, named once. The values are the
// library's; the operation that takes a word states what the stand-in does
// under it.

// SetImportFlags: take the pages with their annotations, links and form fields,
// and into an empty document what a rewrite keeps.
constexpr uint32_t ifImportAll = 0x8FFFFFFE;
// SetImportFlags before a conversion to PDF/A: ifImportAll with the bit that
// prepares the imported parts for the conversion.
constexpr uint32_t ifImportAllForPDFA = 0x9FFFFFFE;

// SetImportFlags2, by the import that follows.
constexpr uint32_t if2Rewrite = 0x14;              // rewrite, OCR assembly, PDF/A conversion
constexpr uint32_t if2NormalizeConversion = 0x16;  // conversion with ctNormalize
constexpr uint32_t if2ReadForOcr = 0x04;           // reading the OCR input
constexpr uint32_t if2NormalizeOcrResult = 0x06;   // normalising the assembled OCR result

// Optimize.
constexpr uint32_t ofShrinkImages = 0x4278;  // with a parameter record: resample and recompress images
constexpr uint32_t ofLossless = 0x60;        // without a parameter record: lossless work only

// CheckConformance option words: one word per conformance type, to which the
// conversion always adds coAlwaysAdded; coNormalizeOcrResult is the whole word
// of the OCR result's normalisation.
constexpr uint32_t coPDFA_1b = 0x0030FFFF;
constexpr uint32_t coNormalize = 0x40000000;
constexpr uint32_t coPDFA_2 = 0x0050FFFF;  // ctPDFA_2b and ctPDFA_2u
constexpr uint32_t coOtherType = 0x0050FF7F;
constexpr uint32_t coAlwaysAdded = 0x00800000 | 0x02000000;
constexpr uint32_t coNormalizeOcrResult = 0x50000000;

// RenderPageToImage: the page as the OCR renders it.
constexpr uint32_t rfOcrPage = 0x01E00000;
// ExtractText: the page's whole text.
constexpr uint32_t tfPageText = 7;
// ParseContent: report the images only.
constexpr uint32_t pfImagesOnly = 0x80;

// Font style words (ReplaceFont, the font callback): the top twelve bits hold
// the weight, the lowest four the style bits.
constexpr uint32_t fsWeightMask = 0xFFF00000;
constexpr uint32_t fsStyleBits = 0x0000000F;
constexpr uint32_t fsWeightRegular = 400u << 20;  // 0x19000000

struct TPDFState;

class TPDF {
public:
  // Loads the library. The name is kept for the messages: a failure raises
  // rtl::Exception "Error: Cannot find " + name, or "Out of memory!".
  explicit TPDF(const std::string& LibName = "dynapdf.dll");
  ~TPDF();
  TPDF(const TPDF&) = delete;
  TPDF& operator=(const TPDF&) = delete;

  // ---- document
  // Starts a new empty document; with a file name the document is written there
  // by CloseFile, with an empty name it stays in memory until OpenOutputFile.
  bool CreateNewPDF(const std::string& OutFile);
  int32_t GetPageCount();
  bool HaveOpenDoc();
  void FreePDF();                                   // discards the document
  bool OpenOutputFile(const std::string& OutFile);  // false when the file cannot be created
  // Writes and closes the document; afterwards no document is open, written or not.
  bool CloseFile();
  // clNone: new streams are written uncompressed, encoded ones pass unchanged;
  // clMax: every stream is compressed and objects go into object streams. Kept
  // across documents. XMP metadata is always written uncompressed.
  bool SetCompressionLevel(TCompressionLevel Level);

  // ---- import
  // The flag words are stored. Under every word the processor passes (ifImportAll
  // or ifImportAllForPDFA with any of the if2 words) an import takes the pages with their
  // annotations, links and form fields; into an empty document it also takes the
  // document information entries not set yet, XMP metadata, outlines, named
  // destinations, page labels, the form, viewer preferences, page mode and layout,
  // open action, structure tree, optional content, language and output intents.
  bool SetImportFlags(uint32_t Flags);
  bool SetImportFlags2(uint32_t Flags);
  // Opens a file for import. A file that needs a password gives E_WRONG_PASSWORD;
  // a file with an owner password only opens. A damaged file that can be repaired opens.
  int32_t OpenImportFile(const std::string& FileName, int32_t PwdType, const std::string& Password);
  bool IsWrongPwd(int32_t ErrCode);
  // Inserts every page of the open import file before DestPage (1 = first; past
  // the end appends). Importing into an empty document takes over what a rewrite
  // keeps: document information, XMP metadata, outlines, links, form fields, page
  // labels, named destinations, viewer settings.
  int32_t ImportPDFFile(int32_t DestPage, double ScaleX, double ScaleY);
  bool CloseImportFile();

  // ---- pages
  bool EditPage(int32_t PageNum);
  bool EndPage();
  // Walks the open page's content, the form XObjects it draws (each once) and its
  // inline images, and calls InsertImage once per image drawn.
  int32_t ParseContent(const void* Data, TPDFParseInterface& Stack, uint32_t Flags);
  bool ExchangePages(int32_t Page1, int32_t Page2);
  int32_t DeletePage(int32_t PageNum);
  bool FlattenForm();  // form fields become page content

  // ---- text and rendering
  // The page's text in reading order (UTF-8), of the document as it is in memory.
  bool ExtractText(int32_t PageNum, uint32_t Flags, const TFltRect* Area, std::string& Text);
  // Renders a page into the instance's image buffer as a complete image file:
  // pxf1Bit + filter 3 + ifmTIFF: 1-bit CCITT G4 TIFF (thresholded); pxfGray or
  // pxfRGB + filter 1 + ifmJPEG: 8-bit grey or RGB JPEG. The resolution is written
  // into the file. A page beyond the pixel budget fails instead of exhausting memory.
  bool RenderPageToImage(int32_t PageNum, const std::string& OutFile, uint32_t Resolution, int32_t Width,
                         int32_t Height, uint32_t Flags, TPDFPixFormat PixFmt, int32_t Filter, TImageFormat Format);
  const uint8_t* GetImageBuffer(size_t& BufSize);  // null when there is none
  void FreeImageBuffer();

  // ---- shrinking
  int32_t SetProgressProc(const void* Data, TInitProgressProc InitProgress, TProgressProc Progress);
  // With Params: resamples and recompresses images; without: lossless work only.
  // Announces the page phase as progress type 3 and reports page by page.
  bool Optimize(uint32_t Flags, const TOptimizeParams* Params);

  // ---- conformance
  // ctPDFA_1b_2005 converts the in-memory document to PDF/A-1b and answers which
  // output intent it needs (1 RGB, 2 CMYK, 3 grey, 0 none; below 0 an error);
  // ctNormalize rewrites it cleanly.
  int32_t CheckConformance(TConformanceType Type, uint32_t Options, const void* UserData,
                           TOnFontNotFoundProc OnFontNotFound, TOnReplaceICCProfile OnReplaceICCProfile);
  int32_t AddOutputIntent(const std::string& ICCFile);
  int32_t ReplaceFont(int32_t PDFFont, const std::string& Family, int32_t Style, bool NameIsFamilyName);
  int32_t WeightFromStyle(int32_t Style);
  int32_t ReplaceICCProfile(int32_t ColorSpace, const std::string& ICCFile);

  // ---- attachments and information
  int32_t AttachFile(const std::string& FilePath, const std::string& Description, bool Compress);
  bool AssociateEmbFile(TAFDestObject DestObject, int32_t DestHandle, TAFRelationship Relationship, int32_t Handle);
  // An empty Value sets the entry to an empty text, which an import does not
  // fill (diCompany is the custom key "Company").
  bool SetDocInfo(TDocumentInfo DInfo, const std::string& Value);
  // Value points to the entry's UTF-8 text (valid until the next call on this
  // instance), or is null when the entry is absent. Answers the text's length.
  int32_t GetDocInfo(TDocumentInfo DInfo, const char*& Value);

  // ---- errors
  bool SetOnErrorProc(const void* Data, TErrorProc ErrProc);
  int32_t GetErrLogMessageCount();
  bool GetErrLogMessage(int32_t Index, TPDFError& Err);

  // The stand-in's own state; for the stand-in's sources only.
  TPDFState& State() { return *FState; }

private:
  std::unique_ptr<TPDFState> FState;
};

}  // namespace dynapdf
