#pragma once
// The engine's five fixed-type hash maps. 17 buckets unless InitHashTable
// chose otherwise, associations pooled ten to a block; iteration runs over the
// buckets in turn and, within a bucket, from the newest key. Serialisations
// that walk a map (bundle JSON, request headers) inherit that order.
#include <cstdint>

#include "engine/vi/vos/VString.h"
#include "engine/vi/vos/VTempl.h"

namespace _zerva_vi {

struct CVMapWordTraits {
  static uint64_t Hash(unsigned short key) { return key >> 4; }
  static bool Equal(unsigned short a, unsigned short b) { return a == b; }
};
struct CVMapPtrTraits {
  static uint64_t Hash(void* key) {
    return static_cast<uint32_t>(reinterpret_cast<std::uintptr_t>(key)) >> 4;
  }
  static bool Equal(void* a, void* b) { return a == b; }
};
struct CVMapULongTraits {
  static uint64_t Hash(uint32_t key) { return key >> 4; }
  static bool Equal(uint32_t a, uint32_t b) { return a == b; }
};
// h = h * 33 + unit over the key's units, unsigned 32-bit.
struct CVMapStringTraits {
  static uint64_t Hash(const unsigned short* key) {
    uint32_t h = 0;
    if (key)
      for (; *key; ++key) h = h * 33u + *key;
    return h;
  }
  // a.Compare(b) == 0 without its three-way order: units up to the first
  // difference (lookups run for every key an answer is read by).
  static bool Equal(const CVString& a, const unsigned short* b) {
    if (!b || !*b) return a.IsEmpty();
    if (a.IsEmpty()) return false;
    const unsigned short* p = a.GetData();
    while (*p && *p == *b) ++p, ++b;
    return *p == *b;
  }
};

class CVMapWordToPtr : public CVMap<unsigned short, unsigned short, void*, void*, CVMapWordTraits> {
 public:
  explicit CVMapWordToPtr(int nBlockSize = 10) : CVMap(nBlockSize) {}
};

class CVMapPtrToPtr : public CVMap<void*, void*, void*, void*, CVMapPtrTraits> {
 public:
  explicit CVMapPtrToPtr(int nBlockSize = 10) : CVMap(nBlockSize) {}
};

class CVMapULongToULong : public CVMap<uint32_t, uint32_t, uint32_t, uint32_t, CVMapULongTraits> {
 public:
  explicit CVMapULongToULong(int nBlockSize = 10) : CVMap(nBlockSize) {}
};

// String-keyed maps take keys as UTF-16 pointers (a CVString converts); a null
// key is never stored: Lookup gives 0 and SetAt does nothing.
template <class VALUE, class ARG_VALUE>
class CVMapStringKeyed : public CVMap<CVString, const unsigned short*, VALUE, ARG_VALUE, CVMapStringTraits> {
  using Base = CVMap<CVString, const unsigned short*, VALUE, ARG_VALUE, CVMapStringTraits>;

 public:
  explicit CVMapStringKeyed(int nBlockSize = 10) : Base(nBlockSize) {}

  bool Lookup(const unsigned short* key, VALUE& out) const { return key && Base::Lookup(key, out); }
  bool Lookup(const char16_t* key, VALUE& out) const { return Lookup(U16(key), out); }
  void SetAt(const unsigned short* key, ARG_VALUE value) {
    if (key) Base::SetAt(key, value);
  }
  void SetAt(const char16_t* key, ARG_VALUE value) { SetAt(U16(key), value); }
  // A null key stands for the empty key here.
  VALUE& operator[](const unsigned short* key) {
    static const unsigned short kEmpty[1] = {0};
    return Base::operator[](key ? key : kEmpty);
  }
  VALUE& operator[](const char16_t* key) { return (*this)[U16(key)]; }
  bool RemoveKey(const unsigned short* key) { return key && Base::RemoveKey(key); }
  bool RemoveKey(const char16_t* key) { return RemoveKey(U16(key)); }
};

class CVMapStringToPtr : public CVMapStringKeyed<void*, void*> {
 public:
  explicit CVMapStringToPtr(int nBlockSize = 10) : CVMapStringKeyed(nBlockSize) {}
};

class CVMapStringToString : public CVMapStringKeyed<CVString, const CVString&> {
 public:
  explicit CVMapStringToString(int nBlockSize = 10) : CVMapStringKeyed(nBlockSize) {}
};

}  // namespace _zerva_vi
