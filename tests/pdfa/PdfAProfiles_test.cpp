// The colour profiles of the PDF/A output: the grey profile shows greys as sRGB
// does, and the output intent follows the colours painted, ICC-based ones too.
#include "FolivantProcessor.PDFA.h"
#include "PdfA1Checks_fixture.h"
#include "PdfA1Sources_fixture.h"
#include "PdfFixtures.h"
#include "SysUtils.h"
#include "TestPaths.h"

#include <gtest/gtest.h>
#include <lcms2.h>
#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>

#include <memory>

using namespace FolivantProcessor;
using fvtest::TTempDir;

namespace {

std::string IccPath(const std::string& Name) { return PDFA::GetApplicationDir() + "/ICC/" + Name; }

// L* of Samples (one pixel) in the profile at Path.
double Lightness(const std::string& Path, const std::vector<uint8_t>& Samples) {
  std::unique_ptr<void, decltype(&cmsCloseProfile)> In(cmsOpenProfileFromFile(Path.c_str(), "r"), cmsCloseProfile);
  std::unique_ptr<void, decltype(&cmsCloseProfile)> Lab(cmsCreateLab4Profile(nullptr), cmsCloseProfile);
  if (!In || !Lab) return -1;
  const cmsUInt32Number Format = Samples.size() == 1 ? TYPE_GRAY_8 : TYPE_RGB_8;
  cmsHTRANSFORM T =
      cmsCreateTransform(In.get(), Format, Lab.get(), TYPE_Lab_DBL, INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOCACHE);
  if (!T) return -1;
  cmsCIELab Out{};
  cmsDoTransform(T, Samples.data(), &Out, 1);
  cmsDeleteTransform(T);
  return Out.L;
}

// Which of the system's profiles the output intent carries.
std::string OutputIntentProfile(const std::string& Pdf) {
  QPDF Doc;
  Doc.processFile(Pdf.c_str());
  QPDFObjectHandle Intents = Doc.getRoot().getKey("/OutputIntents");
  if (!Intents.isArray() || Intents.getArrayNItems() != 1) return "<none>";
  auto B = Intents.getArrayItem(0).getKey("/DestOutputProfile").getStreamData(qpdf_dl_all);
  const std::string Profile(reinterpret_cast<const char*>(B->getBuffer()), B->getSize());
  for (auto Name : {"sRGB.icc", "ISOcoated_v2_bas.ICC", "gray.icc"})
    if (Profile == fvtest::ReadFileBytes(IccPath(Name))) return Name;
  return "<another profile>";
}

}  // namespace

// A linear grey profile shows a mid-grey of 128 at L* 76; sRGB shows it at 54.
TEST(PdfAProfiles, GreyProfileIsVersion2AndShowsGreysAsSrgbDoes) {
  const std::string Gray = fvtest::ReadFileBytes(IccPath("gray.icc"));
  ASSERT_GE(Gray.size(), 128u);
  EXPECT_EQ(2, Gray[8]);
  EXPECT_EQ("GRAY", Gray.substr(16, 4));
  for (int V : {0, 32, 64, 128, 192, 255}) {
    const uint8_t S = static_cast<uint8_t>(V);
    EXPECT_NEAR(Lightness(IccPath("sRGB.icc"), {S, S, S}), Lightness(IccPath("gray.icc"), {S}), 1.0) << V;
  }
}

// Device colour decides first; a document whose colour is all ICC-based gets the
// intent of that colour's family, not grey.
TEST(PdfAProfiles, OutputIntentFollowsIccBasedColourToo) {
  const std::pair<const char*, const char*> Cases[] = {
      {"sRGB.icc", "sRGB.icc"}, {"ISOcoated_v2_bas.ICC", "ISOcoated_v2_bas.ICC"}, {"gray.icc", "gray.icc"}};
  for (auto& [ImageProfile, Intent] : Cases) {
    SCOPED_TRACE(ImageProfile);
    TTempDir Dir;
    fvtest::WriteImageDocument(Dir / "in.pdf", "/ICCBased", IccPath(ImageProfile));
    ASSERT_TRUE(PDFA::ConvertToPdfA(Dir / "in.pdf", Dir / "out.pdf", rtl::TStringList()));
    EXPECT_EQ(Intent, OutputIntentProfile(Dir / "out.pdf"));
    const auto Findings = fvtest::PdfA1Violations(Dir / "out.pdf");
    EXPECT_TRUE(Findings.empty()) << fvtest::Joined(Findings);
  }
}
