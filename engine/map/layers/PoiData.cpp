/*
 * Lays out POI point marks on a screen occupancy grid and owns the resulting records. Build copies
 * the map status and camera into a BuildContext reached through m_ctx. It then runs the label
 * adders over every entity, first carrying over marks the previous data object holds (pass 0),
 * then adding new ones (pass 1). Every candidate box goes through OccupyBox, which claims grid
 * cells first come first served, so earlier records win. Records hold texture references from the
 * layer, which ReleaseRefs hands back when a record is dropped or cleared.
 */
#include "engine/map/layers/PoiData.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/map/core/DpiScale.h"
#include "engine/map/core/MapCamera.h"
#include "engine/map/core/style/StyleData.h"
#include "engine/map/core/style/VStyle.h"
#include "engine/map/data/ZVDBEntity.h"
#include "engine/map/data/ZVDBGeoObj.h"
#include "engine/map/layers/PoiDataBuild.h"
#include "engine/map/layers/PoiMarkLayer.h"

namespace _zerva_framework {

using _zerva_vi::CVRect;
using _zerva_vi::CVString;

namespace {

// Views larger than this many pixels get the wider test margin below.
constexpr int64_t kLargeViewArea = 786432;  // 1024 x 768
constexpr int kLargeViewMargin = 20;
constexpr int kClaimMargin = 4;

// Truncates toward zero (-3.7 gives -3), maps NaN to 0 and clamps to the int range instead of
// overflowing.
inline int Trunc(double v) {
  if (!(v == v)) return 0;
  if (v >= 2147483647.0) return 2147483647;
  if (v <= -2147483648.0) return -2147483647 - 1;
  return static_cast<int>(v);
}

}  // namespace

// A CVString without data yields an empty key; otherwise exactly GetLength units are copied.
std::u16string PoiKey(const CVString& s) {
  const unsigned short* d = s.GetData();
  return d ? std::u16string(reinterpret_cast<const char16_t*>(d), static_cast<size_t>(s.GetLength()))
           : std::u16string();
}

namespace {

// A label name: at most the record's units, with or without a terminator.
CVString NameOf(const uint16_t* name) {
  std::u16string s;
  // Stops at the first zero unit or after kZVDBNameUnits units, whichever comes first.
  for (int i = 0; i < kZVDBNameUnits && name[i] != 0; ++i) s.push_back(static_cast<char16_t>(name[i]));
  return CVString(s.c_str());
}

}  // namespace

// ------------------------------------------------------------ grid

int PoiOccupancyGrid::AnySet(int left, int top, int right, int bottom) const {
  if (!data) return 0;
  // Screen coordinates become cell indexes and are clipped: with originX 0 and stride 801, a left
  // of -5 becomes column 0.
  const int l = std::max(left - originX, 0), r = std::min(right - originX, stride);
  const int t = std::max(top - originY, 0), b = std::min(bottom - originY, rows);
  for (int y = t; y < b; ++y) {
    const uint8_t* row = data + static_cast<size_t>(y) * static_cast<size_t>(stride);
    // Only the value 1 that Fill writes counts as set; an empty or inverted column span is never
    // searched.
    if (l < r && std::memchr(row + l, 1, static_cast<size_t>(r - l))) return 1;
  }
  return 0;
}

void PoiOccupancyGrid::Fill(int left, int top, int right, int bottom) {
  if (!data) return;
  const int l = std::max(left - originX, 0), r = std::min(right - originX, stride);
  const int t = std::max(top - originY, 0), b = std::min(bottom - originY, rows);
  // An empty column span writes nothing; an empty row span simply runs no iterations.
  if (l >= r) return;
  for (int y = t; y < b; ++y)
    std::memset(data + static_cast<size_t>(y) * static_cast<size_t>(stride) + l, 1, static_cast<size_t>(r - l));
}

void PoiOccupancyGrid::Zero() {
  if (data) std::memset(data, 0, static_cast<size_t>(stride) * static_cast<size_t>(rows));
}

// ------------------------------------------------------------ records

PoiPointMark& PoiPointMark::operator=(const PoiPointMark& o) {
  // Self-assignment guard, so members are never copied onto themselves.
  if (this == &o) return *this;
  iconKey = o.iconKey;
  textKey = o.textKey;
  text = o.text;
  styleId = o.styleId;
  level = o.level;
  attrA = o.attrA;
  attrB = o.attrB;
  x = o.x;
  y = o.y;
  direction = o.direction;
  // std::atomic cannot be copied, so the value is loaded and stored; that is why both record types
  // spell out their copy.
  alpha.store(o.alpha.load());
  return *this;
}

PoiLineLabel& PoiLineLabel::operator=(const PoiLineLabel& o) {
  if (this == &o) return *this;
  iconKey = o.iconKey;
  textKey = o.textKey;
  text = o.text;
  styleId = o.styleId;
  fontSize = o.fontSize;
  level = o.level;
  std::copy(o.anchor, o.anchor + 3, anchor);
  alpha.store(o.alpha.load());
  positions = o.positions;
  angles = o.angles;
  return *this;
}

// ------------------------------------------------------------ data object

CPOIData::CPOIData() = default;

// Clearing here gives the layer back every texture reference the records still hold.
CPOIData::~CPOIData() { Clear(); }

void CPOIData::SetLayer(CPoiMarkLayer* layer) {
  m_layer = layer;
  SetOwner(layer);
}

// Without a layer nothing is released; empty keys never took a reference.
void CPOIData::ReleaseRefs(const CVString& iconKey, const CVString& textKey) {
  if (!m_layer) return;
  if (!iconKey.IsEmpty()) m_layer->ReleaseTexture(iconKey);
  if (!textKey.IsEmpty()) m_layer->ReleaseTexture(textKey);
}

// References are released before each record is deleted; lists and indexes are emptied together so
// neither points at freed records.
void CPOIData::Clear() {
  m_level = 0;
  for (PoiLineLabel* r : m_lines) {
    ReleaseRefs(r->iconKey, r->textKey);
    delete r;
  }
  m_lines.clear();
  m_lineIndex.clear();
  for (PoiPointMark* r : m_points) {
    ReleaseRefs(r->iconKey, r->textKey);
    delete r;
  }
  m_points.clear();
  m_pointIndex.clear();
}

PoiPointMark* CPOIData::FindPointMark(const CVString& key) const {
  auto it = m_pointIndex.find(PoiKey(key));
  return it == m_pointIndex.end() ? nullptr : it->second;
}

PoiLineLabel* CPOIData::FindLineLabel(const CVString& key) const {
  auto it = m_lineIndex.find(PoiKey(key));
  return it == m_lineIndex.end() ? nullptr : it->second;
}

// Callers check m_pointIndex first, so each key appears once in both the index and the list.
void CPOIData::StorePoint(const std::u16string& key, PoiPointMark* rec) {
  m_pointIndex[key] = rec;
  m_points.push_back(rec);
}

void CPOIData::StoreLine(const std::u16string& key, PoiLineLabel* rec) {
  m_lineIndex[key] = rec;
  m_lines.push_back(rec);
}

// x 100, y 200, styleMode 1 and name "A" give "100_200_1A"; the name follows without a separator.
CVString CPOIData::PointMarkKey(int x, int y, int styleMode, const CVString& name) {
  CVString key;
  key.Format(u"%d_%d_%d", x, y, styleMode);
  key += name;
  return key;
}

CVString CPOIData::LineLabelKey(uint32_t styleId, int displayLevel, int styleMode, const CVString& name) {
  CVString key;
  key.Format(u"%d_%d_%d", static_cast<int>(styleId), displayLevel, styleMode);
  key += name;
  return key;
}

namespace {

// Font size and colours are part of the key, so the same name in two text styles gets two
// textures.
CVString PointTextKey(uint32_t styleId, int styleMode, const tagTextStyleItem* text, const CVString& name) {
  CVString key;
  key.Format(u"%d_%d_%d_%d_%d", static_cast<int>(styleId), styleMode, static_cast<int>(text->fontSize),
             static_cast<int>(text->textColor), static_cast<int>(text->haloColor));
  key += name;
  return key;
}

}  // namespace

CVRect CPOIData::CutView(const CVRect& view, float overlook) {
  CVRect r = view;
  const double h = static_cast<double>(view.bottom) - view.top;
  // The new top is h x (1 - cos(overlook)) / 2, measured from zero: height 800 at 60 degrees gives
  // 800 x 0.5 / 2 = 200; overlook 0 gives 0.
  r.top = Trunc(h * (1.0 - std::cos(overlook * 3.1415927 / 180.0)) * 0.5);
  return r;
}

void CPOIData::Build(CPOIData* previous, CZVDBEntiySet* set, const CMapStatus& status, int styleMode,
                     int newPointMarks, int newLineLabels, PoiOccupancyGrid* grid) {
  // Nothing is built without an entity set, a layer or a grid with storage.
  if (!set || !m_layer || !grid || !grid->data) return;
  BuildContext ctx;
  ctx.status = status;
  ctx.view = CutView(status.winRound, status.fOverlooking);
  // The cut moves the top edge of the layer's own copy only.
  ctx.status.winRound = ctx.view;
  const int64_t w = static_cast<int64_t>(status.winRound.right) - status.winRound.left;
  const int64_t h = static_cast<int64_t>(status.winRound.bottom) - status.winRound.top;
  // The large-view test uses the uncut window; 64-bit products cannot overflow.
  ctx.large = w * h > kLargeViewArea;
  // A camera set on this object takes priority over the layer's camera.
  CMapCamera* live = m_camera ? m_camera : m_layer->GetCamera();
  if (!live) return;
  // The frame rewrites the live camera while this pass lays out.
  CMapCamera camera(*live);
  ctx.camera = &camera;
  ctx.grid = grid;
  ctx.style = m_layer->GetStyleEngine();
  ctx.level = status.fLevel;
  // Records compare levels by this rounded value: 15.5 becomes 16.
  ctx.displayLevel = static_cast<int>(std::lround(status.fLevel));
  ctx.styleMode = styleMode;
  // The truncated centre is subtracted from map coordinates before projection.
  ctx.cx = Trunc(status.ptCenter.x);
  ctx.cy = Trunc(status.ptCenter.y);
  ctx.origin[0] = status.ptCenter.x;
  ctx.origin[1] = status.ptCenter.y;
  // m_ctx points at this stack object, so it must be reset before returning.
  m_ctx = &ctx;
  _zerva_vi::CVArray<CZVDBEntiy*>& entities = set->GetData();
  // Carried-over marks claim the grid before any new mark, so marks already on screen keep their
  // place; point marks go before line labels in each pass.
  if (previous) {
    for (int i = 0; i < entities.GetSize(); ++i)
      if (entities[i]) AddPointMarks(previous, entities[i], 0);
    for (int i = 0; i < entities.GetSize(); ++i)
      if (entities[i]) AddLineLabels(previous, entities[i], 0);
  }
  if (newPointMarks)
    for (int i = 0; i < entities.GetSize(); ++i)
      if (entities[i]) AddPointMarks(nullptr, entities[i], 1);
  if (newLineLabels)
    for (int i = 0; i < entities.GetSize(); ++i)
      if (entities[i]) AddLineLabels(nullptr, entities[i], 1);
  m_ctx = nullptr;
}

// ------------------------------------------------------------ point marks

int CPOIData::OccupyBox(const float* xy, int count) {
  // The points come as x, y pairs; with none there is no box.
  if (!m_ctx || count < 1) return 0;
  int l = Trunc(xy[0]), t = Trunc(xy[1]), r = l, b = t;
  for (int i = 1; i < count; ++i) {
    l = std::min(l, Trunc(xy[2 * i]));
    r = std::max(r, Trunc(xy[2 * i]));
    t = std::min(t, Trunc(xy[2 * i + 1]));
    b = std::max(b, Trunc(xy[2 * i + 1]));
  }
  const CVRect& v = m_ctx->view;
  // Grows a box by the margin, saturating at the int limits instead of wrapping.
  auto grow = [](int& l, int& t, int& r, int& b, int by) {
    l = l > INT32_MIN + by ? l - by : INT32_MIN;
    t = t > INT32_MIN + by ? t - by : INT32_MIN;
    r = r < INT32_MAX - by ? r + by : INT32_MAX;
    b = b < INT32_MAX - by ? b + by : INT32_MAX;
  };
  // On large views marks are tested 20 pixels wider on every side.
  if (m_ctx->large) grow(l, t, r, b, kLargeViewMargin);
  l = std::max(l, v.left);
  t = std::max(t, v.top);
  r = std::min(r, v.right);
  b = std::min(b, v.bottom);
  // A box that misses the view entirely is refused.
  if (l >= r || t >= b) return 0;
  if (m_ctx->grid->AnySet(l, t, r, b)) return 0;
  // The claimed box is 4 pixels wider than the tested one, keeping later marks at least that far
  // away; it is clipped to the view again before filling.
  grow(l, t, r, b, kClaimMargin);
  m_ctx->grid->Fill(std::max(l, v.left), std::max(t, v.top), std::min(r, v.right), std::min(b, v.bottom));
  return 1;
}

int CPOIData::PlacePointMark(float px, float py, uint32_t* direction, const uint32_t* iconSize,
                             const uint32_t* textSize) {
  if (!m_ctx || (!iconSize && !textSize)) return 0;
  // Sizes are scaled by overlook and DPI: scale 2 and text 40 x 12 give 80 x 24.
  const float s = m_ctx->camera->GetOverlookScale(px, py, m_ctx->status.fOverlooking) * GetDpiScale();
  const float tw = textSize ? s * static_cast<float>(textSize[0]) : 0;
  const float th = textSize ? s * static_cast<float>(textSize[1]) : 0;
  auto box = [this](float l, float t, float r, float b) {
    const float pts[8] = {l, t, r, t, r, b, l, b};
    return OccupyBox(pts, 4);
  };
  // Text alone is centred on the point.
  if (!iconSize) {
    const float l = px - tw / 2, t = py - th / 2;
    return box(l, t, l + tw, t + th);
  }
  // Half the icon height, o, is the gap between icon centre and text on every side: at (100, 100)
  // with a 20 x 20 icon and scale 1, text below starts at y 110.
  const float w = s * static_cast<float>(iconSize[0]), h = s * static_cast<float>(iconSize[1]), o = h / 2;
  const float il = px - w / 2, it = py - h / 2, ir = il + w, ib = it + h;
  if (!textSize) return box(il, it, ir, ib);
  const uint32_t d = *direction;
  // Directions above kPoiAny are refused outright.
  if (d > kPoiAny) return 0;
  if (d == kPoiCentred) return box(il, it, ir, ib);
  auto textBox = [&](uint32_t dir) {
    float l = 0, t = 0;
    switch (dir) {
      case kPoiBelow:
        l = px - tw / 2, t = py + o;
        break;
      case kPoiRight:
        l = px + o, t = py - th / 2;
        break;
      case kPoiAbove:
        l = px - tw / 2, t = py - th - o;
        break;
      default:
        l = px - tw - o, t = py - th / 2;
        break;
    }
    // Icon and text are tested as one bounding box.
    return box(std::min(il, l), std::min(it, t), std::max(ir, l + tw), std::max(ib, t + th));
  };
  // A fixed direction 0 to 3 is tried first; when it fails, or for kPoiAny, the first fit in the
  // order below, above, right, left is written back.
  if (d <= kPoiLeft && textBox(d)) return 1;
  static const uint32_t kOrder[4] = {kPoiBelow, kPoiAbove, kPoiRight, kPoiLeft};
  for (uint32_t dir : kOrder) {
    if (textBox(dir)) {
      *direction = dir;
      return 1;
    }
  }
  return 0;
}

void CPOIData::AddPointMarks(CPOIData* previous, CZVDBEntiy* entity, int pass) {
  BuildContext& c = *m_ctx;
  _zerva_vi::CVArray<CZVDBGeoObjSet*>* sets = nullptr;
  // Entities without point label sets contribute nothing.
  if (!entity->GetLableObjSets(kGeoPointLabel, &sets) || !sets) return;
  for (int si = 0; si < sets->GetSize(); ++si) {
    CZVDBGeoObjSet* set = (*sets)[si];
    if (!set) continue;
    _zerva_vi::CVArray<CZVDBGeoObj*>& objs = set->GetData();
    for (int oi = 0; oi < objs.GetSize(); ++oi) {
      CZVDBGeoObj* obj = objs[oi];
      if (!obj || obj->GetKind() != kGeoPointLabel) continue;
      auto* label = static_cast<CZVDBGeoMPointLable*>(obj);
      // The label's own style: the label query merges the sets of every
      // tile into one set under the first set's style.
      const uint32_t styleId = label->m_nStyle;
      const int x = static_cast<int32_t>(label->m_nX), y = static_cast<int32_t>(label->m_nY);
      float sx = 0, sy = 0;
      // Projection uses centre-relative coordinates; points that do not project are skipped.
      if (!c.camera->WorldToScreen(static_cast<int>(static_cast<int64_t>(x) - c.cx),
                                   static_cast<int>(static_cast<int64_t>(y) - c.cy), 0, &sx, &sy))
        continue;
      // Clamping before rounding keeps the int conversion in range.
      const int rx = static_cast<int>(std::lround(std::max(-2e9f, std::min(2e9f, sx))));
      const int ry = static_cast<int>(std::lround(std::max(-2e9f, std::min(2e9f, sy))));
      // Only anchors inside the cut view are laid out.
      if (rx < c.view.left || rx >= c.view.right || ry < c.view.top || ry >= c.view.bottom) continue;
      const CVString name = NameOf(label->m_szName);
      const CVString key = PointMarkKey(x, y, c.styleMode, name);
      const std::u16string k = PoiKey(key);

      if (pass == 0) {
        PoiPointMark* q = previous->FindPointMark(key);
        // Pass 0 keeps only marks the previous object holds that this object does not have yet.
        if (!q || m_pointIndex.count(k)) continue;
        auto* icon = static_cast<tagIconStyleItem*>(c.Style(styleId, kStyleIcon));
        const CVString iconKey = icon ? icon->name : CVString();
        CVString textKey;
        if (!name.IsEmpty()) {
          auto* text = static_cast<tagTextStyleItem*>(c.Style(styleId, kStyleText));
          if (text) textKey = PointTextKey(styleId, c.styleMode, text, name);
        }
        if (q->styleId != styleId) continue;
        // A kept mark needs the same style, and at a new display level also the same icon and text
        // keys.
        if (q->level != c.displayLevel && !(q->textKey == textKey && q->iconKey == iconKey)) continue;
        auto* rec = new PoiPointMark(*q);
        uint32_t iconSize[2], textSize[2];
        // A key without a reference would be released twice later.
        const bool hasIcon = m_layer->AddRefExisting(rec->iconKey, iconSize) != 0;
        const bool hasText = m_layer->AddRefExisting(rec->textKey, textSize) != 0;
        if (!hasIcon) rec->iconKey.Empty();
        if (!hasText) rec->textKey.Empty();
        uint32_t dir = rec->direction;
        if (PlacePointMark(static_cast<float>(rx), static_cast<float>(ry), &dir, hasIcon ? iconSize : nullptr,
                           hasText ? textSize : nullptr)) {
          // A mark whose text moved starts again from alpha 0.
          if (dir != rec->direction) rec->alpha.store(0.0f);
          rec->direction = dir;
          StorePoint(k, rec);
        } else {
          ReleaseRefs(rec->iconKey, rec->textKey);
          delete rec;
        }
        continue;
      }

      // Pass 1 skips keys a kept mark already uses.
      if (m_pointIndex.count(k)) continue;
      auto* rec = new PoiPointMark();
      rec->styleId = styleId;
      rec->level = c.displayLevel;
      rec->attrA = label->m_nAttrA;
      rec->attrB = label->m_nAttrB;
      rec->x = x;
      rec->y = y;
      rec->text = name;
      // The label's class gives the initial direction.
      rec->direction = label->m_nClass;
      uint32_t iconSize[2], textSize[2];
      bool hasIcon = false, hasText = false;
      if (auto* icon = static_cast<tagIconStyleItem*>(c.Style(styleId, kStyleIcon))) {
        // A key is stored only when AddStyleTexture succeeded, so every stored key has a reference
        // for ReleaseRefs to return.
        if (!icon->name.IsEmpty() && m_layer->AddStyleTexture(icon->name, icon, nullptr)) {
          rec->iconKey = icon->name;
          hasIcon = m_layer->TextureSize(rec->iconKey, iconSize) != 0;
        }
      }
      if (!name.IsEmpty()) {
        if (auto* text = static_cast<tagTextStyleItem*>(c.Style(styleId, kStyleText))) {
          const CVString textKey = PointTextKey(styleId, c.styleMode, text, name);
          if (m_layer->AddStyleTexture(textKey, text, name.GetData())) {
            rec->textKey = textKey;
            hasText = m_layer->TextureSize(rec->textKey, textSize) != 0;
          }
        }
      }
      uint32_t dir = rec->direction;
      if (PlacePointMark(sx, sy, &dir, hasIcon ? iconSize : nullptr, hasText ? textSize : nullptr)) {
        rec->direction = dir;
        StorePoint(k, rec);
      } else {
        // A refused mark hands back the references it just took.
        ReleaseRefs(rec->iconKey, rec->textKey);
        delete rec;
      }
    }
  }
}

}  // namespace _zerva_framework
