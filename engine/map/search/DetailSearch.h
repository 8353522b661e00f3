#pragma once
// Place details (result type 46) and bus lines (18). A place detail is kept
// as the answer's raw UTF-8 text, which the public POI search parses itself;
// a bus line is parsed into a bundle.
//
// Threads: requests and the getters run on the main thread; Parse and
// StorePlaceDetail run on the socket thread (or on the main thread for a
// cached place detail). Both results are written only under the mutex
// "DetailSearch", and the getters hand out snapshots copied under it, so a
// reader never holds text or bundle that the socket thread frees.
#include <string>

#include "engine/map/search/SearchEngine.h"

namespace _zerva_framework {

enum { kTypeBusLine = 18, kTypePlaceDetail = 46 };

class CDetailSearch final : public CSearchClientEngine<CDetailSearch, CDetailSearchInterface> {
 public:
  static constexpr const char16_t* kIid = kDetailSearchInterface;

  CDetailSearch();
  ~CDetailSearch() override;

  int UnInit() override;
  // Snapshots, valid until the next call of the same getter.
  CVBundle* GetResult(int type) override;
  const char* GetPlaceDetail(int type) override;
  int Parse(int* type, const cJSON* root, int* flag) override;
  int PlaceDetailRequest(RequestNumber* number, const CVString& uid) override;
  int BusLineRequest(RequestNumber* number, const CVString& city, const CVString& uid,
                     const CVBundle* extra) override;
  int StorePlaceDetail(int* type, const char* text, int length) override;
  void SetCache(IVDataStorageInterface* cache) override;

  // The bus-line parser, on a bundle of the caller's; 1 on success.
  static int ParseBusLine(const cJSON* root, CVBundle& out);

 private:
  // Under m_lock: every field below that the socket thread writes.
  CVBundle m_busLine;
  CVBundle m_busLineSnap;
  bool m_hasText = false;
  std::string m_text;
  std::string m_textSnap;
  IVDataStorageInterface* m_cache = nullptr;
};

}  // namespace _zerva_framework
