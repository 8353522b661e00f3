#include "engine/vi/com/http/VHttpClientPool.h"

#include <mutex>
#include <thread>

#include "engine/vi/vsi/VSocket.h"

namespace _zerva_framework {

using _zerva_vi::CVHttpClient;
using _zerva_vi::CVMutexLock;
using _zerva_vi::CVString;

namespace {

const int kFirstItems = 30;
const int kGrowItems = 10;
const unsigned int kChunkSize = 204800;

std::mutex g_poolMutex;
CVHttpClientPool* g_pool = nullptr;

// Frees a pool nothing uses any more. On the socket thread the caller may be
// an event of one of its clients, which must not be freed under it: another
// thread frees the pool, and each client waits there for the socket thread's
// pass to end before it goes.
void FreePool(CVHttpClientPool* pool) {
  if (_zerva_vi::CVSocketMan::IsSocketThread()) {
    std::thread([pool] { _zerva_vi::VDelete(pool); }).detach();
    return;
  }
  _zerva_vi::VDelete(pool);
}

}  // namespace

// ------------------------------------------------------------ items

int tagHttpClientItem::Init() {
  if (!client) client = new CVHttpClient();
  inUse = 0;
  if (!client) return 0;
  client->Init(3, kChunkSize);
  return 1;
}

void tagHttpClientItem::ReleaseHttpClient() {
  if (!client) return;
  // The next borrower must not inherit this one's exchange, headers (a
  // "Range" would resume the wrong download), form fields or request type.
  client->CancelRequest();
  client->ClearRequestHeaders();
  client->ClearPostParams();
  client->SetRequestType(-1);
  client->SetRangeMode(1, kChunkSize);
  client->m_bRangeInQuery = 0;
  client->SetRangeProxyMode(0);
  client->SetRangeProxyAllowed(0);
  client->SetUseGzip(0);
  client->SetKeepAlive(0);
  client->SetTimeOut(10000);
  client->DetachHttpEventObserver(nullptr);
  client->SetDetailedErrors(0);
  inUse = 0;
}

void tagHttpClientItem::UnInit() {
  inUse = 0;
  delete client;
  client = nullptr;
}

// ------------------------------------------------------------ borrowing

_zerva_vi::CVHttpClient* BorrowPooledClient(IVHttpClientPoolInterface** pool) {
  *pool = nullptr;
  IVInterface* found = nullptr;
  if (_zerva_vi::CVComponentRegistry::CreateInstance(CVString(CVHttpClientPool::ComponentName()),
                                                     CVString(CVHttpClientPool::InterfaceName()), &found) != 0)
    return nullptr;
  *pool = static_cast<IVHttpClientPoolInterface*>(found);
  return (*pool)->GetHttpClient();
}

void ReturnPooledClient(IVHttpClientPoolInterface*& pool, _zerva_vi::CVHttpClient*& client,
                        _zerva_vi::CVHttpEventObserver* observer, bool cancel) {
  if (client) {
    client->DetachHttpEventObserver(observer);
    if (cancel) client->CancelRequest();
    if (pool) pool->ReleaseHttpClient(client);
    client = nullptr;
  }
  if (pool) pool->Release();
  pool = nullptr;
}

// ------------------------------------------------------------ pool

const unsigned short* CVHttpClientPool::ComponentName() {
  return reinterpret_cast<const unsigned short*>(u"zerva_base_httpclientpool_0");
}

const unsigned short* CVHttpClientPool::InterfaceName() {
  return reinterpret_cast<const unsigned short*>(u"zerva_base_httpclientpool_control");
}

int CVHttpClientPool::CreateComponent(const CVString& iid, IVInterface** out) {
  if (!out || iid.Compare(InterfaceName()) != 0) return _zerva_vi::kVNoInterface;
  CVHttpClientPool* pool = GetInstance();
  if (!pool) return _zerva_vi::kVUnexpected;
  return pool->QueryInterface(iid, reinterpret_cast<void**>(out));
}

// Lock order: no lock of the pool is held while clients are made, reset or
// destroyed. Making a client registers its tasks (the socket manager's task
// and list locks), resetting it waits for an event being delivered, and the
// socket thread delivers events holding those locks to observers that call
// back into the pool.

CVHttpClientPool* CVHttpClientPool::GetInstance() {
  {
    std::lock_guard<std::mutex> lock(g_poolMutex);
    if (g_pool) return g_pool;
  }
  // Made outside the lock: a second thread racing here makes a pool in vain
  // and frees it again.
  CVHttpClientPool* made = _zerva_vi::VNew<CVHttpClientPool>(1, __FILE__, __LINE__);
  CVHttpClientPool* spare = nullptr;
  CVHttpClientPool* pool;
  {
    std::lock_guard<std::mutex> lock(g_poolMutex);
    if (!g_pool) g_pool = made;
    else spare = made;
    pool = g_pool;
  }
  if (spare) FreePool(spare);
  return pool;
}

CVHttpClientPool::CVHttpClientPool() {
  m_lock.Create(u"HttpClientPool_Mutex");
  for (int i = 0; i < kFirstItems; ++i) {
    tagHttpClientItem item = {nullptr, 0};
    item.Init();
    m_items.Add(item);
  }
}

CVHttpClientPool::~CVHttpClientPool() {
  _zerva_vi::CVArray<tagHttpClientItem, const tagHttpClientItem&> items;
  {
    CVMutexLock guard(m_lock);
    items = m_items;
    m_items.RemoveAll();
  }
  for (int i = 0; i < items.GetSize(); ++i) items[i].UnInit();
}

int CVHttpClientPool::QueryInterface(const CVString& iid, void** out) {
  if (!out || iid.Compare(InterfaceName()) != 0) return _zerva_vi::kVNoInterface;
  AddRef();
  *out = static_cast<IVInterface*>(this);
  return _zerva_vi::kVOk;
}

int CVHttpClientPool::AddRef() { return m_nRef.AddRef(); }

int CVHttpClientPool::Release() {
  const int n = m_nRef.Release();
  if (n == 0) DestroyIfUnused(this);
  return n;
}

void CVHttpClientPool::DestroyIfUnused(CVHttpClientPool* pool) {
  {
    std::lock_guard<std::mutex> lock(g_poolMutex);
    // Only the live shared pool is looked at: another thread may have
    // destroyed this one meanwhile.
    if (g_pool != pool || pool->m_nRef.Get() > 0) return;
    // Clients still on loan keep the pool alive: destroying it would free
    // them under their borrowers. The last one handed back destroys it.
    if (pool->GetInUseCount() > 0) {
      pool->m_bDestroyPending = 1;
      return;
    }
    g_pool = nullptr;
  }
  FreePool(pool);
}

CVHttpClient* CVHttpClientPool::GetHttpClient() {
  for (;;) {
    {
      CVMutexLock guard(m_lock);
      for (int i = 0; i < m_items.GetSize(); ++i) {
        tagHttpClientItem& item = m_items[i];
        if (!item.inUse && item.client && !m_resetting.count(item.client)) {
          item.inUse = 1;
          return item.client;
        }
      }
    }
    // All lent: ten more, made outside the lock, the first taken at once.
    tagHttpClientItem grown[kGrowItems];
    for (tagHttpClientItem& item : grown) {
      item = {nullptr, 0};
      item.Init();
    }
    if (!grown[0].client) {
      for (tagHttpClientItem& item : grown) item.UnInit();
      return nullptr;
    }
    grown[0].inUse = 1;
    CVMutexLock guard(m_lock);
    for (const tagHttpClientItem& item : grown) m_items.Add(item);
    return grown[0].client;
  }
}

int CVHttpClientPool::ReleaseHttpClient(CVHttpClient* client) {
  if (!client) return 0;
  int found = -1;
  {
    CVMutexLock guard(m_lock);
    for (int i = 0; i < m_items.GetSize() && found < 0; ++i)
      if (m_items[i].client == client) found = i;
    if (found < 0) return 0;
    // Nobody borrows it while it is being reset (by this or a second release).
    m_items[found].inUse = 1;
    m_resetting.insert(client);
  }
  // Outside the lock: the reset waits for an event being delivered to the
  // borrower, whose observer may be handing this very client back.
  tagHttpClientItem item = {client, 1};
  item.ReleaseHttpClient();
  {
    CVMutexLock guard(m_lock);
    m_resetting.erase(m_resetting.find(client));
    for (int i = 0; i < m_items.GetSize() && !m_resetting.count(client); ++i)
      if (m_items[i].client == client) m_items[i].inUse = 0;
  }
  // A pool released while this client was on loan goes with its last one.
  bool destroy = false;
  {
    std::lock_guard<std::mutex> lock(g_poolMutex);
    if (g_pool == this && m_bDestroyPending.load() && m_nRef.Get() == 0 && GetInUseCount() == 0) {
      g_pool = nullptr;
      destroy = true;
    }
  }
  if (destroy) FreePool(this);
  return 1;
}

int CVHttpClientPool::GetItemCount() {
  CVMutexLock guard(m_lock);
  return m_items.GetSize();
}

int CVHttpClientPool::GetInUseCount() {
  CVMutexLock guard(m_lock);
  int n = 0;
  for (int i = 0; i < m_items.GetSize(); ++i) n += m_items[i].inUse ? 1 : 0;
  return n;
}

}  // namespace _zerva_framework
