// Build-time tool: writes an ICC version 2 CMYK output profile of the ISO coated
// (FOGRA39) printing condition from the FOGRA39L characterization data.
//
//   MakeCmykProfile FOGRA39L.ti3 out.icc
//
// CMYK -> Lab (A2B) is a 9-node-per-channel table fitted to the measurements by
// locally weighted linear regression; Lab -> CMYK (B2A) inverts it with a
// medium grey-component replacement.
#include "IccText.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Holds one measured patch. Cmyk keeps the file's percentages divided by 100, and Lab keeps the
// values as read.
struct TPatch {
  std::array<double, 4> Cmyk;  // 0..1
  std::array<double, 3> Lab;
};

// Column names between BEGIN_DATA_FORMAT and END_DATA_FORMAT set the order used for rows between
// BEGIN_DATA and END_DATA. The FORMAT markers are tested first because "BEGIN_DATA" and "END_DATA"
// are prefixes of them. A file that cannot be read yields an empty list, which main rejects.
std::vector<TPatch> ReadTi3(const char* Path) {
  std::ifstream In(Path);
  std::string Line;
  std::vector<std::string> Fields;
  std::vector<TPatch> Patches;
  bool Format = false, Data = false;
  while (std::getline(In, Line)) {
    if (Line.rfind("BEGIN_DATA_FORMAT", 0) == 0) {
      Format = true;
      continue;
    }
    if (Line.rfind("END_DATA_FORMAT", 0) == 0) {
      Format = false;
      continue;
    }
    if (Line.rfind("BEGIN_DATA", 0) == 0) {
      Data = true;
      continue;
    }
    if (Line.rfind("END_DATA", 0) == 0) break;
    std::istringstream S(Line);
    if (Format) {
      for (std::string F; S >> F;) Fields.push_back(F);
    } else if (Data) {
      std::vector<std::string> V;
      for (std::string F; S >> F;) V.push_back(F);
      // Rows whose field count differs from the header are skipped. Unknown columns are ignored,
      // and missing ones leave zeros.
      if (V.size() != Fields.size()) continue;
      TPatch P{};
      for (size_t I = 0; I < V.size(); ++I) {
        const double X = std::atof(V[I].c_str());
        const std::string& F = Fields[I];
        if (F == "CMYK_C")
          P.Cmyk[0] = X / 100;
        else if (F == "CMYK_M")
          P.Cmyk[1] = X / 100;
        else if (F == "CMYK_Y")
          P.Cmyk[2] = X / 100;
        else if (F == "CMYK_K")
          P.Cmyk[3] = X / 100;
        else if (F == "LAB_L")
          P.Lab[0] = X;
        else if (F == "LAB_A")
          P.Lab[1] = X;
        else if (F == "LAB_B")
          P.Lab[2] = X;
      }
      Patches.push_back(P);
    }
  }
  return Patches;
}

// Weighted least squares of Lab = A * cmyk + b around one point.
std::array<double, 3> FitAt(const std::vector<TPatch>& Patches, const std::array<double, 4>& X) {
  // Computes the squared CMYK distance from X to every patch.
  std::vector<std::pair<double, size_t>> Near;
  for (size_t I = 0; I < Patches.size(); ++I) {
    double D = 0;
    for (int C = 0; C < 4; ++C) D += (Patches[I].Cmyk[C] - X[C]) * (Patches[I].Cmyk[C] - X[C]);
    Near.push_back({D, I});
  }
  // Uses the 40 nearest patches, or every patch when there are fewer.
  const size_t K = std::min<size_t>(40, Near.size());
  std::partial_sort(Near.begin(), Near.begin() + static_cast<long>(K), Near.end());
  // Scale is the squared distance of the farthest neighbour used, but at least 1e-4, so coincident
  // patches never cause a division by zero.
  const double Scale = std::max(Near[K - 1].first, 1e-4);
  double M[5][5] = {}, R[3][5] = {};
  for (size_t N = 0; N < K; ++N) {
    const TPatch& P = Patches[Near[N].second];
    // The nearest patch weighs about 1 and the farthest e^-3, about 0.05.
    const double W = std::exp(-3.0 * Near[N].first / Scale);
    // The inks are centred on X and a constant 1 is added, so the fitted intercept is the Lab
    // value at X itself.
    const double V[5] = {P.Cmyk[0] - X[0], P.Cmyk[1] - X[1], P.Cmyk[2] - X[2], P.Cmyk[3] - X[3], 1};
    for (int I = 0; I < 5; ++I) {
      // Accumulates the weighted normal equations: M sums W V V^T and R sums W V Lab per channel.
      for (int J = 0; J < 5; ++J) M[I][J] += W * V[I] * V[J];
      for (int C = 0; C < 3; ++C) R[C][I] += W * V[I] * P.Lab[C];
    }
  }
  for (int I = 0; I < 4; ++I) M[I][I] += 1e-4;  // ridge: neighbours may not span every ink
  // Gaussian elimination; the constant term is the value at X.
  std::array<double, 3> Out{};
  // Each Lab channel is solved on its own. Partial pivoting is followed by elimination above and
  // below, which leaves a diagonal system.
  for (int C = 0; C < 3; ++C) {
    double A[5][6];
    for (int I = 0; I < 5; ++I) {
      for (int J = 0; J < 5; ++J) A[I][J] = M[I][J];
      A[I][5] = R[C][I];
    }
    for (int P = 0; P < 5; ++P) {
      int Best = P;
      for (int I = P + 1; I < 5; ++I)
        if (std::fabs(A[I][P]) > std::fabs(A[Best][P])) Best = I;
      for (int J = 0; J < 6; ++J) std::swap(A[P][J], A[Best][J]);
      for (int I = 0; I < 5; ++I) {
        if (I == P || A[P][P] == 0) continue;
        const double F = A[I][P] / A[P][P];
        for (int J = P; J < 6; ++J) A[I][J] -= F * A[P][J];
      }
    }
    // The fifth unknown is the intercept. A zero pivot gives 0.
    Out[C] = A[4][4] != 0 ? A[4][5] / A[4][4] : 0;
  }
  // Only L is clamped, to 0..100; a and b stay unclamped.
  Out[0] = std::clamp(Out[0], 0.0, 100.0);
  return Out;
}

