/*
 * Forwards plug-in initialisation to ievision::LoadPlugin, passing Folder and Reload unchanged.
 */
#include "ImageEn.h"

namespace imageen {

bool IEInitializeIEVision(const std::string& Folder, bool Reload) { return ievision::LoadPlugin(Folder, Reload); }

}  // namespace imageen
