#include "engine/vi/vos/VMem.h"

#include <cstdlib>

namespace _zerva_vi {

void* CVMem::Allocate(unsigned int size, const char*, int) { return std::malloc(size ? size : 1); }

void CVMem::Deallocate(void* p) { std::free(p); }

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
