// Build-time tool: writes an ICC version 2 grey profile whose tone curve is the
// sRGB one, so that a grey value looks as the same value of sRGB grey does (a
// linear curve would show mid-greys far too light).
//
//   MakeGrayProfile out.icc
#include "IccText.h"

#include <cstdio>

int main(int Argc, char** Argv) {
  if (Argc != 2) {
    std::fprintf(stderr, "usage: MakeGrayProfile out.icc\n");
    return 2;
  }
  // The sRGB curve: Y = ((V + 0.055) / 1.055)^2.4 above 0.04045, V / 12.92 below.
  const cmsFloat64Number Srgb[5] = {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045};
  cmsToneCurve* Exact = cmsBuildParametricToneCurve(nullptr, 4, Srgb);
  if (!Exact) {
    std::fprintf(stderr, "MakeGrayProfile: cannot build the tone curve\n");
    return 1;
  }
  // A table of 1024 entries is exact to 8-bit samples and keeps the profile,
  // which every output file carries, small.
  cmsUInt16Number Table[1024];
  for (int I = 0; I < 1024; ++I) Table[I] = cmsEvalToneCurve16(Exact, static_cast<cmsUInt16Number>(I * 65535 / 1023));
  cmsFreeToneCurve(Exact);
  cmsToneCurve* Curve = cmsBuildTabulatedToneCurve16(nullptr, 1024, Table);
  cmsHPROFILE H = Curve ? cmsCreateGrayProfile(cmsD50_xyY(), Curve) : nullptr;
  bool Saved = false;
  if (H) {
    // Version 2 stores the curve as a table, which every PDF/A-1 reader accepts.
    cmsSetProfileVersion(H, 2.1);
    WriteText(H, cmsSigProfileDescriptionTag, "Grey with the sRGB tone curve (D50)");
    WriteText(H, cmsSigCopyrightTag, "No copyright, use freely");
    Saved = cmsSaveProfileToFile(H, Argv[1]);
    cmsCloseProfile(H);
  }
  if (Curve) cmsFreeToneCurve(Curve);
  if (!Saved) {
    std::fprintf(stderr, "MakeGrayProfile: cannot write %s\n", Argv[1]);
    return 1;
  }
  return 0;
}
