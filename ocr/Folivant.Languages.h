// The installed Tesseract languages and the normalised language list.
#pragma once

#include "Classes.h"

#include <string>

namespace Folivant::Languages {

bool IsValidLanguageCode(const std::string& Code);
void ListInstalledLanguages(const std::string& Folder, rtl::TStringList& List);
// The program folder, else its "tessdata" subfolder; with a trailing delimiter.
std::string FindOcrDataPath();
// The same search below a given base folder (with trailing delimiter).
std::string FindOcrDataPathIn(const std::string& BaseFolder);
std::string NormalizeOcrLanguages(const std::string& DataFolder, const std::string& Request);

}  // namespace Folivant::Languages
