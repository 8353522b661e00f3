#include "engine/vi/vos/VMem.h"

#include <malloc.h>

#include <cstdlib>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ZERVA_VMEM_CACHE 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define ZERVA_VMEM_CACHE 0
#endif
#endif
#ifndef ZERVA_VMEM_CACHE
#define ZERVA_VMEM_CACHE 1
#endif

namespace _zerva_vi {

#if ZERVA_VMEM_CACHE
namespace {

// Answers become bundles of many small values that are all freed together and
// made again for the next answer; the allocator's own per-thread cache holds
// only a few blocks of a size, so most of them went through its slow paths.
// Each thread keeps freed small blocks by size class (of their usable size,
// so a block from plain malloc may come back here and one from here may go
// to free) and hands them out again. The sanitizer builds skip this so that
// they still see every use after free.
constexpr size_t kGrain = 16;
constexpr size_t kClasses = 16;  // up to 256 bytes
constexpr unsigned kKeep = 2048;  // blocks kept per class

struct FreeBlock {
  FreeBlock* next;
};

// Plain data: a thread reaches it without the lazy set-up of a thread-local
// object with a destructor. The guard below empties it when the thread ends.
struct SmallBlockCache {
  FreeBlock* head[kClasses + 1];
  unsigned count[kClasses + 1];
  bool guarded;
  bool gone;
};

thread_local SmallBlockCache t_cache;

struct SmallBlockCacheGuard {
  ~SmallBlockCacheGuard() {
    SmallBlockCache& c = t_cache;
    c.gone = true;
    for (FreeBlock*& h : c.head)
      while (h) {
        FreeBlock* next = h->next;
        std::free(h);
        h = next;
      }
  }
};

}  // namespace

void* CVMem::Allocate(unsigned int size, const char*, int) {
  const size_t cls = (size_t(size ? size : 1) + kGrain - 1) / kGrain;
  SmallBlockCache& c = t_cache;
  if (cls <= kClasses) {
    if (FreeBlock* b = c.head[cls]) {
      c.head[cls] = b->next;
      --c.count[cls];
      return b;
    }
    return std::malloc(cls * kGrain);
  }
  return std::malloc(size ? size : 1);
}

void CVMem::Deallocate(void* p) {
  if (!p) return;
  // A class whose every block has at least this many usable bytes.
  const size_t cls = malloc_usable_size(p) / kGrain;
  SmallBlockCache& c = t_cache;
  if (cls >= 1 && cls <= kClasses && !c.gone) {
    if (!c.guarded) {
      // The first block kept: from now on the thread's end returns them.
      static thread_local SmallBlockCacheGuard guard;
      (void)guard;
      c.guarded = true;
    }
    if (c.count[cls] < kKeep) {
      auto* b = static_cast<FreeBlock*>(p);
      b->next = c.head[cls];
      c.head[cls] = b;
      ++c.count[cls];
      return;
    }
  }
  std::free(p);
}
#else
void* CVMem::Allocate(unsigned int size, const char*, int) { return std::malloc(size ? size : 1); }

void CVMem::Deallocate(void* p) { std::free(p); }
#endif

void* CVMem::Reallocate(void* p, unsigned int size) { return std::realloc(p, size ? size : 1); }

void CVBuffer::Release() {
  CVMem::Deallocate(m_pData);
  m_pData = nullptr;
  m_nCapacity = 0;
  m_nLength = 0;
}

unsigned char* CVBuffer::Allocate(unsigned int size) {
  if (m_nCapacity < size || !m_pData) {
    Release();
    m_pData = static_cast<unsigned char*>(CVMem::Allocate(size, __FILE__, __LINE__));
    if (!m_pData) return nullptr;
    m_nCapacity = size;
  }
  m_nLength = 0;
  return m_pData;
}

unsigned char* CVBuffer::GetAppendBuffer(unsigned int size, unsigned int growBy) {
  if (size == 0) return nullptr;
  if (m_nCapacity - m_nLength < size) {
    const unsigned long long want = static_cast<unsigned long long>(m_nLength) + size + growBy;
    if (want > 0xFFFFFFFFull) return nullptr;
    auto* p = static_cast<unsigned char*>(CVMem::Allocate(static_cast<unsigned int>(want), __FILE__, __LINE__));
    if (!p) return nullptr;
    if (m_nLength) std::memcpy(p, m_pData, m_nLength);
    CVMem::Deallocate(m_pData);
    m_pData = p;
    m_nCapacity = static_cast<unsigned int>(want);
  }
  return m_pData + m_nLength;
}

}  // namespace _zerva_vi
