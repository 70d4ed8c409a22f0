/*
 * Converts a finished PDF into a PDF/A or normalised file. It imports the source into a fresh
 * document of the PDF library, lets the library check and repair conformance, and writes the
 * result. ConvertToPdfA creates the library object and hands it to ConvertWithConformance. During
 * the check the library calls ReplaceMissingFont and ReplaceIccProfileByType with that same object
 * as their data, and the check's answer picks the output intent.
 */
#include "FolivantProcessor.PDFA.h"

#include "SysUtils.h"
#include "Windows.h"

#include <cstring>
#include <memory>

namespace FolivantProcessor::PDFA {

using namespace dynapdf;

const char* const MakerWebAddress = "https://www.kestrin-software.de";

namespace {

// Both 2b and 2u share one option word, and any type not listed falls back to coOtherType.
uint32_t OptionWordFor(TConformanceType Type) {
  switch (Type) {
    case ctPDFA_1b_2005: return coPDFA_1b;
    case ctNormalize: return coNormalize;
    case ctPDFA_2b:
    case ctPDFA_2u: return coPDFA_2;
    default: return coOtherType;
  }
}

// ICC profile files below the program folder.
const char* const IccRGB = "/ICC/sRGB.icc";
const char* const IccCMYK = "/ICC/ISOcoated_v2_bas.ICC";
const char* const IccGray = "/ICC/gray.icc";

std::string IccFileForProfileType(TICCProfileType Type) {
  switch (Type) {
    case ictRGB: return GetApplicationDir() + IccRGB;
    case ictCMYK: return GetApplicationDir() + IccCMYK;
    default: return GetApplicationDir() + IccGray;
  }
}

// The conformance check's answer picks the profile: 1 adds the RGB file, 2 the CMYK file, 3 the
// grey file, and any other value adds no output intent.
void AddOutputIntentFor(TPDF& PDF, int32_t ConversionResult) {
  switch (ConversionResult) {
    case 1: PDF.AddOutputIntent(GetApplicationDir() + IccRGB); break;
    case 2: PDF.AddOutputIntent(GetApplicationDir() + IccCMYK); break;
    case 3: PDF.AddOutputIntent(GetApplicationDir() + IccGray); break;
    default: break;
  }
}

}  // namespace

bool ConvertToPdfA(const std::string& Source, const std::string& Destination, const rtl::TStringList& Info) {
  try {
    auto PDF = std::make_unique<TPDF>("dynapdf.dll");
    PDF->SetOnErrorProc(nullptr, PdfErrorToDebugOutput);
    return ConvertWithConformance(*PDF, ctPDFA_1b_2005, Source, Destination, Info);
  } catch (const std::exception& E) {
    throw rtl::Exception(E.what());
  }
}

bool ConvertWithConformance(TPDF& PDF, TConformanceType Type, const std::string& Source, const std::string& Destination,
                            const rtl::TStringList& Info) {
  bool Result = false;
  try {
    // Starts an empty document that the source is imported into, so the information set here is
    // what the output carries; author, title, subject and keywords come from Info.
    PDF.CreateNewPDF("");
    PDF.SetDocInfo(diProducer, "Kestrin Software Folivant");
    PDF.SetDocInfo(diAuthor, Info.Values("Author"));
    PDF.SetDocInfo(diCreator, "Kestrin Software");
    PDF.SetDocInfo(diTitle, Info.Values("Title"));
    PDF.SetDocInfo(diCompany, MakerWebAddress);
    PDF.SetDocInfo(diSubject, Info.Values("Subject"));
    PDF.SetDocInfo(diKeywords, Info.Values("Keywords"));

    const uint32_t Options = OptionWordFor(Type) | coAlwaysAdded;
    // Normalisation imports everything and converts for normalising, while the PDF/A types import
    // only what the standard allows and rewrite the content.
    if (Type == ctNormalize) {
      PDF.SetImportFlags(ifImportAll);
      PDF.SetImportFlags2(if2NormalizeConversion);
    } else {
      PDF.SetImportFlags(ifImportAllForPDFA);
      PDF.SetImportFlags2(if2Rewrite);
    }

    const int32_t Opened = PDF.OpenImportFile(Source, 0, "");
    if (Opened < 0 && PDF.IsWrongPwd(Opened)) throw rtl::Exception("File is encrypted!");
    PDF.ImportPDFFile(1, 1.0, 1.0);
    PDF.CloseImportFile();

    // The document passes itself as the callback data, which is why both callbacks cast Data back
    // to TPDF.
    const int32_t Conversion = PDF.CheckConformance(Type, Options, &PDF, ReplaceMissingFont, ReplaceIccProfileByType);
    AddOutputIntentFor(PDF, Conversion);

    TPDFError Err;
    std::memset(&Err, 0, sizeof Err);
    Err.StructSize = 32;
    // A single logged message is enough to end the conversion with the first message's text, or
    // with an empty text when it has none.
    if (PDF.GetErrLogMessageCount() > 0) {
      PDF.GetErrLogMessage(0, Err);
      throw rtl::Exception(Err.Msg ? Err.Msg : "");
    }

    // Result stays false when no document is open; otherwise it is the library's answer on closing
    // the written file.
    if (PDF.HaveOpenDoc()) {
      if (!PDF.OpenOutputFile(Destination)) throw rtl::Exception("Open error");
      Result = PDF.CloseFile();
    }
  } catch (const std::exception& E) {
    PDF.CloseFile();
    PDF.FreePDF();
    throw rtl::Exception(std::string("PDF ") + E.what());
  }
  return Result;
}

int32_t PdfErrorToDebugOutput(const void*, int32_t, const char* ErrMessage, int32_t) {
  winapi::OutputDebugStringA(ErrMessage);
  return 0;
}

int32_t ReplaceMissingFont(const void* Data, int32_t PDFFont, const char*, int32_t Style, int32_t, bool) {
  TPDF& PDF = *static_cast<TPDF*>(const_cast<void*>(Data));
  // A style lighter than weight 500 keeps its style bits but gets regular weight before Arial
  // replaces the font; heavier styles pass unchanged.
  if (PDF.WeightFromStyle(Style) < 500)
    Style = static_cast<int32_t>((static_cast<uint32_t>(Style) & fsStyleBits) | fsWeightRegular);
  return PDF.ReplaceFont(PDFFont, "Arial", Style, true);
}

int32_t ReplaceIccProfileByType(const void* Data, TICCProfileType Type, int32_t ColorSpace) {
  TPDF& PDF = *static_cast<TPDF*>(const_cast<void*>(Data));
  return PDF.ReplaceICCProfile(ColorSpace, IccFileForProfileType(Type));
}

std::string GetApplicationDir() { return StripTrailingBackslash(rtl::ProgramDir()); }

// Drops only one trailing delimiter; an empty string comes back unchanged.
std::string StripTrailingBackslash(const std::string& S) {
  if (!S.empty() && S.back() == rtl::PathDelim) return S.substr(0, S.size() - 1);
  return S;
}

}  // namespace FolivantProcessor::PDFA
