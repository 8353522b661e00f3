#pragma once
// Geocoding (result type 35), reverse geocoding (44) and keyword suggestions
// (506): builds the requests, sends them on the three clients the search
// control gives it, and parses the answers the control hands back.
//
// Threads: requests and GetResult run on the main thread; Parse runs on the
// socket thread (from the control's event handler) or on the main thread (a
// suggestion answered from the cache). The result bundles are written only
// under m_lock, and GetResult hands out a snapshot copied under it, so a
// reader never sees a parse half done.
#include "engine/map/search/SearchEngine.h"

namespace _zerva_framework {

class CSuggestionSearch final : public CSearchEngine<CSuggestionSearch, CSuggestionSearchInterface> {
 public:
  static constexpr const char16_t* kIid = kSuggestionSearchInterface;

  CSuggestionSearch();
  ~CSuggestionSearch() override;

  int Init(CVHttpClient* reverseGeocode, CVHttpClient* geocode, CVHttpClient* suggestion,
           CSearchControl* control) override;
  int UnInit() override;
  CVBundle* GetResult(int type) override;
  void ClearResult(int type) override;
  void Cancel(int type) override;
  int Parse(int* type, const cJSON* root, int* flag) override;
  int ReverseGeoCodeRequest(RequestNumber* number, const _zerva_vi::_VPoint& point,
                            const CVBundle& params) override;
  int GeoCodeRequest(RequestNumber* number, const CVString& address, const CVString& city) override;
  int SuggestionRequest(RequestNumber* number, const CVBundle& params) override;
  void GetUrl(int type, CVString& out) override;
  void SetCaches(IVDataStorageInterface* unused1, IVDataStorageInterface* unused2,
                 IVDataStorageInterface* suggestionCache) override;

  // The parsers, on a bundle of the caller's; 1 on success.
  static int ParseGeoCode(const cJSON* root, CVBundle& out);
  static int ParseReverseGeoCode(const cJSON* root, CVBundle& out);
  static int ParseSuggestion(const cJSON* root, CVBundle& out);

 private:
  CVBundle* Live(int type);

  CVHttpClient* m_reverseClient = nullptr;
  CVHttpClient* m_geocodeClient = nullptr;
  CVHttpClient* m_suggestionClient = nullptr;
  // Under m_lock: the URLs and the bundles.
  CVString m_reverseUrl, m_geocodeUrl, m_suggestionUrl;
  CVBundle m_reverse, m_geocode, m_suggestion;
  CVBundle m_reverseSnap, m_geocodeSnap, m_suggestionSnap;
  IVDataStorageInterface* m_cache = nullptr;
};

}  // namespace _zerva_framework
