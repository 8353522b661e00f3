#pragma once
// Vertex arrays of tile regions and buildings for GL: filled areas and roofs
// as indexed triangles, and shaded side walls. Outlines are closed rings of
// tile-local points (0..1024) whose z is the height.
#include "engine/vi/vos/VTempl.h"
#include "engine/vi/vos/VTypes.h"

namespace _zerva_framework {

// Appends the triangles of the ring at the first point's height (times
// heightFactor when it is above 0 and not 1). Nothing for a missing ring,
// fewer than 3 points or a first height below a non-zero minHeight. Returns
// the number of vertices appended; 0 also when the region's vertices would
// push indices past 65535 (nothing is appended then: start new arrays).
int BuildRegionTriangles(_zerva_vi::CVArray<_zerva_vi::_VPointS3>* vertices,
                         _zerva_vi::CVArray<unsigned short>* indices, const _zerva_vi::_VPointS3* points, int count,
                         unsigned int minHeight, float heightFactor);

// Appends two triangles and six colours per ring edge that is not on the tile
// border; the grey of a wall (180..225) follows its direction, its alpha is
// the base colour's. Returns the number of vertices appended.
int BuildRegionWalls(_zerva_vi::CVArray<_zerva_vi::_VPointS3>* vertices, _zerva_vi::CVArray<unsigned int>* colours,
                     const _zerva_vi::_VPointS3* points, int count, unsigned int baseColour, unsigned int minHeight,
                     float heightFactor);

}  // namespace _zerva_framework
