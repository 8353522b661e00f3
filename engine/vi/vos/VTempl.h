/*
 * Containers built on CVMem blocks that share the helpers in vtempl_detail: slots are zero-filled
 * before construction, destroyed explicitly, and moved either by memmove or one element at a time.
 * CVArray keeps its elements in one contiguous block whose slots past the size are raw memory,
 * reallocating through SetSize when it grows. CVList and CVMap take nodes from VPlex blocks
 * chained per container and recycle released nodes on a free list; both free every block once
 * their last element goes. CVMap allocates its bucket table lazily through VNew on the first
 * insert and iterates bucket by bucket.
 */
#pragma once
// Container templates of the engine: growable array, doubly linked list with
// pooled nodes, and an integer-keyed hash map. No container checks indexes or
// takes a lock; owners guard shared containers.
#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

#include "engine/vi/vos/VMem.h"

namespace _zerva_vi {

namespace vtempl_detail {

// Elements live in zero-filled slots; class elements are constructed on them.
template <class T>
void ConstructElements(T* p, int n) {
  // Zeroing first means trivially constructible types such as ints and pointers start as 0; other
  // types are then constructed on the zeroed bytes.
  if (n <= 0) return;
  std::memset(static_cast<void*>(p), 0, static_cast<std::size_t>(n) * sizeof(T));
  if (!std::is_trivially_default_constructible<T>::value)
    for (int i = 0; i < n; ++i) new (p + i) T();
}

template <class T>
void DestroyElements(T* p, int n) {
  // Trivially destructible elements need no work; the memory itself is freed by the caller.
  if (!std::is_trivially_destructible<T>::value)
    for (int i = 0; i < n; ++i) p[i].~T();
}

// Whether objects of T may move by a copy of their bytes: none holds a
// pointer into itself. So do the engine's strings, bundles and arrays (they
// hold only pointers to blocks of their own); other class types move one by
// one.
template <class T>
struct IsRelocatable : std::is_trivially_copyable<T> {};

// Moves n constructed elements from src to raw slots at dst (ranges may
// overlap); src is left as raw memory. Byte moves only where that is sound.
template <class T>
void RelocateElements(T* dst, T* src, int n) {
  // When bytes may not be copied, the direction follows the overlap: a move to lower addresses
  // runs front to back and one to higher addresses back to front, so no source is overwritten
  // before it has moved.
  if (n <= 0 || dst == src) return;
  if (IsRelocatable<T>::value) {
    std::memmove(static_cast<void*>(dst), static_cast<const void*>(src), static_cast<std::size_t>(n) * sizeof(T));
  } else if (dst < src) {
    for (int i = 0; i < n; ++i) {
      new (dst + i) T(std::move(src[i]));
      src[i].~T();
    }
  } else {
    for (int i = n - 1; i >= 0; --i) {
      new (dst + i) T(std::move(src[i]));
      src[i].~T();
    }
  }
}

// A pooled block: byte size, link to the previous block, then the nodes.
struct alignas(std::max_align_t) VPlex {
  // Total bytes of the block, header included.
  uint32_t nBytes;
  VPlex* pNext;
  // alignas(max_align_t) pads VPlex to a multiple of that alignment, so the nodes right after the
  // header are aligned.
  void* data() { return this + 1; }

  // Pushes the new block onto head, so blocks chain newest first; a failed allocation leaves head
  // as it was.
  static VPlex* Create(VPlex*& head, std::size_t nMax, std::size_t cbElement) {
    const std::size_t bytes = sizeof(VPlex) + nMax * cbElement;
    auto* p = static_cast<VPlex*>(CVMem::Allocate(static_cast<unsigned int>(bytes), __FILE__, __LINE__));
    if (!p) return nullptr;
    p->nBytes = static_cast<uint32_t>(bytes);
    p->pNext = head;
    head = p;
    return p;
  }
  // Frees every block of the chain and leaves head null; the contents of the nodes must be
  // destroyed before.
  static void FreeChain(VPlex*& head) {
    while (head) {
      VPlex* next = head->pNext;
      CVMem::Deallocate(head);
      head = next;
    }
  }
};

}  // namespace vtempl_detail

// Elements sit in one CVMem block of m_iMaxSize slots: the first m_iSize are constructed, the rest
// are raw and get constructed again when the size grows into them. Growth relocates every element
// into a new block, so pointers and references into the array do not survive it.
template <class TYPE, class ARG_TYPE = const TYPE&>
class CVArray {
 public:
  CVArray() = default;
  CVArray(const CVArray& other) { Copy(other); }
  CVArray& operator=(const CVArray& other) {
    if (this != &other) Copy(other);
    return *this;
  }
  // SetSize(0) destroys the elements and frees the block.
  virtual ~CVArray() { SetSize(0); }

