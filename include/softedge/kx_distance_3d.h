// Three-dimensional chamfer distance field: the 26-neighbour weight record
// (a kx::dist_field, released with kx::ipf_release_distance_field) and the
// transform that carries seed distances through the 0 voxels of a labelled
// volume in eight fixed passes.
#pragma once

#include "softedge/export.h"
#include "softedge/kx_image.h"

namespace kx {

// A record for width x height x depth volumes: 26 shared weights in raster
// neighbour order (dz slowest, then dy, dx fastest, centre skipped): face
// neighbours straight_weight, edge neighbours (unsigned)(straight_weight *
// 1.414), corner neighbours (unsigned)(straight_weight * 1.732), each kept to
// its low 16 bits. Never null.
SOFTEDGE_API dist_field* ipf_create_distance_field_3d(int width, int height, int depth,
                                                      unsigned short straight_weight);

// For every voxel labelled 0 of the dense volume mask (voxel (x, y, z) at
// (z * height + y) * width + x), the chamfer distance through 0 voxels to the
// nearest voxel labelled seed; other labels are walls. dist receives one
// value a voxel (kDistanceUnreached for walls and unreached voxels), nearest
// (or null) the (x, y, z) of the nearest seed, three unsigned 16-bit values a
// voxel. A record that is not 26-neighbour gives kDistanceUnreached and the
// voxels' own coordinates everywhere. Writes nothing when field, mask or
// dist is null or the record's size differs from the arguments. Returns -1.
SOFTEDGE_API int ipf_distance_transform_3d(dist_field* field, const unsigned char* mask, unsigned short width,
                                           unsigned short height, unsigned short depth, unsigned char seed,
                                           unsigned int* dist, unsigned short* nearest);

}  // namespace kx