// Nine nodes put the grid steps at 1/8, that is 12.5 % ink. Grid holds 9^4 = 6561 Lab values, with
// C as the most significant index digit. main fills it before Forward is called.
constexpr int Nodes = 9;
std::vector<std::array<double, 3>> Grid(static_cast<size_t>(Nodes) * Nodes * Nodes * Nodes);

std::array<double, 3> Forward(const std::array<double, 4>& X) {
  int I0[4];
  double F[4];
  for (int C = 0; C < 4; ++C) {
    const double P = std::clamp(X[C], 0.0, 1.0) * (Nodes - 1);
    I0[C] = std::min(static_cast<int>(P), Nodes - 2);
    F[C] = P - I0[C];
  }
  std::array<double, 3> Out{};
  for (int Corner = 0; Corner < 16; ++Corner) {
    double W = 1;
    int Index = 0;
    for (int C = 0; C < 4; ++C) {
      const int Bit = (Corner >> C) & 1;
      W *= Bit ? F[C] : 1 - F[C];
      // Channel 0 is accumulated first, so it ends as the most significant digit, the same layout
      // main uses.
      Index = Index * Nodes + I0[C] + Bit;
    }
    for (int K = 0; K < 3; ++K) Out[K] += W * Grid[static_cast<size_t>(Index)][K];
  }
  return Out;
}

// Returns the squared Lab distance. SampleGamut's threshold of 9 therefore means a distance above
// 3.
double Error(const std::array<double, 3>& A, const std::array<double, 3>& B) {
  return (A[0] - B[0]) * (A[0] - B[0]) + (A[1] - B[1]) * (A[1] - B[1]) + (A[2] - B[2]) * (A[2] - B[2]);
}

// CMY for a Lab target at fixed K (Gauss-Newton, kept inside the unit cube).
std::array<double, 4> SolveCmy(const std::array<double, 3>& Lab, double K) {
  // Starts at 30 % CMY. Only the first three components change; K stays fixed.
  std::array<double, 4> X{0.3, 0.3, 0.3, K};
  for (int Iter = 0; Iter < 25; ++Iter) {
    const auto F0 = Forward(X);
    double J[3][3];
    for (int C = 0; C < 3; ++C) {
      auto Y = X;
      // Uses a forward difference of 0.01, or a backward one from 0.99 up, so the probe stays
      // inside the cube.
      Y[C] = X[C] + (X[C] < 0.99 ? 0.01 : -0.01);
      const auto F1 = Forward(Y);
      for (int R = 0; R < 3; ++R) J[R][C] = (F1[R] - F0[R]) / (Y[C] - X[C]);
    }
    // Solve (J^T J + l I) d = J^T (Lab - F0).
    double A[3][4] = {};
    for (int I = 0; I < 3; ++I) {
      for (int Jc = 0; Jc < 3; ++Jc)
        for (int R = 0; R < 3; ++R) A[I][Jc] += J[R][I] * J[R][Jc];
      // Adding 1 to the diagonal damps the step and keeps the system solvable where the Jacobian
      // is flat, for example in saturated ink.
      A[I][I] += 1.0;
      for (int R = 0; R < 3; ++R) A[I][3] += J[R][I] * (Lab[R] - F0[R]);
    }
    // Elimination runs without pivoting down to a diagonal. The damping keeps the diagonal away
    // from zero.
    for (int P = 0; P < 3; ++P)
      for (int I = 0; I < 3; ++I) {
        if (I == P || A[P][P] == 0) continue;
        const double F = A[I][P] / A[P][P];
        for (int Jc = P; Jc < 4; ++Jc) A[I][Jc] -= F * A[P][Jc];
      }
    // Each channel is clamped back into 0..1 after every step.
    for (int C = 0; C < 3; ++C) X[C] = std::clamp(X[C] + (A[C][C] != 0 ? A[C][3] / A[C][C] : 0), 0.0, 1.0);
  }
  return X;
}

