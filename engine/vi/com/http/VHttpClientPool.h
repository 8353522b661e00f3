#pragma once
// The process-wide pool from which engine components borrow HTTP clients.
// Clients are made ahead (30, then 10 at a time) and reset to the pool's
// defaults when handed back. A registry component: "zerva_base_httpclientpool_0"
// with the interface "zerva_base_httpclientpool_control".
#include <set>

#include "engine/vi/com/http/VHttpClient.h"
#include "engine/vi/vos/VTempl.h"
#include "engine/vi/vsi/VComponent.h"
#include "engine/vi/vsi/VMutex.h"

namespace _zerva_framework {

class IVHttpClientPoolInterface : public IVInterface {
 public:
  virtual _zerva_vi::CVHttpClient* GetHttpClient() = 0;
  virtual int ReleaseHttpClient(_zerva_vi::CVHttpClient* client) = 0;

 protected:
  ~IVHttpClientPoolInterface() = default;
};

struct tagHttpClientItem {
  _zerva_vi::CVHttpClient* client;
  int inUse;

  // Makes the client when there is none; 0 when it cannot be made.
  int Init();
  // Back to the pool's defaults.
  void ReleaseHttpClient();
  void UnInit();
};

// A client borrowed for a component's life. *pool gets the pool component
// (released by ReturnPooledClient); either is null when it cannot be had.
_zerva_vi::CVHttpClient* BorrowPooledClient(IVHttpClientPoolInterface** pool);
// Stops observer's events on client (waits for one being delivered), with
// cancel its request too, hands the client back and releases the pool; both
// end null. The owner calls it first in its destructor, since the client's
// events call the owner.
void ReturnPooledClient(IVHttpClientPoolInterface*& pool, _zerva_vi::CVHttpClient*& client,
                        _zerva_vi::CVHttpEventObserver* observer, bool cancel);

class CVHttpClientPool : public IVHttpClientPoolInterface {
 public:
  static const unsigned short* ComponentName();  // "zerva_base_httpclientpool_0"
  static const unsigned short* InterfaceName();  // "zerva_base_httpclientpool_control"
  // Registry creator: answers with QueryInterface on the shared pool.
  static int CreateComponent(const _zerva_vi::CVString& iid, IVInterface** out);

  // The shared pool, made on first use.
  static CVHttpClientPool* GetInstance();

  CVHttpClientPool();
  virtual ~CVHttpClientPool();
  CVHttpClientPool(const CVHttpClientPool&) = delete;
  CVHttpClientPool& operator=(const CVHttpClientPool&) = delete;

  int QueryInterface(const _zerva_vi::CVString& iid, void** out) override;
  int Release() override;
  int AddRef() override;
  _zerva_vi::CVHttpClient* GetHttpClient() override;
  int ReleaseHttpClient(_zerva_vi::CVHttpClient* client) override;

  int GetItemCount();
  int GetInUseCount();
  int GetRefCount() const { return m_nRef.Get(); }

 private:
  // Destroys the shared pool once nothing refers to it and no client is on loan.
  static void DestroyIfUnused(CVHttpClientPool* pool);

  _zerva_vi::CVMutex m_lock;
  _zerva_vi::CVArray<tagHttpClientItem, const tagHttpClientItem&> m_items;
  _zerva_vi::CVRefCount m_nRef;
  std::atomic<int> m_bDestroyPending{0};
  std::multiset<_zerva_vi::CVHttpClient*> m_resetting;  // clients being reset now (pool lock)
};

}  // namespace _zerva_framework
