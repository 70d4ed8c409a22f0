// How many threads Tesseract's recognition may use.
#pragma once

namespace ievision {

// Tesseract splits each step of its line recogniser into OpenMP teams of a few
// threads. The steps are so small that the team members spend more time waiting
// (spinning, or in the kernel when told to sleep) than working: measured on
// one page, four threads took three times the processor time of one thread for
// no shorter elapsed time on a quiet machine, and on a busy one a page took
// minutes instead of seconds. Only one page is recognised at a time anyway (the
// named mutex), so recognition runs on the calling thread alone: its parallel
// regions get no team. The setting holds for the whole process.
void UseOneOcrThread();

}  // namespace ievision
