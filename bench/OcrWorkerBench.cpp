// The OCR worker benchmark's helper program: makes A4 page images of German text
// (bilevel TIFF at 300 dpi and colour JPEG at 200 dpi, as the renderer writes
// them), and times one OCR worker on each of them, each time followed by the
// tesseract command on the same image file, so that both meet the same load.
//
//   fv_bench_ocr_worker <folder> <pages> <rounds>
//
// Prints one line per page and round:
//   "<page> <1-bit|colour> <worker s> <command s> <worker CPU s> <command CPU s>"
// (elapsed time, and processor time of all threads, which a busy machine disturbs less).
#include "Lumetra.Pipeline.h"

#include "SysUtils.h"
#include "TPDF.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <sys/resource.h>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

namespace Lumetra::Pipeline {

// The benchmark drives one worker directly, as the pipeline run does.
class TOcrPdfPipelineTestAccess {
public:
  // Sets only what a one-page run needs: a page count of one, a one-slot OCR queue and the work
  // folder. TimeWorker calls it before Queue and RunWorker.
  static void Prepare(TOcrPdfPipeline& P, const std::string& WorkDir) {
    P.FPageCount = 1;
    P.FOCRQueue.resize(1);
    P.FWorkDir = WorkDir;
  }
  // Pushes the single image job, then closes the image queue so no further job can follow it. The
  // result tells whether the push was taken; TimeWorker ignores it.
  static bool Queue(TOcrPdfPipeline& P, std::unique_ptr<TImageJob> Job) {
    const bool Taken = P.FImageQueue->Push(Job, P.FTask);
    P.FImageQueue->Close();
    return Taken;
  }
  // Starts one worker on the pipeline and blocks until it has finished. It then reads the failure
  // text under the result lock; TimeWorker treats an empty string as success.
  static std::string RunWorker(TOcrPdfPipeline& P) {
    TOcrPipelineWorker Worker(&P);
    Worker.Start();
    Worker.WaitFor();
    std::lock_guard<std::mutex> Lock(*P.FResultLock);
    return P.FFailure;
  }
};

}  // namespace Lumetra::Pipeline

