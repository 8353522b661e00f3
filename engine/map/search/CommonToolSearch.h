#pragma once
// Short links (result type 500) that share a location or a place.
//
// Threads: requests and GetResult run on the main thread; Parse runs on the
// socket thread. The result is written only under m_lock and GetResult
// hands out a snapshot copied under it.
#include "engine/map/search/SearchEngine.h"

namespace _zerva_framework {

enum { kTypeShareUrl = 500 };

class CCommonToolSearch final : public CSearchClientEngine<CCommonToolSearch, CCommonToolSearchInterface> {
 public:
  static constexpr const char16_t* kIid = kCommonToolSearchInterface;

  CCommonToolSearch();
  ~CCommonToolSearch() override;

  int UnInit() override;
  // A snapshot of the result of 500, valid until the next GetResult.
  CVBundle* GetResult(int type) override;
  int Parse(int* type, const cJSON* root, int* flag) override;
  int LocationShareRequest(RequestNumber* number, double x, double y, const CVString& name,
                           const CVString& address) override;
  int PoiShareRequest(RequestNumber* number, const CVString& uid) override;

 private:
  CVBundle m_result;  // under m_lock
  CVBundle m_snapshot;
};

}  // namespace _zerva_framework
