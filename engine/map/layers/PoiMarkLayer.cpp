/*
 * Draws POI point marks and road labels and answers taps on point marks, using three CPOIData
 * slots that a data control rotates between. Update recomputes an occupancy grid from the
 * registered external elements, builds the spare slot with the current slot as the previous build,
 * and swaps the slots. Draw takes the slot due for drawing, sets up rotation and billboard
 * matrices, and creates textures lazily under a per-frame budget. HitTest reuses the status saved
 * by the last Draw. External elements are guarded by m_extMutex and texture lookups by
 * m_layerMutex.
 */
#include "engine/map/layers/PoiMarkLayer.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "engine/map/core/DpiScale.h"
#include "engine/map/core/MapCamera.h"
#include "engine/map/core/MapDataEngine.h"
#include "engine/map/core/TextureMaker.h"
#include "engine/map/core/geometry/ComplexPt.h"
#include "engine/map/core/style/StyleData.h"
#include "engine/map/core/style/VStyle.h"
#include "engine/map/data/ZVDBEntity.h"
#include "engine/map/layers/MapLayers.h"
#include "engine/vi/vos/VCrypt.h"
#include "engine/vi/vos/VMem.h"
#include "platform/gl/GLDispatch.h"

namespace _zerva_framework {

using _zerva_vi::CVBundle;
using _zerva_vi::CVString;

namespace {

// Ready makes textures until m_madeThisFrame exceeds the budget, so a budget of 5 allows 6 per
// frame.
constexpr uint32_t kPlainBudget = 5;
// Used after any build in which the grid changed, or the update was not a plain forced one.
constexpr uint32_t kFullBudget = 50;
// Float levels: 16 - 15.2f is a hair above 0.8.
constexpr float kLevelSlack = 1e-5f;

inline int Trunc(double v) {
  if (!(v == v)) return 0;
  if (v >= 2147483647.0) return 2147483647;
  if (v <= -2147483648.0) return -2147483647 - 1;
  return static_cast<int>(v);
}

// A quad of size (w, h) at lower-left (x0, y0) showing the texture window
// [u0, u1] x [v0, v1] (v0 at the quad's top).
void Quad(GLuint tex, float x0, float y0, float w, float h, float u0, float v0, float u1, float v1, float alpha) {
  // Corners run lower-left, upper-left, upper-right, lower-right; v1 goes with the bottom edge, so
  // texture row v0 shows at the top.
  const GLfloat xyz[12] = {x0, y0, 0, x0, y0 + h, 0, x0 + w, y0 + h, 0, x0 + w, y0, 0};
  const GLfloat uv[8] = {u0, v1, u0, v0, u1, v0, u1, v1};
  DrawTexture(tex, xyz, uv, 4, alpha);
}

// The texture's own quad: (w, h) of a (tw, th) texture.
void EntryQuad(const tagLayerResource* e, float x0, float y0, float alpha, float extraU = 0) {
  // Zero texture sizes become 1 to avoid a division by zero; width over texWidth picks the used
  // part, e.g. 50 of 64 gives u1 0.78125.
  const float tw = e->texWidth ? float(e->texWidth) : 1.0f, th = e->texHeight ? float(e->texHeight) : 1.0f;
  Quad(e->glName, x0, y0, float(e->width), float(e->height), 0, 0, float(e->width) / tw + extraU,
       float(e->height) / th, alpha);
}

}  // namespace

CPoiMarkLayer::CPoiMarkLayer() {
  // Every slot points back to this layer for texture and placement calls, and the data control
  // gets the slots in index order.
  for (CPOIData& slot : m_slots) slot.SetLayer(this);
  m_dataControl.InitDataControl(&m_slots[0], &m_slots[1], &m_slots[2]);
}

CPoiMarkLayer::~CPoiMarkLayer() {
  ClearData();
  // The grid buffer comes from malloc in UpdateOccupancy, so it is released with free.
  std::free(m_grid.data);
  m_grid.data = nullptr;
}

// ------------------------------------------------------------ switches

void CPoiMarkLayer::ClearData() {
  for (CPOIData& slot : m_slots) slot.Clear();
  // The forced code makes the next Update rebuild.
  SetUpdateCode(kUpdateForced);
}

void CPoiMarkLayer::SetMapMode(int scene) {
  CBaseLayer::SetMapMode(scene);
  // Only scene 1 copies the satellite mode into the style mode; other scenes leave it unchanged.
  if (scene == 1) m_styleMode.store(m_satellite);
}

void CPoiMarkLayer::ShowSatellite(int on, int /*value*/) {
  // On gives style mode 2, off gives 0; reapplying the map mode pushes it into m_styleMode when in
  // scene 1.
  m_satellite = on ? 2 : 0;
  SetMapMode(GetMapMode());
}

void CPoiMarkLayer::SetCamera(CMapCamera* camera) {
  CBaseLayer::SetCamera(camera);
  for (CPOIData& slot : m_slots) slot.SetCamera(camera);
}

void CPoiMarkLayer::AddExtElement(const PoiMarkExtElement& element) {
  std::lock_guard<std::mutex> lock(m_extMutex);
  // UpdateOccupancy walks m_ext under the same mutex.
  m_ext.push_back(element);
}

void CPoiMarkLayer::RemoveExtElement(void* provider) {
  std::lock_guard<std::mutex> lock(m_extMutex);
  // Only the first element of that provider is removed.
  auto it = std::find_if(m_ext.begin(), m_ext.end(), [provider](const PoiMarkExtElement& e) {
    return e.provider == provider;
  });
  if (it != m_ext.end()) m_ext.erase(it);
}

// size is written only when the key is found; an empty key or a failed lock returns 0.
int CPoiMarkLayer::TextureSize(const CVString& key, uint32_t size[2]) {
  if (key.IsEmpty() || !m_layerMutex.Lock()) return 0;
  auto it = m_textures.find(Key(key));
  const int found = it != m_textures.end() ? 1 : 0;
  if (found) {
    size[0] = it->second->width;
    size[1] = it->second->height;
  }
  m_layerMutex.Unlock();
  return found;
}

int CPoiMarkLayer::AddRefExisting(const CVString& key, uint32_t size[2]) {
  if (key.IsEmpty() || !m_layerMutex.Lock()) return 0;
  auto it = m_textures.find(Key(key));
  // A texture whose count has fallen to 0 counts as missing, so it is never revived here.
  const int found = it != m_textures.end() && it->second->refCount >= 1 ? 1 : 0;
  if (found) {
    ++it->second->refCount;
    size[0] = it->second->width;
    size[1] = it->second->height;
  }
  m_layerMutex.Unlock();
  return found;
}

tagStyleItem* CPoiMarkLayer::Style(uint32_t id, int level, int kind) const {
  // Unlike BuildContext::Style, this reads the layer's current style mode, not the one captured
  // for a build.
  return m_style ? m_style->GetStyle(id, static_cast<unsigned>(level), kind, static_cast<unsigned>(m_styleMode.load()))
                 : nullptr;
}

// ------------------------------------------------------------ data pass

int CPoiMarkLayer::UpdateOccupancy(const CMapStatus& status, int force) {
  const int64_t w = static_cast<int64_t>(status.winRound.right) - status.winRound.left;
  const int64_t h = static_cast<int64_t>(status.winRound.bottom) - status.winRound.top;
  // Negative or oversized windows drop the grid and report no change.
  if (w < 0 || h < 0 || w > 65535 || h > 65535) {
    std::free(m_grid.data);
    m_grid = PoiOccupancyGrid();
    return 0;
  }
  // The grid holds (w + 1) * (h + 1) bytes, e.g. 801 by 601 for an 800 by 600 window, and is
  // reallocated only on a size change or after a failed allocation.
  if (m_grid.stride != w + 1 || m_grid.rows != h + 1 || !m_grid.data) {
    std::free(m_grid.data);
    m_grid.data = static_cast<uint8_t*>(std::malloc(static_cast<size_t>((w + 1) * (h + 1))));
    m_grid.stride = static_cast<int>(w + 1);
    m_grid.rows = static_cast<int>(h + 1);
    // stride and rows are already set, but the null data makes the next call try again.
    if (!m_grid.data) return 0;
  }
  m_grid.originX = status.winRound.left;
  m_grid.originY = status.winRound.top;
  // Cleared every update, so only what the handlers mark now blocks labels.
  m_grid.Zero();
  int changed = 0;
  std::lock_guard<std::mutex> lock(m_extMutex);
  for (const PoiMarkExtElement& e : m_ext)
    if (e.handler) changed |= e.handler(e.provider, status, &m_grid, force);
  return changed;
}

int CPoiMarkLayer::Update(CMapStatus& status) {
  IVMapDataengineInterface* engine = m_dataEngine;
  if (!engine) return 0;
  const int t = CheckUpdate(status);
  const int force = (t == kUpdateForced || t == kUpdateBoundSettled) ? 1 : 0;
  const int changed = UpdateOccupancy(status, force);
  // Without a change or a force nothing is built; only kUpdateSwapPending still returns 1.
  if (!changed && !force) return t == kUpdateSwapPending ? 1 : 0;
  // A request set by the main thread meanwhile stays due.
  int expected = t;
  // The code is reset only if it still equals t.
  if (t != 0) m_updateCode.compare_exchange_strong(expected, 0);
  // Slot 2 is the spare that gets rebuilt.
  auto* spare = static_cast<CPOIData*>(m_dataControl.GetBufferData(2));
  if (spare && m_grid.data) {
    // Data is queried at the rounded level, e.g. 15.6 gives 16; Draw compares that level with
    // fLevel.
    const int level = static_cast<int>(std::lround(status.fLevel));
    CZVDBEntiySet* set = engine->QueryLayerData(kZVDataVector, level, &status.mapRound, 0);
    if (set && set->IsValid()) {
      spare->Clear();
      CPOIData* current = nullptr;
      {
        // Drawing exchanges current and ready under this mutex; with the
        // swap cancelled it leaves current alone until the next commit.
        _zerva_vi::CVMutexLock lock(m_dataControl.Mutex());
        m_dataControl.CancelSwap();
        current = GetCurrentData();
      }
      spare->SetLevel(level);
      spare->Build(current, set, status, m_styleMode.load(), 1, (changed || t == kUpdateBoundSettled) ? 1 : 0,
                   &m_grid);
      // The built slot is offered for drawing only after Build has finished.
      m_dataControl.SwapBuffers();
    }
  }
  // A forced update with no grid change gets the small budget.
  m_textureBudget.store(t == kUpdateForced && !changed ? kPlainBudget : kFullBudget);
  return 1;
}

// ------------------------------------------------------------ drawing

int CPoiMarkLayer::Ready(tagLayerResource* entry, const CVString& key, uint32_t styleId, int level, int kind,
                         const CVString* text) {
  if (!entry) return 0;
  // A texture that already has a GL name is ready.
  if (entry->glName) return 1;
  if (m_madeThisFrame > m_textureBudget.load()) {
    // Over budget the mark is skipped this frame and another render is requested.
    if (m_owner) m_owner->OnRenderRequest(39, 102, 0);
    return 0;
  }
  tagStyleItem* item = Style(styleId, level, kind);
  if (!item) return 1;
  tagLayerResource* made = CreateStyleTexture(key, item, text ? text->GetData() : nullptr);
  // Failed creations count toward the budget too.
  ++m_madeThisFrame;
  return made ? 1 : 0;
}

// Keeps the model-view transform but moves its translation to (x, y) relative to the centre and
// replaces the upper 3x3 with a uniform projection scale. Quads drawn after this therefore face
// the screen at a constant size whatever the rotation and overlook.
void CPoiMarkLayer::LoadBillboard(int x, int y, const CMapStatus& status) {
  if (!m_camera) return;
  const float* mv = m_camera->GetModelViewMatrix();
  float m[16];
  std::copy(mv, mv + 16, m);
  const float tx = static_cast<float>(x - status.ptCenter.x), ty = static_cast<float>(y - status.ptCenter.y);
  // The new translation is the old one plus the first two columns scaled by the offset.
  for (int r = 0; r < 4; ++r) m[12 + r] = mv[r] * tx + mv[4 + r] * ty + mv[12 + r];
  const float s = GetProjectionScale(m_camera);
  for (int c = 0; c < 3; ++c)
    for (int r = 0; r < 3; ++r) m[4 * c + r] = c == r ? s : 0.0f;
  GL().LoadMatrixf(m);
}

void CPoiMarkLayer::DrawPointMark(PoiPointMark* rec, const CMapStatus& status) {
  auto* style = static_cast<tagIconStyleItem*>(Style(rec->styleId, rec->level, kStyleIcon));
  if (style && (style->flag & 1)) {
    DrawFramedPointMark(rec, status, style);
    return;
  }
  tagLayerResource* icon = GetTexture(rec->iconKey);
  tagLayerResource* text = GetTexture(rec->textKey);
  // A present but unready texture skips the whole mark; a missing one only drops its part.
  if (icon && !Ready(icon, rec->iconKey, rec->styleId, rec->level, kStyleIcon, nullptr)) return;
  if (text && !Ready(text, rec->textKey, rec->styleId, rec->level, kStyleText, &rec->text)) return;
  if (!icon && !text) return;
  GL().PushMatrix();
  LoadBillboard(rec->x, rec->y, status);
  if (icon) {
    rec->alpha.store(1.0f);
    const float w = float(icon->width), h = float(icon->height);
    EntryQuad(icon, -w / 2, -h / 2, 1.0f);
    // Text sits beside the icon at half its longer side, and directions beyond kPoiCentred draw
    // the icon alone: icon 32x24, text 60x16, kPoiRight gives off 16, text over x 16..76, y -8..8.
    if (text && rec->direction <= kPoiCentred) {
      const float tw = float(text->width), th = float(text->height);
      const float off = float(std::max(icon->width, icon->height) / 2);
      float x0 = 0, y0 = 0;
      switch (rec->direction) {
        case kPoiBelow: x0 = -tw / 2, y0 = -(th + off); break;
        case kPoiRight: x0 = off, y0 = -th / 2; break;
        case kPoiAbove: x0 = -tw / 2, y0 = off; break;
        case kPoiLeft: x0 = -(tw + off), y0 = -th / 2; break;
        default: x0 = -tw / 2, y0 = -th / 2; break;
      }
      EntryQuad(text, x0, y0, rec->alpha.load());
    }
  } else {
    rec->alpha.store(1.0f);
    // Text-only marks are centred on the point.
    EntryQuad(text, -float(text->width) / 2, -float(text->height) / 2, 1.0f);
  }
  GL().PopMatrix();
}

namespace {

// The icon as a frame of nine cells around a centre of (cw, ch), centred on
// the origin; the centre cell first with alpha 1, the others with alpha.
void NineCells(const tagLayerResource* icon, const tagIconStyleItem* style, float cw, float ch, float alpha) {
  const float w = float(icon->width), h = float(icon->height);
  const float tw = icon->texWidth ? float(icon->texWidth) : 1.0f, th = icon->texHeight ? float(icon->texHeight) : 1.0f;
  const float L = style ? float(style->FrameLeft()) : 0, R = style ? float(style->FrameRight()) : 0;
  const float T = style ? float(style->FrameTop()) : 0, B = style ? float(style->FrameBottom()) : 0;
  const float colW[3] = {L, cw, w - R};
  const float colU[4] = {0, L, R, w};
  const float rowH[3] = {T, ch, T};  // top to bottom
  const float rowV[4] = {0, T, B, h};
  const float totalW = colW[0] + colW[1] + colW[2], totalH = rowH[0] + rowH[1] + rowH[2];
  // x0 adds up the widths of the columns to the left; top walks down from the top edge by the rows
  // above, and the quad's lower edge is top - rowH[r].
  auto cell = [&](int c, int r, float a) {
    float x0 = -totalW / 2;
    for (int i = 0; i < c; ++i) x0 += colW[i];
    float top = totalH / 2;
    for (int i = 0; i < r; ++i) top -= rowH[i];
    Quad(icon->glName, x0, top - rowH[r], colW[c], rowH[r], colU[c] / tw, rowV[r] / th, colU[c + 1] / tw,
         rowV[r + 1] / th, a);
  };
  cell(1, 1, 1.0f);
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c)
      if (r != 1 || c != 1) cell(c, r, alpha);
}

}  // namespace

