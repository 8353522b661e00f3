#pragma once
// A data engine for tests of the map control and the layers. It records the
// numbered commands and Init, and answers the layers' tile queries from a
// script: the tile ids of a view, the data of each tile (empty shape layers
// of given kinds, or a tile block read into the entity), which tiles are at
// hand, and the coarser substitutes of missing tiles. Every query is logged
// with its arguments (load flags included).
//
//   FakeDataEngine engine;
//   engine.viewIds = [](uint32_t, int level, const CVRect& b) { return FakeDataEngine::Grid(1, level, b); };
//   engine.AddTile(FakeDataEngine::TileId(1, 15, 3, 4)).layerKinds = {7, 4};
//
// Traffic events: QueryLayerData (type 16, part 256) gives one entity whose
// label layer holds copies of `events`; command 402 finds a label of
// `eventStore` by key. The traffic query member records history times.
//
// Not thread-safe: tests call the layers' Update from one thread.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "engine/map/core/MapDataEngine.h"
#include "engine/map/data/ZVDBEntity.h"
#include "engine/map/data/ZVDBGeoObj.h"
#include "engine/map/data/ZVDBID.h"
#include "engine/vi/vos/VMem.h"

namespace zerva_test {

using namespace _zerva_framework;
using _zerva_vi::CVRect;
using _zerva_vi::CVString;

struct SentCommand {
  int code;
  std::vector<int> in;  // the 32-bit values the in pointer showed
};

class FakeDataEngine final : public IVMapDataengineInterface {
 public:
  static inline FakeDataEngine* instance = nullptr;
  static inline int initAnswer = 1;

  // The registry's creator: one shared engine while it lives.
  static int Create(const CVString& iid, IVInterface** out) {
    if (!out || iid.Compare(kMapDataEngineInterface) != 0) return _zerva_vi::kVNoInterface;
    if (!instance) instance = new FakeDataEngine();
    return instance->QueryInterface(iid, reinterpret_cast<void**>(out));
  }

  int QueryInterface(const CVString&, void** out) override {
    AddRef();
    *out = static_cast<IVInterface*>(this);
    return 0;
  }
  int AddRef() override { return ++refs; }
  int Release() override {
    const int n = --refs;
    if (n == 0) {
      if (instance == this) instance = nullptr;
      delete this;
    }
    return n;
  }
  int Init(const CVString& cfg, const CVString& style, const CVString& vmp, const CVString& tmp,
           const CVString& past, const CVString& import, const _zerva_vi::CVSize& size, int quality, int a, int b,
           int c, int d) override {
    ++inits;
    initArgs = {Utf(cfg), Utf(style), Utf(vmp), Utf(tmp), Utf(past), Utf(import)};
    initNumbers = {size.cx, size.cy, quality, a, b, c, d};
    return initAnswer;
  }
  int Command(int code, void* in, void* out) override {
    if (code == 402) {
      commands.push_back(SentCommand{code, {}});
      if (!in || !out) return 0;
      auto it = eventStore.find(Utf(*static_cast<CVString*>(in)));
      if (it == eventStore.end()) return 0;
      *static_cast<CZVDBGeoMEventLable**>(out) = &it->second;
      return 1;
    }
    SentCommand c{code, {}};
    switch (code) {
      case 202: case 204: case 205: case 206: case 207: case 209: case 215: case 102: case 201:
        c.in = {*static_cast<int*>(in)};
        break;
      case 210: case 213: case 214:
        c.in = {static_cast<int*>(in)[0], static_cast<int*>(in)[1]};
        break;
      case 803:
        c.in = {*static_cast<int*>(in)};
        *static_cast<int*>(in) = heatKindAnswer;
        // The user text comes as a pointer to its pointer.
        if (out && *static_cast<CVString**>(out)) heatText = Utf(**static_cast<CVString**>(out));
        break;
      default:
        break;
    }
    commands.push_back(c);
    if (code == 200 && out) *static_cast<CMapDownloadRecordArray**>(out) = &downloads;
    if (code == 201 && out) *static_cast<tagMapDownloadRecord**>(out) = downloads.GetSize() ? &downloads[0] : nullptr;
    if ((code == 100 || code == 101) && out) *static_cast<CMapCityRecordArray**>(out) = &cities;
    if (code == 109 && out) *static_cast<IVMapDirectory**>(out) = directory;
    return code == 215 ? 1 : 0;
  }
  IVMapQueryMember* GetMapQuery() override { return hasMapQuery ? &mapQuery : nullptr; }
  IVMapQueryMember* GetSatelliteQuery() override { return nullptr; }
  IVMapQueryMember* GetTrafficQuery() override { return hasTrafficQuery ? &trafficQuery : nullptr; }

