// Single-pixel colour-space conversions between the library's BGR byte order
// and 8-bit Lab and YUV encodings. Each call converts one three-byte pixel;
// a null src or dst does nothing.
#pragma once

#include "softedge/export.h"

namespace kx {

// BGR to Lab through the sRGB curve, a fixed RGB-to-XYZ matrix and the CIE
// L*a*b* curves: L8 = L* * 2.5599, a8 = 128 + 1.27 a*, b8 = 128 + 1.27 b*.
// Bytes truncate; a negative value (strong blue gives b8 < 0) stores 0.
SOFTEDGE_API void ipf_bgr2lab(const unsigned char* src, unsigned char* dst);
// Lab to BGR, the inverse of ipf_bgr2lab, clamped to 0..255.
SOFTEDGE_API void ipf_lab2bgr(const unsigned char* src, unsigned char* dst);
// BGR to YUV (Y = 0.299 R + 0.587 G + 0.114 B, U and V offset by 128),
// rounded to nearest.
SOFTEDGE_API void ipf_bgr2yuv(const unsigned char* src, unsigned char* dst);
// YUV to BGR, rounded to nearest. Not clamped at the top: a value of 256 or
// more keeps its low 8 bits; a negative value gives 0.
SOFTEDGE_API void ipf_yuv2bgr(const unsigned char* src, unsigned char* dst);

}  // namespace kx
