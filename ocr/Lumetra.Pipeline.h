// The OCR pipeline: turns one PDF into a searchable PDF on the OCR task's thread
// and on OCR worker threads.
//
// One header, one source per topic:
//   Lumetra.Pipeline.Object.cpp    construction, release, the shared state (failure, results, messages)
//   Lumetra.Pipeline.Queue.cpp     TImageJob, TPageResult, TImageQueue
//   Lumetra.Pipeline.Run.cpp       Run and the workers' start and stop
//   Lumetra.Pipeline.Render.cpp    the page tests and the rendering, the image callback, the blank test
//   Lumetra.Pipeline.Worker.cpp    TOcrPipelineWorker and the named mutex
//   Lumetra.Pipeline.Assembly.cpp  the document information, the assembly and the normalisation
#pragma once

#include "Classes.h"
#include "OtlTask.h"
#include "TPDF.h"
#include "Windows.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Lumetra::Pipeline {

using otl::IOmniTaskPtr;

// Message ids of the OCR task channel.
constexpr uint16_t OcrMsgInfo = 0;           // text
constexpr uint16_t OcrMsgPageCount = 2;      // integer, once, before rendering
constexpr uint16_t OcrMsgPagesFinished = 3;  // integer, after every stored page result
constexpr uint16_t OcrMsgTiming = 5;         // text

extern const char* const IEVisionMutexName;  // "Local\Kestrin.FolivantProcessor.IEVisionPDF.v1" (Object)

struct TOcrPipelineOptions {
  std::string SourceFile;
  std::string DestinationFile;
  std::string WorkRoot;
  std::string OcrLanguages;
  std::string PageDpiFile;
  int32_t WorkerCount = 0;
  int32_t ImageQueueDepth = 0;
  int32_t RenderDpiBW = 0;
  int32_t RenderDpiOther = 0;
  bool RemoveBlankPages = false;
  bool KeepTextPages = false;
  bool AutoRotatePages = false;
  int32_t MinTextChars = 0;
  bool MakePDFA = false;
  bool OptimizePDF = false;
  double Contrast = 0.0;
};

// One rendered page image on its way from the renderer to a worker (Queue).
class TImageJob {
public:
  TImageJob();
  virtual ~TImageJob();
  int32_t PageNumber = 0;
  int32_t Dpi = 0;
  std::unique_ptr<rtl::TMemoryStream> Data;
};

enum TPageResultKind { prSkipped = 0, prOriginal = 1, prOCR = 2 };

// The outcome of one page (Queue).
class TPageResult {
public:
  TPageResult(int32_t APageNumber, TPageResultKind AKind, const std::string& APdfFile);
  int32_t PageNumber;
  TPageResultKind Kind;
  std::string PdfFile;
};

// Bounded, blocking FIFO of page images between the renderer and the workers.
// Push takes the job out of Item only when it answers true; Pop hands out the
// oldest job in Item when it answers true. Waits run in 100 ms slices that
// re-check the task's termination flag (Queue).
class TImageQueue {
public:
  explicit TImageQueue(int32_t Capacity);
  virtual ~TImageQueue();
  bool Push(std::unique_ptr<TImageJob>& Item, const IOmniTaskPtr& Task);
  bool Pop(std::unique_ptr<TImageJob>& Item, const IOmniTaskPtr& Task);
  void Close();
  void Abort();

private:
  std::mutex FLock;
  std::condition_variable FCondition;
  std::deque<std::unique_ptr<TImageJob>> FItems;
  int32_t FCapacity;
  bool FClosed = false;
  bool FAborted = false;
};

class TOcrPipelineWorker;
class TOcrPdfPipelineTestAccess;  // tests reach the private members through it

// The object of one OCR run.
class TOcrPdfPipeline {
public:
  TOcrPdfPipeline(const IOmniTaskPtr& Task, const TOcrPipelineOptions& Options);
  virtual ~TOcrPdfPipeline();
  TOcrPdfPipeline(const TOcrPdfPipeline&) = delete;
  TOcrPdfPipeline& operator=(const TOcrPdfPipeline&) = delete;
  void Run();

private:
  friend class TOcrPipelineWorker;
  friend class TOcrPdfPipelineTestAccess;

  // Object: the constructor, the destructor and these.
  void Destroy() noexcept;  // the destructor's steps; also ends a failed construction
  void CheckAborted();
  void SetFailure(const std::string& Text);
  void AddResult(std::unique_ptr<TPageResult> Result);
  // Worker.
  void AcquireIEVision();
  // Run: Run and these.
  void StartWorkers();
  void StopWorkers();
  // Render.
  void RenderPages(dynapdf::TPDF& PDF);
  // Assembly.
  void ReadDocumentInfo(dynapdf::TPDF& PDF);
  std::unique_ptr<dynapdf::TPDF> CreatePdfEngine();
  void AssembleOutput(const std::string& OutFile);
  void NormalizePdf(const std::string& InFile, const std::string& OutFile);
  // Object.
  void SendMessage(uint16_t MsgID, const otl::TOmniValue& Value);

  IOmniTaskPtr FTask;
  TOcrPipelineOptions FOptions;
  std::string FOcrDataPath;
  std::unique_ptr<winapi::TMutex> FIEVisionMutex;
  std::unique_ptr<TImageQueue> FImageQueue;
  std::vector<std::unique_ptr<TPageResult>> FOCRQueue;
  std::unique_ptr<std::mutex> FResultLock;
  std::unique_ptr<std::vector<std::unique_ptr<TOcrPipelineWorker>>> FWorkers;
  std::unique_ptr<rtl::TStringList> FInfo;
  std::string FWorkDir;
  std::string FTemporaryOutput;
  int32_t FPageCount = 0;
  std::vector<int32_t> FPageDpis;
  int32_t FPagesFinished = 0;
  std::string FFailure;
};

// One OCR worker thread (Worker).
class TOcrPipelineWorker : public rtl::TThread {
public:
  explicit TOcrPipelineWorker(TOcrPdfPipeline* AOwner);

protected:
  void Execute() override;

private:
  class TPageWork;  // the stages of one page
  void ProcessJob(TImageJob& Job);
  TOcrPdfPipeline* FOwner;
};

// Content-parser callback: keeps the largest BitsPerPixel of the page's images in
// this thread's MaxImageBitsPerPixel (Render).
extern thread_local int32_t MaxImageBitsPerPixel;
int32_t CollectImageBitsPerPixel(const void* Data, dynapdf::TPDFImage& Image);

// True when the image file in Stream is a white page within the tolerance;
// Stream is at position 0 afterwards (Render).
bool IsBlankPageImage(rtl::TMemoryStream& Stream, double Tolerance);

}  // namespace Lumetra::Pipeline