  // The vector query member: how often it was polled.
  struct MapQuery final : IVMapQueryMember {
    int Notify() override { return 0; }
    int Poll() override { return ++polls; }
    std::atomic<int> polls{0};
  };

  // The traffic query member: its history times as "week/hour".
  struct TrafficQuery final : IVMapQueryMember {
    int Notify() override { return 0; }
    int Poll() override { return 0; }
    void SetHistoryTime(uint32_t week, uint32_t hour) override {
      times.push_back(std::to_string(week) + "/" + std::to_string(hour));
    }
    std::vector<std::string> times;
  };

  static std::string Utf(const CVString& s) {
    std::string out;
    for (int i = 0; i < s.GetLength(); ++i) out += static_cast<char>(s[i]);
    return out;
  }

  // ------------------------------------------------------ tile script

  // What GetEntiy hands out for one tile.
  struct TileData {
    CZVDBID id;
    std::vector<int> layerKinds{7};  // empty geo layers of these kinds
    std::vector<uint8_t> block;      // when set, read into the entity first
    uint32_t empty = 0;              // the entity's empty-tile flag
    int entities = 1;                // 0: a set without entities
    bool ready = true;               // false: no data at hand
    // > 0: every kind-9 layer holds one opaque RGBA image of this side.
    int imageSide = 0;
  };

  // A tile of a data type at display (and coordinate) level `level`, grid
  // position (x, y); its bound is the tile's square in map units.
  static CZVDBID TileId(uint32_t type, int level, int x, int y) {
    CZVDBID id;
    id.m_nDataType = type;
    id.m_nLevel = static_cast<int8_t>(level);
    id.m_nCoordLevel = static_cast<int8_t>(level);
    id.m_nReqLevel = static_cast<int8_t>(level);
    id.m_nTileX = x;
    id.m_nTileY = y;
    const int size = TileSize(level);
    id.m_rcBound = CVRect(x * size, (y + 1) * size, (x + 1) * size, y * size);
    return id;
  }
  static int TileSize(int level) { return 1024 << (18 - level); }
  // The tiles of a level that meet a bound (top > bottom), row by row.
  static std::vector<CZVDBID> Grid(uint32_t type, int level, const CVRect& bound) {
    const int size = TileSize(level);
    auto floorDiv = [](int a, int b) { return a >= 0 ? a / b : -((-a + b - 1) / b); };
    std::vector<CZVDBID> out;
    for (int y = floorDiv(bound.bottom, size); y * size < bound.top; ++y)
      for (int x = floorDiv(bound.left, size); x * size < bound.right; ++x) out.push_back(TileId(type, level, x, y));
    return out;
  }
  // Identity of a tile as the engine's caches see it: without the view
  // level byte, which only the base-map layer writes.
  static std::string Key(const CZVDBID& id) {
    return std::to_string(id.m_nDataType) + "/" + std::to_string(id.m_nLevel) + "/" + std::to_string(id.m_nTileX) +
           "/" + std::to_string(id.m_nTileY);
  }

