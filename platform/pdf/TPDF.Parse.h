// The images a page draws, with their placement: shared by ParseContent and Optimize.
#pragma once

#include "TPDF.h"

#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include <cstdint>
#include <vector>

namespace dynapdf {

// An affine transformation in PDF's row-vector form [a b 0; c d 0; e f 1].
struct TMatrix {
  double a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;
  // This transformation followed by Next.
  TMatrix Then(const TMatrix& Next) const;
};

struct TImageDraw {
  QPDFObjectHandle Image;  // the image XObject; a null handle for an inline image
  TPDFImage Info;
  TMatrix Ctm;  // maps the image's unit square into the page's default user space
};

// Every image drawn by the page's content and by the form XObjects it draws,
// in drawing order, once per draw. A form is parsed once however often it is
// drawn; forms that draw themselves are not followed into the cycle.
// Content that cannot be parsed ends the walk of that stream; what was found
// before stays. Content beyond the limits of TPDF.Limits.h throws ELimitExceeded.
std::vector<TImageDraw> CollectImageDraws(QPDFPageObjectHelper Page);

// The decoded pixel depth of an image with the given dictionary: 1 for image
// masks, 1-bit, CCITT and JBIG2 images and 1-bit images over a black and white
// palette; 8 per colour component otherwise (any other indexed image counts as
// its base colour space).
uint32_t DecodedBitsPerPixel(QPDFObjectHandle ImageDict, QPDFObjectHandle Resources);

// True for an /Indexed colour space of two entries, black and white in either
// order: at 1 bit per component such an image shows only black and white.
bool IsBlackWhitePalette(QPDFObjectHandle ColorSpace, QPDFObjectHandle Resources);

// The number of colour components of a colour space (a name, an array or a
// resource name), or 0 when it is unknown. Indexed spaces count their base.
int ColorComponents(QPDFObjectHandle ColorSpace, QPDFObjectHandle Resources);

}  // namespace dynapdf
