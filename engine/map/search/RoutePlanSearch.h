#pragma once
// Transit (result type 14), car (20) and foot (31) routes: builds the
// requests, answers repeats from the control's main cache, and parses the
// answers the control hands back into one result bundle.
//
// Threads: requests and GetResult run on the main thread; Parse runs on the
// socket thread (from the control's event handler) or on the main thread (an
// answer from the cache). The result is written only under m_lock and
// GetResult hands out a snapshot copied under it.
#include "engine/map/search/SearchInterfaces.h"
#include "engine/vi/vsi/VMutex.h"

namespace _zerva_framework {

class IVCommonMemCacheInterface;

enum { kTypeBusRoute = 14, kTypeCarRoute = 20, kTypeFootRoute = 31 };

class CRoutePlanSearch final : public CRoutePlanSearchInterface {
 public:
  static int CreateComponent(const CVString& iid, IVInterface** out);

  CRoutePlanSearch();
  ~CRoutePlanSearch() override;
  CRoutePlanSearch(const CRoutePlanSearch&) = delete;
  CRoutePlanSearch& operator=(const CRoutePlanSearch&) = delete;

  int QueryInterface(const CVString& iid, void** out) override;
  int Release() override;
  int AddRef() override;

  int Init(CVHttpClient* client, CSearchControl* control) override;
  int UnInit() override;
  // A snapshot of the result, valid until the next GetResult.
  CVBundle* GetResult() override;
  void ClearResult() override;
  void Cancel() override;
  int BusRequest(RequestNumber* number, const CVBundle& params) override;
  int CarRequest(RequestNumber* number, const CVBundle& params) override;
  int FootRequest(RequestNumber* number, const CVBundle& params) override;
  int Parse(int* type, const cJSON* root, int* flag) override;
  void GetUrl(CVString& out) override;
  void SetCache(IVDataStorageInterface* cache) override;

  // The point text of a route point ({"type":..,"uid":..,"keyword":..,"xy":..});
  // false for a type other than 0, 1 and 2.
  static bool PointText(const CVBundle& point, CVString& out);
  // "sy" of a strategy code.
  static int BusStrategy(int strategy);
  static int CarStrategy(int strategy);
  // The answer parsers, on a bundle of the caller's; 1 on success.
  static int ParseCarFoot(const cJSON* root, CVBundle& out);
  static int ParseTransit(const cJSON* root, CVBundle& out);

 private:
  enum class Mode { Bus, Car, Foot };
  int Request(Mode mode, RequestNumber* number, const CVBundle& params);
  CVString Tail();

  _zerva_vi::CVRefCount m_ref;
  CVHttpClient* m_client = nullptr;
  IVCommonMemCacheInterface* m_params = nullptr;
  CVString m_url;
  CVBundle m_result;
  CVBundle m_snapshot;
  IVDataStorageInterface* m_cache = nullptr;
  CSearchControl* m_control = nullptr;
  _zerva_vi::CVMutex m_lock;  // m_result, m_url
};

}  // namespace _zerva_framework
