// Reader and validator of the scan protocol "scan.xml".
#pragma once

#include "Classes.h"
#include "XMLDoc.h"

#include <cstdint>
#include <memory>
#include <string>

namespace Folivant::ProtocolConverter {

class TFolivantProtocol {
public:
  TFolivantProtocol();
  virtual ~TFolivantProtocol();
  TFolivantProtocol(const TFolivantProtocol&) = delete;
  TFolivantProtocol& operator=(const TFolivantProtocol&) = delete;

  // Reads and validates the file; raises with a German message at the first
  // violation (failures of the XML layer pass through unchanged). Every call
  // starts from the cleared state.
  void LoadFromFile(const std::string& AFileName);

  // The entries of the element "Attributes", then the six computed count entries.
  const rtl::TStringList& Attributes() const { return *FAttributes; }
  // One line per page in page order: "Gescannt" or "Keine Scanherkunft".
  const rtl::TStringList& PageOrigins() const { return *FPageOrigins; }
  const std::string& DocumentID() const { return FDocumentID; }
  const std::string& Summary() const { return FSummary; }
  int32_t OutputCount() const { return FOutputCount; }
  int32_t ScannedCount() const { return FScannedCount; }
  int32_t ImportedCount() const { return FImportedCount; }

private:
  void Clear();
  void ReadAttributes(const xmldoc::IXMLNode& Root);
  void ReadPages(const xmldoc::IXMLNode& Root);
  void ReadScanRuns(const xmldoc::IXMLNode& Root);
  void SetComputedEntries();
  void BuildSummary();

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

// The attribute's value as text; empty when the node is absent or has no such
// attribute.
std::string ReadNodeAttribute(const xmldoc::IXMLNode& ANode, const std::string& AName);

}  // namespace Folivant::ProtocolConverter
