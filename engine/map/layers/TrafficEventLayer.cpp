/*
 * Shows traffic event icons. The data thread builds one element per event label of the view, and
 * the main thread draws them as billboards and answers taps. Update fills the ready slot under the
 * data control's mutex, taking a texture reference for each element's icon, and swaps it in.
 * Clearing a slot releases those references. Draw projects each shown point, skips any that fall
 * outside the window, makes lost textures again and draws the icon facing the viewer. HitTest
 * picks the nearest shown element within the radius in the current slot and returns it as one
 * "dataset" bundle, with details from the data engine when it has them.
 */
#include "engine/map/layers/TrafficEventLayer.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "engine/map/core/MapCamera.h"
#include "engine/map/core/MapDataEngine.h"
#include "engine/map/core/TextureMaker.h"
#include "engine/map/core/geometry/ComplexPt.h"
#include "engine/map/core/style/VStyle.h"
#include "engine/map/data/ZVDBGeoObj.h"
#include "engine/map/layers/MapLayers.h"
#include "engine/map/layers/TrafficLayer.h"
#include "engine/vi/vos/VMem.h"
#include "engine/vi/vos/VSaturate.h"
#include "platform/gl/GLDispatch.h"

namespace _zerva_framework {

using _zerva_vi::CVArray;
using _zerva_vi::CVBundle;
using _zerva_vi::CVString;

namespace {

constexpr int kEventPart = 256;
constexpr int kEventLabelSets = 10;
constexpr int kEventLabelCommand = 402;
// Every built element gets this value0. Drawing and taps skip any element with another value.
constexpr int kShown = 1;

// The first point of an element's geometry; false when it has none.
bool FirstPoint(const CGeoElement3D& e, _zerva_vi::_VPoint3* out) {
  if (e.geometry.GetPartSize() < 1) return false;
  const CVArray<_zerva_vi::_VPoint3>* part = e.geometry.GetPart(0);
  if (!part || part->GetSize() < 1) return false;
  *out = (*part)[0];
  return true;
}

// Distance in world units, truncated; far points saturate instead of
// wrapping to a small distance.
uint64_t Distance(const _zerva_vi::CVPoint& a, const _zerva_vi::_VPoint3& b) {
  // The coordinates are subtracted as 64-bit integers before the conversion to double.
  const double dx = double(int64_t(a.x) - int64_t(b.x));
  const double dy = double(int64_t(a.y) - int64_t(b.y));
  return _zerva_vi::SaturateCast<uint64_t>(std::sqrt(dx * dx + dy * dy));
}

}  // namespace

// ------------------------------------------------------------ the data

CTrafficEventData::CTrafficEventData(CTrafficEventLayer* owner) : CBaseLayerData(owner) {}

// Clearing on destruction releases the icon references still held by this slot.
CTrafficEventData::~CTrafficEventData() { Clear(); }

void CTrafficEventData::Clear() {
  // Each element took a reference on its icon when it was built.
  if (m_owner)
    for (int i = 0; i < m_elements.elements.GetSize(); ++i) m_owner->ReleaseTexture(m_elements.elements[i].text0);
  // The references are released before the elements that name their keys are dropped.
  m_elements.Clear();
}

// ------------------------------------------------------------ the layer

CTrafficEventLayer::CTrafficEventLayer() {
  for (CTrafficEventData& slot : m_slots) slot.SetOwner(this);
  // Only the first two slots take part in the data control's exchange.
  m_dataControl.InitDataControl(&m_slots[0], &m_slots[1]);
}

CTrafficEventLayer::~CTrafficEventLayer() {
  for (CTrafficEventData& slot : m_slots) slot.Clear();
}

void CTrafficEventLayer::SetMapMode(int mode) {
  CBaseLayer::SetMapMode(mode);
  // The scene is worked out from the mode and the previous scene. Building picks icon styles by
  // this scene.
  m_scene = TrafficSceneForMode(mode, m_scene);
}

void CTrafficEventLayer::SetCamera(CMapCamera* camera) {
  CBaseLayer::SetCamera(camera);
  // The slots get the camera as well as the layer.
  for (CTrafficEventData& slot : m_slots) slot.SetCamera(camera);
}

void CTrafficEventLayer::ClearData() {
  // Clearing every slot releases every icon reference. The forced code rebuilds the ready slot on
  // the next Update.
  for (CTrafficEventData& slot : m_slots) slot.Clear();
  SetUpdateCode(kUpdateForced);
}

int CTrafficEventLayer::TextureRefs(const CVString& key) {
  _zerva_vi::CVMutexLock lock(m_layerMutex);
  auto it = m_textures.find(Key(key));
  // Returns 0 for a key with no cache entry.
  return it == m_textures.end() ? 0 : it->second->refCount;
}

// ------------------------------------------------------------ the data pass

void CTrafficEventLayer::BuildElements(CTrafficEventData* data, CZVDBEntiySet* set) {
  IVStyleInterface* style = m_style;
  // Without a style, no elements are built and the ready slot stays empty.
  if (!style) return;
  const unsigned int level = set->GetLevel();
  CVArray<CZVDBEntiy*>& entities = set->GetData();
  for (int e = 0; e < entities.GetSize(); ++e) {
    CVArray<CZVDBGeoObjSet*>* sets = nullptr;
    // Entities without label sets of this kind are skipped.
    if (!entities[e] || !entities[e]->GetLableObjSets(kEventLabelSets, &sets) || !sets) continue;
    for (int s = 0; s < sets->GetSize(); ++s) {
      if (!(*sets)[s]) continue;
      const CVArray<CZVDBGeoObj*>& objs = (*sets)[s]->GetData();
      for (int o = 0; o < objs.GetSize(); ++o) {
        // Only event labels become elements; other objects in the sets are ignored.
        const auto* label = dynamic_cast<const CZVDBGeoMEventLable*>(objs[o]);
        if (!label) continue;
        tagStyleItem* item = style->GetStyle(static_cast<unsigned int>(label->m_nStyle), level, kStyleIcon,
                                             static_cast<unsigned int>(m_scene));
        // A style must exist and be an icon, because its name is used as the texture key.
        if (!item || item->type != kStyleIcon) continue;
        const CVString key = static_cast<tagImageStyleBase*>(item)->name;
        // Labels whose icon texture cannot be added are dropped, so every built element holds a
        // reference that Clear releases.
        if (!AddStyleTexture(key, item, nullptr)) continue;
        CGeoElement3D element;
        element.attribute.uid = CVString(label->m_szUid);
        element.attribute.type = kTrafficEventKind;
        element.attribute.value0 = kShown;
        element.attribute.value1 = label->m_nStyle;
        element.attribute.text = label->m_strTitle;
        element.text0 = key;
        CVArray<_zerva_vi::_VPoint3> part;
        // The geometry is a single part with one point, the label's position at z = 0.
        part.Add(_zerva_vi::_VPoint3{label->m_nX, label->m_nY, 0});
        element.geometry.AddPart(&part);
        data->m_elements.elements.Add(element);
      }
    }
  }
}

int CTrafficEventLayer::Update(CMapStatus& status) {
  IVMapDataengineInterface* engine = m_dataEngine;
  if (!engine) return 0;
  const int kind = CheckUpdate(status);
  if (kind == 0) return 0;
  // A swap is still pending, so 1 reports more work without building again.
  if (kind == kUpdateSwapPending) return 1;
  int expected = kind;
  // The code is reset only if it still holds the kind just read, so a request that arrives
  // meanwhile stays set for the next pass.
  m_updateCode.compare_exchange_strong(expected, 0);
  // Two slots: the ready object is built under the exchange mutex, which
  // drawing takes to make it current.
  _zerva_vi::CVMutexLock lock(m_dataControl.Mutex());
  auto* ready = static_cast<CTrafficEventData*>(m_dataControl.GetBufferData(1));
  if (!ready) return 0;
  // The ready slot is cleared first, which releases the references of its previous elements.
  ready->Clear();
  m_dataControl.CancelSwap();
  CZVDBEntiySet* set = engine->QueryLayerData(kZVDataTraffic, static_cast<int>(std::lround(status.fLevel)),
                                              &status.mapRound, kEventPart);
  // A failed query still swaps in an empty slot, so the old icons disappear.
  if (set) BuildElements(ready, set);
  m_dataControl.SwapBuffers();
  return 1;
}

// ------------------------------------------------------------ drawing

int CTrafficEventLayer::Draw(CMapStatus& status, int /*pass*/) {
  if (!IsShow()) return 0;
  int wait = 0;
  auto* data = static_cast<CTrafficEventData*>(m_dataControl.GetDrawData(status, &wait));
  if (!data) return wait;
  // Not popped: the control's frame gives every layer its own matrix.
  GL().Rotatef(status.fOverlooking, 1, 0, 0);
  GL().Rotatef(status.fRotation, 0, 0, 1);
  CMapCamera* camera = m_camera;
  // Without a camera, the rotations above have been applied but nothing is drawn.
  if (!camera) return wait;
  // The inverse of the heat-map tile scale. Level 17 gives 0.5, so a 100-unit offset becomes 50
  // pixels.
  const double scale = std::pow(2.0, double(status.fLevel) - 18.0);
  const _zerva_vi::CVRect& win = status.winRound;
  // Normalized edges, so the visibility test works whichever way the window's rectangle is stored.
  const float left = float(std::min(win.left, win.right)), right = float(std::max(win.left, win.right));
  const float top = float(std::min(win.top, win.bottom)), bottom = float(std::max(win.top, win.bottom));
  // The style level is the truncated map level, never below 0.
  const unsigned int styleLevel = static_cast<unsigned int>(std::max(0.0f, std::trunc(status.fLevel)));
  CVArray<CGeoElement3D, const CGeoElement3D&>& elements = data->m_elements.elements;
  for (int i = 0; i < elements.GetSize(); ++i) {
    CGeoElement3D& e = elements[i];
    if (e.attribute.value0 != kShown) continue;
    for (int p = 0; p < e.geometry.GetPartSize(); ++p) {
      const CVArray<_zerva_vi::_VPoint3>* part = e.geometry.GetPart(p);
      for (int k = 0; part && k < part->GetSize(); ++k) {
        const double dx = double((*part)[k].x) - status.ptCenter.x;
        const double dy = double((*part)[k].y) - status.ptCenter.y;
        // Off-screen icons cost no texture work.
        float sx = 0, sy = 0;
        // A point that the camera cannot project is skipped.
        if (!camera->WorldToScreenF(float(dx), float(dy), 0, &sx, &sy)) continue;
        if (!(sx >= left && sx <= right && sy >= top && sy <= bottom)) continue;
        tagLayerResource* tex = GetTexture(e.text0);
        if (!tex) continue;
        if (tex->glName == 0) {
          // A lost texture is made again from the first scene's image.
          tagStyleItem* item =
              m_style ? m_style->GetStyle(static_cast<unsigned int>(e.attribute.value1), styleLevel, kStyleIcon, 1)
                      : nullptr;
          if (!item) continue;
          tex = CreateStyleTexture(e.text0, item, nullptr);
          if (!tex || tex->glName == 0) continue;
        }
        const float w = float(tex->width), h = float(tex->height);
        // The part of the padded texture that the image fills. A zero texture size falls back to
        // the whole texture.
        const float u = tex->texWidth ? w / float(tex->texWidth) : 1.0f;
        const float v = tex->texHeight ? h / float(tex->texHeight) : 1.0f;
        // The quad is centered on the point, so the icon sits on the event's location.
        const GLfloat corners[12] = {-w / 2, -h / 2, 0, -w / 2, h / 2, 0, w / 2, h / 2, 0, w / 2, -h / 2, 0};
        const GLfloat coords[8] = {0, v, 0, 0, u, 0, u, v};
        GL().PushMatrix();
        // The center offset is scaled to pixels at this level inside the view's rotated frame.
        GL().Translatef(float(dx * scale), float(dy * scale), 0);
        // Facing the viewer: the view's rotation and tilt undone.
        GL().Rotatef(-status.fRotation, 0, 0, 1);
        GL().Rotatef(-status.fOverlooking, 1, 0, 0);
        DrawTexture(tex->glName, corners, coords, 4, 1.0f);
        GL().PopMatrix();
      }
    }
  }
  return wait;
}

// ------------------------------------------------------------ taps

int CTrafficEventLayer::HitTest(CVBundle* result, const _zerva_vi::CVPoint& mapPoint, int radius) {
  IVMapDataengineInterface* engine = m_dataEngine;
  // A negative radius, a hidden or unclickable layer, or a missing engine gives no hit.
  if (!result || !engine || !IsShow() || !IsClickable() || radius < 0) return 0;
  // Slot 0 is the data that drawing made current.
  auto* data = static_cast<CTrafficEventData*>(m_dataControl.GetBufferData(0));
  if (!data) return 0;
  const CVArray<CGeoElement3D, const CGeoElement3D&>& elements = data->m_elements.elements;
  // Starting at the radius keeps only points at a distance of at most the radius. Equal distances
  // pass, so the later element wins a tie. For example, with radius 20 and two events at 15, the
  // second is reported.
  uint64_t best = static_cast<uint64_t>(radius);
  int hit = -1;
  _zerva_vi::_VPoint3 point{0, 0, 0};
  for (int i = 0; i < elements.GetSize(); ++i) {
    _zerva_vi::_VPoint3 p;
    if (elements[i].attribute.value0 != kShown || !FirstPoint(elements[i], &p)) continue;
    const uint64_t d = Distance(mapPoint, p);
    if (d > best) continue;
    best = d;
    hit = i;
    point = p;
  }
  if (hit < 0) return 0;
  const CGeoElement3D& e = elements[hit];
  CVBundle item;
  item.SetInt(CVString(u"ty"), kTrafficEventKind);
  item.SetInt(CVString(u"dis"), static_cast<int>(best));  // best <= radius
  item.SetString(CVString(u"ud"), e.attribute.uid);
  item.SetString(CVString(u"tx"), e.attribute.text);
  // The point is added as "geo" only when encoding it returns at least 1.
  _zerva_vi::CComplexPt geo(_zerva_vi::_VPoint{point.x, point.y});
  CVString geoText;
  if (geo.EncodeString(&geoText) >= 1) item.SetString(CVString(u"geo"), geoText);
  CVString key(e.attribute.uid);
  CZVDBGeoMEventLable* label = nullptr;
  // The data engine adds times and a description when the command finds the label by its uid.
  // Without them, the item keeps its other keys.
  if (engine->Command(kEventLabelCommand, &key, &label) == 1 && label) {
    item.SetInt(CVString(u"iest"), label->m_nStartTime);
    item.SetInt(CVString(u"ieend"), label->m_nEndTime);
    item.SetString(CVString(u"iedetail"), label->m_strDesc);
  }
  _zerva_vi::CVBundleArray items;
  items.Add(item);
  // The result always holds exactly one item on a hit.
  result->SetBundleArray(CVString(u"dataset"), items);
  return 1;
}

}  // namespace _zerva_framework
