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

#include "engine/map/search/SearchInterfaces.h"
#include "engine/vi/vsi/VMutex.h"

namespace _zerva_framework {

class IVCommonMemCacheInterface;

enum { kTypeBusLine = 18, kTypePlaceDetail = 46 };

class CDetailSearch final : public CDetailSearchInterface {
 public:
  static int CreateComponent(const CVString& iid, IVInterface** out);

  CDetailSearch();
  ~CDetailSearch() override;
  CDetailSearch(const CDetailSearch&) = delete;
  CDetailSearch& operator=(const CDetailSearch&) = delete;

  int QueryInterface(const CVString& iid, void** out) override;
  int Release() override;
  int AddRef() override;

  int Init(CVHttpClient* client, CSearchControl* control) override;
  int UnInit() override;
  // Snapshots, valid until the next call of the same getter.
  CVBundle* GetResult(int type) override;
  const char* GetPlaceDetail(int type) override;
  void Cancel() override;
  int Parse(int* type, const cJSON* root, int* flag) override;
  int PlaceDetailRequest(RequestNumber* number, const CVString& uid) override;
  int BusLineRequest(RequestNumber* number, const CVString& city, const CVString& uid,
                     const CVBundle* extra) override;
  int StorePlaceDetail(int* type, const char* text, int length) override;
  void GetUrl(CVString& out) override;
  void SetCache(IVDataStorageInterface* cache) override;

  // The bus-line parser, on a bundle of the caller's; 1 on success.
  static int ParseBusLine(const cJSON* root, CVBundle& out);

 private:
  CVString Tail();
  int Send(RequestNumber* number, const CVString& url);

  _zerva_vi::CVRefCount m_ref;
  _zerva_vi::CVMutex m_lock;  // every field below that the socket thread writes
  CVHttpClient* m_client = nullptr;
  IVCommonMemCacheInterface* m_params = nullptr;
  CVString m_url;
  CVBundle m_busLine;
  CVBundle m_busLineSnap;
  bool m_hasText = false;
  std::string m_text;
  std::string m_textSnap;
  IVDataStorageInterface* m_cache = nullptr;
  CSearchControl* m_control = nullptr;
};

}  // namespace _zerva_framework