// Solves first without black, then sets K from the smallest CMY value. For example, a minimum of
// 0.55 gives K = (0.55 - 0.15) * 0.9 = 0.36, and a minimum of 0.15 or less gives 0.
std::array<double, 4> Inverse(const std::array<double, 3>& Lab) {
  const auto Plain = SolveCmy(Lab, 0);
  // Medium grey-component replacement, and black where CMY alone is too light.
  double K = std::clamp((std::min({Plain[0], Plain[1], Plain[2]}) - 0.15) * 0.9, 0.0, 1.0);
  auto X = SolveCmy(Lab, K);
  // More black only while the colour is still too light.
  for (int Step = 0; Step < 10 && Forward(X)[0] > Lab[0] + 1 && X[3] < 1; ++Step)
    X = SolveCmy(Lab, std::min(1.0, X[3] + 0.1));
  return X;
}

// Rounds and clamps the value into 0..65535.
cmsUInt16Number Encode(double V) { return static_cast<cmsUInt16Number>(std::clamp(std::lround(V), 0L, 65535L)); }

// Lab in the version 2 16-bit encoding of lut16 tables.
std::array<cmsUInt16Number, 3> EncodeLab(const std::array<double, 3>& Lab) {
  // L = 100 encodes as 65280. a and b are offset by 128 and scaled by 256, so a = 0 gives 32768
  // and a = -128 gives 0.
  return {Encode(Lab[0] * 65280.0 / 100.0), Encode((Lab[1] + 128.0) * 256.0), Encode((Lab[2] + 128.0) * 256.0)};
}
std::array<double, 3> DecodeLab(const cmsUInt16Number In[]) {
  return {In[0] * 100.0 / 65280.0, In[1] / 256.0 - 128.0, In[2] / 256.0 - 128.0};
}

// The tables hold colour relative to the paper white (ICC relative colorimetry):
// the measurements are scaled by D50 / paper white in XYZ.
cmsCIEXYZ PaperWhite;

// Converts Lab to XYZ under D50, scales each component by D50 / paper white (toward relative) or
// the reverse, and converts back. The paper white itself maps to L = 100, a = b = 0.
std::array<double, 3> Rescale(const std::array<double, 3>& Lab, bool ToRelative) {
  cmsCIELab In{Lab[0], Lab[1], Lab[2]}, Out;
  cmsCIEXYZ XYZ;
  cmsLab2XYZ(cmsD50_XYZ(), &XYZ, &In);
  const cmsCIEXYZ* D50 = cmsD50_XYZ();
  if (ToRelative) {
    XYZ.X *= D50->X / PaperWhite.X, XYZ.Y *= D50->Y / PaperWhite.Y, XYZ.Z *= D50->Z / PaperWhite.Z;
  } else {
    XYZ.X *= PaperWhite.X / D50->X, XYZ.Y *= PaperWhite.Y / D50->Y, XYZ.Z *= PaperWhite.Z / D50->Z;
  }
  cmsXYZ2Lab(cmsD50_XYZ(), &Out, &XYZ);
  return {Out.L, Out.a, Out.b};
}

// lcms calls this at each node with 16-bit CMYK. The measured Lab is made relative to the paper,
// then encoded.
cmsInt32Number SampleA2B(const cmsUInt16Number In[], cmsUInt16Number Out[], void*) {
  const auto Lab = Rescale(Forward({In[0] / 65535.0, In[1] / 65535.0, In[2] / 65535.0, In[3] / 65535.0}), true);
  const auto E = EncodeLab(Lab);
  std::copy(E.begin(), E.end(), Out);
  return TRUE;
}

// The node's relative Lab is first turned back into measured Lab, then inverted to CMYK.
cmsInt32Number SampleB2A(const cmsUInt16Number In[], cmsUInt16Number Out[], void*) {
  const auto X = Inverse(Rescale(DecodeLab(In), false));
  for (int C = 0; C < 4; ++C) Out[C] = Encode(X[C] * 65535.0);
  return TRUE;
}

