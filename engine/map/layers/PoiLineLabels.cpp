// Line labels: road names written glyph by glyph along the road, and road
// icons (optionally a frame around the name) placed on it.
#include <algorithm>
#include <cmath>

#include "engine/map/core/MapCamera.h"
#include "engine/map/core/style/StyleData.h"
#include "engine/map/core/style/VStyle.h"
#include "engine/map/data/ZVDBEntity.h"
#include "engine/map/data/ZVDBGeoObj.h"
#include "engine/map/layers/PoiData.h"
#include "engine/map/layers/PoiDataBuild.h"
#include "engine/map/layers/PoiMarkLayer.h"
#include "engine/vi/com/gdi/VClip.h"

namespace _zerva_framework {

using _zerva_vi::_VPoint;
using _zerva_vi::CVString;

namespace {

// Both this and the pi in kDegrees are float-precision values, and Angle results and the
// straightness band are all measured against this same constant.
constexpr double kTwoPi = 6.2831854820251465;
constexpr double kDegrees = 180.0 / 3.1415927410125732;
// Consecutive segments under a name may bend by at most 15 degrees.
constexpr double kStraightMin = 2.8797932;
// With kStraightMin this brackets pi by about 15 degrees either side; LayoutCharacters measures a
// bend as the gap to the reversed previous direction, so a straight run gives a delta near plus or
// minus pi.
constexpr double kStraightMax = 3.403392;
constexpr double kBeyondSlack = 1e-4;

// Rounds toward zero but maps NaN to 0 and saturates at the int limits, so casting a wild
// projected coordinate never leaves the int range.
inline int Trunc(double v) {
  if (!(v == v)) return 0;
  if (v >= 2147483647.0) return 2147483647;
  if (v <= -2147483648.0) return -2147483647 - 1;
  return static_cast<int>(v);
}

// Angle of a direction in [0, 2 pi); the length must be non-zero.
double Angle(double dx, double dy) {
  const double len = std::sqrt(dx * dx + dy * dy);
  // dx / len can exceed 1 by rounding; without the clamp acos would return NaN.
  double a = std::acos(std::max(-1.0, std::min(1.0, dx / len)));
  // acos only covers [0, pi], so a negative dy mirrors the angle: (0, -1) gives pi/2, then 2 pi -
  // pi/2 = 3 pi/2.
  if (dy < 0) a = kTwoPi - a;
  return a;
}

// A coordinate of -1 marks a break in the polyline; placement walks skip segments touching one and
// PlaceLineText splits runs at them.
bool IsGap(const _VPoint& p) { return p.x == -1 || p.y == -1; }

// Counts UTF-16 units up to the first zero, but never past kZVDBNameUnits, so a name filling its
// whole buffer is still bounded.
int NameLength(const uint16_t* name) {
  int n = 0;
  while (n < kZVDBNameUnits && name[n] != 0) ++n;
  return n;
}

}  // namespace

// Walks every joined-label object set of the entity and, for each label, projects its points,
// clips them to the view, builds its key and skips it if this build already holds that key. Pass 0
// only revives labels that the previous build placed under the same key. Any other pass lays the
// label out afresh. A label that cannot be placed gives back the texture references it took, so
// only stored records keep references.
void CPOIData::AddLineLabels(CPOIData* previous, CZVDBEntiy* entity, int pass) {
  _zerva_vi::CVArray<CZVDBGeoObjSet*>* sets = nullptr;
  if (!entity->GetLableObjSets(kGeoJoinedLabel, &sets) || !sets) return;
  const double level = m_ctx->level;
  for (int si = 0; si < sets->GetSize(); ++si) {
    CZVDBGeoObjSet* set = (*sets)[si];
    if (!set) continue;
    const uint32_t styleId = set->GetStyle();
    _zerva_vi::CVArray<CZVDBGeoObj*>& objs = set->GetData();
    for (int oi = 0; oi < objs.GetSize(); ++oi) {
      // m_ctx is re-read: the helpers below use it, the reference keeps it short.
      BuildContext& c = *m_ctx;
      CZVDBGeoObj* obj = objs[oi];
      if (!obj || obj->GetKind() != kGeoJoinedLabel) continue;
      auto* label = static_cast<CZVDBGeoMArcLable*>(obj);
      const int nameLength = NameLength(label->GetName());
      const int n = label->GetPointCount();
      // Labels with an empty name or no points produce nothing.
      if (nameLength == 0 || n == 0 || !label->GetPoints()) continue;

      // 1. project and clip
      c.world.resize(static_cast<size_t>(n) * 3);
      std::copy(label->GetPoints(), label->GetPoints() + 3 * n, c.world.begin());
      c.screen.resize(static_cast<size_t>(n) * 2);
      // A label whose points fail to project is dropped for this build.
      if (!c.camera->WorldsToScreens(c.screen.data(), c.world.data(), n, c.origin)) continue;
      c.clipIn.resize(static_cast<size_t>(n));
      for (int i = 0; i < n; ++i) c.clipIn[i] = {c.screen[2 * i], c.screen[2 * i + 1]};
      // The output is sized for two points per input segment, with at least 2 even for a single
      // point.
      c.clipOut.resize(static_cast<size_t>(std::max(2, 2 * (n - 1))));
      // A single point cannot form a segment, so clipping is skipped and m stays 0.
      const int m = n >= 2 ? _zerva_vi::ClipPolyline(c.view, c.clipIn.data(), c.clipOut.data(), n) : 0;
      if (m < 2) continue;
      const std::vector<_VPoint> clipped(c.clipOut.begin(), c.clipOut.begin() + m);

      // 2. key
      std::u16string nameUnits(reinterpret_cast<const char16_t*>(label->GetName()), size_t(nameLength));
      const CVString name(nameUnits.c_str());
      // The key joins style, display level, style mode and name, so one name under one style is
      // laid out only once per build even if the road is split into several label objects.
      const CVString key = LineLabelKey(styleId, c.displayLevel, c.styleMode, name);
      const std::u16string k = PoiKey(key);
      if (m_lineIndex.count(k)) continue;
      auto* pointStyle = static_cast<tagIconStyleItem*>(c.Style(styleId, kStyleIcon));
      auto* textStyle = static_cast<tagTextStyleItem*>(c.Style(styleId, kStyleText));

      // 3. keep pass
      if (pass == 0) {
        // Without a record of the same key in the previous build, the label is not carried over in
        // this pass.
        PoiLineLabel* q = previous->FindLineLabel(key);
        if (!q) continue;
        uint32_t textSize[2];
        bool textRef = false;
        // Framed icon styles (flag bit 1) re-add the text texture from the old text; otherwise
        // only a texture that still has references is reused.
        if (pointStyle && (pointStyle->flag & 1) && textStyle)
          textRef = m_layer->AddStyleTexture(q->textKey, textStyle, q->text.GetData()) != nullptr;
        else
          textRef = m_layer->AddRefExisting(q->textKey, textSize) != 0;
        if (!textRef) continue;
        bool kept = false;
        CVString iconRef;
        if (q->iconKey.IsEmpty()) {
          // Text along the road is reused only at an unchanged level, because its glyph spacing
          // was derived from 2^(18 - level).
          if (q->level == c.level) {
            // The record is copied so the previous build keeps its own, and the copy must still
            // pass the occupancy test of the new grid.
            auto* rec = new PoiLineLabel(*q);
            if (TestLineLabel(rec)) {
              StoreLine(k, rec);
              kept = true;
            } else {
              delete rec;
            }
          }
        } else {
          uint32_t iconSize[2];
          if (m_layer->AddRefExisting(q->iconKey, iconSize)) {
            iconRef = q->iconKey;
            int sp[2];
            uint32_t dir = kPoiAny;
            // The stored world anchor is projected again and must find a free spot in the new
            // grid.
            if (q->level == c.level && c.camera->WorldsToScreens(sp, q->anchor, 1, c.origin) &&
                PlacePointMark(static_cast<float>(sp[0]), static_cast<float>(sp[1]), &dir, iconSize, nullptr)) {
              StoreLine(k, new PoiLineLabel(*q));
              kept = true;
            }
          }
        }
        // The text reference is always released here, the icon reference only if it was taken; a
        // kept record owns both.
        if (!kept) ReleaseRefs(iconRef, q->textKey);
        continue;
      }

      // 4. new pass
      if (!textStyle) continue;
      // The text texture must exist before a record is made; failure leaves nothing to release.
      if (!m_layer->AddStyleTexture(key, textStyle, name.GetData())) continue;
      auto* rec = new PoiLineLabel();
      rec->text = name;
      rec->fontSize = textStyle->fontSize;
      rec->styleId = styleId;
      rec->level = static_cast<float>(level);
      rec->textKey = key;
      uint32_t iconSize[2] = {0, 0}, textSize[2] = {0, 0};
      m_layer->TextureSize(key, textSize);
      // An icon is used only when the icon style names one and its texture can be made or
      // referenced.
      if (pointStyle && !pointStyle->name.IsEmpty() && m_layer->AddStyleTexture(pointStyle->name, pointStyle, nullptr)) {
        rec->iconKey = pointStyle->name;
        m_layer->TextureSize(rec->iconKey, iconSize);
      }
      bool placed = false;
      if (rec->iconKey.IsEmpty()) {
        placed = PlaceLineText(rec, clipped.data(), m) != 0;
      } else {
        if (pointStyle->flag & 1) {
          // The frame box is the text plus both frame margins: text 60x20 with frame 4 and 3 gives
          // 68x26, clamped at 0.
          const int64_t fw = static_cast<int64_t>(textSize[0]) + 2 * pointStyle->FrameLeft();
          const int64_t fh = static_cast<int64_t>(textSize[1]) + 2 * pointStyle->FrameTop();
          placed = PlaceLineIcon(rec, static_cast<uint32_t>(std::max<int64_t>(0, fw)),
                                 static_cast<uint32_t>(std::max<int64_t>(0, fh)), clipped.data(), m) != 0;
        }
        // If the framed box found no spot, or the style is not framed, the icon's own size is
        // tried.
        if (!placed) placed = PlaceLineIcon(rec, iconSize[0], iconSize[1], clipped.data(), m) != 0;
      }
      if (placed) {
        // New labels start fully transparent; the drawing code raises alpha.
        rec->alpha.store(0.0f);
        StoreLine(k, rec);
      } else {
        // Releases both references taken above before the record is freed.
        ReleaseRefs(rec->iconKey, rec->textKey);
        delete rec;
      }
    }
  }
}

// Slides an icon-sized box along the clipped polyline from its middle outward and keeps the first
// spot PlacePointMark accepts, storing it as a world anchor.
int CPOIData::PlaceLineIcon(PoiLineLabel* rec, uint32_t w, uint32_t h, const _VPoint* pts, int n) {
  BuildContext& c = *m_ctx;
  // A zero step (font size 0, or a small font above level 18) would never end.
  const double step = std::max(1.0, std::pow(2.0, 18.0 - c.level) * rec->fontSize);
  // With a single point half is 0 and nothing is tried.
  const int half = n / 2;
  if (half == 0) return 0;
  const uint32_t size[2] = {w, h};
  auto walk = [&](const _VPoint& a, const _VPoint& b, bool wholeSteps) {
    if (IsGap(a) || IsGap(b)) return 0;
    const double dx = double(b.x) - a.x, dy = double(b.y) - a.y;
    const double length = std::sqrt(dx * dx + dy * dy);
    // Near-zero segments are skipped so the division for the unit vector stays sane.
    if (length < 0.01) return 0;
    const double ux = dx / length, uy = dy / length;
    for (double t = 0; t <= length;) {
      const int px = Trunc(a.x + t * ux), py = Trunc(a.y + t * uy);
      uint32_t dir = kPoiAny;
      if (PlacePointMark(static_cast<float>(px), static_cast<float>(py), &dir, size, nullptr)) {
        const int sp[2] = {px, py};
        int world[3] = {0, 0, 0};
        // The accepted screen point is turned back into world coordinates, since the anchor is
        // drawn later under another view.
        c.camera->ScreensToWorlds(world, sp, 1, c.origin);
        std::copy(world, world + 3, rec->anchor);
        return 1;
      }
      t += step;
      if (wholeSteps) t = std::trunc(t);
    }
    return 0;
  };
  // Order for n = 5: pts[1] to pts[2], pts[3] to pts[2], pts[0] to pts[1], pts[4] to pts[3]; the
  // second walk of each pair runs inward with whole steps.
  for (int k = 0; k < half; ++k) {
    if (walk(pts[half - k - 1], pts[half - k], false)) return 1;
    if (half + k + 1 < n && walk(pts[half + k + 1], pts[half + k], true)) return 1;
  }
  return 0;
}

int CPOIData::PlaceLineText(PoiLineLabel* rec, const _VPoint* pts, int n) {
  BuildContext& c = *m_ctx;
  // Map units set against screen lengths below, as the layout always did.
  const double lt = std::pow(2.0, 18.0 - c.level) * rec->fontSize * rec->text.GetLength();
  const int half = n / 2;
  auto qualifies = [&](int a, int b) {
    if (IsGap(pts[a]) || IsGap(pts[b])) return false;
    const double dx = double(pts[b].x) - pts[a].x, dy = double(pts[b].y) - pts[a].y;
    return std::sqrt(dx * dx + dy * dy) >= lt;
  };
  // Above level 15, single segments long enough for the whole text are tried first, from the
  // middle outward, before whole runs.
  if (c.level > 15 && half > 0) {
    for (int k = 0; k < half; ++k) {
      const int a = half - 1 - k, b = half - k;
      if (qualifies(a, b)) {
        const _VPoint seg[2] = {pts[a], pts[b]};
        if (FitTextOnPath(rec, seg, 2, lt)) return 1;
      }
      if (half + k + 1 < n && qualifies(half + k, half + k + 1)) {
        const _VPoint seg[2] = {pts[half + k], pts[half + k + 1]};
        if (FitTextOnPath(rec, seg, 2, lt)) return 1;
      }
    }
  }
  int start = 0;
  // i == n acts as a final gap so the last run is tried; runs under three points are skipped here,
  // e.g. [p0, p1, gap, p3, p4, p5] tries only p3..p5.
  for (int i = 0; i <= n; ++i) {
    if (i < n && !IsGap(pts[i])) continue;
    if (i - start >= 3 && FitTextOnPath(rec, pts + start, i - start, lt)) return 1;
    start = i + 1;
  }
  return 0;
}

// Converts the run to world coordinates and slides a start point along it in steps of s. From each
// start it copies the stretch of length lt, with its corners, into c.path and lays the characters
// on it. The first layout that passes TestLineLabel wins.
int CPOIData::FitTextOnPath(PoiLineLabel* rec, const _VPoint* pts, int m, double lt) {
  BuildContext& c = *m_ctx;
  const int n = rec->text.GetLength();
  if (m < 2 || n < 1 || !(lt > 0)) return 0;
  std::vector<double>& mp = c.mapPoints;
  mp.resize(static_cast<size_t>(m) * 3);
  std::vector<int> screen(static_cast<size_t>(m) * 2);
  for (int i = 0; i < m; ++i) {
    screen[2 * i] = pts[i].x;
    screen[2 * i + 1] = pts[i].y;
  }
  if (!c.camera->ScreensToWorldsF(mp.data(), screen.data(), m, c.origin)) return 0;
  auto X = [&](int i) { return mp[3 * i]; };
  auto Y = [&](int i) { return mp[3 * i + 1]; };
  // Repeated points are skipped so every direction is taken between two distinct points.
  auto nextDistinct = [&](int i) {
    for (int j = i + 1; j < m; ++j)
      if (X(j) != X(i) || Y(j) != Y(i)) return j;
    return -1;
  };
  // Direction from the slope: dx 3, dy 4 gives k 4/3, ux 3 / (5/3 * 3) = 0.6 and uy 0.8; a
  // near-zero dx is replaced so k stays finite.
  auto unit = [&](int i, int j, double* ux, double* uy) {
    double dx = X(j) - X(i);
    if (std::fabs(dx) < 0.00001) dx = 0.00001;
    const double k = (Y(j) - Y(i)) / dx;
    *ux = dx / (std::sqrt(k * k + 1) * std::fabs(dx));
    *uy = k * *ux;
  };
  // The slack lets vertical segments hold a point: their stand-in dx leaves
  // a sideways step of at most 1e-5 units.
  auto beyond = [&](double px, double py, int from, int to) {
    // True when the point lies farther from `from` than `to` along either axis, that is, past the
    // end of the segment.
    return std::fabs(px - X(from)) > std::fabs(X(to) - X(from)) + kBeyondSlack ||
           std::fabs(py - Y(from)) > std::fabs(Y(to) - Y(from)) + kBeyondSlack;
  };
  const double advance = lt / n;
  // At least 1: a zero start step would try the same start forever.
  const double s = std::max(1, Trunc(std::pow(2.0, 18.0 - c.level) * rec->fontSize));
  int i = 0;
  double f = 0;
  std::vector<double>& path = c.path;
  // f is the start's offset along the segment from point i; once the start falls past j it moves
  // to j with offset s.
  while (i < m - 1) {
    const int j = nextDistinct(i);
    if (j < 0) return 0;
    double ux = 0, uy = 0;
    unit(i, j, &ux, &uy);
    const double sx = X(i) + f * ux, sy = Y(i) + f * uy;
    if (beyond(sx, sy, i, j)) {
      i = j;
      f = s;
      continue;
    }
    path.assign({sx, sy});
    // r is the length still to cover from (cx, cy) along (vx, vy).
    double r = lt, cx = sx, cy = sy, vx = ux, vy = uy;
    int from = i, to = j;
    while (true) {
      const double ex = cx + r * vx, ey = cy + r * vy;
      if (!beyond(ex, ey, from, to)) {
        path.push_back(ex);
        path.push_back(ey);
        break;
      }
      path.push_back(X(to));
      path.push_back(Y(to));
      // The overshoot past the corner carries onto the next segment: with r 100 and the corner 30
      // away, 70 remains.
      r = std::sqrt((ex - X(to)) * (ex - X(to)) + (ey - Y(to)) * (ey - Y(to)));
      const int next = nextDistinct(to);
      if (next < 0) return 0;  // the text is longer than the rest of the path
      cx = X(to);
      cy = Y(to);
      from = to;
      to = next;
      unit(from, to, &vx, &vy);
    }
    // A failed layout or a crowded grid moves the start on by s.
    if (LayoutCharacters(rec, path, n, advance) && TestLineLabel(rec)) return 1;
    f += s;
  }
  return 0;
}

// Puts character k at distance (k + 1) * a along the path, as an offset from the path's first
// point, with its segment's angle in degrees. A zero first segment or any bend outside the
// straight band fails the whole label.
int CPOIData::LayoutCharacters(PoiLineLabel* rec, const std::vector<double>& path, int n, double a) {
  const int points = static_cast<int>(path.size() / 2);
  if (points < 2 || n < 1) return 0;
  rec->positions.assign(static_cast<size_t>(n), _zerva_vi::_VPointF3{0, 0, 0});
  rec->angles.assign(static_cast<size_t>(n), 0.0f);
  const double p0x = path[0], p0y = path[1];
  // The anchor is truncated, but positions stay relative to the untruncated first point.
  rec->anchor[0] = Trunc(p0x);
  rec->anchor[1] = Trunc(p0y);
  rec->anchor[2] = 0;
  int placed = 0;
  double startDist = 0;
  double prevAngle = 0;
  bool first = true;
  for (int j = 1; j < points && placed < n; ++j) {
    const double ax = path[2 * (j - 1)], ay = path[2 * (j - 1) + 1];
    const double dx = path[2 * j] - ax, dy = path[2 * j + 1] - ay;
    const double length = std::sqrt(dx * dx + dy * dy);
    if (length < 0.00001) {
      // A zero first segment has no direction to compare later ones with; later zero segments are
      // simply skipped.
      if (first) return 0;
      continue;
    }
    const double angle = Angle(dx, dy);
    if (!first) {
      // Angle of this segment minus that of the previous one reversed.
      const double back = prevAngle < kTwoPi / 2 ? prevAngle + kTwoPi / 2 : prevAngle - kTwoPi / 2;
      // Straight on: previous 0.2, back 0.2 + pi, current 0.2 gives delta -pi, inside the band; a
      // 20-degree turn falls outside it.
      const double delta = angle - back;
      const bool straight = (delta >= kStraightMin && delta <= kStraightMax) ||
                            (delta >= -kStraightMax && delta <= -kStraightMin);
      if (!straight) return 0;
    }
    first = false;
    prevAngle = angle;
    const double endDist = startDist + length;
    // With a = 10 and the segment ending at 25, limit is 30: characters at 10, 20 and 30 go here
    // and 40 moves on; the last segment takes all remaining ones, extended along its direction.
    const long limit = std::lround(endDist + a / 2);
    while (placed < n) {
      const double d = (placed + 1) * a;
      if (std::lround(d) > limit && j + 1 < points) break;
      rec->positions[placed] = {static_cast<float>(ax - p0x + (d - startDist) * dx / length),
                                static_cast<float>(ay - p0y + (d - startDist) * dy / length), 0.0f};
      rec->angles[placed] = static_cast<float>(angle * kDegrees);
      ++placed;
    }
    startDist = endDist;
  }
  return placed == n;
}

// Projects the characters, takes their bounding box padded by half the font size and clipped to
// the view, and fails if any grid cell there is set. On success it marks the box padded once more,
// so the next label keeps a gap. Example: box 100..180 by 50..60 at font 12 tests 94..186 by
// 44..66 and fills 88..192 by 38..72.
int CPOIData::TestLineLabel(PoiLineLabel* rec) {
  BuildContext& c = *m_ctx;
  const int n = static_cast<int>(rec->positions.size());
  if (n < 1) return 0;
  std::vector<float> world(static_cast<size_t>(n) * 3);
  for (int i = 0; i < n; ++i) {
    world[3 * i] = rec->positions[i].x;
    world[3 * i + 1] = rec->positions[i].y;
    world[3 * i + 2] = 0;
  }
  // Shifting the origin by the anchor lets the anchor-relative positions be projected directly.
  const double origin[3] = {c.origin[0] - rec->anchor[0], c.origin[1] - rec->anchor[1], 0};
  std::vector<int> screen(static_cast<size_t>(n) * 2);
  if (!c.camera->WorldsToScreensF(screen.data(), world.data(), n, origin)) return 0;
  int l = screen[0], t = screen[1], r = l, b = t;
  for (int i = 1; i < n; ++i) {
    l = std::min(l, screen[2 * i]);
    r = std::max(r, screen[2 * i]);
    t = std::min(t, screen[2 * i + 1]);
    b = std::max(b, screen[2 * i + 1]);
  }
  const int g = rec->fontSize / 2;
  const _zerva_vi::CVRect& v = c.view;
  // 64-bit edges keep the padding from overflowing near the int limits.
  auto clip = [&](int64_t l0, int64_t t0, int64_t r0, int64_t b0, int out[4]) {
    out[0] = int(std::max<int64_t>(l0, v.left));
    out[1] = int(std::max<int64_t>(t0, v.top));
    out[2] = int(std::min<int64_t>(r0, v.right));
    out[3] = int(std::min<int64_t>(b0, v.bottom));
    return out[0] < out[2] && out[1] < out[3];
  };
  int box[4];
  if (!clip(int64_t(l) - g, int64_t(t) - g, int64_t(r) + g, int64_t(b) + g, box)) return 0;
  if (c.grid->AnySet(box[0], box[1], box[2], box[3])) return 0;
  int fill[4];
  if (clip(int64_t(box[0]) - g, int64_t(box[1]) - g, int64_t(box[2]) + g, int64_t(box[3]) + g, fill))
    c.grid->Fill(fill[0], fill[1], fill[2], fill[3]);
  return 1;
}

}  // namespace _zerva_framework
