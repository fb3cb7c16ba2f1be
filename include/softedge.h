// Umbrella header of libsoftedge: the kx image library and the matting engine.
#pragma once

#include "softedge/export.h"
#include "softedge/kx_image.h"

#include "softedge/mat_system.h"
#include "softedge/trimap.h"
#include "softedge/upsample.h"
#include "softedge/matte_tools.h"
#include "softedge/fb_color.h"
#include "softedge/trq_matting.h"
