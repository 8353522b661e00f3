/*
 * A recording search component. Its suggestion, location-share and detail-share methods store
 * their arguments, while every request method returns the static answer. Install registers Create
 * under the search component name. failCreate makes Create refuse, so a test can meet a component
 * that cannot be made. Tests preset result bundles by type, then call Post to send message 2000
 * and drain the main loop, so the callback has run inside Post.
 */
#pragma once
// A stand-in search component that records what the suggestion and share
// requests hand it: registered under the real component name before any
// bridge, it answers as told, holds preset result bundles and posts engine
// message 2000 as the real one does.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "engine/map/search/SearchInterfaces.h"
#include "engine/vi/vos/VCMMap.h"
#include "engine/vi/vsi/VComponent.h"
#include "engine/vi/vsi/VGlobal.h"
#include "engine/vi/vsi/VMsg.h"
#include "platform/foundation/RunLoop.h"
#include "sdk/search/Searcher.h"
#include "sdk/search/ZMSerail.h"

namespace recsearch {

using _zerva_vi::CVBundle;
using _zerva_vi::CVString;

// A text that does not load fails the current test, and the bundle is returned anyway.
inline CVBundle JsonBundle(const std::string& text) {
  CVBundle b;
  EXPECT_EQ(b.LoadFromJsonString(ZMSerail::ToCVString(text)), 1) << text;
  return b;
}
// The bundle as JSON text, for comparing what was sent.
inline std::string JsonOf(const CVBundle& b) { return ZMSerail::BundleToJson(b).value_or("<none>"); }

class RecordingSearch : public _zerva_framework::CSearchInterface {
 public:
  // Arguments of one location-share request, with the texts converted to UTF-8.
  struct LocationShare {
    double x, y;
    std::string name, address;
  };
  static int live;
  static int answer;
  static bool failCreate;

  static int Create(const CVString& iid, _zerva_vi::IVInterface** out) {
    // Refused with no object created when failCreate is set or out is null.
    if (failCreate || !out) return static_cast<int>(0x80004005u);
    auto* f = new RecordingSearch;
    return f->QueryInterface(iid, reinterpret_cast<void**>(out));
  }
  static void Install() {
    _zerva_vi::VosGlobalInit();
    _zerva_vi::CVComponentRegistry::Init();
    _zerva_vi::CVComponentRegistry::Register(CVString(_zerva_framework::kSearchComponent), &Create);
  }

  int QueryInterface(const CVString& iid, void** out) override {
    // Only the search interface id is served; a match adds one reference for the caller.
    if (!out || iid.Compare(CVString(_zerva_framework::kSearchInterface)) != 0) return _zerva_vi::kVNoInterface;
    AddRef();
    *out = static_cast<_zerva_vi::IVInterface*>(this);
    return 0;
  }
  int AddRef() override { return ++_refs; }
  int Release() override {
    const int left = --_refs;
    if (left == 0) delete this;
    return left;
  }

  CVBundle* GetSearchResult(int type) override {
    auto it = results.find(type);
    return it == results.end() ? nullptr : &it->second;
  }
  // This component never gives a detail text.
  const char* GetPlaceDetailResult(int) override { return nullptr; }
  void ClearSearchResult(int) override {}
  int CancelSearch() override { return 1; }
  void ClearResultCache() override {}
  int CityPoiSearch(const CVBundle&) override { return answer; }
  int AreaPoiSearch(const CVBundle&) override { return answer; }
  int AreaMultiKeyPoiSearch(const CVBundle&) override { return answer; }
  int MapBoundPoiSearch(const CVBundle&) override { return answer; }
  int BusRouteSearch(const CVBundle&) override { return answer; }
  int CarRouteSearch(const CVBundle&) override { return answer; }
  int FootRouteSearch(const CVBundle&) override { return answer; }
  int PlaceDetailSearch(const CVString&) override { return answer; }
  int BusLineDetailSearch(const CVString&, const CVString&, const CVBundle*) override { return answer; }
  int SuggestionSearch(const CVBundle& params) override {
    // Stores a copy of each suggestion bundle, in call order.
    suggestions.push_back(params);
    return answer;
  }
  int ReverseGeoCodeSearch(const _zerva_vi::_VPoint&, const CVBundle&) override { return answer; }
  int GeoCodeSearch(const CVString&, const CVString&) override { return answer; }
  int LocationShareUrlSearch(double x, double y, const CVString& name, const CVString& address) override {
    locationShares.push_back({x, y, ZMSerail::ToUtf8(name), ZMSerail::ToUtf8(address)});
    return answer;
  }
  int PoiDetailShareUrlSearch(const CVString& uid) override {
    poiShares.push_back(ZMSerail::ToUtf8(uid));
    return answer;
  }

  void Post(int type, int error = 0) {
    // The error is cast through uint32_t, so a negative error keeps its 32-bit pattern in the
    // unsigned parameter.
    _zerva_vi::CVMsg::PostMessage(2000, type, static_cast<unsigned long>(static_cast<uint32_t>(error)), this);
    while (RunLoop::Main().PendingTasks() > 0) RunLoop::Main().RunPending();
  }

  std::map<int, CVBundle> results;
  std::vector<CVBundle> suggestions;
  std::vector<LocationShare> locationShares;
  std::vector<std::string> poiShares;

 private:
  RecordingSearch() { ++live; }
  ~RecordingSearch() override { --live; }
  int _refs = 0;
};

inline int RecordingSearch::live = 0;
inline int RecordingSearch::answer = 1;
// Static, so once a test sets it, it stays set for later tests until it is reset.
inline bool RecordingSearch::failCreate = false;

// Valid only while the searcher's component is a RecordingSearch.
inline RecordingSearch* Recorder(Searcher& s) { return static_cast<RecordingSearch*>(s.search()); }

}  // namespace recsearch