  TileData& AddTile(const CZVDBID& id) {
    TileData& t = tiles[Key(id)];
    t.id = id;
    return t;
  }
  // The ids QueryIDs gives for a view; without an entry viewIds decides.
  void SetView(uint32_t type, int level, const CVRect& bound, std::vector<CZVDBID> ids) {
    views[{type, level, bound.left, bound.top, bound.right, bound.bottom}] = std::move(ids);
  }
  void SetSubstitute(const CZVDBID& missing, const CZVDBID& substitute) { substitutes[Key(missing)] = substitute; }

  int QueryIDs(uint32_t type, int level, const _zerva_vi::tagQuadrangle* quad, _zerva_vi::CVArray<CZVDBID>& ids,
               int load, int, int, CVRect*) override {
    log.push_back("QueryIDs " + std::to_string(type) + " " + std::to_string(level) + " load " +
                  std::to_string(load));
    loadFlags.push_back(load);
    if (failQueryIDs || !quad || ids.GetSize() != 0) return 0;
    const CVRect bound = quad->GetBoundRect();
    std::vector<CZVDBID> out;
    auto it = views.find({type, level, bound.left, bound.top, bound.right, bound.bottom});
    if (it != views.end())
      out = it->second;
    else if (viewIds)
      out = viewIds(type, level, bound);
    for (const CZVDBID& id : out) ids.Add(id);
    return out.empty() ? 0 : 1;
  }
  int IsDataReady(uint32_t type, _zerva_vi::CVArray<CZVDBID>& ids) override {
    log.push_back("IsDataReady " + std::to_string(type) + " " + std::to_string(ids.GetSize()));
    if (type != kZVDataVector) return 0;
    for (int i = 0; i < ids.GetSize(); ++i) {
      const TileData* t = Find(ids[i]);
      if (!t || !t->ready) return 0;
    }
    return 1;
  }
  // Substitutes of the wanted tiles, each once; for type 257 only satellite
  // tiles get them.
  int QueryData(uint32_t type, int level, const _zerva_vi::tagQuadrangle*, const _zerva_vi::CVArray<CZVDBID>& ids,
                _zerva_vi::CVArray<CZVDBID>& out) override {
    log.push_back("QueryData " + std::to_string(type) + " " + std::to_string(level) + " " +
                  std::to_string(ids.GetSize()));
    if (failQueryData) return 0;
    std::vector<std::string> seen;
    for (int i = 0; i < ids.GetSize(); ++i) {
      if (type == kZVDataSatelliteWithVector && ids[i].m_nDataType != kZVDataSatellite) continue;
      auto it = substitutes.find(Key(ids[i]));
      if (it == substitutes.end()) continue;
      const std::string k = Key(it->second);
      bool dup = false;
      for (const std::string& s : seen) dup = dup || s == k;
      if (dup) continue;
      seen.push_back(k);
      out.Add(it->second);
    }
    return out.GetSize() > 0 ? 1 : 0;
  }
  CZVDBEntiySet* GetEntiy(uint32_t type, const CZVDBID* ids, int count) override {
    set.Release();
    if (!ids || count < 1) return nullptr;
    const std::string key = Key(ids[0]);
    log.push_back("GetEntiy " + std::to_string(type) + " " + key);
    const TileData* t = Find(ids[0]);
    if (!t || !t->ready) return nullptr;
    ++fetched[key];
    for (int e = 0; e < t->entities; ++e) {
      CZVDBEntiy* entity = set.NewOwnedEntity();
      if (!t->block.empty()) entity->Read(t->block.data(), static_cast<unsigned>(t->block.size()), kZVDBRecordVersion);
      entity->SetID(t->id);
      for (int kind : t->layerKinds) {
        CZVDBGeoLayer layer;
        layer.SetKind(kind);
        if (kind == 9 && t->imageSide > 0) {
          const uint32_t side = static_cast<uint32_t>(t->imageSide), bytes = side * side * 4;
          auto* pixels = static_cast<uint8_t*>(_zerva_vi::CVMem::Allocate(bytes));
          for (uint32_t p = 0; pixels && p < bytes; ++p) pixels[p] = p % 4 == 3 ? 0xFF : 0xC0;
          CZVDBGeoImage image;
          if (pixels) image.SetImage(pixels, bytes, side, side, 32);
          layer.AddObjectCopy(9, 0, &image);
        }
        entity->AddLayerCopy(&layer);
      }
      entity->m_nEmpty = t->empty;
      set.AddEntity(entity);
    }
    return &set;
  }