void CPoiMarkLayer::DrawFramedPointMark(PoiPointMark* rec, const CMapStatus& status, const tagIconStyleItem* style) {
  tagLayerResource* icon = GetTexture(rec->iconKey);
  tagLayerResource* text = GetTexture(rec->textKey);
  if (icon && !Ready(icon, rec->iconKey, rec->styleId, rec->level, kStyleIcon, nullptr)) return;
  if (text && !Ready(text, rec->textKey, rec->styleId, rec->level, kStyleText, &rec->text)) return;
  if (!icon && !text) return;
  GL().PushMatrix();
  LoadBillboard(rec->x, rec->y, status);
  rec->alpha.store(1.0f);
  if (icon) {
    // The centre cell stretches to the text size; with no text it is zero-sized.
    NineCells(icon, style, text ? float(text->width) : 0, text ? float(text->height) : 0, rec->alpha.load());
    // Text offsets match DrawPointMark, with the text centred by default.
    if (text && rec->direction <= kPoiCentred) {
      const float tw = float(text->width), th = float(text->height);
      const float off = float(std::max(icon->width, icon->height) / 2);
      float x0 = -tw / 2, y0 = -th / 2;
      switch (rec->direction) {
        case kPoiBelow: y0 = -(th + off); break;
        case kPoiRight: x0 = off; break;
        case kPoiAbove: y0 = off; break;
        case kPoiLeft: x0 = -(tw + off); break;
        default: break;
      }
      EntryQuad(text, x0, y0, rec->alpha.load());
    }
  } else {
    EntryQuad(text, -float(text->width) / 2, -float(text->height) / 2, 1.0f);
  }
  GL().PopMatrix();
}

