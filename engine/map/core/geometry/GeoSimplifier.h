#pragma once
// Douglas-Peucker thinning of packed tile point lists, in place.
#include "engine/vi/vos/VMem.h"

namespace _zerva_framework {

class CGeoSimplifier {
 public:
  virtual ~CGeoSimplifier() = default;

  // Squared distance of P to the segment AB.
  double GetSegmentDistance2(int px, int py, int ax, int ay, int bx, int by) const;

  // Thins a list of 16-bit (x, y) or (x, y, z) records; the record size
  // follows from byteSize / count. tolerance is a squared length. 1 when
  // points were dropped (byteSize and count updated), 0 when nothing changed.
  int SimplifyPoints16(void* points, unsigned int* byteSize, unsigned short* count, int tolerance,
                       _zerva_vi::CVBuffer* scratch) const;
  // The same for 32-bit records.
  int SimplifyPoints32(void* points, unsigned int* byteSize, unsigned short* count, int tolerance,
                       _zerva_vi::CVBuffer* scratch) const;
};

}  // namespace _zerva_framework
