#pragma once
// Incremental HTTP/1.1 response parser: the socket task feeds it what it
// reads; it answers status, headers, the body (de-chunked) and completeness.
#include <atomic>

#include "engine/vi/vos/VMapHash.h"
#include "engine/vi/vos/VString.h"
#include "engine/vi/vsi/VMutex.h"

namespace _zerva_vi {

class CVHttpResponse {
 public:
  // Feed results.
  enum { kOk = 0, kNoMemory = -1, kMalformed = -5, kEmptyFeed = -6 };
  // Chunk decoder states.
  enum {
    kChunkSize = 1, kChunkExt = 2, kChunkSizeEnd = 3, kChunkData = 4, kChunkDataCr = 5, kChunkDataLf = 6,
    kChunkDone = 8, kTrailer = 9, kTrailerLf = 10, kTrailerLineStart = 11,
  };
  // Limits: a head or a buffered body beyond these is refused (-5 / -1)
  // instead of growing without end.
  static constexpr int kMaxHeadBytes = 64 * 1024;
  static constexpr int kMaxBodyBuffer = 64 * 1024 * 1024;

  CVHttpResponse();
  ~CVHttpResponse();
  CVHttpResponse(const CVHttpResponse&) = delete;
  CVHttpResponse& operator=(const CVHttpResponse&) = delete;

  void Reset();
  // -6 for length < 1; 0, or the first negative result (-1 memory, -5 malformed).
  int Feed(const char* data, int length);
  // Feed without copying the body: its bytes may be left where they are in
  // data, to be read from there. The caller leaves data unchanged until it
  // calls KeepUnread (or Reset).
  int FeedLent(const char* data, int length);
  // Copies body bytes still left in the fed data into the response's own
  // buffer; 0, or -1 (memory).
  int KeepUnread();
  // Takes up to size buffered body bytes from the front; -1 for null/0.
  int ReadBody(char* buffer, unsigned int size);
  int GetHeader(const CVString& name, CVString& out) const;
  int IsComplete() const;
  // The answer has no length of its own (no Content-Length, not chunked):
  // its body runs until the server closes the connection.
  int EndsAtClose() const;
  // The server closed the connection: such a body is complete.
  void MarkPeerClosed() { m_bPeerClosed = 1; }

  int IsStatusLineComplete() const { return m_bStatusLine; }
  int IsHeadComplete() const { return m_bHeadComplete; }
  int GetStatusCode() const { return m_nStatus; }
  int IsChunked() const { return m_bChunked; }
  int IsGzip() const { return m_bGzip; }
  int GetContentLength() const { return m_nContentLength; }
  int GetRangeStart() const { return m_nRangeStart; }
  int GetRangeEnd() const { return m_nRangeEnd; }
  int GetRangeTotal() const { return m_nRangeTotal; }
  int GetBufferedLength();
  int GetReceivedLength() const { return m_nReceived; }
  const CVMapStringToString& GetHeaders() const { return m_headers; }
  int GetChunkState() const { return m_nChunkState; }
  int GetChunkError() const { return m_nChunkError; }

 private:
  int FeedHead(char c);
  void ParseStatusLine();
  void ParseHeaders();
  int AppendBody(const char* data, int n);
  // Copies n bytes behind the buffered body.
  int Store(const char* data, int n);
  int FeedChunked(const char* data, int n);

  int m_bStatusLine = 0;
  int m_bHeadComplete = 0;
  // Read by the data threads while the socket thread parses the answer.
  std::atomic<int> m_nStatus{0};
  int m_bChunked = 0;
  int m_bGzip = 0;
  int m_nContentLength = -1;
  int m_nRangeStart = -1;
  int m_nRangeEnd = -1;
  int m_nRangeTotal = -1;
  int m_nBuffered = 0;
  int m_nReceived = 0;
  CVMapStringToString m_headers;
  char* m_pHead = nullptr;
  int m_nHeadCap = 0;
  int m_nHeadLen = 0;
  char* m_pBody = nullptr;
  int m_nBodyCap = 0;
  // Body bytes still in the data of a lent feed; only while m_nBuffered is 0.
  const char* m_pLent = nullptr;
  int m_nLent = 0;
  int m_bLending = 0;
  CVMutex m_lock;
  // Chunk decoder.
  char m_sizeDigits[16] = {};
  int m_nDigits = 0;
  int m_nChunkState = kChunkSize;
  int m_nChunkLeft = 0;
  int m_nChunkError = 0;
  int m_bPeerClosed = 0;
  int m_nTrailerLineLen = 0;  // trailer lines are not kept, only measured
};

}  // namespace _zerva_vi
