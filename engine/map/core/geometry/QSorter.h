#pragma once
// In-place quick-sorts of fixed-size elements without recursion or
// allocation (elements move by byte swaps), and the label-rank comparator.
#include <cstdint>

namespace _zerva_framework {

class CZVMTQSorter {
 public:
  virtual ~CZVMTQSorter() = default;
  void QSort(void* base, unsigned int num, unsigned int width, void* context,
             int (*cmp)(const void* a, const void* b, void* context)) const;
};

class CZVBTQSorter {
 public:
  virtual ~CZVBTQSorter() = default;
  void QSort(void* base, unsigned int num, unsigned int width, int (*cmp)(const void* a, const void* b)) const;
};

// Comparator for arrays of object pointers that puts larger 16-bit sort keys
// first; 0 when either pointer or object is null. Obj provides
// uint16_t GetSortKey() const (the label objects of the data engine).
template <class Obj>
int CompareGeoObjSortKey(const void* a, const void* b) {
  if (a == nullptr || b == nullptr) return 0;
  const Obj* oa = *static_cast<const Obj* const*>(a);
  const Obj* ob = *static_cast<const Obj* const*>(b);
  if (oa == nullptr || ob == nullptr) return 0;
  const uint16_t ka = oa->GetSortKey();
  const uint16_t kb = ob->GetSortKey();
  if (ka > kb) return -1;
  if (ka < kb) return 1;
  return 0;
}

}  // namespace _zerva_framework
