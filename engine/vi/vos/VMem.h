#pragma once
// Memory layer of the base library: the allocation wrappers every engine
// allocation goes through, the counted allocation (VNew/VDelete) and a
// growable byte buffer.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

namespace _zerva_vi {

class CVMem {
 public:
  // file and line name the call site; they are accepted and not used.
  static void* Allocate(unsigned int size, const char* file = nullptr, int line = 0);
  static void Deallocate(void* p);
  static void* Reallocate(void* p, unsigned int size);
};

// Counted blocks: the element count is a 32-bit word right in front of the
// first element. The header is padded to the platform's strictest alignment so
// that the elements stay aligned; the count still sits 4 bytes before them.
constexpr std::size_t kVCountHeader = alignof(std::max_align_t);

inline uint32_t VCountOf(const void* p) {
  uint32_t n;
  std::memcpy(&n, static_cast<const char*>(p) - 4, 4);
  return n;
}

// Allocates n zero-filled objects of T behind a count word and constructs them
// with args. Returns null on failure (or for n == 0).
template <class T, class... Args>
T* VNew(unsigned int n = 1, const char* file = nullptr, int line = 0, Args&&... args) {
  if (n == 0) return nullptr;
  const std::size_t bytes = kVCountHeader + static_cast<std::size_t>(n) * sizeof(T);
  if (bytes > 0xFFFFFFFFu || (bytes - kVCountHeader) / sizeof(T) != n) return nullptr;
  char* block = static_cast<char*>(CVMem::Allocate(static_cast<unsigned int>(bytes), file, line));
  if (!block) return nullptr;
  std::memset(block, 0, bytes);
  std::memcpy(block + kVCountHeader - 4, &n, 4);
  T* first = reinterpret_cast<T*>(block + kVCountHeader);
  for (unsigned int i = 0; i < n; ++i) new (first + i) T(std::forward<Args>(args)...);
  return first;
}

// Destroys the counted objects at p and frees their block; null does nothing.
// p must be the pointer VNew returned (or a base at offset 0 with a virtual
// destructor, for a count of 1).
template <class T>
void VDelete(T* p) {
  if (!p) return;
  using U = typename std::remove_cv<T>::type;
  U* first = const_cast<U*>(p);
  const uint32_t n = VCountOf(first);
  if (!std::is_trivially_destructible<U>::value)
    for (uint32_t i = 0; i < n; ++i) first[i].~U();
  CVMem::Deallocate(reinterpret_cast<char*>(first) - kVCountHeader);
}

// Growable byte buffer for file reads and downloads. The owner advances the
// length itself after writing into the area GetAppendBuffer returned.
class CVBuffer {
 public:
  CVBuffer() = default;
  ~CVBuffer() { Release(); }
  CVBuffer(const CVBuffer&) = delete;
  CVBuffer& operator=(const CVBuffer&) = delete;

  void Release();
  // Room for size bytes at the start; old content is lost when it must grow.
  unsigned char* Allocate(unsigned int size);
  int Reserve(unsigned int size) { return Allocate(size) ? 1 : 0; }
  // Room for size more bytes behind the used length; grows by size + growBy.
  unsigned char* GetAppendBuffer(unsigned int size, unsigned int growBy);

  unsigned char* GetData() const { return m_pData; }
  unsigned int GetCapacity() const { return m_nCapacity; }
  unsigned int GetLength() const { return m_nLength; }
  // Sets the used length; it never exceeds the capacity.
  void SetLength(unsigned int len) { m_nLength = len > m_nCapacity ? m_nCapacity : len; }

 private:
  unsigned char* m_pData = nullptr;
  unsigned int m_nCapacity = 0;
  unsigned int m_nLength = 0;
};

}  // namespace _zerva_vi
