#pragma once
// Short links (result type 500) that share a location or a place.
//
// Threads: requests and GetResult run on the main thread; Parse runs on the
// socket thread. The result is written only under m_lock and GetResult
// hands out a snapshot copied under it.
#include "engine/map/search/SearchInterfaces.h"
#include "engine/vi/vsi/VMutex.h"

namespace _zerva_framework {

class IVCommonMemCacheInterface;

enum { kTypeShareUrl = 500 };

class CCommonToolSearch final : public CCommonToolSearchInterface {
 public:
  static int CreateComponent(const CVString& iid, IVInterface** out);

  CCommonToolSearch();
  ~CCommonToolSearch() override;
  CCommonToolSearch(const CCommonToolSearch&) = delete;
  CCommonToolSearch& operator=(const CCommonToolSearch&) = delete;

  int QueryInterface(const CVString& iid, void** out) override;
  int Release() override;
  int AddRef() override;

  int Init(CVHttpClient* client, CSearchControl* control) override;
  int UnInit() override;
  // A snapshot of the result of 500, valid until the next GetResult.
  CVBundle* GetResult(int type) override;
  void Cancel() override;
  int Parse(int* type, const cJSON* root, int* flag) override;
  int LocationShareRequest(RequestNumber* number, double x, double y, const CVString& name,
                           const CVString& address) override;
  int PoiShareRequest(RequestNumber* number, const CVString& uid) override;

  // The last URL sent.
  void GetUrl(CVString& out);

 private:
  CVString Tail();

  _zerva_vi::CVRefCount m_ref;
  CVHttpClient* m_client = nullptr;
  IVCommonMemCacheInterface* m_params = nullptr;
  CVString m_url;
  CVBundle m_result;
  CVBundle m_snapshot;
  CSearchControl* m_control = nullptr;
  _zerva_vi::CVMutex m_lock;  // m_result, m_url
};

}  // namespace _zerva_framework