  CZVDBEntiySet* QueryLayerData(uint32_t type, int level, const _zerva_vi::tagQuadrangle* quad, int part) override {
    log.push_back("QueryLayerData " + std::to_string(type) + " " + std::to_string(level) + " part " +
                  std::to_string(part));
    eventSet.Release();
    if (!answerEvents || !quad) return nullptr;
    eventSet.SetLevel(static_cast<uint16_t>(level));
    CZVDBID id;
    id.m_nDataType = type;
    id.m_nLevel = static_cast<int8_t>(level);
    id.m_rcBound = quad->GetBoundRect();
    eventSet.UnionBound(id.m_rcBound);
    if (events.empty()) return &eventSet;
    CZVDBEntiy* entity = eventSet.NewOwnedEntity();
    entity->SetID(id);
    CZVDBGeoLayer layer;
    layer.SetKind(kGeoEventLabel);
    for (const CZVDBGeoMEventLable& e : events) layer.AddObjectCopy(kGeoEventLabel, 0, &e);
    entity->AddLayerCopy(&layer);
    eventSet.AddEntity(entity);
    return &eventSet;
  }

  // The log entries that start with a prefix ("QueryIDs", "GetEntiy", ...).
  std::vector<std::string> Calls(const std::string& prefix) const {
    std::vector<std::string> out;
    for (const std::string& s : log)
      if (s.compare(0, prefix.size(), prefix) == 0) out.push_back(s);
    return out;
  }
  void ClearLog() {
    log.clear();
    loadFlags.clear();
  }

  std::atomic<int> refs{0};
  int inits = 0;
  std::vector<std::string> initArgs;
  std::vector<int> initNumbers;
  std::vector<SentCommand> commands;
  std::atomic<bool> hasMapQuery{false};
  MapQuery mapQuery;
  CMapDownloadRecordArray downloads;
  CMapCityRecordArray cities;
  IVMapDirectory* directory = nullptr;
  int heatKindAnswer = 0;
  std::string heatText;  // of the last 803

  std::map<std::string, TileData> tiles;
  // Data for any tile not added, when set.
  std::optional<TileData> anyTile;
  std::map<std::tuple<uint32_t, int, int, int, int, int>, std::vector<CZVDBID>> views;
  std::function<std::vector<CZVDBID>(uint32_t type, int level, const CVRect& bound)> viewIds;
  std::map<std::string, CZVDBID> substitutes;
  bool failQueryIDs = false;
  bool failQueryData = false;
  std::vector<std::string> log;
  std::vector<int> loadFlags;
  // Entity sets handed out per tile key.
  std::map<std::string, int> fetched;

  bool hasTrafficQuery = false;
  TrafficQuery trafficQuery;
  // The events of every view (QueryLayerData); false: no answer at all.
  std::vector<CZVDBGeoMEventLable> events;
  bool answerEvents = true;
  // Labels command 402 finds, by key.
  std::map<std::string, CZVDBGeoMEventLable> eventStore;

 private:
  const TileData* Find(const CZVDBID& id) {
    auto it = tiles.find(Key(id));
    if (it != tiles.end()) return &it->second;
    if (anyTile) {
      anyTile->id = id;
      anyTile->id.m_nViewLevel = 0;
      return &*anyTile;
    }
    return nullptr;
  }

  CZVDBEntiySet set;
  CZVDBEntiySet eventSet;
};

}  // namespace zerva_test
