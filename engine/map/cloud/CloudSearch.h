#pragma once
// Cloud search, engine side: the request engine "zerva_map_cloud_cloudsearch_0"
// that builds and sends the requests of the control (CloudControl.h) and
// keeps the last answer of each request kind.
//
// Threads: requests start on the main thread; SetResult runs on the socket
// thread; GetResult on the main thread. The stored answers are guarded by a
// mutex and handed out as shared snapshots, so a reader keeps its answer
// even when the socket thread replaces it meanwhile.
#include <memory>
#include <mutex>
#include <string>

#include "engine/vi/com/http/VHttpClient.h"
#include "engine/vi/com/util/VCommonMemCache.h"
#include "engine/vi/com/util/VDataStorage.h"
#include "engine/vi/vos/VBundle.h"
#include "engine/vi/vos/VString.h"
#include "engine/vi/vsi/VComponent.h"

namespace _zerva_framework {

using _zerva_vi::CVBundle;
using _zerva_vi::CVHttpClient;
using _zerva_vi::CVString;

// Request kinds: the message codes and the keys of the stored answers.
constexpr int kCloudListSearch = 10001;
constexpr int kCloudDetailSearch = 10002;

// One stored answer: the text in the engine's code page (GBK), without its NUL.
using CloudAnswer = std::shared_ptr<const std::string>;

extern const char16_t* const kCloudSearchComponent;  // "zerva_map_cloud_cloudsearch_0"
extern const char16_t* const kCloudSearchInterface;  // "zerva_map_cloud_cloudsearch_control"

class CCloudSearchInterface : public IVInterface {
 public:
  virtual int Init(CVHttpClient* client) = 0;
  virtual int UnInit() = 0;
  virtual void CancelRequest() = 0;
  // Stores a copy of length bytes (a trailing NUL is dropped) as the answer
  // of *kind; other kinds than the two above are ignored.
  virtual void SetResult(const int* kind, const char* text, int length) = 0;
  // The detail answer for 10002, the list answer for any other kind; null
  // when there is none yet.
  virtual CloudAnswer GetResult(int kind) = 0;
  virtual void SetDataStorage(IVDataStorageInterface* storage) = 0;
  // Both send the request named by params["url"] (or the last one) with the
  // common parameter tail; *counter grows by one and is the request id.
  // 1 sent, 0 not sent.
  virtual int ListRequest(unsigned int* counter, const CVBundle& params) = 0;
  virtual int DetailRequest(unsigned int* counter, const CVBundle& params) = 0;

 protected:
  ~CCloudSearchInterface() = default;
};

class CCloudSearch final : public CCloudSearchInterface {
 public:
  static int CreateComponent(const CVString& iid, IVInterface** out);

  CCloudSearch() = default;
  ~CCloudSearch();

  int QueryInterface(const CVString& iid, void** out) override;
  int Release() override;
  int AddRef() override;
  int Init(CVHttpClient* client) override;
  int UnInit() override { return 1; }
  void CancelRequest() override;
  void SetResult(const int* kind, const char* text, int length) override;
  CloudAnswer GetResult(int kind) override;
  void SetDataStorage(IVDataStorageInterface* storage) override { m_pStorage = storage; }
  int ListRequest(unsigned int* counter, const CVBundle& params) override { return Request(counter, params); }
  int DetailRequest(unsigned int* counter, const CVBundle& params) override { return Request(counter, params); }

  // The last request's URL, without the common tail (main thread).
  CVString GetUrl() const { return m_strUrl; }

 private:
  int Request(unsigned int* counter, const CVBundle& params);

  _zerva_vi::CVRefCount m_nRef;
  CVHttpClient* m_pClient = nullptr;  // the control's, not owned
  CVString m_strUrl;
  std::mutex m_resultLock;  // the two answers
  CloudAnswer m_listResult;
  CloudAnswer m_detailResult;
  IVDataStorageInterface* m_pStorage = nullptr;  // the control's, not owned
  IVCommonMemCacheInterface* m_pCommonParams = nullptr;
};

}  // namespace _zerva_framework
