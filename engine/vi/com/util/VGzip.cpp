/*
 * Inflates gzip data held in memory. Decompress sets up a raw-deflate zlib stream, and ReadHeader
 * parses each member's header by hand. Read inflates into a scratch buffer, keeps a running CRC-32
 * and checks each member's trailer before moving on to the next member. Append grows the output up
 * to the size cap. m_nErr carries state between these calls: 1 (Z_STREAM_END) ends reading and a
 * data error makes Read return -1. Input without the gzip magic is copied through unchanged.
 * Damage is recorded in m_nFault, and only an oversized output changes Decompress's result.
 */
#include "engine/vi/com/util/VGzip.h"

#include <cstring>

#include "engine/vi/vos/VMem.h"

namespace _zerva_vi {

namespace {
const unsigned char kMagic0 = 0x1F, kMagic1 = 0x8B;
const int kFlagHeaderCrc = 0x02, kFlagExtra = 0x04, kFlagName = 0x08, kFlagComment = 0x10,
          kFlagReserved = 0xE0;
}  // namespace

GZipHelper::GZipHelper(const unsigned char* data, unsigned int length, unsigned int growthStep,
                       unsigned int maxOutput)
    : m_pIn(data), m_nInLen(data ? length : 0), m_nStep(growthStep ? growthStep : 1024),
      m_nMax(maxOutput) {
  // Null zalloc, zfree and opaque make zlib use its default allocator.
  std::memset(&m_stream, 0, sizeof m_stream);
}

GZipHelper::~GZipHelper() {
  if (m_bStreamInit) inflateEnd(&m_stream);
  CVMem::Deallocate(m_pOut);
}

unsigned char* GZipHelper::DetachOutput() {
  unsigned char* p = m_pOut;
  m_pOut = nullptr;
  m_nOutLen = m_nOutCap = 0;
  return p;
}

int GZipHelper::GetByte() {
  if (m_nInPos >= m_nInLen) {
    // Callers clear this flag before a run of reads and test it afterwards, since a missing byte
    // only shows up as -1.
    m_bInputEnded = true;
    return -1;
  }
  return m_pIn[m_nInPos++];
}

void GZipHelper::ReadHeader() {
  const unsigned int start = m_nInPos;
  m_bInputEnded = false;
  int b0 = GetByte();
  int b1 = b0 < 0 ? -1 : GetByte();
  if (b0 != kMagic0 || b1 != kMagic1) {
    // Without the magic the bytes are put back. If any remain they pass through (for example,
    // "hello" comes out as 5 bytes); if none remain, 1 means a normal end.
    m_nInPos = start;  // the bytes go back
    if (m_nInPos < m_nInLen) {
      m_bPassThrough = true;
      m_nErr = 0;
    } else {
      m_nErr = 1;
    }
    m_bInputEnded = false;
    return;
  }
  int method = GetByte();
  int flags = GetByte();
  // The method must be deflate and the reserved flag bits must be zero.
  if (method != Z_DEFLATED || flags < 0 || (flags & kFlagReserved)) {
    m_nErr = Z_DATA_ERROR;
    return;
  }
  // These are the four-byte time, the extra-flags byte and the OS byte.
  for (int i = 0; i < 6; ++i) GetByte();  // time, extra flags, OS
  if (flags & kFlagExtra) {
    int lo = GetByte();
    int hi = GetByte();
    // The extra field's length is little-endian: lo 0x10 and hi 0x01 skip 272 bytes. The loop
    // stops early at the end of input.
    unsigned int len = (lo < 0 || hi < 0) ? 0 : static_cast<unsigned int>(lo | (hi << 8));
    while (len-- != 0 && GetByte() >= 0) {
    }
  }
  if (flags & kFlagName) {
    int c;
    // The name and comment are zero-terminated; the loop also stops at the end of input.
    while ((c = GetByte()) > 0) {
    }
  }
  if (flags & kFlagComment) {
    int c;
    while ((c = GetByte()) > 0) {
    }
  }
  if (flags & kFlagHeaderCrc) {
    GetByte();
    GetByte();
  }
  // A header that runs off the end of the input is a data error.
  m_nErr = m_bInputEnded ? Z_DATA_ERROR : Z_OK;
}

int GZipHelper::Read(unsigned char* buf, unsigned int n) {
  if (m_nErr == Z_DATA_ERROR || m_nErr == Z_ERRNO) return -1;
  if (m_nErr == Z_STREAM_END) return 0;
  if (m_bPassThrough) {
    unsigned int left = m_nInLen - m_nInPos;
    unsigned int take = left < n ? left : n;
    std::memcpy(buf, m_pIn + m_nInPos, take);
    m_nInPos += take;
    return static_cast<int>(take);
  }
  m_stream.next_out = buf;
  m_stream.avail_out = n;
  // crcFrom marks where the bytes not yet in the CRC begin, because one buffer can hold the end of
  // one member and the start of the next.
  unsigned char* crcFrom = buf;
  while (m_stream.avail_out != 0) {
    unsigned int left = m_nInLen - m_nInPos;
    m_stream.next_in = const_cast<unsigned char*>(m_pIn + m_nInPos);
    // At most kLookAhead bytes are offered per call. m_nInPos is recomputed from next_in
    // afterwards, so bytes zlib did not consume are offered again.
    m_stream.avail_in = left < kLookAhead ? left : kLookAhead;
    if (left == 0) m_bInputEnded = true;
    const int ret = inflate(&m_stream, Z_NO_FLUSH);
    m_nInPos = static_cast<unsigned int>(m_stream.next_in - m_pIn);
    if (ret == Z_STREAM_END) {
      m_nCrc = crc32(m_nCrc, crcFrom, static_cast<uInt>(m_stream.next_out - crcFrom));
      crcFrom = m_stream.next_out;
      m_bInputEnded = false;
      unsigned long stored = 0;
      for (int i = 0; i < 4; ++i) {
        int c = GetByte();
        // The stored CRC is little-endian. Missing bytes count as 0, but the end-of-input flag
        // catches them.
        stored |= static_cast<unsigned long>(c < 0 ? 0 : c) << (8 * i);
      }
      if (m_bInputEnded) {
        m_nErr = Z_DATA_ERROR;
        m_nFault = GUNZIP_FAULT_CORRUPT;
        break;
      }
      if (stored != m_nCrc) {
        m_nErr = Z_DATA_ERROR;
        m_nFault = GUNZIP_FAULT_BAD_CRC;
        break;
      }
      for (int i = 0; i < 4; ++i) GetByte();  // length, not checked
      // The next member's header: either another member, pass-through bytes, or m_nErr 1 when no
      // input is left.
      ReadHeader();
      if (m_bPassThrough) {
        // Zero padding after the last member is ignored; anything else there
        // still passes through but marks the body as damaged.
        bool zeros = true;
        for (unsigned int i = m_nInPos; i < m_nInLen && zeros; ++i) zeros = m_pIn[i] == 0;
        if (zeros) {
          m_bPassThrough = false;
          m_nInPos = m_nInLen;
          m_nErr = Z_STREAM_END;
        } else if (m_nFault == GUNZIP_FAULT_NONE) {
          m_nFault = GUNZIP_FAULT_TRAILING;
        }
        break;
      }
      // m_nErr 1 (nothing after the member) ends the read cleanly with no fault.
      if (m_nErr != Z_OK) {
        if (m_nErr == Z_DATA_ERROR) m_nFault = GUNZIP_FAULT_CORRUPT;
        break;
      }
      inflateReset(&m_stream);
      // Each member's CRC starts again from zlib's initial value.
      m_nCrc = crc32(0L, Z_NULL, 0);
      continue;
    }
    if (ret != Z_OK) {
      // Data error, or no input left inside a member (truncated).
      if (ret == Z_BUF_ERROR && m_bInputEnded) m_nErr = Z_STREAM_END;
      else m_nErr = Z_DATA_ERROR;
      m_nFault = GUNZIP_FAULT_CORRUPT;
      break;
    }
  }
  m_nCrc = crc32(m_nCrc, crcFrom, static_cast<uInt>(m_stream.next_out - crcFrom));
  return static_cast<int>(m_stream.next_out - buf);
}

int GZipHelper::Append(const unsigned char* data, unsigned int n) {
  // Subtracting first keeps the test from wrapping. With the 64 MiB cap, 100 bytes left and n =
  // 4096, the append is refused.
  if (n > m_nMax - m_nOutLen || m_nOutLen > m_nMax) {
    m_nFault = GUNZIP_FAULT_TOO_LARGE;
    return -1;
  }
  const unsigned int need = m_nOutLen + n;
  if (need > m_nOutCap) {
    // Whole growth steps, at least doubling, so big bodies are copied a
    // logarithmic number of times.
    unsigned long long cap = (static_cast<unsigned long long>(need) / m_nStep + 1) * m_nStep;
    if (cap < 2ull * m_nOutCap) cap = 2ull * m_nOutCap;
    if (cap > m_nMax) cap = m_nMax;
    // One extra zero byte always follows the data, as GunzipBuffer promises.
    unsigned char* p = static_cast<unsigned char*>(CVMem::Allocate(static_cast<unsigned int>(cap + 1), __FILE__, __LINE__));
    if (!p) return -1;
    std::memcpy(p, m_pOut, m_nOutLen);
    std::memset(p + m_nOutLen, 0, static_cast<size_t>(cap + 1 - m_nOutLen));
    CVMem::Deallocate(m_pOut);
    m_pOut = p;
    m_nOutCap = static_cast<unsigned int>(cap);
  }
  std::memcpy(m_pOut + m_nOutLen, data, n);
  m_nOutLen += n;
  return 0;
}

int GZipHelper::Decompress() {
  if (!m_pOut) {
    m_pOut = static_cast<unsigned char*>(CVMem::Allocate(m_nStep + 1, __FILE__, __LINE__));
    if (!m_pOut) return 0;
    std::memset(m_pOut, 0, m_nStep + 1);
    m_nOutCap = m_nStep;
  }
  if (!m_pIn || m_nInLen == 0) return 0;
  m_nErr = Z_OK;
  m_nCrc = crc32(0L, Z_NULL, 0);
  // Negative window bits give raw deflate, so zlib skips the gzip wrapper that ReadHeader handles.
  if (inflateInit2(&m_stream, -MAX_WBITS) != Z_OK) return 0;
  m_bStreamInit = true;
  ReadHeader();
  // A bad header does not stop the call: the first Read returns -1, and the result is 1 with an
  // empty, zero-terminated output.
  if (m_nErr == Z_DATA_ERROR) m_nFault = GUNZIP_FAULT_CORRUPT;
  int result = 1;
  unsigned char scratch[kLookAhead];
  for (;;) {
    int got = Read(scratch, sizeof scratch);
    if (got <= 0) break;
    if (Append(scratch, static_cast<unsigned int>(got)) < 0) {
      result = 0;
      // Only a size overflow stops the loop early; a failed allocation leaves reading to go on.
      if (m_nFault == GUNZIP_FAULT_TOO_LARGE) break;  // no point inflating a bomb further
    }
  }
  inflateEnd(&m_stream);
  m_bStreamInit = false;
  return result;
}

int GunzipBuffer(const unsigned char* data, unsigned int length, unsigned char** out,
                 unsigned int* outLength, int* fault) {
  if (fault) *fault = GUNZIP_FAULT_NONE;
  if (!data || length == 0 || !out || !outLength) return 0;
  GZipHelper helper(data, length, 1024);
  const int ok = helper.Decompress();
  if (fault) *fault = helper.GetFault();
  // The helper's destructor frees any output, and *out and *outLength are left untouched.
  if (!ok) return 0;
  *outLength = helper.GetOutputLength();
  *out = helper.DetachOutput();
  return 1;
}

}  // namespace _zerva_vi
