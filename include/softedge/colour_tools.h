// Matte editing helpers that act on colours and tones: the colour-correction
// brushes that pull the colours under a stroke towards a chosen colour or push
// them away from it, the S-shaped tone curve for alpha and the band-fill level.
#pragma once

#include "softedge/export.h"

// ---------------------------------------------------------------------------
// Colour-correction brush helpers
// ---------------------------------------------------------------------------
//
// Maps are four bytes per pixel. corrected colour map: three corrected colour
// bytes in the image's channel order and a coverage byte (how strongly the
// pixel was corrected). reference colour map: three reference colour bytes and
// a control byte, painted strength in bits 1-7 and the direction in bit 0
// (1 pull towards the reference, 0 push away; 0 overall = nothing painted).
// Brush colour: three colour bytes and a direction byte (above 128 = pull).
// Images are three interleaved 8-bit channels. All strides are in bytes.
// None of these functions tests a pointer; W or H <= 0 does nothing.
//
// The correction of one pixel with alpha a towards (pull) or away from (push)
// a colour R, with weight w: t = (255 - a) / 255 in float, per channel
// v = (int)(fma(d, t, I) + 0.5) with d = R - I (pull) or I - R (push), then
// out = clamp(out + (((v - out) * w + 127) >> 8), 0, 255).

// Blends the corrected colours with the image by their coverage a, in place:
// k = I + (((k - I) * a + 127) >> 8). The coverage byte is kept.
SOFTEDGE_API void mat_merge_f_color(const unsigned char* image, int W, int H, int imageStep,
                                    unsigned char* correctedColorMap, int correctedStep);

// Paints brushColor into the reference map wherever mask > (control & 0xFE):
// the colour bytes become the brush colour's and the control byte
// (mask & 0xFE) | pull. A stronger stroke overwrites a weaker one.
SOFTEDGE_API void mat_update_reference_color(unsigned char* referenceColorMap, int W, int H, int referenceStep,
                                             const unsigned char* brushColor, const unsigned char* mask,
                                             int maskStep);

// Reference form: corrects every pixel with minAlpha <= a < 255 and a non-zero
// control byte r towards or away from its reference colour with weight r, and
// raises its coverage to at least r.
SOFTEDGE_API void mat_improve_foreground(const unsigned char* image, int W, int H, int imageStep,
                                         const unsigned char* referenceColorMap, int referenceStep,
                                         const unsigned char* alpha, int alphaStep,
                                         unsigned char* correctedColorMap, int correctedStep,
                                         unsigned char minAlpha);

// Brush form, called once per stroke strength: corrects every pixel whose
// brush value b exceeds its done value and whose alpha is at least minAlpha
// (alpha 255 included) towards or away from brushColor with weight b, then
// sets done = b and raises the coverage to at least b. `unused` is not read.
SOFTEDGE_API void mat_improve_foreground(const unsigned char* image, int W, int H, int imageStep,
                                         const unsigned char* alpha, int alphaStep, const unsigned char* brush,
                                         int brushStep, unsigned char* done, int doneStep,
                                         unsigned char* correctedColorMap, int correctedStep,
                                         const unsigned char* brushColor, const unsigned char* unused,
                                         unsigned char minAlpha);

// ---------------------------------------------------------------------------
// Tone curve and level estimate
// ---------------------------------------------------------------------------

// Fills curve[0..255] with an S-shaped tone curve: a logistic in x = i / 255
// rescaled so that 0 maps to 0 and 1 to 255. steepness (0..100, clamped)
// narrows the logistic; midpoint (0..100, clamped; 50 = centred) lifts or
// lowers the middle of the curve. The first call builds two process-wide
// tables without a lock: it must not run beside another call.
SOFTEDGE_API void mat_calc_S_transform(unsigned char* curve, int steepness, int midpoint);

// How completely the unknown band (value 128) of a trimap fills its bounding
// box: the box is cut into nx vertical and ny horizontal strips of equal size
// (remainders are left out) and the result is the smallest share of pixels
// that are not 128 in any strip, from 0 to 1. A null trimap gives 1.0, a
// trimap without 128 (or an empty one) 0.0; empty strips are ignored.
SOFTEDGE_API double mat_estimate_opt_level(const unsigned char* trimap, int w, int h, int stride, int nx, int ny);
