/*
 * Implements the search interface with every request operation returning the static answer,
 * keeping the route bundles and the bus line detail city and uid, and serving results by type
 * through GetSearchResult. A test sets answer and results, makes its search after Install, reads
 * the recorded requests through Fake, then calls Post, which hands message 2000 to the search and
 * runs the main loop until its delegate has answered.
 */
#pragma once
// A stand-in search component for the route and bus line tests: registered
// under the real component name before any bridge, it records the request
// bundles, answers as told, holds preset results and posts engine message
// 2000 as the real one does.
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

namespace routefake {

using _zerva_vi::CVBundle;
using _zerva_vi::CVString;

inline CVString Str(const std::string& utf8) {
  return _zerva_vi::CVCMMap::Utf8ToUnicode(utf8.data(), static_cast<int>(utf8.size()));
}
inline CVBundle Json(const std::string& text) {
  CVBundle b;
  // Any load result other than 1 fails the current test with the text shown; the bundle is
  // returned either way.
  EXPECT_EQ(b.LoadFromJsonString(Str(text)), 1) << text;
  return b;
}
inline std::string JsonOf(const CVBundle& b) { return ZMSerail::BundleToJson(b).value_or(""); }

class RouteFake : public _zerva_framework::CSearchInterface {
 public:
  // Static, so shared by every instance and kept across tests; nothing here resets it, so a test
  // that changes it must restore it.
  static int answer;  // what the request operations answer

  // A new object has no references; QueryInterface takes the first, leaving the caller owning one.
  static int Create(const CVString& iid, _zerva_vi::IVInterface** out) {
    if (!out) return static_cast<int>(0x80004005u);
    auto* f = new RouteFake;
    return f->QueryInterface(iid, reinterpret_cast<void**>(out));
  }
  static void Install() {
    _zerva_vi::VosGlobalInit();
    _zerva_vi::CVComponentRegistry::Init();
    _zerva_vi::CVComponentRegistry::Register(CVString(_zerva_framework::kSearchComponent), &Create);
  }

  int QueryInterface(const CVString& iid, void** out) override {
    if (!out || iid.Compare(CVString(_zerva_framework::kSearchInterface)) != 0) return _zerva_vi::kVNoInterface;
    AddRef();
    *out = static_cast<_zerva_vi::IVInterface*>(this);
    return 0;
  }
  int AddRef() override { return ++_refs; }
  int Release() override {
    const int left = --_refs;
    // The object deletes itself when the last reference goes, so it may only be made through
    // Create.
    if (left == 0) delete this;
    return left;
  }

  // The pointer aims into results and stays valid until that entry is erased or the object is
  // destroyed.
  CVBundle* GetSearchResult(int type) override {
    auto it = results.find(type);
    return it == results.end() ? nullptr : &it->second;
  }
  const char* GetPlaceDetailResult(int) override { return nullptr; }
  void ClearSearchResult(int) override {}
  int CancelSearch() override { return 1; }
  void ClearResultCache() override {}
  int CityPoiSearch(const CVBundle&) override { return answer; }
  int AreaPoiSearch(const CVBundle&) override { return answer; }
  int AreaMultiKeyPoiSearch(const CVBundle&) override { return answer; }
  int MapBoundPoiSearch(const CVBundle&) override { return answer; }
  int BusRouteSearch(const CVBundle& p) override {
    bus.push_back(p);
    return answer;
  }
  int CarRouteSearch(const CVBundle& p) override {
    car.push_back(p);
    return answer;
  }
  int FootRouteSearch(const CVBundle& p) override {
    foot.push_back(p);
    return answer;
  }
  int PlaceDetailSearch(const CVString&) override { return answer; }
  int BusLineDetailSearch(const CVString& city, const CVString& uid, const CVBundle*) override {
    busLines.emplace_back(ZMSerail::ToUtf8(city), ZMSerail::ToUtf8(uid));
    return answer;
  }
  int SuggestionSearch(const CVBundle&) override { return answer; }
  int ReverseGeoCodeSearch(const _zerva_vi::_VPoint&, const CVBundle&) override { return answer; }
  int GeoCodeSearch(const CVString&, const CVString&) override { return answer; }
  int LocationShareUrlSearch(double, double, const CVString&, const CVString&) override { return answer; }
  int PoiDetailShareUrlSearch(const CVString&) override { return answer; }

  // Posts message 2000 of this component and delivers it.
  void Post(int type, int error = 0) {
    // Passing the error through uint32_t keeps a negative value's 32-bit pattern where unsigned
    // long is wider: -1 arrives as 0xFFFFFFFF. The loop runs tasks until none are pending,
    // including any queued while delivering, so the delegate has answered when Post returns.
    _zerva_vi::CVMsg::PostMessage(2000, type, static_cast<unsigned long>(static_cast<uint32_t>(error)), this);
    while (RunLoop::Main().PendingTasks() > 0) RunLoop::Main().RunPending();
  }

  std::map<int, CVBundle> results;
  std::vector<CVBundle> bus, car, foot;
  // City and uid of each bus line detail request, as UTF-8, in call order.
  std::vector<std::pair<std::string, std::string>> busLines;

 private:
  RouteFake() = default;
  ~RouteFake() override = default;
  int _refs = 0;
};

inline int RouteFake::answer = 1;

// Valid only when the Searcher's component came from Create, that is, Install ran before the
// Searcher was made.
inline RouteFake* Fake(Searcher& s) { return static_cast<RouteFake*>(s.search()); }

}  // namespace routefake