  int GetSize() const { return m_iSize; }
  int GetCount() const { return m_iSize; }
  // -1 for an empty array.
  int GetUpperBound() const { return m_iSize - 1; }
  int GetMaxSize() const { return m_iMaxSize; }
  bool IsEmpty() const { return m_iSize == 0; }
  TYPE* GetData() { return m_pData; }
  const TYPE* GetData() const { return m_pData; }
  // No range check here or in the three accessors below: i must lie in 0..GetSize() - 1.
  TYPE& ElementAt(int i) { return m_pData[i]; }
  const TYPE& GetAt(int i) const { return m_pData[i]; }
  TYPE& operator[](int i) { return m_pData[i]; }
  const TYPE& operator[](int i) const { return m_pData[i]; }

  // Returns false when memory ran out (the array is then unchanged).
  bool SetSize(int nNewSize, int nGrowBy = -1);
  void RemoveAll() { SetSize(0); }
  // An index outside the array is ignored rather than written through.
  void SetAt(int i, ARG_TYPE value) {
    if (i >= 0 && i < m_iSize) m_pData[i] = value;
  }
  // Growing to i + 1 default-constructs, on zeroed bytes, every slot between the old size and i.
  void SetAtGrow(int i, ARG_TYPE value) {
    if (i < 0) return;
    if (i >= m_iSize) {
      // value may refer into this array: keep a copy across the reallocation.
      TYPE keep(value);
      if (!SetSize(i + 1)) return;
      m_pData[i] = std::move(keep);
      return;
    }
    m_pData[i] = value;
  }
  int Add(ARG_TYPE value) {
    const int i = m_iSize;
    SetAtGrow(i, value);
    return i;
  }
  int Append(const TYPE* p, unsigned int count);
  // Appending the array to itself goes through a copy, since growth moves the source elements.
  int Append(const CVArray& other) {
    if (&other == this) {
      CVArray copy(other);
      return Append(copy.m_pData, static_cast<unsigned int>(copy.m_iSize));
    }
    return Append(other.m_pData, static_cast<unsigned int>(other.m_iSize));
  }
  // Resizes to other's size and assigns element by element; if the resize fails the array stays as
  // it was.
  void Copy(const CVArray& other) {
    if (&other == this) return;
    if (!SetSize(other.m_iSize)) return;
    for (int i = 0; i < m_iSize; ++i) m_pData[i] = other.m_pData[i];
  }
  void InsertAt(int i, ARG_TYPE value, int count = 1);
  void RemoveAt(int i, int count = 1);
  // Exchanges blocks and counters only; no element is touched.
  void Swap(CVArray& other) {
    std::swap(m_pData, other.m_pData);
    std::swap(m_iSize, other.m_iSize);
    std::swap(m_iMaxSize, other.m_iMaxSize);
    std::swap(m_iGrowBy, other.m_iGrowBy);
  }