void CPoiMarkLayer::DrawLineIcon(PoiLineLabel* rec, const CMapStatus& status) {
  const int level = static_cast<int>(std::lround(rec->level));
  auto* style = static_cast<tagIconStyleItem*>(Style(rec->styleId, level, kStyleIcon));
  if (style && (style->flag & 1)) {
    DrawFramedLineIcon(rec, status, style);
    return;
  }
  tagLayerResource* icon = GetTexture(rec->iconKey);
  tagLayerResource* text = GetTexture(rec->textKey);
  // Both textures are required, and an unready one skips the label this frame.
  if (!icon || !text) return;
  if (!Ready(icon, rec->iconKey, rec->styleId, level, kStyleIcon, nullptr)) return;
  if (!Ready(text, rec->textKey, rec->styleId, level, kStyleText, &rec->text)) return;
  GL().PushMatrix();
  // The label is drawn as a billboard at its world anchor.
  LoadBillboard(rec->anchor[0], rec->anchor[1], status);
  rec->alpha.store(1.0f);
  EntryQuad(icon, -float(icon->width) / 2, -float(icon->height) / 2, 1.0f);
  // The text's right texture edge is widened by 0.01 in u.
  EntryQuad(text, -float(text->width) / 2, -float(text->height) / 2, rec->alpha.load(), 0.01f);
  GL().PopMatrix();
}

