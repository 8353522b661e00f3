/*
 * A recording search component for the place tests. Install registers its Create factory under the
 * search component name. Each place request is stored in requests as an op name plus its bundle
 * parsed to JSON, or the uid for a detail, and every request returns the static answer. Tests
 * preload results by type and a detail text, then call Post to send message 2000 and drain the
 * main loop, so the callback has run when Post returns. live counts existing instances.
 */
#pragma once
// A stand-in search component for the place-search tests: registered under
// the real component name before any bridge, it records every place request
// as the JSON text of its bundle (or the uid), answers as told, holds preset
// results and posts engine message 2000 as the real one does.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/map/search/SearchInterfaces.h"
#include "engine/vi/vos/VCMMap.h"
#include "engine/vi/vsi/VComponent.h"
#include "engine/vi/vsi/VGlobal.h"
#include "engine/vi/vsi/VMsg.h"
#include "platform/foundation/RunLoop.h"
#include "sdk/search/Searcher.h"
#include "sdk/search/ZMSerail.h"

namespace poifake {

using _zerva_vi::CVBundle;
using _zerva_vi::CVString;

// A text that does not load fails the current test, but the bundle is returned anyway.
inline CVBundle JsonBundle(const std::string& text) {
  CVBundle b;
  EXPECT_EQ(b.LoadFromJsonString(ZMSerail::ToCVString(text)), 1) << text;
  return b;
}

struct Request {
  std::string op;  // "city", "area", "bound", "detail"
  nlohmann::json params;
};

class PoiFake : public _zerva_framework::CSearchInterface {
 public:
  static int live;
  static int answer;

  static int Create(const CVString& iid, _zerva_vi::IVInterface** out) {
    // A null out pointer is refused before anything is allocated.
    if (!out) return static_cast<int>(0x80004005u);
    auto* f = new PoiFake;
    // The new object starts with no references; QueryInterface takes the first one, and its result
    // becomes the factory's result.
    return f->QueryInterface(iid, reinterpret_cast<void**>(out));
  }
  static void Install() {
    _zerva_vi::VosGlobalInit();
    _zerva_vi::CVComponentRegistry::Init();
    _zerva_vi::CVComponentRegistry::Register(CVString(_zerva_framework::kSearchComponent), &Create);
  }

  int QueryInterface(const CVString& iid, void** out) override {
    // Only the search interface id is served. On a match the caller holds one reference.
    if (!out || iid.Compare(CVString(_zerva_framework::kSearchInterface)) != 0) return _zerva_vi::kVNoInterface;
    AddRef();
    *out = static_cast<_zerva_vi::IVInterface*>(this);
    return 0;
  }
  int AddRef() override { return ++_refs; }
  // Deletes itself when the last reference is released.
  int Release() override {
    const int left = --_refs;
    if (left == 0) delete this;
    return left;
  }

  CVBundle* GetSearchResult(int type) override {
    auto it = results.find(type);
    return it == results.end() ? nullptr : &it->second;
  }
  // Only type 46 reads the preset detail text. Other types, or no preset text, give null.
  const char* GetPlaceDetailResult(int type) override { return type == 46 && detail ? detail->c_str() : nullptr; }
  void ClearSearchResult(int) override {}
  int CancelSearch() override { return 1; }
  void ClearResultCache() override {}
  int CityPoiSearch(const CVBundle& p) override { return Record("city", p); }
  int AreaPoiSearch(const CVBundle& p) override { return Record("area", p); }
  int AreaMultiKeyPoiSearch(const CVBundle& p) override { return Record("multikey", p); }
  int MapBoundPoiSearch(const CVBundle& p) override { return Record("bound", p); }
  int BusRouteSearch(const CVBundle&) override { return answer; }
  int CarRouteSearch(const CVBundle&) override { return answer; }
  int FootRouteSearch(const CVBundle&) override { return answer; }
  // A detail request stores its uid as a JSON string in params instead of a parsed bundle.
  int PlaceDetailSearch(const CVString& uid) override {
    requests.push_back({"detail", ZMSerail::ToUtf8(uid)});
    return answer;
  }
  int BusLineDetailSearch(const CVString&, const CVString&, const CVBundle*) override { return answer; }
  int SuggestionSearch(const CVBundle&) override { return answer; }
  int ReverseGeoCodeSearch(const _zerva_vi::_VPoint&, const CVBundle&) override { return answer; }
  int GeoCodeSearch(const CVString&, const CVString&) override { return answer; }
  int LocationShareUrlSearch(double, double, const CVString&, const CVString&) override { return answer; }
  int PoiDetailShareUrlSearch(const CVString&) override { return answer; }

  // Posts message 2000 of this component and delivers it.
  void Post(int type, int error = 0) {
    // The error travels as the message's unsigned parameter. Casting through uint32_t keeps a
    // negative error's 32-bit pattern.
    _zerva_vi::CVMsg::PostMessage(2000, type, static_cast<unsigned long>(static_cast<uint32_t>(error)), this);
    while (RunLoop::Main().PendingTasks() > 0) RunLoop::Main().RunPending();
  }

  std::vector<Request> requests;
  std::map<int, CVBundle> results;
  std::optional<std::string> detail;

 private:
  // A bundle that does not convert to JSON is stored with a null json value.
  int Record(const char* op, const CVBundle& p) {
    const std::optional<std::string> text = ZMSerail::BundleToJson(p);
    requests.push_back({op, text ? nlohmann::json::parse(*text) : nlohmann::json()});
    return answer;
  }
  PoiFake() { ++live; }
  ~PoiFake() override { --live; }
  int _refs = 0;
};

inline int PoiFake::live = 0;
// Every request method returns this value. It is 1 unless a test changes it, and as a static it
// stays changed for later tests.
inline int PoiFake::answer = 1;

// Valid only while the searcher's component is a PoiFake.
inline PoiFake* FakeOf(Searcher& s) { return static_cast<PoiFake*>(s.search()); }

}  // namespace poifake
