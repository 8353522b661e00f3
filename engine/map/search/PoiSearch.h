#pragma once
// Place search by keyword: in a city, in a rectangle, in a rectangle with
// several keywords, and in the visible map bound. Builds the requests, sends
// them on the search control's main client, answers a repeated request from
// the control's main cache, and parses the answers (PoiParsers.h) into three
// result groups: list (11, 12, 21), city (2, 7, 23) and point (26, 28).
//
// Threads: requests, GetResult and ClearResult run on the main thread; Parse
// runs on the socket thread (from the control's event handler) or on the
// main thread (an answer from the cache). The live bundles are cleared and
// filled only under m_lock, and GetResult copies a live bundle into its
// group's snapshot under the same lock, so a reader never sees half a parse.
// The snapshot stays valid until the next GetResult of its group.
#include "engine/map/search/SearchEngine.h"

namespace _zerva_framework {

class CPoISearch final : public CSearchClientEngine<CPoISearch, CPoiSearchInterface> {
 public:
  static constexpr const char16_t* kIid = kPoiSearchInterface;

  CPoISearch();
  ~CPoISearch() override;

  int UnInit() override;
  CVBundle* GetResult(int type) override;
  void ClearResult(int type) override;
  int CityRequest(RequestNumber* number, const CVBundle& params) override;
  int AreaRequest(RequestNumber* number, const CVBundle& params) override;
  int AreaMultiKeyRequest(RequestNumber* number, const CVBundle& params) override;
  int MapBoundRequest(RequestNumber* number, const CVBundle& params) override;
  int Parse(int* type, const cJSON* root, int* flag) override;
  void SetCache(IVDataStorageInterface* cache) override;

  // The query part of each request ("?qt=..." up to the common parameter
  // tail); false when params cannot make one.
  static bool CityQuery(const CVBundle& params, CVString& out);
  static bool AreaQuery(const char* qt, const CVBundle& params, CVString& out);
  static bool MultiKeyQuery(const CVBundle& params, CVString& out);

 private:
  enum Group { kList, kCity, kPoint, kGroups };
  static int GroupOf(int type);
  int Request(RequestNumber* number, const CVString& query, bool useCache);

  // Under m_lock.
  CVBundle m_live[kGroups];
  CVBundle m_snapshot[kGroups];
  IVDataStorageInterface* m_cache = nullptr;
};

}  // namespace _zerva_framework
