// The PDF/A benchmark's helper: converts one PDF to PDF/A-1b through the
// processor's conversion routine and prints the seconds it took.
//
//   fv_bench_pdfa SOURCE DESTINATION
#include "FolivantProcessor.PDFA.h"

#include <chrono>
#include <cstdio>
#include <exception>

int main(int Argc, char** Argv) {
  if (Argc != 3) {
    std::fprintf(stderr, "usage: fv_bench_pdfa SOURCE DESTINATION\n");
    return 2;
  }
  const auto Start = std::chrono::steady_clock::now();
  try {
    if (!FolivantProcessor::PDFA::ConvertToPdfA(Argv[1], Argv[2], rtl::TStringList())) {
      std::fprintf(stderr, "fv_bench_pdfa: no file written\n");
      return 1;
    }
  } catch (const std::exception& E) {
    std::fprintf(stderr, "fv_bench_pdfa: %s\n", E.what());
    return 1;
  }
  const std::chrono::duration<double> Took = std::chrono::steady_clock::now() - Start;
  std::printf("%.3f\n", Took.count());
  return 0;
}
