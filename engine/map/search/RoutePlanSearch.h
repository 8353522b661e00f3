#pragma once
// Transit (result type 14), car (20) and foot (31) routes: builds the
// requests, answers repeats from the control's main cache, and parses the
// answers the control hands back into one result bundle.
//
// Threads: requests and GetResult run on the main thread; Parse runs on the
// socket thread (from the control's event handler) or on the main thread (an
// answer from the cache). The result is written only under m_lock and
// GetResult hands out a snapshot copied under it.
#include "engine/map/search/SearchEngine.h"

namespace _zerva_framework {

enum { kTypeBusRoute = 14, kTypeCarRoute = 20, kTypeFootRoute = 31 };

class CRoutePlanSearch final : public CSearchClientEngine<CRoutePlanSearch, CRoutePlanSearchInterface> {
 public:
  static constexpr const char16_t* kIid = kRoutePlanSearchInterface;

  CRoutePlanSearch();
  ~CRoutePlanSearch() override;

  int UnInit() override;
  // A snapshot of the result, valid until the next GetResult.
  CVBundle* GetResult() override;
  void ClearResult() override;
  int BusRequest(RequestNumber* number, const CVBundle& params) override;
  int CarRequest(RequestNumber* number, const CVBundle& params) override;
  int FootRequest(RequestNumber* number, const CVBundle& params) override;
  int Parse(int* type, const cJSON* root, int* flag) override;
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

  CVBundle m_result;  // under m_lock
  CVBundle m_snapshot;
  IVDataStorageInterface* m_cache = nullptr;
};

}  // namespace _zerva_framework
