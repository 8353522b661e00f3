/*
 * Sorts arrays of fixed-width elements in place, ascending by the comparator's sign, with one
 * iterative quicksort that both sorter classes call. Ranges above 8 elements are split around
 * their middle element, and smaller ones finish by selection sort.
 */
#include "engine/map/core/geometry/QSorter.h"

#include <cstddef>

namespace _zerva_framework {

namespace {

void SwapBytes(unsigned char* a, unsigned char* b, unsigned int width) {
  if (a == b) return;
  for (unsigned int i = 0; i < width; ++i) {
    const unsigned char t = a[i];
    a[i] = b[i];
    b[i] = t;
  }
}

// Cmp(a, b) compares two element addresses.
template <class Cmp>
void QuickSort(void* basePtr, unsigned int num, unsigned int width, Cmp cmp) {
  // A null base, 0 or 1 element, or zero width leave the array as it is.
  if (basePtr == nullptr || num < 2 || width == 0) return;
  auto* base = static_cast<unsigned char*>(basePtr);
  auto at = [&](size_t i) { return base + i * width; };

  // The larger part waits on the stack while the smaller one goes on, so the
  // stack never holds more than log2(num) ranges.
  struct Range {
    size_t lo, hi;
  };
  Range stack[30];
  int top = 0;
  size_t lo = 0, hi = num - 1;
  for (;;) {
    const size_t size = hi - lo + 1;
    bool haveNext = false;
    if (size <= 8) {
      // Selection sort: each pass moves the greatest element of lo..end to end, and on ties the
      // first one found is kept, as only a strictly greater element replaces it.
      for (size_t end = hi; end > lo; --end) {
        size_t best = lo;
        for (size_t k = lo + 1; k <= end; ++k)
          if (cmp(at(k), at(best)) > 0) best = k;
        SwapBytes(at(best), at(end), width);
      }
    } else {
      // The middle element becomes the pivot at lo, so input that is already sorted still splits
      // evenly.
      SwapBytes(at(lo + size / 2), at(lo), width);
      size_t left = lo, right = hi + 1;
      for (;;) {
        do {
          ++left;
        } while (left <= hi && cmp(at(left), at(lo)) <= 0);
        do {
          --right;
        } while (right > lo && cmp(at(right), at(lo)) >= 0);
        if (right < left) break;
        SwapBytes(at(left), at(right), width);
      }
      // The pivot lands at right, between the two parts, which is its final place.
      SwapBytes(at(lo), at(right), width);
      // Parts: (lo .. right - 1) and (left .. hi).
      const bool leftPart = right > lo + 1;
      const bool rightPart = left < hi;
      const size_t leftSize = right - lo;
      const size_t rightSize = hi + 1 - left;
      if (leftSize >= rightSize) {
        if (leftPart && rightPart) {
          stack[top++] = {lo, right - 1};
          lo = left;
          haveNext = true;
        } else if (leftPart) {
          hi = right - 1;
          haveNext = true;
        }
      } else {
        if (leftPart && rightPart) {
          stack[top++] = {left, hi};
          hi = right - 1;
          haveNext = true;
        } else if (rightPart) {
          lo = left;
          haveNext = true;
        }
      }
    }
    if (haveNext) continue;
    if (top == 0) return;
    --top;
    lo = stack[top].lo;
    hi = stack[top].hi;
  }
}

}  // namespace

void CZVMTQSorter::QSort(void* base, unsigned int num, unsigned int width, void* context,
                         int (*cmp)(const void*, const void*, void*)) const {
  // The context travels in the lambda's capture, so the template sees a two-argument comparator; a
  // null comparator leaves the array unsorted.
  if (cmp == nullptr) return;
  QuickSort(base, num, width, [&](const void* a, const void* b) { return cmp(a, b, context); });
}

void CZVBTQSorter::QSort(void* base, unsigned int num, unsigned int width, int (*cmp)(const void*, const void*)) const {
  if (cmp == nullptr) return;
  QuickSort(base, num, width, cmp);
}

}  // namespace _zerva_framework
