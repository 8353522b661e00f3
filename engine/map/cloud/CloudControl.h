#pragma once
// Cloud search control "zerva_map_cloud_0": the one thing the interface layer
// talks to. It takes a complete request URL in a bundle ("url"), has its
// engine (CloudSearch.h) send it on a pooled HTTP client, collects the answer
// in a fixed buffer on the socket thread and announces the outcome with
// engine message 131072 (code: the request kind; argument: 0 stored, -1
// failed; posted as the control, CVMsgSender, with its interface as data, so
// that its bridge knows its own control's messages from a released one's).
// The answer text is then fetched on the main thread.
//
// Threads: searches start, are cancelled and answers read on the main
// thread; OnHttpEvent runs on the socket thread. m_bufferLock guards the
// answer buffer and its count, and is held while a search starts (kind,
// counter, empty buffer) and while an answer is stored and announced; the
// kind and the counter are atomic for the readers outside it. Events of a
// request other than the last one sent are dropped, so a cancelled search
// never adds bytes or a message to the next one.
#include <atomic>
#include <mutex>

#include "engine/map/cloud/CloudSearch.h"
#include "engine/vi/com/http/VHttpClientPool.h"
#include "engine/vi/vsi/VMsg.h"

namespace _zerva_framework {

constexpr unsigned int kCloudSearchMessage = 131072;  // 0x20000
// Largest answer kept: a longer one fails.
constexpr unsigned int kCloudAnswerBufferSize = 614400;

extern const char16_t* const kCloudControlComponent;  // "zerva_map_cloud_0"
extern const char16_t* const kCloudControlInterface;  // "zerva_map_cloud_control"

class CCloudInterface : public IVInterface, public _zerva_vi::CVMsgSender {
 public:
  // The stored answer of the kind (the list answer for any kind but 10002).
  virtual CloudAnswer GetSearchResult(int kind) = 0;
  virtual void CancelSearch() = 0;
  virtual void ClearStorage() = 0;
  // 1 when the request was sent; 0 without engine or client, with an empty
  // URL or when the client refuses it (no message follows then).
  virtual int ListSearch(const CVBundle& params) = 0;
  virtual int DetailSearch(const CVBundle& params) = 0;

 protected:
  ~CCloudInterface() = default;
};

class CCloudControl final : public CCloudInterface, public _zerva_vi::CVHttpEventObserver {
 public:
  // Registry creator: checks the interface name, makes the control and runs
  // Init; on failure nothing is left and *out is null.
  static int CreateComponent(const CVString& iid, IVInterface** out);

  CCloudControl() = default;
  ~CCloudControl() override;

  int QueryInterface(const CVString& iid, void** out) override;
  int Release() override;
  int AddRef() override;
  CloudAnswer GetSearchResult(int kind) override;
  void CancelSearch() override;
  void ClearStorage() override;
  int ListSearch(const CVBundle& params) override;
  int DetailSearch(const CVBundle& params) override;

  // Socket thread. Always 0.
  int OnHttpEvent(CVHttpClient* client, int event, void* data, unsigned int length,
                  _zerva_vi::tagHttpEventInfo* info) override;

  // The event as OnHttpEvent handles it, with the client's gzip state given
  // (tests and fuzzing drive the control without a network).
  void HandleEvent(int event, bool gzip, const void* data, unsigned int length, unsigned int requestId);

  // 0, or the registry code of the engine or storage that could not be made.
  int Init();

  CVHttpClient* Client() const { return m_pClient; }
  CCloudSearchInterface* Engine() const { return m_pEngine; }
  int CurrentKind() const { return m_nCurrentKind.load(); }
  unsigned int RequestCounter() const { return m_nRequestCounter.load(); }

 private:
  int Search(int kind, const CVBundle& params);
  void PostResult(int kind, bool ok);
  void Finish(bool gzip, const char* body, unsigned int length, unsigned int requestId);
  // Under m_bufferLock: an event of a request before the last one sent. Id 0
  // is the client's own notice, not an answer to any request.
  bool Stale(unsigned int requestId) const { return requestId != 0 && requestId != m_nRequestCounter.load(); }
  void ResetBuffer();

  std::atomic<int> m_nCurrentKind{kCloudListSearch};
  _zerva_vi::CVRefCount m_nRef;
  IVHttpClientPoolInterface* m_pPool = nullptr;
  CVHttpClient* m_pClient = nullptr;
  std::mutex m_bufferLock;  // the buffer, its count and the overflow flag
  char m_szBuffer[kCloudAnswerBufferSize];
  unsigned int m_nReceived = 0;
  bool m_bOverflow = false;  // a plain answer grew past the buffer
  IVDataStorageInterface* m_pStorage = nullptr;
  CCloudSearchInterface* m_pEngine = nullptr;
  std::atomic<unsigned int> m_nRequestCounter{0};
};

}  // namespace _zerva_framework
