#pragma once
// A stand-in search component for the bridge tests: registered under the
// real component name before any bridge, it records what each request hands
// it, answers as told, holds preset result bundles and posts engine message
// 2000 as the real one does.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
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

namespace searchfake {

using _zerva_vi::CVBundle;
using _zerva_vi::CVString;

inline CVString Str(const std::string& utf8) {
  return _zerva_vi::CVCMMap::Utf8ToUnicode(utf8.data(), static_cast<int>(utf8.size()));
}
// A bundle from UTF-8 JSON text.
inline CVBundle Json(const std::string& text) {
  CVBundle b;
  EXPECT_EQ(b.LoadFromJsonString(Str(text)), 1) << text;
  return b;
}

// A place request: its kind ("city", "area", "multikey", "bound", "detail")
// and its bundle as JSON (the uid for "detail").
struct Request {
  std::string op;
  nlohmann::json params;
};

class FakeSearch : public _zerva_framework::CSearchInterface {
 public:
  static int live;          // components alive now
  static bool failCreate;   // the next creations fail
  static int answer;        // what the request operations answer

  static int Create(const CVString& iid, _zerva_vi::IVInterface** out) {
    if (failCreate || !out) return static_cast<int>(0x80004005u);
    auto* f = new FakeSearch;
    return f->QueryInterface(iid, reinterpret_cast<void**>(out));
  }
  // Registers the fake before any bridge exists.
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
    if (left == 0) delete this;
    return left;
  }

  CVBundle* GetSearchResult(int type) override {
    auto it = results.find(type);
    return it == results.end() ? nullptr : &it->second;
  }
  const char* GetPlaceDetailResult(int type) override {
    return type == 46 && detail ? detail->c_str() : nullptr;
  }
  void ClearSearchResult(int) override {}
  int CancelSearch() override { return ++cancels; }
  void ClearResultCache() override {}
  int CityPoiSearch(const CVBundle& p) override { return Record("city", p); }
  int AreaPoiSearch(const CVBundle& p) override { return Record("area", p); }
  int AreaMultiKeyPoiSearch(const CVBundle& p) override { return Record("multikey", p); }
  int MapBoundPoiSearch(const CVBundle& p) override { return Record("bound", p); }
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
  int PlaceDetailSearch(const CVString& uid) override {
    requests.push_back({"detail", ZMSerail::ToUtf8(uid)});
    return answer;
  }
  int BusLineDetailSearch(const CVString& city, const CVString& uid, const CVBundle*) override {
    busLines.emplace_back(ZMSerail::ToUtf8(city), ZMSerail::ToUtf8(uid));
    return answer;
  }
  int SuggestionSearch(const CVBundle& params) override {
    suggestions.push_back(params);
    return answer;
  }
  int ReverseGeoCodeSearch(const _zerva_vi::_VPoint& p, const CVBundle&) override {
    reverse.push_back(p);
    return answer;
  }
  int GeoCodeSearch(const CVString& address, const CVString& city) override {
    geocodes.emplace_back(address, city);
    return answer;
  }
  int LocationShareUrlSearch(double x, double y, const CVString& name, const CVString& address) override {
    locationShares.push_back({x, y, ZMSerail::ToUtf8(name), ZMSerail::ToUtf8(address)});
    return answer;
  }
  int PoiDetailShareUrlSearch(const CVString& uid) override {
    poiShares.push_back(ZMSerail::ToUtf8(uid));
    return answer;
  }

  // Posts message 2000 as this component, as the real one does, and
  // delivers it; Queue only posts it.
  void Post(int type, int error = 0) {
    Queue(type, error);
    DeliverAll();
  }
  void Queue(int type, int error = 0) {
    PostMsg(2000, type, static_cast<unsigned long>(static_cast<uint32_t>(error)),
            static_cast<_zerva_framework::CSearchInterface*>(this));
  }
  // A message with this data pointer and no sender, delivered.
  static void PostFor(void* data, int type, int error = 0, unsigned int id = 2000) {
    _zerva_vi::CVMsg::PostMessage(id, type, static_cast<unsigned long>(static_cast<uint32_t>(error)), data);
    DeliverAll();
  }
  static void DeliverAll() {
    while (RunLoop::Main().PendingTasks() > 0) RunLoop::Main().RunPending();
  }

  // While set, a fake made after one was released gets its memory, as the
  // allocator of a build without sanitizers hands it out.
  static void Recycle(bool on) {
    recycle = on;
    if (!on && spare) {
      ::operator delete(spare);
      spare = nullptr;
    }
  }
  static void* operator new(size_t size) {
    if (!recycle || !spare) return ::operator new(size);
    void* p = spare;
    spare = nullptr;
    return p;
  }
  static void operator delete(void* p) {
    if (recycle && !spare)
      spare = p;
    else
      ::operator delete(p);
  }

  std::map<int, CVBundle> results;
  std::optional<std::string> detail;
  std::vector<std::pair<CVString, CVString>> geocodes;
  std::vector<_zerva_vi::_VPoint> reverse;
  int cancels = 0;
  std::vector<Request> requests;
  std::vector<CVBundle> bus, car, foot;
  std::vector<std::pair<std::string, std::string>> busLines;  // city, uid
  std::vector<CVBundle> suggestions;
  struct LocationShare {
    double x, y;
    std::string name, address;
  };
  std::vector<LocationShare> locationShares;
  std::vector<std::string> poiShares;

 private:
  int Record(const char* op, const CVBundle& p) {
    const std::optional<std::string> text = ZMSerail::BundleToJson(p);
    requests.push_back({op, text ? nlohmann::json::parse(*text) : nlohmann::json()});
    return answer;
  }
  FakeSearch() { ++live; }
  ~FakeSearch() override { --live; }
  int _refs = 0;
  static bool recycle;
  static void* spare;
};

inline int FakeSearch::live = 0;
inline bool FakeSearch::failCreate = false;
inline int FakeSearch::answer = 1;
inline bool FakeSearch::recycle = false;
inline void* FakeSearch::spare = nullptr;

inline FakeSearch* Fake(Searcher& s) { return static_cast<FakeSearch*>(s.search()); }

// A fresh public search S with a delegate D per test, over the fake; no
// component or search engine outlives a test.
template <class S, class D>
class BridgeTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { FakeSearch::Install(); }
  void SetUp() override {
    FakeSearch::answer = 1;
    FakeSearch::failCreate = false;
    search = std::make_shared<S>();
    delegate = std::make_shared<D>();
    search->setDelegate(delegate);
  }
  void TearDown() override {
    search.reset();
    EXPECT_EQ(FakeSearch::live, 0);
    EXPECT_EQ(ZMSearchEngine::Existing(), nullptr);
  }
  FakeSearch* fake() { return Fake(search->searcher()); }

  std::shared_ptr<S> search;
  std::shared_ptr<D> delegate;
};

}  // namespace searchfake
