/*
 * Declares the network-detect component: an abstract interface offering Start, RegisterClient and
 * UnregisterClient, and an engine that implements it together with the HTTP event observer. The
 * same object therefore serves registry callers and receives HTTP events through OnHttpEvent. The
 * engine holds a probe client, a client-pool pointer, an answer string and a client array, each of
 * the last two beside its own mutex, and an atomic range-support value that SetRangeSupport sets
 * and GetRangeSupport reads.
 */
#pragma once
// Finds out whether byte-range downloads through the map service's range
// proxy work on this network, and tells the registered clients to use ranged
// mode or not. A registry component: "zerva_base_networkdetect_0" with the
// interface "zerva_base_networkdetect_interface"; one instance per process.
#include <atomic>
#include <string>

#include "engine/vi/com/http/VHttpClient.h"
#include "engine/vi/com/http/VHttpClientPool.h"
#include "engine/vi/vos/VTempl.h"
#include "engine/vi/vsi/VComponent.h"
#include "engine/vi/vsi/VMutex.h"

namespace _zerva_framework {

class IVCommonMemCacheInterface;

class IVNetworkDetectInterface : public IVInterface {
 public:
  virtual int Start() = 0;
  virtual int RegisterClient(_zerva_vi::CVHttpClient* client) = 0;
  virtual int UnregisterClient(_zerva_vi::CVHttpClient* client) = 0;

 protected:
  // Protected and non-virtual, so no caller can delete the object through an interface pointer;
  // its lifetime goes through the AddRef and Release overrides instead.
  ~IVNetworkDetectInterface() = default;
};

class CNetworkDetectEngine : public IVNetworkDetectInterface, public _zerva_vi::CVHttpEventObserver {
 public:
  enum { kRequestType = 26, kChunkSize = 50 };

  static const unsigned short* ComponentName();  // "zerva_base_networkdetect_0"
  static const unsigned short* InterfaceName();  // "zerva_base_networkdetect_interface"
  static int CreateComponent(const _zerva_vi::CVString& iid, IVInterface** out);
  static CNetworkDetectEngine* GetInstance();

  CNetworkDetectEngine();
  ~CNetworkDetectEngine() override;

  int QueryInterface(const _zerva_vi::CVString& iid, void** out) override;
  int Release() override;
  int AddRef() override;
  int Start() override;
  int RegisterClient(_zerva_vi::CVHttpClient* client) override;
  int UnregisterClient(_zerva_vi::CVHttpClient* client) override;
  int OnHttpEvent(_zerva_vi::CVHttpClient* client, int event, void* data, unsigned int length,
                  _zerva_vi::tagHttpEventInfo* info) override;
  int SetRangeSupport(int value);

  // A plain atomic load, taking neither m_answerLock nor m_clientLock, so it never waits on them.
  int GetRangeSupport() const { return m_nRangeSupport.load(); }
  // Returns the stored pointer as it is, with no AddRef; it is nullptr until something stores a
  // client.
  _zerva_vi::CVHttpClient* GetProbeClient() const { return m_pClient; }

 private:
  _zerva_vi::CVRefCount m_nRef;
  std::atomic<int> m_nRequestId{0};
  _zerva_vi::CVHttpClient* m_pClient = nullptr;
  IVHttpClientPoolInterface* m_pPool = nullptr;
  _zerva_vi::CVMutex m_answerLock;
  std::string m_answer;
  _zerva_vi::CVArray<_zerva_vi::CVHttpClient*, _zerva_vi::CVHttpClient*> m_clients;
  _zerva_vi::CVMutex m_clientLock;
  // Starts at 0 until SetRangeSupport stores a value.
  std::atomic<int> m_nRangeSupport{0};
  IVCommonMemCacheInterface* m_pParams = nullptr;
};

}  // namespace _zerva_framework
