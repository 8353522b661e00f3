#pragma once
// Test support for the POI mark layer: labels made in memory (point labels
// and joined road labels in one tile entity), a data engine that answers the
// label query with them, a camera set up for a status, and a layer wired to
// a style table and a fake owner.
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/map/core/DpiScale.h"
#include "engine/map/core/MapCamera.h"
#include "engine/map/core/MapDataEngine.h"
#include "engine/map/data/ZVDBEntity.h"
#include "engine/map/data/ZVDBGeoObj.h"
#include "engine/map/layers/PoiData.h"
#include "engine/map/layers/PoiMarkLayer.h"
#include "tests/engine/map/layers/GridTestSupport.h"
#include "tests/support/FakeMapOwner.h"

namespace poi_test {

using namespace _zerva_framework;
using _zerva_vi::CVRect;
using _zerva_vi::CVString;

// A view of w x h pixels at (left, top), centred on (cx, cy) in map units.
inline CMapStatus View(float level, int w = 1024, int h = 768, float overlook = 0, double cx = 0, double cy = 0,
                       int left = 0, int top = 0) {
  CMapStatus s;
  s.fLevel = level;
  s.fOverlooking = overlook;
  s.ptCenter.x = cx;
  s.ptCenter.y = cy;
  const double k = std::pow(2.0, 18.0 - level);
  const int hw = int(w * k), hh = int(h * k);
  s.mapRound.lb = {int(cx) - hw, int(cy) - hh};
  s.mapRound.lt = {int(cx) - hw, int(cy) + hh};
  s.mapRound.rt = {int(cx) + hw, int(cy) + hh};
  s.mapRound.rb = {int(cx) + hw, int(cy) - hh};
  s.winRound = CVRect(left, top, left + w, top + h);
  return s;
}

inline void SetupCamera(CMapCamera& camera, const CMapStatus& s) {
  const int w = s.winRound.right - s.winRound.left, h = s.winRound.bottom - s.winRound.top;
  camera.SetViewport(w, h);
  const float offset[2] = {0, 0};
  camera.SetupCamera(offset, w, h, 0, s.fOverlooking, s.fRotation, std::pow(2.0f, s.fLevel - 18.0f));
}

// Point labels and joined labels of one tile entity.
class Labels {
 public:
  // A point label with its set's style.
  // setStyle: the style of the set it goes into, when not the label's.
  void Point(uint32_t style, int x, int y, const std::u16string& name, uint8_t cls = 0, uint32_t a = 0,
             uint32_t b = 0, int64_t setStyle = -1) {
    CZVDBGeoMPointLable p;
    p.m_nX = uint32_t(x);
    p.m_nY = uint32_t(y);
    p.m_nStyle = style;
    p.m_nClass = cls;
    p.m_nAttrA = a;
    p.m_nAttrB = b;
    for (size_t i = 0; i < name.size() && i < size_t(kZVDBNameUnits); ++i) p.m_szName[i] = name[i];
    points_.AddObjectCopy(kGeoPointLabel, setStyle < 0 ? style : uint32_t(setStyle), &p);
  }
  // A road name along map points.
  void Road(uint32_t style, const std::vector<std::pair<int, int>>& pts, const std::u16string& name) {
    CZVDBGeoMArcLable l;
    for (size_t i = 0; i < name.size() && i < size_t(kZVDBNameUnits); ++i) l.m_szName[i] = name[i];
    l.m_list.Allocate(unsigned(pts.size()), 12);
    auto* p = reinterpret_cast<int32_t*>(l.m_list.points);
    for (size_t i = 0; i < pts.size(); ++i) {
      p[3 * i] = pts[i].first;
      p[3 * i + 1] = pts[i].second;
      p[3 * i + 2] = 0;
    }
    roads_.AddObjectCopy(kGeoJoinedLabel, style, &l);
  }
  // A new set holding one entity with both layers.
  std::unique_ptr<CZVDBEntiySet> Set() {
    auto set = std::make_unique<CZVDBEntiySet>();
    CZVDBEntiy* e = set->NewOwnedEntity();
    CZVDBID id;
    id.m_nDataType = 1;
    id.m_rcBound = CVRect(-100000, 100000, 100000, -100000);
    e->SetID(id);
    points_.SetKind(kGeoPointLabel);
    roads_.SetKind(kGeoJoinedLabel);
    e->AddLayerCopy(&points_);
    e->AddLayerCopy(&roads_);
    set->AddEntity(e);
    return set;
  }
  void Reset() {
    points_.Release();
    roads_.Release();
  }

