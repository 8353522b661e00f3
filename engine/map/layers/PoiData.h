#pragma once
// The layout of the POI mark layer: point marks (icon and/or name at a map
// point) and line labels (a name along a road, or an icon on it), placed
// greedily without overlap on a screen occupancy grid.
//
// Build runs on the data thread and reads the data object on screen (the
// previous data) to keep what still fits before placing new marks. Drawing
// only reads the records, except their alpha, which is atomic for that.
//
// Records keep insertion order: marks on screen first, then new point marks
// (higher rank first, as the data engine sorts them), then new line labels.
// That order is also the drawing order and decides which of two overlapping
// marks a tap hits.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/map/core/BaseLayer.h"
#include "engine/map/core/MapStatus.h"
#include "engine/vi/vos/VString.h"
#include "engine/vi/vos/VTypes.h"

namespace _zerva_framework {

class CZVDBEntiy;
class CZVDBEntiySet;
class CPoiMarkLayer;
struct tagIconStyleItem;

// The screen occupancy grid of one layer: one byte per pixel of the view
// rectangle (W + 1 columns, H + 1 rows), indexed from the rectangle's
// top-left corner. Cells outside it are never touched.
struct PoiOccupancyGrid {
  uint8_t* data = nullptr;
  int stride = 0;  // W + 1
  int rows = 0;    // H + 1
  int originX = 0;  // screen point of cell (0, 0)
  int originY = 0;

  // 1 when a cell of [left, right) x [top, bottom) (screen pixels) is set;
  // the box is clipped to the grid.
  int AnySet(int left, int top, int right, int bottom) const;
  void Fill(int left, int top, int right, int bottom);
  void Zero();
};

// Text where the name sits relative to the icon.
enum PoiDirection : uint32_t {
  kPoiBelow = 0,
  kPoiRight = 1,
  kPoiAbove = 2,
  kPoiLeft = 3,
  kPoiCentred = 4,  // only the icon takes part in the layout
  kPoiAny = 5,      // the layout chooses among 0..3
};

struct PoiPointMark {
  _zerva_vi::CVString iconKey;
  _zerva_vi::CVString textKey;
  _zerva_vi::CVString text;
  uint32_t styleId = 0;
  int32_t level = 0;
  uint32_t attrA = 0;
  uint32_t attrB = 0;
  int32_t x = 0;
  int32_t y = 0;
  uint32_t direction = 0;
  std::atomic<float> alpha{0.0f};

  PoiPointMark() = default;
  PoiPointMark(const PoiPointMark& o) { *this = o; }
  PoiPointMark& operator=(const PoiPointMark& o);
};

struct PoiLineLabel {
  _zerva_vi::CVString iconKey;
  _zerva_vi::CVString textKey;
  _zerva_vi::CVString text;
  uint32_t styleId = 0;
  int32_t fontSize = 0;
  float level = 0;  // the exact map level of the layout
  int32_t anchor[3] = {0, 0, 0};
  std::atomic<float> alpha{0.0f};
  // Per character: map units relative to the anchor, and the path angle in
  // degrees.
  std::vector<_zerva_vi::_VPointF3> positions;
  std::vector<float> angles;

  PoiLineLabel() = default;
  PoiLineLabel(const PoiLineLabel& o) { *this = o; }
  PoiLineLabel& operator=(const PoiLineLabel& o);
};

class CPOIData : public CBaseLayerData {
 public:
  CPOIData();
  ~CPOIData() override;
  CPOIData(const CPOIData&) = delete;
  CPOIData& operator=(const CPOIData&) = delete;

  void Clear() override;
  void SetLayer(CPoiMarkLayer* layer);
  CPoiMarkLayer* Layer() const { return m_layer; }

  // Lays out the marks of the entity set on the grid. The view cut of a
  // tilted map is applied to a copy of status. The level must be set first.
  void Build(CPOIData* previous, CZVDBEntiySet* set, const CMapStatus& status, int styleMode,
             int newPointMarks, int newLineLabels, PoiOccupancyGrid* grid);

  int GetLevel() const { return m_level; }
  void SetLevel(int level) { m_level = level; }

  const std::vector<PoiPointMark*>& PointMarks() const { return m_points; }
  const std::vector<PoiLineLabel*>& LineLabels() const { return m_lines; }
  PoiPointMark* FindPointMark(const _zerva_vi::CVString& key) const;
  PoiLineLabel* FindLineLabel(const _zerva_vi::CVString& key) const;

  // Keys of the records.
  static _zerva_vi::CVString PointMarkKey(int x, int y, int styleMode, const _zerva_vi::CVString& name);
  static _zerva_vi::CVString LineLabelKey(uint32_t styleId, int displayLevel, int styleMode,
                                          const _zerva_vi::CVString& name);

  // The view rectangle after the cut of a tilted map (overlook in degrees).
  static _zerva_vi::CVRect CutView(const _zerva_vi::CVRect& view, float overlook);

  // Exposed for the line-label layout and the tests: screen point p
  // (y down), direction in and out; entry sizes in logical pixels (0 x 0 for
  // none). 1 when placed.
  int PlacePointMark(float px, float py, uint32_t* direction, const uint32_t* iconSize, const uint32_t* textSize);
  // The bounding box of the points; claimed when its cells are free.
  int OccupyBox(const float* xy, int count);

 private:
  struct BuildContext;
  void AddPointMarks(CPOIData* previous, CZVDBEntiy* entity, int pass);
  void AddLineLabels(CPOIData* previous, CZVDBEntiy* entity, int pass);
  int PlaceLineIcon(PoiLineLabel* rec, uint32_t w, uint32_t h, const _zerva_vi::_VPoint* pts, int n);
  int PlaceLineText(PoiLineLabel* rec, const _zerva_vi::_VPoint* pts, int n);
  int FitTextOnPath(PoiLineLabel* rec, const _zerva_vi::_VPoint* pts, int m, double textLength);
  int LayoutCharacters(PoiLineLabel* rec, const std::vector<double>& path, int n, double advance);
  int TestLineLabel(PoiLineLabel* rec);
  // Frees a record's texture references.
  void ReleaseRefs(const _zerva_vi::CVString& iconKey, const _zerva_vi::CVString& textKey);
  void StorePoint(const std::u16string& key, PoiPointMark* rec);
  void StoreLine(const std::u16string& key, PoiLineLabel* rec);

  CPoiMarkLayer* m_layer = nullptr;
  int m_level = 0;
  std::vector<PoiPointMark*> m_points;
  std::unordered_map<std::u16string, PoiPointMark*> m_pointIndex;
  std::vector<PoiLineLabel*> m_lines;
  std::unordered_map<std::u16string, PoiLineLabel*> m_lineIndex;

  // Valid during Build only.
  BuildContext* m_ctx = nullptr;
};

// The UTF-16 key of a CVString.
std::u16string PoiKey(const _zerva_vi::CVString& s);

}  // namespace _zerva_framework
