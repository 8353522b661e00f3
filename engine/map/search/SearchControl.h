#pragma once
// The one component through which the search bridge reaches the engine-side
// searches ("zerva_map_search_0" / "zerva_map_search_control"). It owns four
// HTTP clients (channels: main, reverse geocode, geocode, suggestion) and the
// five engines, forwards each request to the engine that builds it, and turns
// each finished answer into a JSON tree for the engine that owns its type.
//
// Threads: requests, cancels and result getters come from the main thread.
// HTTP events arrive on the socket thread and run the channel handlers there,
// engines' parses included; results are announced on the main thread with
// engine message 2000. Every request the control takes renews the serial its
// messages go under (CVMsgSender) and gives it to the channel of the request,
// whose answers are posted under it: an answer of an older request, on any
// channel, queued or still to come, is never delivered after a newer request.
// A channel's buffer is touched only by its own events.
// Request numbers and expected types are atomics; the last URLs are guarded
// by m_urlLock, the shared caches by SearchCacheLock().
#include <atomic>

#include "engine/map/search/SearchInterfaces.h"
#include "engine/vi/com/http/VHttpClientPool.h"
#include "engine/vi/vsi/VMutex.h"

namespace _zerva_framework {

class CSearchControl final : public CSearchInterface, public _zerva_vi::CVHttpEventObserver {
 public:
  // The registry's creator: a new control, initialised; on a failed
  // initialisation the control is destroyed and out stays null.
  static int CreateComponent(const CVString& iid, IVInterface** out);
  // Live controls of the process (the caches go with the last one).
  static int LiveCount();

  CSearchControl();
  ~CSearchControl() override;
  CSearchControl(const CSearchControl&) = delete;
  CSearchControl& operator=(const CSearchControl&) = delete;

  // 0 on success, else the failing engine's creation code.
  int Init();

  int QueryInterface(const CVString& iid, void** out) override;
  int Release() override;
  int AddRef() override;

  CVBundle* GetSearchResult(int type) override;
  const char* GetPlaceDetailResult(int type) override;
  void ClearSearchResult(int type) override;
  int CancelSearch() override;
  void ClearResultCache() override;
  int CityPoiSearch(const CVBundle& params) override;
  int AreaPoiSearch(const CVBundle& params) override;
  int AreaMultiKeyPoiSearch(const CVBundle& params) override;
  int MapBoundPoiSearch(const CVBundle& params) override;
  int BusRouteSearch(const CVBundle& params) override;
  int CarRouteSearch(const CVBundle& params) override;
  int FootRouteSearch(const CVBundle& params) override;
  int PlaceDetailSearch(const CVString& uid) override;
  int BusLineDetailSearch(const CVString& city, const CVString& uid, const CVBundle* extra) override;
  int SuggestionSearch(const CVBundle& params) override;
  int ReverseGeoCodeSearch(const _zerva_vi::_VPoint& point, const CVBundle& params) override;
  int GeoCodeSearch(const CVString& address, const CVString& city) override;
  int LocationShareUrlSearch(double x, double y, const CVString& name, const CVString& address) override;
  int PoiDetailShareUrlSearch(const CVString& uid) override;

  // The HTTP event handler of all four clients (socket thread).
  int OnHttpEvent(CVHttpClient* client, int event, void* data, unsigned int length,
                  _zerva_vi::tagHttpEventInfo* info) override;

  // The client of the channel that serves a result type (35, 44, 506; any
  // other type: the main channel).
  CVHttpClient* ChannelClient(int type) const;

  // The interface pointer carried by this control's messages.
  void* MessageData() { return static_cast<CSearchInterface*>(this); }

  // Main thread, as a request on client is sent or answered from the cache,
  // after the request before it on that client is outdated and its event
  // under way handled: renews the serial and gives it to client's channel,
  // and takes the request's URL as the cache key of its answer.
  void RenewAnswerSerial(CVHttpClient* client);
  // Posts message 2000 (any thread): on the socket thread while an event is
  // handled, under the serial of that event's channel; else under the
  // current serial.
  void PostAnswer(int code, int status);

  // A 1120 (send again) is followed at most this often per request.
  static constexpr int kMaxRepeats = 5;

 private:
  enum { kMain, kReverse, kGeocode, kSuggestion, kChannels };
  struct Channel {
    CVHttpClient* client = nullptr;
    RequestNumber number{0};
    std::atomic<uint64_t> serial{0};  // what the current request's answers go under
    unsigned int owner = 0;  // request number the buffer holds a body of
    char* buf = nullptr;
    unsigned int used = 0;
    unsigned int capacity = 0;
    int repeats = 0;
    bool failed = false;  // the current request ended in a failure already
  };

  void Handle(int ch, CVHttpClient* client, int event, const void* data, unsigned int length);
  void Finish(int ch, CVHttpClient* client, const void* data, unsigned int length);
  bool Append(Channel& c, const void* data, unsigned int length);
  int FailureKind(int ch) const;
  void Fail(int ch, int status);
  void CopyMainUrl(int sent);
  void CopySuggestionUrl();
  bool AcceptsWithoutType(int ch, int type) const;
  void DropClients();

  std::atomic<unsigned int> m_kind{0};
  std::atomic<int> m_expectMain{-1};
  std::atomic<unsigned int> m_expectGeocode{0};
  std::atomic<unsigned int> m_expectReverse{0};
  std::atomic<unsigned int> m_expectSuggestion{0};
  _zerva_vi::CVRefCount m_ref;
  IVHttpClientPoolInterface* m_pool = nullptr;
  Channel m_ch[kChannels];
  _zerva_vi::CVMutex m_urlLock;
  CVString m_mainUrl;
  CVString m_suggestionUrl;
  CPoiSearchInterface* m_poi = nullptr;
  CRoutePlanSearchInterface* m_route = nullptr;
  CDetailSearchInterface* m_detail = nullptr;
  CSuggestionSearchInterface* m_suggestion = nullptr;
  CCommonToolSearchInterface* m_share = nullptr;
  bool m_counted = false;
};

}  // namespace _zerva_framework