 private:
  TYPE* m_pData = nullptr;
  int m_iSize = 0;
  // Allocated slots; those from m_iSize up to here hold no constructed element.
  int m_iMaxSize = 0;
  // 0 selects the automatic step in SetSize; any other value comes from its nGrowBy argument.
  int m_iGrowBy = 0;
};

class CVString;
class CVBundle;
namespace vtempl_detail {
// Arrays, strings and bundles are marked as movable by a byte copy in RelocateElements.
template <class T, class A>
struct IsRelocatable<CVArray<T, A>> : std::true_type {};
template <>
struct IsRelocatable<CVString> : std::true_type {};
template <>
struct IsRelocatable<CVBundle> : std::true_type {};
}  // namespace vtempl_detail

// Size 0 frees everything, a first allocation makes exactly nNewSize slots, and a size within the
// capacity only constructs or destroys the tail; otherwise a larger block is allocated, the
// elements relocated and the old block freed. An nGrowBy other than -1 is stored even if the call
// then fails.
template <class TYPE, class ARG_TYPE>
bool CVArray<TYPE, ARG_TYPE>::SetSize(int nNewSize, int nGrowBy) {
  using namespace vtempl_detail;
  // Negative sizes count as 0.
  if (nNewSize < 0) nNewSize = 0;
  if (nGrowBy != -1) m_iGrowBy = nGrowBy;
  if (nNewSize == 0) {
    if (m_pData) {
      DestroyElements(m_pData, m_iSize);
      CVMem::Deallocate(m_pData);
      m_pData = nullptr;
    }
    m_iSize = m_iMaxSize = 0;
    return true;
  }
  if (!m_pData) {
    const unsigned long long bytes = static_cast<unsigned long long>(nNewSize) * sizeof(TYPE);
    // Byte counts above 32 bits would not fit the unsigned int size CVMem::Allocate takes.
    if (bytes > 0xFFFFFFFFull) return false;
    m_pData = static_cast<TYPE*>(CVMem::Allocate(static_cast<unsigned int>(bytes), __FILE__, __LINE__));
    if (!m_pData) return false;
    ConstructElements(m_pData, nNewSize);
    m_iSize = m_iMaxSize = nNewSize;
    return true;
  }
  if (nNewSize <= m_iMaxSize) {
    if (nNewSize > m_iSize)
      ConstructElements(m_pData + m_iSize, nNewSize - m_iSize);
    else if (nNewSize < m_iSize)
      DestroyElements(m_pData + nNewSize, m_iSize - nNewSize);
    m_iSize = nNewSize;
    return true;
  }
  // Small arrays grow by 4, larger ones by an eighth: growing by a share of
  // the size keeps adding one element at a time linear however long the
  // array gets.
  int step = m_iGrowBy;
  // Example: a full array of 10 elements growing by one gets 14 slots; a full one of 40 gets 45.
  if (step == 0) step = m_iSize < 32 ? 4 : m_iSize / 8;
  long long newMax = static_cast<long long>(m_iMaxSize) + step;
  // A jump larger than the step gets exactly the requested slots.
  if (newMax < nNewSize) newMax = nNewSize;
  const unsigned long long bytes = static_cast<unsigned long long>(newMax) * sizeof(TYPE);
  if (newMax > 0x7FFFFFFF || bytes > 0xFFFFFFFFull) return false;
  auto* p = static_cast<TYPE*>(CVMem::Allocate(static_cast<unsigned int>(bytes), __FILE__, __LINE__));
  if (!p) return false;
  // Elements move before the old block is freed; slots past the old size are constructed fresh.
  RelocateElements(p, m_pData, m_iSize);
  ConstructElements(p + m_iSize, nNewSize - m_iSize);
  CVMem::Deallocate(m_pData);
  m_pData = p;
  m_iSize = nNewSize;
  m_iMaxSize = static_cast<int>(newMax);
  return true;
}

// Returns the index of the first appended element, which is the old size; when nothing can be
// added, including past 0x7FFFFFFF elements, the same old size comes back with the array
// unchanged.
template <class TYPE, class ARG_TYPE>
int CVArray<TYPE, ARG_TYPE>::Append(const TYPE* p, unsigned int count) {
  const int old = m_iSize;
  if (count == 0 || !p) return old;
  if (count > 0x7FFFFFFFu - static_cast<unsigned int>(old)) return old;
  // p may point into this array.
  if (m_pData && p >= m_pData && p < m_pData + m_iSize) {
    // copy starts empty, so the inner Append takes the plain path; the outer call then reads from
    // copy's block.
    CVArray copy;
    copy.Append(p, count);
    return Append(copy.m_pData, count);
  }
  if (!SetSize(old + static_cast<int>(count))) return old;
  for (unsigned int i = 0; i < count; ++i) m_pData[old + static_cast<int>(i)] = p[i];
  return old;
}

// Example: size 5 and InsertAt(2, v, 2): SetSize(7) constructs slots 5 and 6, they are destroyed
// again, elements 2..4 are relocated to 4..6, slots 2 and 3 are constructed and then assigned v.
// An index at or past the end grows the array to i + count and assigns the last count slots.
template <class TYPE, class ARG_TYPE>
void CVArray<TYPE, ARG_TYPE>::InsertAt(int i, ARG_TYPE value, int count) {
  using namespace vtempl_detail;
  if (i < 0 || count <= 0) return;
  TYPE keep(value);  // value may refer into this array
  if (i < m_iSize) {
    const int old = m_iSize;
    if (static_cast<long long>(old) + count > 0x7FFFFFFF || !SetSize(old + count)) return;
    DestroyElements(m_pData + old, count);
    RelocateElements(m_pData + i + count, m_pData + i, old - i);
    ConstructElements(m_pData + i, count);
  } else {
    if (static_cast<long long>(i) + count > 0x7FFFFFFF || !SetSize(i + count)) return;
  }
  for (int k = 0; k < count; ++k) m_pData[i + k] = keep;
}

// Example: size 6 and RemoveAt(1, 2) destroys elements 1 and 2, moves 3..5 down to 1..3 and leaves
// slots 4 and 5 raw; count is clipped at the end.
template <class TYPE, class ARG_TYPE>
void CVArray<TYPE, ARG_TYPE>::RemoveAt(int i, int count) {
  using namespace vtempl_detail;
  if (i < 0 || count <= 0 || i >= m_iSize) return;
  if (count > m_iSize - i) count = m_iSize - i;
  DestroyElements(m_pData + i, count);
  RelocateElements(m_pData + i, m_pData + i + count, m_iSize - i - count);
  m_iSize -= count;
}

// Doubly linked list; positions are node pointers. Nodes come from pooled
// blocks of m_nBlockSize and are recycled until the list becomes empty.
template <class TYPE, class ARG_TYPE = const TYPE&>
class CVList {
 public:
  // data is constructed when the node is taken and destroyed when it is released; free nodes use
  // only pNext.
  struct CVNode {
    CVNode* pNext;
    CVNode* pPrev;
    TYPE data;
  };
  using POSITION = CVNode*;