void CPoiMarkLayer::DrawFramedLineIcon(PoiLineLabel* rec, const CMapStatus& status, const tagIconStyleItem* style) {
  const int level = static_cast<int>(std::lround(rec->level));
  tagLayerResource* icon = GetTexture(rec->iconKey);
  tagLayerResource* text = GetTexture(rec->textKey);
  if (!icon || !text) return;
  if (!Ready(icon, rec->iconKey, rec->styleId, level, kStyleIcon, nullptr)) return;
  if (!Ready(text, rec->textKey, rec->styleId, level, kStyleText, &rec->text)) return;
  GL().PushMatrix();
  LoadBillboard(rec->anchor[0], rec->anchor[1], status);
  rec->alpha.store(1.0f);
  // The frame's centre cell is stretched to the text, and the text is drawn centred on top of it.
  NineCells(icon, style, float(text->width), float(text->height), rec->alpha.load());
  EntryQuad(text, -float(text->width) / 2, -float(text->height) / 2, rec->alpha.load());
  GL().PopMatrix();
}

// Draws each character as its own rotated quad at its stored offset. It skips the label when
// neither the first nor the last character is on screen. Character edges are measured once per
// texture and cached in values; their count must equal the number of laid-out positions.
void CPoiMarkLayer::DrawLineText(PoiLineLabel* rec, const CMapStatus& status) {
  const int n = static_cast<int>(rec->positions.size());
  if (n == 0 || !m_camera) return;
  const int cx = Trunc(status.ptCenter.x), cy = Trunc(status.ptCenter.y);
  float fx = 0, fy = 0, lx = 0, ly = 0;
  const auto& last = rec->positions[n - 1];
  if (!m_camera->WorldToScreen(rec->anchor[0] - cx, rec->anchor[1] - cy, 0, &fx, &fy)) return;
  if (!m_camera->WorldToScreen(Trunc(rec->anchor[0] + double(last.x)) - cx, Trunc(rec->anchor[1] + double(last.y)) - cy,
                               0, &lx, &ly))
    return;
  const int first[2] = {Trunc(fx), Trunc(fy)}, end[2] = {Trunc(lx), Trunc(ly)};
  const _zerva_vi::CVRect& v = status.winRound;
  auto inView = [&v](const int p[2]) { return p[0] >= v.left && p[0] < v.right && p[1] >= v.top && p[1] < v.bottom; };
  if (!inView(first) && !inView(end)) return;

  const int level = static_cast<int>(std::lround(rec->level));
  tagLayerResource* text = GetTexture(rec->textKey);
  if (!text) return;
  if (!Ready(text, rec->textKey, rec->styleId, level, kStyleText, &rec->text)) return;
  // values holds each character's right edge in texture pixels; a failed measure clears it and
  // skips the label.
  if (text->glName != 0 && text->values.GetSize() == 0) {
    auto* style = static_cast<tagTextStyleItem*>(Style(rec->styleId, level, kStyleText));
    const int chars = rec->text.GetLength();
    text->values.SetSize(chars);
    // edges has one spare entry; only the first chars values are kept.
    std::vector<short> edges(static_cast<size_t>(chars) + 1, 0);
    if (!style || chars == 0 ||
        !MeasureTextWidths(rec->text.GetData(), style->fontSize, edges.data(), GetDpiScale())) {
      text->values.SetSize(0);
      return;
    }
    for (int i = 0; i < chars; ++i) text->values[i] = static_cast<unsigned short>(edges[i]);
  }
  // On a count mismatch the cache is cleared, so it is measured again next frame, and the label is
  // skipped.
  if (text->values.GetSize() != n) {
    text->values.SetSize(0);
    return;
  }
  rec->alpha.store(1.0f);
  const int dx = std::abs(end[0] - first[0]), dy = std::abs(end[1] - first[1]);
  // A mostly horizontal label compares x, a mostly vertical one compares y and turns each glyph 90
  // degrees more.
  const bool across = dx >= dy;
  // Reversed labels take positions from the far end, so glyph order follows the screen direction.
  const bool reversed = across ? end[0] < first[0] : end[1] < first[1];
  // Turns map-unit offsets into drawing units: fLevel 17 gives 0.5.
  const float g = 1.0f / std::pow(2.0f, 18.0f - status.fLevel);
  const float tw = text->texWidth ? float(text->texWidth) : 1.0f, th = text->texHeight ? float(text->texHeight) : 1.0f;
  const float h = float(text->height);
  for (int i = 0; i < n; ++i) {
    // Character i spans the previous edge to its own: values {12, 20} give widths 12 and 8.
    const float e0 = i == 0 ? 0.0f : float(text->values[i - 1]), e1 = float(text->values[i]);
    const float cw = e1 - e0;
    const int p = reversed ? n - 1 - i : i;
    const float r = rec->angles[p] + (across ? 0.0f : 90.0f);
    float u0 = e0 / tw, u1 = e1 / tw, v0 = 0, v1 = h / th;
    // Swapping both u and v turns each glyph by 180 degrees to suit the reversed order.
    if (reversed) {
      std::swap(u0, u1);
      std::swap(v0, v1);
    }
    GL().PushMatrix();
    GL().Translatef(g * float(rec->anchor[0] - cx + rec->positions[p].x), g * float(rec->anchor[1] - cy + rec->positions[p].y),
                    0);
    GL().Rotatef(r, 0, 0, 1);
    Quad(text->glName, -cw / 2, -h / 2, cw, h, u0, v0, u1, v1, rec->alpha.load());
    GL().PopMatrix();
  }
}

