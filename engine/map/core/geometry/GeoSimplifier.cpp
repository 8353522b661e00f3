#include "engine/map/core/geometry/GeoSimplifier.h"

#include <cstdint>
#include <cstring>

#include "engine/vi/vos/VSaturate.h"

namespace _zerva_framework {

namespace {

// Squared distances in doubles over 64-bit differences: 32-bit products wrap
// for segments longer than about 46341 units and would drop far-off points.
double SegmentDistance2(int64_t px, int64_t py, int64_t ax, int64_t ay, int64_t bx, int64_t by) {
  const double abx = double(bx - ax), aby = double(by - ay);
  const double apx = double(px - ax), apy = double(py - ay);
  const double len2 = abx * abx + aby * aby;
  if (len2 == 0) return apx * apx + apy * apy;
  const double t = (abx * apx + aby * apy) / len2;
  if (t >= 0 && t <= 1) {
    const double cross = abx * apy - aby * apx;
    return cross * cross / len2;
  }
  const double bpx = double(px - bx), bpy = double(py - by);
  const double pa = apx * apx + apy * apy;
  const double pb = bpx * bpx + bpy * bpy;
  return pa < pb ? pa : pb;
}

template <class Coord>
struct Reader {
  const unsigned char* base;
  unsigned int recordSize;
  void Get(unsigned int i, int64_t& x, int64_t& y) const {
    Coord c[2];
    std::memcpy(c, base + static_cast<size_t>(i) * recordSize, sizeof(c));
    x = c[0];
    y = c[1];
  }
};

// Douglas-Peucker without recursion (a line of 65535 points would recurse as
// deep) and without a stack: the flags mark split points (2) still ahead,
// points not yet decided (1) and dropped points (0). Ranges are taken left
// to right, in the order the recursive form visits them. Returns whether any
// point was dropped.
template <class Coord>
bool RunSteps(const Reader<Coord>& rd, unsigned char* keep, unsigned int count, int tolerance) {
  bool changed = false;
  keep[0] = keep[count - 1] = 2;
  unsigned int first = 0;
  while (first < count - 1) {
    unsigned int last = first + 1;
    while (keep[last] != 2) ++last;
    if (first + 1 >= last) {
      first = last;
      continue;
    }
    int64_t ax, ay, bx, by;
    rd.Get(first, ax, ay);
    rd.Get(last, bx, by);
    int dmax = -1;
    unsigned int kmax = first + 1;
    for (unsigned int k = first + 1; k < last; ++k) {
      int64_t px, py;
      rd.Get(k, px, py);
      const int d = _zerva_vi::SaturateCast<int>(SegmentDistance2(px, py, ax, ay, bx, by));
      if (d > dmax) {
        dmax = d;
        kmax = k;
      }
    }
    if (dmax >= tolerance) {
      keep[kmax] = 2;  // split: (first, kmax) now, (kmax, last) after it
    } else {
      std::memset(keep + first + 1, 0, last - first - 1);
      changed = true;
      first = last;
    }
  }
  return changed;
}

template <class Coord>
int Simplify(void* points, unsigned int* byteSize, unsigned short* count, int tolerance, _zerva_vi::CVBuffer* scratch) {
  if (points == nullptr || byteSize == nullptr || count == nullptr || scratch == nullptr) return 0;
  const unsigned int n = *count;
  if (*byteSize == 0 || n < 3 || tolerance < 1) return 0;
  const unsigned int flat = 2 * sizeof(Coord);
  const unsigned int recordSize = (*byteSize / flat == n) ? flat : 3 * sizeof(Coord);
  // A size too small for the records would send the reads past the buffer.
  if (*byteSize / recordSize < n) return 0;
  unsigned char* keep = scratch->Allocate(n);
  if (keep == nullptr) return 0;
  std::memset(keep, 1, n);

  auto* base = static_cast<unsigned char*>(points);
  const Reader<Coord> rd{base, recordSize};
  if (!RunSteps(rd, keep, n, tolerance)) return 0;

  unsigned int kept = 0;
  for (unsigned int i = 0; i < n; ++i) {
    if (!keep[i]) continue;
    if (kept != i) std::memmove(base + size_t(kept) * recordSize, base + size_t(i) * recordSize, recordSize);
    ++kept;
  }
  *count = static_cast<unsigned short>(kept);
  *byteSize = kept * recordSize;
  return 1;
}

}  // namespace

double CGeoSimplifier::GetSegmentDistance2(int px, int py, int ax, int ay, int bx, int by) const {
  return SegmentDistance2(px, py, ax, ay, bx, by);
}

int CGeoSimplifier::SimplifyPoints16(void* points, unsigned int* byteSize, unsigned short* count, int tolerance,
                                     _zerva_vi::CVBuffer* scratch) const {
  return Simplify<int16_t>(points, byteSize, count, tolerance, scratch);
}

int CGeoSimplifier::SimplifyPoints32(void* points, unsigned int* byteSize, unsigned short* count, int tolerance,
                                     _zerva_vi::CVBuffer* scratch) const {
  return Simplify<int32_t>(points, byteSize, count, tolerance, scratch);
}

}  // namespace _zerva_framework
