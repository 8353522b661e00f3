#pragma once
// In-memory gzip reader for HTTP bodies: one or more gzip members are
// inflated and joined; input that is not gzip passes through unchanged.
#include <zlib.h>

namespace _zerva_vi {

// What went wrong in an inflation that still returned 1 (or 0 for a
// too-large output). Callers that only look at the result see what they
// always saw; callers that care can tell a clean body from a damaged one.
enum GunzipFault {
  GUNZIP_FAULT_NONE = 0,
  GUNZIP_FAULT_CORRUPT = 1,    // bad header, bad deflate data or a truncated stream
  GUNZIP_FAULT_BAD_CRC = 2,    // a member's trailer CRC-32 did not match its content
  GUNZIP_FAULT_TOO_LARGE = 3,  // the output would pass the size cap; nothing is handed over
  GUNZIP_FAULT_TRAILING = 4,   // bytes other than zero padding follow the last member (passed through)
};

// Upper bound for one inflated body; guards against gzip bombs.
constexpr unsigned int kGunzipMaxOutput = 64u << 20;

// Inflates data into a new buffer from CVMem::Allocate that the caller frees
// with CVMem::Deallocate; the result is followed by a zero byte. Returns 0 for
// null or empty input, null outputs, or an output that cannot be held; 1
// otherwise, even when the stream was damaged part-way (what was inflated up
// to there is returned). *fault, when given, tells what happened.
int GunzipBuffer(const unsigned char* data, unsigned int length, unsigned char** out,
                 unsigned int* outLength, int* fault = nullptr);

class GZipHelper {
 public:
  GZipHelper(const unsigned char* data, unsigned int length, unsigned int growthStep,
             unsigned int maxOutput = kGunzipMaxOutput);
  ~GZipHelper();
  GZipHelper(const GZipHelper&) = delete;
  GZipHelper& operator=(const GZipHelper&) = delete;

  // Runs the whole inflation; 1 on success, 0 when there was no input or
  // the output could not be grown.
  int Decompress();

  const unsigned char* GetOutput() const { return m_pOut; }
  unsigned int GetOutputLength() const { return m_nOutLen; }
  // Hands the output buffer (CVMem) to the caller; the helper forgets it.
  unsigned char* DetachOutput();
  int GetFault() const { return m_nFault; }

 private:
  static constexpr unsigned int kLookAhead = 4096;
  int GetByte();
  void ReadHeader();
  int Read(unsigned char* buf, unsigned int n);
  int Append(const unsigned char* data, unsigned int n);

  const unsigned char* m_pIn;
  unsigned int m_nInLen;
  unsigned int m_nInPos = 0;
  bool m_bInputEnded = false;  // a read found no input left
  z_stream m_stream;
  bool m_bStreamInit = false;
  int m_nErr = 0;  // 0 ok, 1 end of data, -3 data error, -1 I/O error
  bool m_bPassThrough = false;
  unsigned long m_nCrc = 0;
  unsigned char* m_pOut = nullptr;
  unsigned int m_nOutLen = 0;
  unsigned int m_nOutCap = 0;
  unsigned int m_nStep;
  unsigned int m_nMax;
  int m_nFault = GUNZIP_FAULT_NONE;
};

}  // namespace _zerva_vi