 private:
  CZVDBGeoLayer points_;
  CZVDBGeoLayer roads_;
};

// Answers the label query with the set it holds.
class LabelEngine final : public IVMapDataengineInterface {
 public:
  int QueryInterface(const CVString&, void**) override { return _zerva_vi::kVNoInterface; }
  int AddRef() override { return 1; }
  int Release() override { return 1; }
  int Init(const CVString&, const CVString&, const CVString&, const CVString&, const CVString&, const CVString&,
           const _zerva_vi::CVSize&, int, int, int, int, int) override {
    return 1;
  }
  int Command(int, void*, void*) override { return -1; }
  IVMapQueryMember* GetMapQuery() override { return nullptr; }
  IVMapQueryMember* GetSatelliteQuery() override { return nullptr; }
  IVMapQueryMember* GetTrafficQuery() override { return nullptr; }
  CZVDBEntiySet* QueryLayerData(uint32_t type, int level, const _zerva_vi::tagQuadrangle*, int part) override {
    ++queries;
    lastType = type;
    lastLevel = level;
    lastPart = part;
    return set.get();
  }
  std::unique_ptr<CZVDBEntiySet> set;
  int queries = 0;
  uint32_t lastType = 0;
  int lastLevel = 0;
  int lastPart = -1;
};

// A layer over a style table: style 1 has a 20 x 20 icon "poi" and 12-pixel
// text, style 2 text only, style 3 an icon only.
class PoiFixture {
 public:
  PoiFixture() {
    SetDpiScale(1.0f);
    IVInterface* obj = nullptr;
    CPoiMarkLayer::CreateComponent(CVString(u"zerva_map_vbasepoilayer_control"), &obj);
    layer = static_cast<CPoiMarkLayer*>(static_cast<CBaseLayer*>(obj));
    layer->SetStyleEngine(&style);
    layer->SetDataEngine(&engine);
    layer->SetCamera(&owner.camera);
    layer->SetOwner(&owner);
    layer->SetClickable(1);
    layer->SetUpdateType(kUpdateBoundSettled, 100);
    Icon(1, u"poi", 20, 20);
    Text(1, 12);
    Text(2, 12);
    Icon(3, u"poi", 20, 20);
  }
  ~PoiFixture() {
    previous.reset();
    layer->Release();
  }
  tagIconStyleItem* Icon(uint32_t id, const std::u16string& image, unsigned w, unsigned h, uint8_t flag = 0,
                         uint32_t frame = 0, unsigned minLevel = 1, unsigned maxLevel = 22) {
    auto* s = _zerva_vi::VNew<tagIconStyleItem>();
    s->type = kStyleIcon;
    s->name = CVString(image.c_str());
    s->flag = flag;
    s->value = frame;
    style.Image(image, w, h);
    style.Put(id, s, minLevel, maxLevel);
    return s;
  }
  tagTextStyleItem* Text(uint32_t id, uint8_t fontSize, unsigned minLevel = 1, unsigned maxLevel = 22) {
    auto* s = _zerva_vi::VNew<tagTextStyleItem>();
    s->type = kStyleText;
    s->fontSize = fontSize;
    s->textColor = 0xFF000000;
    s->haloColor = 0xFFFFFFFF;
    style.Put(id, s, minLevel, maxLevel);
    return s;
  }

  // One build into a fresh data object, with the previous one as the data on
  // screen; the new one becomes the previous of the next call. beforeBuild,
  // when set, claims cells of the fresh grid first.
  CPOIData* Build(const CMapStatus& status, int newLines = 1, int styleMode = 0) {
    SetupCamera(owner.camera, status);
    const int w = status.winRound.right - status.winRound.left, h = status.winRound.bottom - status.winRound.top;
    cells.assign(size_t(w + 1) * size_t(h + 1), 0);
    grid.data = cells.data();
    grid.stride = w + 1;
    grid.rows = h + 1;
    grid.originX = status.winRound.left;
    grid.originY = status.winRound.top;
    if (beforeBuild) beforeBuild();
    auto next = std::make_unique<CPOIData>();
    next->SetLayer(layer);
    next->SetCamera(&owner.camera);
    next->SetLevel(int(std::lround(status.fLevel)));
    std::unique_ptr<CZVDBEntiySet> set = labels.Set();
    next->Build(previous.get(), set.get(), status, styleMode, 1, newLines, &grid);
    previous = std::move(next);
    return previous.get();
  }
  int Occupied(int x, int y) const {
    return cells[size_t(y - grid.originY) * size_t(grid.stride) + size_t(x - grid.originX)];
  }

  grid_test::TableStyle style;
  zerva_test::FakeMapOwner owner;
  LabelEngine engine;
  Labels labels;
  CPoiMarkLayer* layer = nullptr;
  std::unique_ptr<CPOIData> previous;
  std::vector<uint8_t> cells;
  PoiOccupancyGrid grid;
  std::function<void()> beforeBuild;
};

// Map units per pixel at a level.
inline double Unit(float level) { return std::pow(2.0, 18.0 - level); }

}  // namespace poi_test
