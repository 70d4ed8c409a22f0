// Program entry: prepares the OCR plug-in, shows the one window and runs its job.
#include "FolivantProcessor.Main.h"
#include "Forms.h"
#include "ImageEn.h"
#include "SysUtils.h"
#include "System.h"

int main() {
  const std::string ProgramDir = rtl::ProgramDir();
  imageen::IEInitializeIEVision(ProgramDir);

  vcl::Application().Initialize();
  vcl::Application().MainFormOnTaskBar = true;
  vcl::Application().SetTitle("Folivant Processor");
  vcl::Application().CreateForm<FolivantProcessor::TProcessorForm>();
  vcl::Application().Run();
  vcl::DoneApplication();
  return rtl::ExitCode;
}