// Draws the data slot due this frame. Pass 0 draws everything, pass 1 only point marks and pass 2
// only line labels. Data whose level lies more than 0.8 above the current level is not drawn, and
// road text needs it within 0.5: data level 16 at 15.3 draws icons but no text.
int CPoiMarkLayer::Draw(CMapStatus& status, int pass) {
  if (!IsShow()) return 0;
  int pending = 0;
  auto* data = static_cast<CPOIData*>(m_dataControl.GetDrawData(status, &pending));
  if (!data) return pending;
  // The saved status is what GetMarkRects and HitTest project with.
  m_drawStatus = status;
  m_drawn = true;
  // The texture budget counts from zero each frame.
  m_madeThisFrame = 0;
  GL().Rotatef(status.fOverlooking, 1, 0, 0);
  GL().Rotatef(status.fRotation, 0, 0, 1);
  const float diff = static_cast<float>(data->GetLevel()) - status.fLevel;
  if (diff > 0.8f + kLevelSlack) return pending;
  if (pass == 0 || pass == 1) {
    for (PoiPointMark* rec : data->PointMarks()) DrawPointMark(rec, status);
  }
  if (pass == 0 || pass == 2) {
    for (PoiLineLabel* rec : data->LineLabels())
      if (!rec->iconKey.IsEmpty()) DrawLineIcon(rec, status);
    if (diff <= 0.5f + kLevelSlack)
      for (PoiLineLabel* rec : data->LineLabels())
        if (rec->iconKey.IsEmpty()) DrawLineText(rec, status);
  }
  return pending;
}

