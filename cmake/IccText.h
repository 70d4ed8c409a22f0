// Shared by the build-time profile tools: writes an English text tag.
#pragma once

#include <lcms2.h>

inline void WriteText(cmsHPROFILE H, cmsTagSignature Tag, const char* Text) {
  cmsMLU* M = cmsMLUalloc(nullptr, 1);
  cmsMLUsetASCII(M, "en", "US", Text);
  cmsWriteTag(H, Tag, M);
  cmsMLUfree(M);
}
