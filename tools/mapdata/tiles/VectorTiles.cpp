/*
 * Cuts every feature shown in a row's levels into that row's tiles and writes one packed block per
 * tile that receives any object. WriteRange builds a job per shown feature, and a RowWriter clips
 * each job's lines and outer rings to the requested tile range, then halves the range recursively,
 * clipping at each cut until single tiles remain. Each leaf's geometry is rounded to tile units on
 * a grid shared by the whole row, so pieces meeting at a tile edge get identical end points. The
 * per-tile items are then sorted by kind, rank and feature order, written through TileBlockWriter
 * and wrapped with a 16-byte header.
 */
#include "tools/mapdata/tiles/VectorTiles.h"

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "tools/mapdata/blockwriter/TileBlockWriter.h"

namespace zerva_mapdata {

using mapdata::Feature;
using mapdata::FeatureClass;
using mapdata::MapPoint;
using mapdata::MapRect;
using mapdata::Ring;

namespace {

// Decodes UTF-8 by its lead byte alone: 0xxxxxxx is one byte, 110xxxxx two, 1110xxxx three, and
// any other lead byte is read as four. A sequence cut short at the end stops the output there.
// Code points from 0x10000 up become surrogate pairs; for example U+1F600 becomes 0xD83D 0xDE00.
std::u16string Utf16(const std::string& s) {
  std::u16string out;
  for (size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    uint32_t cp = 0;
    int n = 0;
    if (c < 0x80) cp = c, n = 1;
    else if ((c >> 5) == 6) cp = c & 0x1F, n = 2;
    else if ((c >> 4) == 14) cp = c & 0x0F, n = 3;
    else cp = c & 0x07, n = 4;
    if (i + n > s.size()) break;
    for (int k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    i += n;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(char16_t(0xD800 + (cp >> 10)));
      out.push_back(char16_t(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(char16_t(cp));
    }
  }
  return out;
}

// Where a segment crosses the line {axis} = e. The ends are ordered first so
// that both tiles sharing the edge get the very same point.
MapPoint Cross(MapPoint p, MapPoint q, int axis, double e) {
  auto at = [axis](const MapPoint& m) { return axis == 0 ? m.x : m.y; };
  if (at(p) > at(q)) std::swap(p, q);
  // Both callers pass one end inside the half plane and one outside, so the two coordinates differ
  // and the divisor is never zero.
  const double t = (e - at(p)) / (at(q) - at(p));
  if (axis == 0) return MapPoint{e, p.y + t * (q.y - p.y)};
  return MapPoint{p.x + t * (q.x - p.x), e};
}

// A point exactly on e counts as inside both the keepLess and the opposite half plane, so a vertex
// on a split line reaches both neighbouring tiles.
struct HalfPlane {
  int axis;
  double e;
  bool keepLess;
  bool In(const MapPoint& m) const {
    const double v = axis == 0 ? m.x : m.y;
    return keepLess ? v <= e : v >= e;
  }
};

// Splits each polyline into its runs inside the half plane: leaving closes the current piece at
// the crossing, and entering starts a new piece at the crossing. Pieces shorter than two points
// are dropped. Example against x <= 5: (0,0)-(10,0)-(10,10) gives the single piece (0,0)-(5,0).
std::vector<Ring> ClipLines(const std::vector<Ring>& lines, const HalfPlane& h) {
  std::vector<Ring> out;
  for (const Ring& l : lines) {
    Ring cur;
    for (size_t i = 0; i < l.size(); ++i) {
      const MapPoint& q = l[i];
      if (i == 0) {
        if (h.In(q)) cur.push_back(q);
        continue;
      }
      const MapPoint& p = l[i - 1];
      const bool pi = h.In(p), qi = h.In(q);
      if (pi && qi) {
        cur.push_back(q);
      } else if (pi) {
        cur.push_back(Cross(p, q, h.axis, h.e));
        if (cur.size() >= 2) out.push_back(std::move(cur));
        cur.clear();
      } else if (qi) {
        cur.clear();
        cur.push_back(Cross(p, q, h.axis, h.e));
        cur.push_back(q);
      }
    }
    if (cur.size() >= 2) out.push_back(std::move(cur));
  }
  return out;
}

// One ring (not repeating its first point) against a half plane.
Ring ClipRing(const Ring& ring, const HalfPlane& h) {
  Ring out;
  const size_t n = ring.size();
  // Each edge runs from the previous vertex to the current one, and the index wraps, so the
  // closing edge is included. An entering edge adds the crossing then the vertex, a leaving edge
  // only the crossing, and an empty ring gives an empty result.
  for (size_t i = 0; i < n; ++i) {
    const MapPoint& p = ring[(i + n - 1) % n];
    const MapPoint& q = ring[i];
    const bool pi = h.In(p), qi = h.In(q);
    if (qi) {
      if (!pi) out.push_back(Cross(p, q, h.axis, h.e));
      out.push_back(q);
    } else if (pi) {
      out.push_back(Cross(p, q, h.axis, h.e));
    }
  }
  return out;
}

// Geometry of one feature on its way down to the tiles.
struct Geom {
  std::vector<Ring> lines;  // polylines
  std::vector<Ring> rings;  // outer rings, open
  bool Empty() const { return lines.empty() && rings.empty(); }
};

Geom Clip(const Geom& g, const HalfPlane& h) {
  Geom out;
  if (!g.lines.empty()) out.lines = ClipLines(g.lines, h);
  for (const Ring& r : g.rings) {
    Ring c = ClipRing(r, h);
    // A ring clipped to fewer than three points has no area left in this half plane and is
    // dropped.
    if (c.size() >= 3) out.rings.push_back(std::move(c));
  }
  return out;
}

// An object in one tile, in tile units.
struct Item {
  // The sort in WriteRange orders by this first, so within a tile areas come before buildings,
  // lines, labels and points.
  int order;  // kind order: areas, buildings, lines, labels, points
  int rank;
  // Index into WriteRange's jobs vector; the Job at that index is found again when the block is
  // written.
  size_t feature;  // position in the job list (feature order)
  int kind;
  std::vector<TilePoint> points;
  uint16_t height = 0;
  uint8_t mask = 0;  // the job's when 0
  MapPoint at{0, 0};  // point labels: the position in map units
};

struct Job {
  const Feature* f;
  const FeatureClass* c;
  size_t index;
  // Level bits of the class's levels within the row, as given by LevelMask; items with mask 0 use
  // this.
  uint8_t mask;
  const MapPoint* labelAt;  // areas named on the map: where the name goes
};

// The engine raises buildings from this level; below it a building is its
// flat footprint.
constexpr int kRisenFromLevel = 18;

// The name of a point sits beside its icon, on whichever side is free
// (below, above, right, left), and only where it does not cover another.
constexpr int kLabelBesideIcon = 5;

// Collects the items of one tile range across all jobs into tiles_, keyed by tile. Add must be
// called once per job, in job order: job_ and closedStarts_ are set per call and read by Leaf
// during the same call.
class RowWriter {
 public:
  RowWriter(const TileRange& range) : range_(range), size_(RowTileSize(range.row)), unit_(RowUnit(range.row)) {}

  void Add(const Job& job) {
    job_ = &job;
    const Feature& f = *job.f;
    // A point feature only gets a label item; it is never clipped.
    if (f.kind == mapdata::Kind::Point) {
      AddPoint(job, f.point);
      return;
    }
    if (job.labelAt) AddPoint(job, *job.labelAt);
    Geom g;
    MapRect box{1e18, 1e18, -1e18, -1e18};
    auto grow = [&box](const Ring& r) {
      for (const MapPoint& p : r) {
        box.left = std::min(box.left, p.x);
        box.right = std::max(box.right, p.x);
        box.bottom = std::min(box.bottom, p.y);
        box.top = std::max(box.top, p.y);
      }
    };
    closedStarts_.clear();
    if (f.kind == mapdata::Kind::Line) {
      g.lines = f.lines;
      for (const Ring& r : f.lines) {
        grow(r);
        // A line whose first and last points coincide and that has more than two points is
        // remembered by its start, for the offset in Leaf.
        if (r.size() > 2 && r.front() == r.back()) closedStarts_.push_back(r.front());
      }
    } else {
      // Outer rings only: a region has no holes.
      for (const auto& poly : f.polygons) {
        // The outer ring must have at least four points, its last repeating the first; dropping
        // that last point leaves the open ring the clippers expect.
        if (poly.empty() || poly[0].size() < 4) continue;
        Ring r(poly[0].begin(), poly[0].end() - 1);
        grow(r);
        g.rings.push_back(std::move(r));
      }
    }
    if (g.Empty()) return;
    // RangeOf clamps to the world, and the result is narrowed to this writer's range, so a feature
    // reaching outside the range only adds items to tiles inside it.
    TileRange r = RangeOf(range_.row, box);
    r.col0 = std::max(r.col0, range_.col0);
    r.col1 = std::min(r.col1, range_.col1);
    r.line0 = std::max(r.line0, range_.line0);
    r.line1 = std::min(r.line1, range_.line1);
    if (r.Empty()) return;
    // The outer edges of the range clip first, then the range is halved
    // until single tiles are left.
    g = Clip(g, HalfPlane{0, double(kWorldLeft + r.col0 * size_), false});
    g = Clip(g, HalfPlane{0, double(kWorldLeft + (r.col1 + 1) * size_), true});
    g = Clip(g, HalfPlane{1, double(kWorldBottom + r.line0 * size_), false});
    g = Clip(g, HalfPlane{1, double(kWorldBottom + (r.line1 + 1) * size_), true});
    Descend(g, r.col0, r.col1, r.line0, r.line1);
  }

  std::map<TileRef, std::vector<Item>>& tiles() { return tiles_; }

 private:
  // Splits along the wider side, columns on a tie; mid rounds up, so columns 0..2 split into [0,0]
  // and [1,2]. Each half is clipped at the shared edge before recursing and an empty half is
  // pruned, so a leaf receives exactly its own tile's share of the geometry.
  void Descend(const Geom& g, int64_t c0, int64_t c1, int64_t l0, int64_t l1) {
    if (g.Empty()) return;
    if (c0 == c1 && l0 == l1) {
      Leaf(g, TileRef{range_.row, c0, l0});
      return;
    }
    if (c1 - c0 >= l1 - l0) {
      const int64_t mid = c0 + (c1 - c0 + 1) / 2;
      const double e = double(kWorldLeft + mid * size_);
      Descend(Clip(g, HalfPlane{0, e, true}), c0, mid - 1, l0, l1);
      Descend(Clip(g, HalfPlane{0, e, false}), mid, c1, l0, l1);
    } else {
      const int64_t mid = l0 + (l1 - l0 + 1) / 2;
      const double e = double(kWorldBottom + mid * size_);
      Descend(Clip(g, HalfPlane{1, e, true}), c0, c1, l0, mid - 1);
      Descend(Clip(g, HalfPlane{1, e, false}), c0, c1, mid, l1);
    }
  }

  // Map units to tile units of a tile: rounded on the row's global unit grid
  // first, so that neighbours agree on shared points.
  TilePoint ToTile(const MapPoint& m, const TileRef& t) const {
    // Example in row 2: span is 16384 / 64 = 256. A point 100 tiles plus 130 units from the left
    // edge rounds to global unit 25602, giving x = 25602 - 100 * 256 = 2. The clamp keeps points
    // on the far edge at 256, where the neighbour sees 0.
    const int64_t span = size_ / unit_;
    int64_t gx = std::llround((m.x - double(kWorldLeft)) / double(unit_));
    int64_t gy = std::llround((m.y - double(kWorldBottom)) / double(unit_));
    int64_t x = std::clamp<int64_t>(gx - t.col * span, 0, span);
    int64_t y = std::clamp<int64_t>(gy - t.line * span, 0, span);
    return TilePoint{uint16_t(x), uint16_t(y)};
  }

  std::vector<TilePoint> Quantize(const Ring& r, const TileRef& t) const {
    std::vector<TilePoint> out;
    for (const MapPoint& m : r) {
      TilePoint p = ToTile(m, t);
      // Rounding can merge neighbouring vertices; repeats in a row are skipped so no zero-length
      // segments are written.
      if (!out.empty() && out.back().x == p.x && out.back().y == p.y) continue;
      out.push_back(p);
    }
    return out;
  }

  void Leaf(const Geom& g, const TileRef& t) {
    const Job& job = *job_;
    std::vector<Item>& items = tiles_[t];
    for (const Ring& l : g.lines) {
      std::vector<TilePoint> pts = Quantize(l, t);
      if (pts.size() < 2) continue;
      // A closed line (a ring road) starts one unit along its first segment,
      // so that its pieces chain into one open label instead of a cycle
      // without a first piece.
      for (const MapPoint& start : closedStarts_) {
        const TilePoint s = ToTile(start, t);
        // Only the piece that begins at the line's own start point is moved. Each axis steps one
        // unit toward the second point by the sign of the difference, so (10,10) followed by
        // (14,10) becomes (11,10), which stays within the tile.
        if (l.front() == start && pts[0].x == s.x && pts[0].y == s.y) {
          pts[0].x = uint16_t(pts[0].x + (pts[1].x > s.x) - (pts[1].x < s.x));
          pts[0].y = uint16_t(pts[0].y + (pts[1].y > s.y) - (pts[1].y < s.y));
        }
      }
      items.push_back(Item{2, job.c->rank, job.index, kTileArc, std::move(pts)});
    }
    for (const Ring& r : g.rings) {
      std::vector<TilePoint> pts = Quantize(r, t);
      while (pts.size() > 1 && pts.front().x == pts.back().x && pts.front().y == pts.back().y) pts.pop_back();
      if (pts.size() < 3) continue;
      if (job.f->kind != mapdata::Kind::Building) {
        items.push_back(Item{0, job.c->rank, job.index, kTileRegion, std::move(pts)});
        continue;
      }
      // A building's level mask is split by LevelMask into the levels below kRisenFromLevel,
      // written as flat regions, and the levels from it up, written as extruded regions. A
      // building spanning both gets two items, which is why pts is copied for the flat one.
      const int base = kVectorRowTable[range_.row].lowest;
      const uint8_t flat = job.mask & LevelMask(base, 0, kRisenFromLevel - 1);
      const uint8_t risen = job.mask & LevelMask(base, kRisenFromLevel, 22);
      if (flat) {
        Item it{0, job.c->rank, job.index, kTileRegion, pts};
        it.mask = flat;
        items.push_back(std::move(it));
      }
      if (risen) {
        Item it{1, job.c->rank, job.index, kTileExtrudedRegion, std::move(pts)};
        // Height goes into tile units and is kept at no less than 1: 30 map units in a row with 64
        // units per tile unit rounds to 0 and is written as 1.
        it.height = uint16_t(std::clamp<int64_t>(std::llround(job.f->height / double(unit_)), 1, 65535));
        it.mask = risen;
        items.push_back(std::move(it));
      }
    }
  }

  void AddPoint(const Job& job, const MapPoint& m) {
    // The tile is found by flooring, so a point exactly on a tile edge goes to the tile on its
    // right or above; points outside the range are skipped.
    const int64_t col = int64_t(std::floor((m.x - double(kWorldLeft)) / double(size_)));
    const int64_t line = int64_t(std::floor((m.y - double(kWorldBottom)) / double(size_)));
    TileRef t{range_.row, col, line};
    if (!range_.Contains(t)) return;
    TilePoint p = ToTile(m, t);
    Item it{4, job.c->labelRank, job.index, kTilePointLabel, {p}};
    it.at = m;
    tiles_[t].push_back(std::move(it));
  }

  TileRange range_;
  int64_t size_;
  int64_t unit_;
  const Job* job_ = nullptr;
  std::vector<MapPoint> closedStarts_;
  std::map<TileRef, std::vector<Item>> tiles_;
};

// Concatenates the decimal digits of id and skips every other character, so "a12b3" gives 123 and
// an id without digits gives 0. Longer digit runs wrap modulo 2^32.
uint32_t NumberOf(const std::string& id) {
  uint32_t n = 0;
  for (char c : id)
    if (c >= '0' && c <= '9') n = n * 10 + uint32_t(c - '0');
  return n;
}

}  // namespace

TileRange RangeOf(int row, const MapRect& rect) {
  const int64_t size = RowTileSize(row);
  const int64_t across = RowTilesAcross(row);
  auto cell = [&](double v, int64_t origin) {
    // Flooring then clamping to 0..across-1 makes a rect beyond the world edge land in the edge
    // tile. A right edge lying exactly on a tile boundary counts the next tile: in row 2,
    // kWorldLeft + 16384 gives column 1.
    return std::clamp<int64_t>(int64_t(std::floor((v - double(origin)) / double(size))), 0, across - 1);
  };
  TileRange r;
  r.row = row;
  r.col0 = cell(rect.left, kWorldLeft);
  r.col1 = cell(rect.right, kWorldLeft);
  r.line0 = cell(rect.bottom, kWorldBottom);
  r.line1 = cell(rect.top, kWorldBottom);
  return r;
}

// The header is four little-endian uint32 values: stamp, kBlockFormat, unpacked size, and packed
// size or 0 when the payload is stored as is. zlib level 6 is kept only when strictly smaller: 100
// bytes packing to 40 gives a 56-byte block, while an empty payload is stored plain as a bare
// 16-byte header.
std::vector<uint8_t> WrapBlock(const std::vector<uint8_t>& payload, uint32_t stamp) {
  std::vector<uint8_t> packed(compressBound(uLong(payload.size())));
  uLongf packedLen = uLongf(packed.size());
  bool ok = compress2(packed.data(), &packedLen, payload.data(), uLong(payload.size()), 6) == Z_OK &&
            packedLen < payload.size();
  const uint32_t u = uint32_t(payload.size());
  const uint32_t p = ok ? uint32_t(packedLen) : 0;
  std::vector<uint8_t> out;
  out.reserve(16 + (ok ? packedLen : payload.size()));
  for (uint32_t v : {stamp, kBlockFormat, u, p})
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
  if (ok) out.insert(out.end(), packed.begin(), packed.begin() + packedLen);
  else out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

VectorTileWriter::VectorTileWriter(const mapdata::Dataset& data, uint32_t dataVersion)
    : data_(data), version_(dataVersion) {
  // A district's name goes where it fits best in its largest part.
  const auto& features = data_.features();
  // Only features of class "district" that have a name and at least one polygon get a label point.
  for (size_t i = 0; i < features.size(); ++i) {
    const Feature& f = features[i];
    if (f.cls != "district" || f.name.empty() || f.polygons.empty()) continue;
    const std::vector<Ring>* largest = nullptr;
    double most = -1;
    for (const auto& poly : f.polygons) {
      if (poly.empty()) continue;
      double area = 0;
      const Ring& r = poly[0];
      // Shoelace sum over consecutive points of the outer ring; the sum is twice the signed area,
      // but only its size is compared. On a tie the earlier polygon stays.
      for (size_t k = 0; k + 1 < r.size(); ++k) area += r[k].x * r[k + 1].y - r[k + 1].x * r[k].y;
      if (std::abs(area) > most) most = std::abs(area), largest = &poly;
    }
    if (largest) labelAt_[i] = mapdata::PoleOfInaccessibility(*largest, kLabelPrecision);
  }
}

bool VectorTileWriter::WriteRange(const TileRange& range, TileBlocks* out, std::string* error) const {
  if (range.Empty()) return true;
  const VectorRow& row = kVectorRowTable[range.row];
  std::vector<Job> jobs;
  const auto& features = data_.features();
  for (size_t i = 0; i < features.size(); ++i) {
    const FeatureClass* c = data_.findClass(features[i].cls);
    // Classes that cannot be found, and traffic classes, are not written into these tiles.
    if (!c || c->traffic) continue;
    const int from = std::max(c->minLevel, row.lowest), to = std::min(c->maxLevel, row.highest);
    if (from > to) continue;
    const uint8_t mask = LevelMask(row.lowest, from, to);
    if (!mask) continue;
    auto at = labelAt_.find(i);
    // The index is jobs.size() before the push, so every job's index equals its position in jobs.
    // The pointers refer into data_ and labelAt_, which outlive this call.
    jobs.push_back(Job{&features[i], c, jobs.size(), mask, at == labelAt_.end() ? nullptr : &at->second});
  }
  RowWriter w(range);
  for (const Job& j : jobs) w.Add(j);

  for (auto& [tile, items] : w.tiles()) {
    if (items.empty()) continue;
    // Stable sort: kind order first, then rank, ascending except for point labels (order 4), which
    // put the higher rank first, and finally feature order, so equal items keep job order.
    std::stable_sort(items.begin(), items.end(), [](const Item& a, const Item& b) {
      if (a.order != b.order) return a.order < b.order;
      if (a.rank != b.rank) return a.order == 4 ? a.rank > b.rank : a.rank < b.rank;
      return a.feature < b.feature;
    });
    TileBlockWriter b;
    // Drawing pairs road casings and fills by layer index across tiles, so
    // the roads' layer has the same index in every tile: areas first, then
    // lines, whether a tile has them or not; buildings (drawn in a pass of
    // their own) after.
    b.ReserveLayer(kTileRegion);
    b.ReserveLayer(kTileArc);
    struct Named {
      const Job* job;
      TileBlockWriter::ArcRef arc;
    };
    std::vector<Named> labels;
    for (const Item& it : items) {
      // The mask of a building item chosen in Leaf takes precedence; arcs and labels always use
      // the job's mask.
      const Job& job = jobs[it.feature];
      const uint32_t style = job.c->style;
      const uint8_t mask = it.mask ? it.mask : job.mask;
      switch (it.kind) {
        case kTileRegion: b.AddRegion(style, mask, it.points); break;
        case kTileExtrudedRegion: b.AddExtrudedRegion(style, mask, it.height, it.points); break;
        case kTileArc: {
          auto ref = b.AddArc(style, job.mask, it.points);
          if (!job.f->name.empty()) labels.push_back(Named{&job, ref});
          break;
        }
        case kTilePointLabel: {
          // Unlike shapes, a point label carries its position in map units.
          const MapPoint& m = it.at;
          b.AddPointLabel(style, job.mask, uint32_t(std::llround(m.x)), uint32_t(std::llround(m.y)), Utf16(job.f->name),
                          uint16_t(job.c->labelRank), LabelClass{kLabelBesideIcon, kLabelBesideIcon}, NumberOf(job.f->id),
                          style);
          break;
        }
        default: break;
      }
    }
    // Arc labels are added after all shapes, one for each arc piece of a named line.
    for (const Named& n : labels) b.AddArcLabel(n.job->c->style, n.job->mask, Utf16(n.job->f->name), 0, {n.arc});
    std::vector<uint8_t> payload;
    std::string why;
    if (!b.Build(&payload, &why)) {
      if (error) *error = "tile " + std::to_string(tile.col) + "," + std::to_string(tile.line) + ": " + why;
      return false;
    }
    (*out)[tile] = WrapBlock(payload, version_);
  }
  return true;
}

}  // namespace zerva_mapdata