  // Nodes per pooled block; a nonpositive size falls back to 10.
  explicit CVList(int nBlockSize = 10) : m_nBlockSize(nBlockSize > 0 ? nBlockSize : 10) {}
  CVList(const CVList&) = delete;
  CVList& operator=(const CVList&) = delete;
  virtual ~CVList() { RemoveAll(); }

  int GetCount() const { return m_nCount; }
  int GetSize() const { return m_nCount; }
  bool IsEmpty() const { return m_nCount == 0; }
  CVNode* GetHeadPosition() const { return m_pNodeHead; }
  CVNode* GetTailPosition() const { return m_pNodeTail; }
  // No empty check here or in GetTail: the list must hold an element.
  TYPE& GetHead() { return m_pNodeHead->data; }
  TYPE& GetTail() { return m_pNodeTail->data; }
  // Returns the element at pos and advances pos (null after the last).
  TYPE& GetNext(CVNode*& pos) {
    CVNode* n = pos;
    pos = n->pNext;
    return n->data;
  }
  // Moves pos backward; null before the first element.
  TYPE& GetPrev(CVNode*& pos) {
    CVNode* n = pos;
    pos = n->pPrev;
    return n->data;
  }
  TYPE& GetAt(CVNode* pos) { return pos->data; }
  void SetAt(CVNode* pos, ARG_TYPE value) { pos->data = value; }

  // A null position means the head for InsertBefore and the tail for InsertAfter.
  CVNode* AddHead(ARG_TYPE value) { return InsertBefore(nullptr, value); }
  CVNode* AddTail(ARG_TYPE value) { return InsertAfter(nullptr, value); }
  CVNode* InsertBefore(CVNode* pos, ARG_TYPE value);
  CVNode* InsertAfter(CVNode* pos, ARG_TYPE value);
  void RemoveAt(CVNode* pos);
  void RemoveAll();
  // Compares with TYPE's ==; a given after starts the search at the node that follows it.
  CVNode* Find(ARG_TYPE value, CVNode* after = nullptr) const {
    for (CVNode* n = after ? after->pNext : m_pNodeHead; n; n = n->pNext)
      if (n->data == value) return n;
    return nullptr;
  }

 protected:
  CVNode* NewNode(CVNode* pPrev, CVNode* pNext);

