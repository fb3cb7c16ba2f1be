// Umbrella header of libsoftedge: the kx image library and the matting engine.
#pragma once

#include "softedge/export.h"
#include "softedge/kx_image.h"

#include "softedge/mat_system.h"
#include "softedge/trimap.h"
#include "softedge/upsample.h"
#include "softedge/matte_tools.h"
#include "softedge/colour_tools.h"
#include "softedge/fb_color.h"
#include "softedge/geo_seg.h"
#include "softedge/trq_matting.h"

#include "softedge/kx_pixel_ops.h"
#include "softedge/kx_memory.h"
#include "softedge/kx_resample.h"
#include "softedge/kx_container_ops.h"
#include "softedge/kx_distance_3d.h"
#include "softedge/kx_colour_space.h"
