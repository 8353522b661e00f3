#pragma once
// Clipping of lines against a rectangle, for label placement.
#include "engine/vi/vos/VTypes.h"

namespace _zerva_vi {

// rect = left, top, right, bottom (left <= right, top <= bottom). 1 with the
// visible part of p1-p2 in out1, out2; 0 when nothing of it is visible.
int ClipLine(const int rect[4], const int p1[2], const int p2[2], int out1[2], int out2[2]);

// Writes every visible piece of each segment as a pair of points; pieces
// separated by invisible segments get one (-1, -1) between them. points are
// scaled in place (pass a scratch copy); out needs room for 2 x (count - 1)
// points. Returns the points written, 0 when nothing is visible.
int ClipPolyline(CVRect clip, _VPoint* points, _VPoint* out, int count);

}  // namespace _zerva_vi