// ------------------------------------------------------------ taps

int CPoiMarkLayer::GetMarkRects(const PoiPointMark* rec, int icon[4], int text[4]) {
  for (int i = 0; i < 4; ++i) icon[i] = text[i] = 0;
  tagLayerResource* ie = GetTexture(rec->iconKey);
  tagLayerResource* te = GetTexture(rec->textKey);
  if ((!ie && !te) || !m_camera) return 0;
  const CMapStatus& st = m_drawStatus;
  float fx = 0, fy = 0;
  if (!m_camera->WorldToScreenF(float(rec->x - st.ptCenter.x), float(rec->y - st.ptCenter.y), 0, &fx, &fy)) return 0;
  const float s = m_camera->GetOverlookScale(fx, fy, st.fOverlooking) * GetDpiScale();
  if (ie) {
    const int hw = Trunc(s * float(ie->width)) / 2, hh = Trunc(s * float(ie->height)) / 2;
    icon[0] = Trunc(fx - hw), icon[1] = Trunc(fy - hh), icon[2] = Trunc(fx + hw), icon[3] = Trunc(fy + hh);
  }
  if (te) {
    const int TW = Trunc(s * float(te->width)), TH = Trunc(s * float(te->height));
    text[0] = Trunc(fx - TW / 2), text[1] = Trunc(fy - TH / 2);
    text[2] = text[0] + TW, text[3] = text[1] + TH;
    if (ie) {
      if (rec->direction > kPoiCentred) {
        for (int i = 0; i < 4; ++i) text[i] = 0;
      } else {
        const int off = Trunc(s * float(std::max(ie->width, ie->height) / 2));
        switch (rec->direction) {
          case kPoiBelow: text[1] = Trunc(off + fy), text[3] = text[1] + TH; break;
          case kPoiRight: text[0] = Trunc(off + fx), text[2] = text[0] + TW; break;
          case kPoiAbove: text[3] = Trunc(fy - off), text[1] = text[3] - TH; break;
          case kPoiLeft: text[2] = Trunc(fx - off), text[0] = text[2] - TW; break;
          default: break;
        }
      }
    }
  }
  return 1;
}