namespace {

using Lumetra::Pipeline::TOcrPdfPipelineTestAccess;

// WinAnsi text (\374 = ü, \344 = ä, \366 = ö, \337 = ß).
const char* const Paragraph[] = {
    "Sehr geehrte Damen und Herren, wir bedanken uns f\\374r Ihre Bestellung vom",
    "vergangenen Monat und best\\344tigen hiermit den Eingang Ihrer Zahlung. Die",
    "Lieferung der bestellten Waren erfolgt in den n\\344chsten Tagen durch unseren",
    "Versandpartner. Bitte pr\\374fen Sie die Sendung nach Erhalt auf Vollst\\344ndigkeit",
    "und melden Sie eventuelle Sch\\344den innerhalb von vierzehn Tagen schriftlich.",
    "F\\374r R\\374ckfragen steht Ihnen unser Kundendienst gerne zur Verf\\374gung. Mit",
    "freundlichen Gr\\374\\337en aus K\\366ln, Ihre Buchhaltung. Rechnungsnummer 2024-0815.",
};

// Builds a minimal PDF by hand. Object 1 is the catalog, 2 the page tree, 3 a Helvetica font and 4
// one content stream; each page from object 5 on points to that same stream. For example, Pages =
// 2 gives objects 1 to 6, Kids "5 0 R 6 0 R " and an xref with 7 entries.
std::string TextPdf(int Pages) {
  std::string Content = "BT /F1 11 Tf 56 780 Td 15 TL\n";
  // Writes 46 lines cycled through the seven paragraph lines, each moved down by the 15-point
  // leading of T*. Starting at y 780, the last line sits near 780 - 45 * 15 = 105.
  for (int Line = 0; Line < 46; ++Line) Content += std::string("(") + Paragraph[Line % 7] + ") Tj T*\n";
  Content += "ET\n";
  // Object 2 stays empty until the Kids list is known. /Length is the exact byte count of Content,
  // which the stream needs in order to be read.
  std::vector<std::string> Objects = {
      "<< /Type /Catalog /Pages 2 0 R >>", "",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
      "<< /Length " + std::to_string(Content.size()) + " >>\nstream\n" + Content + "endstream"};
  std::string Kids;
  for (int P = 0; P < Pages; ++P) {
    Kids += std::to_string(5 + P) + " 0 R ";
    Objects.push_back(
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 3 0 R >> >> "
        "/Contents 4 0 R >>");
  }
  Objects[1] = "<< /Type /Pages /Kids [" + Kids + "] /Count " + std::to_string(Pages) + " >>";
  std::string Pdf = "%PDF-1.4\n";
  // Records the byte offset of each "N 0 obj" for the cross-reference table; object numbers are
  // index + 1.
  std::vector<size_t> Offsets;
  for (size_t I = 0; I < Objects.size(); ++I) {
    Offsets.push_back(Pdf.size());
    Pdf += std::to_string(I + 1) + " 0 obj\n" + Objects[I] + "\nendobj\n";
  }
  const size_t XRef = Pdf.size();
  // Entry 0 is the head of the free list. Every entry must be exactly 20 bytes: a 10-digit offset,
  // a 5-digit generation, a letter and the two-byte " \n" end.
  Pdf += "xref\n0 " + std::to_string(Objects.size() + 1) + "\n0000000000 65535 f \n";
  for (size_t Off : Offsets) {
    char Buf[24];
    std::snprintf(Buf, sizeof Buf, "%010zu 00000 n \n", Off);
    Pdf += Buf;
  }
  // startxref carries the offset taken just before "xref" was appended.
  Pdf += "trailer\n<< /Size " + std::to_string(Objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(XRef) + "\n%%EOF\n";
  return Pdf;
}

// Uses the monotonic clock, so changes to the wall clock do not distort the result.
double Seconds(std::chrono::steady_clock::time_point Start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
}

// Gives the processor time of all threads in this process. The worker's threads run here, so the
// difference taken around RunWorker includes them.
double ProcessCpu() {
  timespec T{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &T);
  return static_cast<double>(T.tv_sec) + static_cast<double>(T.tv_nsec) / 1e9;
}

// Gives the user plus system time of terminated, waited-for children and their waited-for
// descendants. std::system waits for the shell, which waits for tesseract, so the difference taken
// around a call covers the command.
double ChildrenCpu() {
  rusage U{};
  getrusage(RUSAGE_CHILDREN, &U);
  const auto Sec = [](const timeval& V) {
    return static_cast<double>(V.tv_sec) + static_cast<double>(V.tv_usec) / 1e6;
  };
  return Sec(U.ru_utime) + Sec(U.ru_stime);
}

struct TTimes {
  double Elapsed, Cpu;
};

// main sets Dpi to 300 for bilevel TIFF pages and to 200 for colour JPEG pages.
struct TPage {
  std::string Image;  // the rendered file, for the command
  std::string Bytes;  // the same file, for the worker
  int Dpi;
  bool Bilevel;
};

// One page through one worker of a fresh pipeline object (made outside the timing).
TTimes TimeWorker(const TPage& Page, const std::string& WorkDir) {
  // Each page and round gets its own work folder, so runs never share files.
  rtl::ForceDirectories(WorkDir);
  // The task body is empty; the pipeline is given only the handle from Control->Task().
  auto Control = otl::CreateTask([](const otl::IOmniTaskPtr&) {}, "Folivant OCR");
  Lumetra::Pipeline::TOcrPipelineOptions Options;
  Options.OcrLanguages = "deu";
  Lumetra::Pipeline::TOcrPdfPipeline Pipeline(Control->Task(), Options);
  TOcrPdfPipelineTestAccess::Prepare(Pipeline, WorkDir);
  auto Job = std::make_unique<Lumetra::Pipeline::TImageJob>();
  Job->PageNumber = 1;
  Job->Dpi = Page.Dpi;
  Job->Data->Write(Page.Bytes.data(), Page.Bytes.size());
  // Rewinds the stream after writing, so the job's data is read from its first byte.
  Job->Data->SetPosition(0);
  TOcrPdfPipelineTestAccess::Queue(Pipeline, std::move(Job));
  // The clock starts only after the pipeline and job are built, so setup is not timed.
  const auto Start = std::chrono::steady_clock::now();
  const double Cpu = ProcessCpu();
  const std::string Failure = TOcrPdfPipelineTestAccess::RunWorker(Pipeline);
  const TTimes Times{Seconds(Start), ProcessCpu() - Cpu};
  // The failure is raised after the times are taken, and it ends the whole program through main's
  // catch.
  if (!Failure.empty()) throw rtl::Exception(Failure);
  return Times;
}

// Runs tesseract through the shell on the same file, with the pdf output type and the tessdata
// folder next to the program. Output and errors are discarded. Any nonzero status throws.
TTimes TimeCommand(const TPage& Page, const std::string& OutBase) {
  const std::string Command = "tesseract '" + Page.Image + "' '" + OutBase + "' -l deu --tessdata-dir '" +
                              rtl::ProgramDir() + "tessdata' pdf >/dev/null 2>&1";
  const auto Start = std::chrono::steady_clock::now();
  const double Cpu = ChildrenCpu();
  if (std::system(Command.c_str()) != 0) throw rtl::Exception("tesseract failed: " + Command);
  return {Seconds(Start), ChildrenCpu() - Cpu};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: fv_bench_ocr_worker <folder> <pages> <rounds>\n";
    return 2;
  }
  try {
    const std::string Folder = rtl::ExcludeTrailingPathDelimiter(argv[1]);
    // atoi gives 0 for text that is not a number; std::max raises it, so there is at least one
    // page and one round.
    const int PageCount = std::max(1, std::atoi(argv[2]));
    const int Rounds = std::max(1, std::atoi(argv[3]));
    // The text PDF is written first and then imported again so its pages can be rendered.
    rtl::WriteFileBytes(Folder + "/text.pdf", TextPdf(PageCount));

    std::vector<TPage> Pages;
    {
      // The block ends the renderer's lifetime before the timing loop begins.
      dynapdf::TPDF Pdf;
      Pdf.CreateNewPDF("");
      if (Pdf.OpenImportFile(Folder + "/text.pdf", 0, "") < 0 || Pdf.ImportPDFFile(1, 1.0, 1.0) < 0)
        throw rtl::Exception("import failed");
      Pdf.CloseImportFile();
      for (int P = 1; P <= PageCount; ++P) {
        TPage Page;
        // Odd pages become 1-bit TIFF at 300 dpi and even pages colour JPEG at 200 dpi. For
        // example, three pages give 1-bit, colour, 1-bit.
        Page.Bilevel = P % 2 == 1;
        Page.Dpi = Page.Bilevel ? 300 : 200;
        if (!Pdf.RenderPageToImage(P, "", Page.Dpi, 0, 0, 0x01E00000, Page.Bilevel ? dynapdf::pxf1Bit : dynapdf::pxfRGB,
                                   Page.Bilevel ? 3 : 1, Page.Bilevel ? dynapdf::ifmTIFF : dynapdf::ifmJPEG))
          throw rtl::Exception("render failed");
        size_t Size = 0;
        // The bytes are copied into Page.Bytes before FreeImageBuffer releases the renderer's
        // buffer.
        const uint8_t* Bytes = Pdf.GetImageBuffer(Size);
        Page.Bytes.assign(reinterpret_cast<const char*>(Bytes), Size);
        Pdf.FreeImageBuffer();
        Page.Image = Folder + rtl::Format("/page_%d.", P) + (Page.Bilevel ? "tif" : "jpg");
        rtl::WriteFileBytes(Page.Image, Page.Bytes);
        Pages.push_back(std::move(Page));
      }
    }

    // Rounds form the outer loop and pages the inner one. Each worker run is followed at once by
    // the command on the same page. The tag keeps folders apart: round 2, page 3 uses work_2_3 and
    // cmd_2_3.
    for (int R = 1; R <= Rounds; ++R)
      for (size_t I = 0; I < Pages.size(); ++I) {
        const std::string Tag = rtl::Format("%d_%d", R, static_cast<int>(I + 1));
        const TTimes Worker = TimeWorker(Pages[I], Folder + "/work_" + Tag);
        const TTimes Command = TimeCommand(Pages[I], Folder + "/cmd_" + Tag);
        std::printf("%d %s %.3f %.3f %.3f %.3f\n", static_cast<int>(I + 1), Pages[I].Bilevel ? "1-bit" : "colour",
                    Worker.Elapsed, Command.Elapsed, Worker.Cpu, Command.Cpu);
        // Flushing after each line keeps finished results visible even if a later run throws or
        // stdout is a pipe.
        std::fflush(stdout);
      }
    return 0;
  } catch (const std::exception& E) {
    std::cerr << rtl::ClassAndMessage(E) << "\n";
    return 1;
  }
}