// Marks a Lab value 0xFFFF when the CMYK found for it reproduces the value with a distance above
// 3, and 0 otherwise.
cmsInt32Number SampleGamut(const cmsUInt16Number In[], cmsUInt16Number Out[], void*) {
  const auto Lab = Rescale(DecodeLab(In), false);
  Out[0] = Error(Forward(Inverse(Lab)), Lab) > 9 ? 0xFFFF : 0;
  return TRUE;
}

// Builds a pipeline with a single 16-bit CLUT stage of GridNodes per input channel and fills it
// with the sampler; main frees the pipeline.
cmsPipeline* Table(int InCh, int OutCh, int GridNodes, cmsSAMPLER16 Sampler) {
  cmsPipeline* P = cmsPipelineAlloc(nullptr, static_cast<cmsUInt32Number>(InCh), static_cast<cmsUInt32Number>(OutCh));
  cmsStage* Clut =
      cmsStageAllocCLut16bit(nullptr, static_cast<cmsUInt32Number>(GridNodes), static_cast<cmsUInt32Number>(InCh),
                             static_cast<cmsUInt32Number>(OutCh), nullptr);
  cmsStageSampleCLut16bit(Clut, Sampler, nullptr, 0);
  cmsPipelineInsertStage(P, cmsAT_BEGIN, Clut);
  return P;
}

}  // namespace

int main(int Argc, char** Argv) {
  if (Argc != 3) {
    std::fprintf(stderr, "usage: MakeCmykProfile FOGRA39L.ti3 out.icc\n");
    return 2;
  }
  const auto Patches = ReadTi3(Argv[1]);
  if (Patches.size() < 100) {
    std::fprintf(stderr, "MakeCmykProfile: no characterization data in %s\n", Argv[1]);
    return 1;
  }
  for (int I = 0; I < Nodes * Nodes * Nodes * Nodes; ++I) {
    std::array<double, 4> X;
    for (int C = 3, R = I; C >= 0; --C, R /= Nodes) X[static_cast<size_t>(C)] = (R % Nodes) / double(Nodes - 1);
    Grid[static_cast<size_t>(I)] = FitAt(Patches, X);
  }
  cmsHPROFILE H = cmsCreateProfilePlaceholder(nullptr);
  cmsSetProfileVersion(H, 2.1);
  cmsSetDeviceClass(H, cmsSigOutputClass);
  cmsSetColorSpace(H, cmsSigCmykData);
  cmsSetPCS(H, cmsSigLabData);
  cmsSetHeaderRenderingIntent(H, INTENT_RELATIVE_COLORIMETRIC);
  WriteText(H, cmsSigProfileDescriptionTag, "ISO Coated v2 (FOGRA39L)");
  WriteText(H, cmsSigCopyrightTag, "Built from the FOGRA39L characterization data of Fogra");
  // Paper white is the fitted Lab at zero ink. It must be set before any table is sampled, because
  // Rescale divides by it.
  const auto Paper = Forward({0, 0, 0, 0});
  cmsCIELab PaperLab{Paper[0], Paper[1], Paper[2]};
  cmsLab2XYZ(cmsD50_XYZ(), &PaperWhite, &PaperLab);
  cmsWriteTag(H, cmsSigMediaWhitePointTag, &PaperWhite);
  // A2B uses the nine-node grid. B2A and the gamut table use 17 nodes per Lab channel, that is
  // 4913 inverse solves each.
  cmsPipeline* A2B = Table(4, 3, Nodes, SampleA2B);
  cmsPipeline* B2A = Table(3, 4, 17, SampleB2A);
  cmsPipeline* Gamut = Table(3, 1, 17, SampleGamut);
  // The same tables are written for all three rendering intents.
  for (auto Tag : {cmsSigAToB0Tag, cmsSigAToB1Tag, cmsSigAToB2Tag}) cmsWriteTag(H, Tag, A2B);
  for (auto Tag : {cmsSigBToA0Tag, cmsSigBToA1Tag, cmsSigBToA2Tag}) cmsWriteTag(H, Tag, B2A);
  cmsWriteTag(H, cmsSigGamutTag, Gamut);
  // The pipelines are freed only after the profile has been saved.
  const bool Saved = cmsSaveProfileToFile(H, Argv[2]);
  cmsPipelineFree(A2B);
  cmsPipelineFree(B2A);
  cmsPipelineFree(Gamut);
  cmsCloseProfile(H);
  if (!Saved) {
    std::fprintf(stderr, "MakeCmykProfile: cannot write %s\n", Argv[2]);
    return 1;
  }
  return 0;
}
