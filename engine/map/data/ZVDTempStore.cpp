#include "engine/map/data/ZVDTempStore.h"

#include <cstdint>
#include <cstring>

#include "engine/vi/com/http/VHttpClientPool.h"
#include "engine/vi/com/util/VDataStorage.h"
#include "engine/vi/vsi/VComponent.h"
#include "engine/vi/vsi/VFile.h"
#include "engine/vi/vsi/VTimer.h"
#include "engine/vi/vos/VTypes.h"
#include "platform/foundation/Clock.h"

using _zerva_vi::CVFile;
using _zerva_vi::CVMutexLock;
using _zerva_vi::CVString;

namespace _zerva_framework {

namespace {

// The timer's argument carries the message: code and arg in one word.
void PostReask(unsigned int, void* word) {
  const uintptr_t w = reinterpret_cast<uintptr_t>(word);
  _zerva_vi::CVMsg::PostMessage(kMapDataMsgId, static_cast<int>(w >> 1), static_cast<unsigned long>(w & 1u), nullptr);
}

void EndWithSlash(CVString& folder) {
  if (!folder.IsEmpty() && folder.GetAt(folder.GetLength() - 1) != u'/') folder += CVString(u"/");
}

}  // namespace

CZVDReaskPacer::~CZVDReaskPacer() { _zerva_vi::CVTimer::KillTimer(m_nTimer); }

void CZVDReaskPacer::Failed() {
  // A failed request was counted at its sending; one sent before a sound
  // answer started the count over is the first.
  if (m_nFailures == 0) m_nFailures = 1;
  m_nPauseEnd = Clock::Current().NowMs() + _zerva_vi::CVHttpClient::Backoff(kFirstReaskPause, kMaxReaskPause, m_nFailures);
  m_bDue = true;
  Remind();
}

void CZVDReaskPacer::Sent() {
  ++m_nFailures;
  m_nPauseEnd = Clock::Current().NowMs() + _zerva_vi::CVHttpClient::Backoff(kFirstReaskPause, kMaxReaskPause, m_nFailures);
  m_bDue = false;
}

bool CZVDReaskPacer::Over() const { return m_nFailures == 0 || Clock::Current().NowMs() >= m_nPauseEnd; }

bool CZVDReaskPacer::MayAsk() {
  if (Over()) return true;
  m_bDue = true;
  Remind();
  return false;
}

bool CZVDReaskPacer::TakeDue() {
  if (!m_bDue || !Over()) return false;
  m_bDue = false;
  return true;
}

void CZVDReaskPacer::Remind() {
  if (m_nRemindAt == m_nPauseEnd) return;
  m_nRemindAt = m_nPauseEnd;
  const uint64_t now = Clock::Current().NowMs();
  const uint64_t left = m_nPauseEnd > now ? m_nPauseEnd - now : 0;
  // A fresh timer counts from its setting, a moment later, so the view
  // looks again once the pause is over (one set again keeps counting from
  // the timer thread's last look, and could fire before).
  const uintptr_t word = (static_cast<uintptr_t>(m_nCode) << 1) | (m_nArg ? 1u : 0u);
  _zerva_vi::CVTimer::KillTimer(m_nTimer);
  _zerva_vi::CVTimer::SetTimer(m_nTimer, &PostReask, reinterpret_cast<void*>(word), static_cast<int>(left), 0, 1);
}

CZVDTempStore::CZVDTempStore() {
  m_storageMutex.Create();
  IVInterface* store = nullptr;
  if (_zerva_vi::CVComponentRegistry::CreateInstance(CVString(kDataStorageComponent), CVString(kDataStorageSqliteIID),
                                                     &store) == 0)
    m_pStore = static_cast<IVDataStorageInterface*>(store);
  m_pClient = BorrowPooledClient(&m_pPool);
}

CZVDTempStore::~CZVDTempStore() {
  DropClient(false);
  if (m_pStore) m_pStore->Release();
  m_pStore = nullptr;
}

void CZVDTempStore::DetachClient(bool cancel) {
  if (!m_pClient) return;
  m_pClient->DetachHttpEventObserver(this);
  if (cancel) m_pClient->CancelRequest();
}

void CZVDTempStore::DropClient(bool cancel) { ReturnPooledClient(m_pPool, m_pClient, this, cancel); }

int CZVDTempStore::OpenStore(const CVString& root, const CVString& past, const char16_t* name, int memCount,
                             int fileCount, int sizeLimit) {
  // The store joins folder and name as they are.
  m_strRoot = root;
  EndWithSlash(m_strRoot);
  m_strPast = past;
  EndWithSlash(m_strPast);
  if (!CVFile::IsDirectoryExist(m_strRoot.GetData())) CVFile::CreateDirectory(m_strRoot.GetData());
  CVMutexLock lock(m_storageMutex);
  return m_pStore->Open(m_strRoot, CVString(name), CVString(u"fifo"), memCount, fileCount, sizeLimit) ? 1 : 0;
}

int CZVDTempStore::StoreSize() {
  if (!m_pStore) return 0;
  CVMutexLock lock(m_storageMutex);
  return m_pStore->GetSize();
}

void CZVDTempStore::ClearStore() {
  if (m_pStore) {
    CVMutexLock lock(m_storageMutex);
    m_pStore->RemoveAll();
  }
  // The data thread may be drawing from cached tiles: it empties the cache
  // at its next call.
  m_bCacheClear = 1;
}

int CZVDTempStore::CommitStore() {
  if (!m_pStore || !m_storageMutex.Lock(2000)) return 0;
  const int rc = m_pStore->Commit();
  if (rc) m_nFirstWriteTick.store(0);
  m_storageMutex.Unlock();
  return rc;
}

void CZVDTempStore::NoteWrite() {
  uint32_t none = 0;
  // 0 stands for "nothing waits": a write at tick 0 counts from tick 1.
  const uint32_t now = _zerva_vi::GetTickCount();
  m_nFirstWriteTick.compare_exchange_strong(none, now ? now : 1);
}

int CZVDTempStore::CommitIfDue() {
  const uint32_t first = m_nFirstWriteTick.load();
  if (first == 0 || _zerva_vi::TickDiff(_zerva_vi::GetTickCount(), first) < kCommitAfterMs) return 0;
  return CommitStore();
}

void CZVDTempStore::RemovePastFiles(std::initializer_list<const char16_t*> names) {
  if (!HasPastFolder()) return;
  for (const char16_t* name : names) {
    CVString path = m_strPast;
    path += CVString(name);
    CVFile::Remove(path.GetData());
  }
}

int CZVDTempStore::ReplaceRecord(const CVString& key, const void* bytes, int length) {
  CVMutexLock lock(m_storageMutex);
  if (m_pStore->IsExist(key)) m_pStore->Remove(key);
  const int set = m_pStore->SetData(key, bytes, length);
  NoteWrite();
  return set;
}

int CZVDTempStore::HasRecord(const CVString& key) {
  if (!m_pStore) return 0;
  CVMutexLock lock(m_storageMutex);
  return m_pStore->IsExist(key) ? 1 : 0;
}

void CZVDTempStore::RestartReceive() {
  m_receive.Reserve(1024);
  m_receive.SetLength(0);
}

bool CZVDTempStore::AppendReceived(const void* data, unsigned int length) {
  if (!data || !length) return true;
  unsigned char* at = m_receive.GetAppendBuffer(length, 1024);
  if (!at) return false;
  std::memcpy(at, data, length);
  m_receive.SetLength(m_receive.GetLength() + length);
  return true;
}

}  // namespace _zerva_framework
