// How many threads Tesseract's recognition may use.
#pragma once

namespace ievision {

// Tesseract parallelises recognition with OpenMP teams of a fixed size. On a busy
// machine those teams wait for each other's descheduled threads and a page takes
// many times longer than on one thread; with dynamic adjustment the OpenMP
// run-time sizes each team by the processors that are free. The setting belongs
// to the calling thread: call this on the thread that recognises.
void UseDynamicOcrThreads();

}  // namespace ievision
