#pragma once
// Scan-beam polygon clipper with triangle-strip output: fills of regions,
// roofs and shape overlays of any outline (concave, with holes,
// self-touching) become strips that cover exactly the clipped area.
// Contours are read with the even-odd rule; coordinates are floats, the
// arithmetic inside is double.

namespace _zerva_framework {

struct CClipVertex {
  float x;
  float y;
};

// One contour of a polygon, or one triangle strip.
struct CClipVertexList {
  int numVertices;
  CClipVertex* vertices;
};

// Contours close implicitly (the first vertex is not repeated).
struct CClipPolygon {
  int numContours;
  int* holes;  // one flag per contour, 1 = hole
  CClipVertexList* contours;
};

// A strip a, b, c, d, ... draws the triangles (a, b, c), (b, c, d), ...
struct CClipTriStrip {
  int numStrips;
  CClipVertexList* strips;
};

enum ClipOperation { kClipDifference = 0, kClipIntersection = 1, kClipXor = 2, kClipUnion = 3 };

// Clips subject by clip with the operation and writes the strips to out
// (always written; no strips for empty results, degenerate input or when
// memory runs out). Free the result with FreeTriStrip.
void TriStripClip(int operation, const CClipPolygon* subject, const CClipPolygon* clip, CClipTriStrip* out);
// The area of polygon as strips: the difference with an empty polygon.
void PolygonToTriStrip(const CClipPolygon* polygon, CClipTriStrip* out);
// Frees the strips; afterwards the count is 0 and the pointer null.
void FreeTriStrip(CClipTriStrip* strips);

}  // namespace _zerva_framework