 private:
  CVNode* m_pNodeHead = nullptr;
  CVNode* m_pNodeTail = nullptr;
  int m_nCount = 0;
  // Released nodes, linked through pNext.
  CVNode* m_pNodeFree = nullptr;
  // Chain of every block the nodes came from; freed only by RemoveAll.
  vtempl_detail::VPlex* m_pBlocks = nullptr;
  int m_nBlockSize;
};

// Takes the first free node, allocating a block of m_nBlockSize nodes when none is left; returns
// null if that allocation fails, with the list unchanged.
template <class TYPE, class ARG_TYPE>
typename CVList<TYPE, ARG_TYPE>::CVNode* CVList<TYPE, ARG_TYPE>::NewNode(CVNode* pPrev, CVNode* pNext) {
  if (!m_pNodeFree) {
    vtempl_detail::VPlex* b = vtempl_detail::VPlex::Create(m_pBlocks, m_nBlockSize, sizeof(CVNode));
    if (!b) return nullptr;
    // Chain the block's nodes so that its first node is used first.
    auto* nodes = static_cast<CVNode*>(b->data());
    for (int i = m_nBlockSize - 1; i >= 0; --i) {
      nodes[i].pNext = m_pNodeFree;
      m_pNodeFree = &nodes[i];
    }
  }
  CVNode* n = m_pNodeFree;
  m_pNodeFree = n->pNext;
  n->pPrev = pPrev;
  n->pNext = pNext;
  // data is zero-filled and constructed here, so the caller may assign into it.
  vtempl_detail::ConstructElements(&n->data, 1);
  ++m_nCount;
  return n;
}

// value is copied before a node is taken and then moved into the node's constructed data; on
// allocation failure null is returned and nothing is linked.
template <class TYPE, class ARG_TYPE>
typename CVList<TYPE, ARG_TYPE>::CVNode* CVList<TYPE, ARG_TYPE>::InsertBefore(CVNode* pos, ARG_TYPE value) {
  TYPE keep(value);
  if (!pos) {
    CVNode* n = NewNode(nullptr, m_pNodeHead);
    if (!n) return nullptr;
    n->data = std::move(keep);
    // Inserting into an empty list makes the node both head and tail.
    if (m_pNodeHead) m_pNodeHead->pPrev = n; else m_pNodeTail = n;
    m_pNodeHead = n;
    return n;
  }
  CVNode* n = NewNode(pos->pPrev, pos);
  if (!n) return nullptr;
  n->data = std::move(keep);
  if (pos->pPrev) pos->pPrev->pNext = n; else m_pNodeHead = n;
  pos->pPrev = n;
  return n;
}

template <class TYPE, class ARG_TYPE>
typename CVList<TYPE, ARG_TYPE>::CVNode* CVList<TYPE, ARG_TYPE>::InsertAfter(CVNode* pos, ARG_TYPE value) {
  TYPE keep(value);
  if (!pos) {
    CVNode* n = NewNode(m_pNodeTail, nullptr);
    if (!n) return nullptr;
    n->data = std::move(keep);
    if (m_pNodeTail) m_pNodeTail->pNext = n; else m_pNodeHead = n;
    m_pNodeTail = n;
    return n;
  }
  CVNode* n = NewNode(pos, pos->pNext);
  if (!n) return nullptr;
  n->data = std::move(keep);
  if (pos->pNext) pos->pNext->pPrev = n; else m_pNodeTail = n;
  pos->pNext = n;
  return n;
}

template <class TYPE, class ARG_TYPE>
void CVList<TYPE, ARG_TYPE>::RemoveAt(CVNode* pos) {
  if (!pos) return;
  // Head and tail are updated when pos is at an end; otherwise its neighbours are relinked to each
  // other.
  if (pos == m_pNodeHead) m_pNodeHead = pos->pNext; else pos->pPrev->pNext = pos->pNext;
  if (pos == m_pNodeTail) m_pNodeTail = pos->pPrev; else pos->pNext->pPrev = pos->pPrev;
  vtempl_detail::DestroyElements(&pos->data, 1);
  pos->pNext = m_pNodeFree;
  m_pNodeFree = pos;
  // Removing the last element frees every block, so no node of this list stays valid.
  if (--m_nCount == 0) RemoveAll();
}

template <class TYPE, class ARG_TYPE>
void CVList<TYPE, ARG_TYPE>::RemoveAll() {
  // Only linked nodes have constructed data; free nodes are dropped along with their blocks.
  for (CVNode* n = m_pNodeHead; n; n = n->pNext) vtempl_detail::DestroyElements(&n->data, 1);
  m_pNodeHead = m_pNodeTail = nullptr;
  m_nCount = 0;
  m_pNodeFree = nullptr;
  vtempl_detail::VPlex::FreeChain(m_pBlocks);
}

// Iteration positions of the hash maps: null after the last entry,
// VBEFORE_START_POSITION before the first.
typedef void* VPOSITION;
// -1 as a pointer marks an iteration that has not started; null marks its end.
#define VBEFORE_START_POSITION (reinterpret_cast<::_zerva_vi::VPOSITION>(static_cast<std::intptr_t>(-1)))

// Integer keys: the key widened to 64 bits (sign-extended) and shifted by 4.
template <class KEY, class ARG_KEY>
struct CVMapIntTraits {
  // Example: keys 16 and 31 both hash to 1, and keys 0..15 all hash to 0, before the modulo by the
  // table size.
  static uint64_t Hash(ARG_KEY key) { return static_cast<uint64_t>(static_cast<int64_t>(key)) >> 4; }
  static bool Equal(const KEY& a, ARG_KEY b) { return a == b; }
};

// Hash map; bucket = TRAITS::Hash(key) modulo the table size; iteration runs
// over the buckets in turn, the newest key of a bucket first.
template <class KEY, class ARG_KEY, class VALUE, class ARG_VALUE, class TRAITS = CVMapIntTraits<KEY, ARG_KEY>>
class CVMap {
 public:
  // Entries live in pooled blocks; pNext links a bucket's chain or the free list.
  struct CAssoc {
    CAssoc* pNext;
    unsigned int nHashValue;  // the bucket index
    KEY key;
    VALUE value;
  };
  using POSITION = VPOSITION;

