// Reader and validator of the scan protocol "scan.xml".
#pragma once

#include "Classes.h"

#include <cstdint>
#include <memory>
#include <string>

namespace Folivant::ProtocolConverter {

class TFolivantProtocol {
public:
  TFolivantProtocol();
  virtual ~TFolivantProtocol();
  // Reads and validates the file; raises with a German message at the first violation.
  void LoadFromFile(const std::string& AFileName);

  const rtl::TStringList& Attributes() const { return *FAttributes; }
  const rtl::TStringList& PageOrigins() const { return *FPageOrigins; }
  const std::string& DocumentID() const { return FDocumentID; }
  const std::string& Summary() const { return FSummary; }
  int32_t OutputCount() const { return FOutputCount; }
  int32_t ScannedCount() const { return FScannedCount; }
  int32_t ImportedCount() const { return FImportedCount; }

private:
  std::unique_ptr<rtl::TStringList> FAttributes;
  std::unique_ptr<rtl::TStringList> FPageOrigins;
  std::string FDocumentID;
  std::string FSummary;
  int32_t FOutputCount = 0;
  int32_t FScannedCount = 0;
  int32_t FImportedCount = 0;
  int32_t FCapturedCount = 0;
  int32_t FBlankCount = 0;
  int32_t FRunCount = 0;
};

}  // namespace Folivant::ProtocolConverter