int CPoiMarkLayer::HitTest(CVBundle* result, const _zerva_vi::CVPoint& mapPoint, int distance) {
  if (!result || !IsShow() || !IsClickable() || !m_camera || !m_drawn) return 0;
  CPOIData* data = GetCurrentData();
  if (!data) return 0;
  const CMapStatus& st = m_drawStatus;
  float fx = 0, fy = 0;
  if (!m_camera->WorldToScreenF(float(mapPoint.x - st.ptCenter.x), float(mapPoint.y - st.ptCenter.y), 0, &fx, &fy))
    return 0;
  const int px = Trunc(fx), py = Trunc(fy);
  // Rectangles are half-open, so an all-zero one never matches.
  auto inside = [px, py](const int r[4]) { return px >= r[0] && px < r[2] && py >= r[1] && py < r[3]; };
  const PoiPointMark* hit = nullptr;
  // The first mark in list order that matches wins.
  for (const PoiPointMark* rec : data->PointMarks()) {
    int icon[4], text[4];
    if (GetMarkRects(rec, icon, text) && (inside(text) || inside(icon))) {
      hit = rec;
      break;
    }
  }
  // Marks without text cannot be tapped.
  if (!hit || hit->text.IsEmpty()) return 0;
  CVString uid;
  if (hit->attrA != 0 || hit->attrB != 0) {
    char buf[31] = {0};
    // A negative result aborts the tap.
    if (_zerva_vi::__fcrypt_make_poi_uid(buf, sizeof(buf), hit->attrA, hit->attrB) < 0) return 0;
    uid = CVString(buf);
  }
  // result is cleared only after every check has passed, so a failed tap leaves it untouched.
  result->Clear();
  CVBundle item;
  item.SetInt(CVString(u"ty"), 17);
  item.SetInt(CVString(u"dis"), distance);
  item.SetString(CVString(u"ud"), uid);
  item.SetString(CVString(u"tx"), hit->text);
  _zerva_vi::CComplexPt geo(_zerva_vi::_VPoint{hit->x, hit->y});
  CVString geoText;
  // The geo entry is added only if encoding reports success.
  if (geo.EncodeString(&geoText) >= 1) item.SetString(CVString(u"geo"), geoText);
  _zerva_vi::CVBundleArray items;
  items.Add(item);
  result->SetBundleArray(CVString(u"dataset"), items);
  return 1;
}

}  // namespace _zerva_framework