  // Entries per pooled block; a nonpositive value falls back to 10.
  explicit CVMap(int nBlockSize = 10) : m_nBlockSize(nBlockSize > 0 ? nBlockSize : 10) {}
  CVMap(const CVMap&) = delete;
  CVMap& operator=(const CVMap&) = delete;
  virtual ~CVMap() { RemoveAll(); }

  int GetCount() const { return static_cast<int>(m_nCount); }
  bool IsEmpty() const { return m_nCount == 0; }
  unsigned int GetHashTableSize() const { return m_nHashTableSize; }

  bool Lookup(ARG_KEY key, VALUE& out) const {
    unsigned int h;
    CAssoc* a = GetAssocAt(key, h);
    if (!a) return false;
    // Copies the value out; a missing key leaves out and the map unchanged.
    out = a->value;
    return true;
  }
  VALUE& operator[](ARG_KEY key);
  // Inserts the key when it is missing, through operator[].
  void SetAt(ARG_KEY key, ARG_VALUE value) { (*this)[key] = value; }
  bool RemoveKey(ARG_KEY key);
  void RemoveAll();
  void InitHashTable(unsigned int size, bool allocNow = true);
  CAssoc* GetAssocAt(ARG_KEY key, unsigned int& bucket) const;

  // An empty map starts at null, so an iteration loop ends at once.
  VPOSITION GetStartPosition() const { return m_nCount ? VBEFORE_START_POSITION : nullptr; }
  void GetNextAssoc(VPOSITION& pos, KEY& key, VALUE& value) const;
  // The same pointing at the stored key instead of copying it (valid while
  // the entry stays).
  void GetNextAssoc(VPOSITION& pos, const KEY*& key, VALUE& value) const;
  // Exchanges the contents (buckets, associations, blocks) without touching an entry.
  void Swap(CVMap& other) noexcept {
    std::swap(m_pHashTable, other.m_pHashTable);
    std::swap(m_pFreeList, other.m_pFreeList);
    std::swap(m_pBlocks, other.m_pBlocks);
    std::swap(m_nHashTableSize, other.m_nHashTableSize);
    std::swap(m_nCount, other.m_nCount);
    std::swap(m_nBlockSize, other.m_nBlockSize);
  }
  // Valid before the table exists, since m_nHashTableSize always has a value.
  unsigned int BucketOf(ARG_KEY key) const {
    return static_cast<unsigned int>(TRAITS::Hash(key) % m_nHashTableSize);
  }

 protected:
  CAssoc* NewAssoc();
  void FreeAssoc(CAssoc* a);
  // The entry at pos, moving pos to the next one; null past the last.
  CAssoc* NextAssoc(VPOSITION& pos) const;

 private:
  // Allocated by VNew, so every bucket starts null; created on the first insert.
  CAssoc** m_pHashTable = nullptr;
  CAssoc* m_pFreeList = nullptr;
  vtempl_detail::VPlex* m_pBlocks = nullptr;
  // 17 buckets until InitHashTable sets another size.
  unsigned int m_nHashTableSize = 17;
  unsigned int m_nCount = 0;
  int m_nBlockSize;
};

// Drops the bucket table without touching entries and, when allocNow is set, allocates a zeroed
// one; size 0 becomes 1. With allocNow false only the size is stored and operator[] allocates
// later. A failed allocation keeps the old size and leaves no table.
template <class KEY, class ARG_KEY, class VALUE, class ARG_VALUE, class TRAITS>
void CVMap<KEY, ARG_KEY, VALUE, ARG_VALUE, TRAITS>::InitHashTable(unsigned int size, bool allocNow) {
  if (size == 0) size = 1;
  if (m_pHashTable) VDelete(m_pHashTable);
  m_pHashTable = nullptr;
  if (allocNow) {
    m_pHashTable = VNew<CAssoc*>(size, __FILE__, __LINE__);
    if (!m_pHashTable) return;
  }
  m_nHashTableSize = size;
}

// bucket is set even when no table exists yet, so operator[] can use it after allocating a table
// of that size.
template <class KEY, class ARG_KEY, class VALUE, class ARG_VALUE, class TRAITS>
typename CVMap<KEY, ARG_KEY, VALUE, ARG_VALUE, TRAITS>::CAssoc* CVMap<KEY, ARG_KEY, VALUE, ARG_VALUE, TRAITS>::GetAssocAt(
    ARG_KEY key, unsigned int& bucket) const {
  bucket = BucketOf(key);
  if (!m_pHashTable) return nullptr;
  for (CAssoc* a = m_pHashTable[bucket]; a; a = a->pNext)
    if (TRAITS::Equal(a->key, key)) return a;
  return nullptr;
}

// Chains a fresh block so its first entry is used first, constructs key and value on zeroed bytes
// and counts the entry.
template <class KEY, class ARG_KEY, class VALUE, class ARG_VALUE, class TRAITS>
typename CVMap<KEY, ARG_KEY, VALUE, ARG_VALUE, TRAITS>::CAssoc* CVMap<KEY, ARG_KEY, VALUE, ARG_VALUE, TRAITS>::NewAssoc() {
  if (!m_pFreeList) {
    vtempl_detail::VPlex* b = vtempl_detail::VPlex::Create(m_pBlocks, m_nBlockSize, sizeof(CAssoc));
    if (!b) return nullptr;
    auto* as = static_cast<CAssoc*>(b->data());
    for (int i = m_nBlockSize - 1; i >= 0; --i) {
      as[i].pNext = m_pFreeList;
      m_pFreeList = &as[i];
    }
  }
  CAssoc* a = m_pFreeList;
  m_pFreeList = a->pNext;
  vtempl_detail::ConstructElements(&a->key, 1);
  vtempl_detail::ConstructElements(&a->value, 1);
  ++m_nCount;
  return a;
}

template <class KEY, class ARG_KEY, class VALUE, class ARG_VALUE, class TRAITS>
void CVMap<KEY, ARG_KEY, VALUE, ARG_VALUE, TRAITS>::FreeAssoc(CAssoc* a) {
  vtempl_detail::DestroyElements(&a->key, 1);
  vtempl_detail::DestroyElements(&a->value, 1);
  a->pNext = m_pFreeList;
  m_pFreeList = a;
  --m_nCount;
}

// A missing key gets an entry whose value is default-constructed on zeroed bytes, linked at the
// head of its bucket so iteration sees the newest key first; when no table or entry can be
// allocated std::bad_alloc is thrown.
template <class KEY, class ARG_KEY, class VALUE, class ARG_VALUE, class TRAITS>
VALUE& CVMap<KEY, ARG_KEY, VALUE, ARG_VALUE, TRAITS>::operator[](ARG_KEY key) {
  unsigned int bucket;
  CAssoc* a = GetAssocAt(key, bucket);
  if (a) return a->value;
  // The same size bucket was computed with, so bucket still indexes the new table.
  if (!m_pHashTable) InitHashTable(m_nHashTableSize, true);
  a = m_pHashTable ? NewAssoc() : nullptr;
  if (!a) throw std::bad_alloc();
  a->nHashValue = bucket;
  a->key = key;
  a->pNext = m_pHashTable[bucket];
  m_pHashTable[bucket] = a;
  return a->value;
}

template <class KEY, class ARG_KEY, class VALUE, class ARG_VALUE, class TRAITS>
bool CVMap<KEY, ARG_KEY, VALUE, ARG_VALUE, TRAITS>::RemoveKey(ARG_KEY key) {
  if (!m_pHashTable) return false;
  // link points at the pointer that refers to a, so unlinking works the same for a bucket's head
  // and for later entries.
  CAssoc** link = &m_pHashTable[BucketOf(key)];
  for (CAssoc* a = *link; a; link = &a->pNext, a = a->pNext) {
    if (TRAITS::Equal(a->key, key)) {
      *link = a->pNext;
      FreeAssoc(a);
      // Removing the last entry frees the table and all blocks; the next insert allocates them
      // again.
      if (m_nCount == 0) RemoveAll();
      return true;
    }
  }
  return false;
}

// Destroys every linked entry, frees the table and every block and clears the free list; the table
// size is kept for the next insert.
template <class KEY, class ARG_KEY, class VALUE, class ARG_VALUE, class TRAITS>
void CVMap<KEY, ARG_KEY, VALUE, ARG_VALUE, TRAITS>::RemoveAll() {
  if (m_pHashTable) {
    for (unsigned int b = 0; b < m_nHashTableSize; ++b)
      for (CAssoc* a = m_pHashTable[b]; a; a = a->pNext) {
        vtempl_detail::DestroyElements(&a->key, 1);
        vtempl_detail::DestroyElements(&a->value, 1);
      }
    VDelete(m_pHashTable);
    m_pHashTable = nullptr;
  }
  m_nCount = 0;
  m_pFreeList = nullptr;
  vtempl_detail::VPlex::FreeChain(m_pBlocks);
}

// A before-start position scans for the first non-empty bucket. After choosing the entry, pos
// becomes its chain successor or the head of the next non-empty bucket, found from nHashValue, so
// pos already names the following entry when a is returned.
template <class KEY, class ARG_KEY, class VALUE, class ARG_VALUE, class TRAITS>
typename CVMap<KEY, ARG_KEY, VALUE, ARG_VALUE, TRAITS>::CAssoc* CVMap<KEY, ARG_KEY, VALUE, ARG_VALUE, TRAITS>::NextAssoc(
    VPOSITION& pos) const {
  auto* a = static_cast<CAssoc*>(pos);
  if (!a || !m_pHashTable) {
    pos = nullptr;
    return nullptr;
  }
  if (pos == VBEFORE_START_POSITION) {
    a = nullptr;
    for (unsigned int b = 0; b < m_nHashTableSize && !a; ++b) a = m_pHashTable[b];
    if (!a) {
      pos = nullptr;
      return nullptr;
    }
  }
  CAssoc* next = a->pNext;
  for (unsigned int b = a->nHashValue + 1; !next && b < m_nHashTableSize; ++b) next = m_pHashTable[b];
  pos = next;
  return a;
}

// When pos is already at the end, key and value are left untouched.
template <class KEY, class ARG_KEY, class VALUE, class ARG_VALUE, class TRAITS>
void CVMap<KEY, ARG_KEY, VALUE, ARG_VALUE, TRAITS>::GetNextAssoc(VPOSITION& pos, KEY& key, VALUE& value) const {
  if (CAssoc* a = NextAssoc(pos)) {
    key = a->key;
    value = a->value;
  }
}

template <class KEY, class ARG_KEY, class VALUE, class ARG_VALUE, class TRAITS>
void CVMap<KEY, ARG_KEY, VALUE, ARG_VALUE, TRAITS>::GetNextAssoc(VPOSITION& pos, const KEY*& key, VALUE& value) const {
  if (CAssoc* a = NextAssoc(pos)) {
    key = &a->key;
    value = a->value;
  }
}

}  // namespace _zerva_vi
