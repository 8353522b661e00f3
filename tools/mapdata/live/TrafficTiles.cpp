/*
 * Builds traffic tiles and the offline traffic file. Geometry clips each road class's lines to a
 * tile, cuts them into pieces of at most three source segments and quantises them to the row's
 * coordinate units. Static encodes that geometry. Dynamic packs a 2-bit state per piece from
 * State, which hashes the seed, the piece's identity and Period(t) against time-of-day rates.
 * Record puts both behind a header and sends zero lengths for the parts the client's tags say it
 * already holds. Package frames records for an online answer. OfflineFile writes static-only
 * records for whole levels over the bound, with an index and a check text.
 */
#include "tools/mapdata/live/TrafficTiles.h"

#include <algorithm>
#include <cmath>

#include "tools/mapdata/live/Bytes.h"

namespace mapdata {
namespace live {

namespace {

// Chunks are counted from the line's first segment, not per tile, so a piece's identity (road,
// line, chunk) and its state match in every tile that shows it.
constexpr int kSegmentsPerPiece = 3;  // a state covers up to three source segments
// Length marking a part as absent, used when the tile has no geometry.
constexpr uint32_t kNone = 0xFFFFFFFFu;
constexpr int kLocalOffset = 8 * 3600;  // Beijing time
const char* const kClassOrder[] = {"road_ring", "road_expressway", "road_arterial"};

// Liang-Barsky: clips a-b to the rectangle; t0/t1 the kept part.
bool Clip(const MapPoint& a, const MapPoint& b, const TileBound& r, double* t0, double* t1) {
  // Points are a + t(b - a) with t in 0..1; each edge bounds t from below when entering or from
  // above when leaving. Example: a = (-10, 5), b = (10, 5) on 0..100 gives t = 0.5 on the left
  // edge, so the kept part is 0.5..1.
  const double dx = b.x - a.x, dy = b.y - a.y;
  const double p[4] = {-dx, dx, -dy, dy};
  const double q[4] = {a.x - double(r.left), double(r.right) - a.x, a.y - double(r.bottom), double(r.top) - a.y};
  double lo = 0, hi = 1;
  for (int i = 0; i < 4; ++i) {
    if (p[i] == 0) {
      if (q[i] < 0) return false;
    } else {
      const double t = q[i] / p[i];
      if (p[i] < 0) {
        lo = std::max(lo, t);
      } else {
        hi = std::min(hi, t);
      }
    }
  }
  // lo > hi means the segment misses; a segment touching only a corner gives lo == hi and a single
  // point, which later falls short of a piece.
  if (lo > hi) return false;
  *t0 = lo;
  *t1 = hi;
  return true;
}

// Element count, the offset of each body from the record start, then the bodies.
std::string PackBodies(const std::vector<std::string>& bodies) {
  ByteWriter w;
  w.U16(uint16_t(bodies.size()));
  // Offsets count from the record start past the 2-byte count and the 4-byte offsets. Two bodies
  // of 10 and 6 bytes get offsets 10 and 20.
  uint32_t at = 2 + 4 * uint32_t(bodies.size());
  for (const std::string& b : bodies) {
    w.U32(at);
    at += uint32_t(b.size());
  }
  for (const std::string& b : bodies) w.Bytes(b);
  return w.Take();
}

}  // namespace

// Hashes with Md5Hex and always leaves out the first 152 bytes. A file under 152 bytes hashes the
// empty string. A short file hashes everything after the header. A long one hashes three
// 204800-byte slices: right after the header, a third of the way in, and at the end.
std::string OfflineCheckText(const std::string& file) {
  constexpr size_t kHeader = 152, kSample = 204800;
  const size_t length = file.size();
  if (length < kHeader) return Md5Hex(std::string());
  if (length < 614553) return Md5Hex(file.substr(kHeader));
  const size_t at[3] = {kHeader, kHeader + (length - kHeader) / 3, length - kSample};
  std::string sampled;
  for (size_t a : at) sampled += file.substr(a, kSample);
  return Md5Hex(sampled);
}

// Each road gets the box of all its line points and its class's minLevel. An unknown class gets
// 99, above every row's highest level, so Geometry skips it.
TrafficModel::TrafficModel(const Dataset& data, uint64_t seed) : bound_(data.bound()), seed_(seed) {
  for (const Feature* f : data.roads()) {
    MapRect box{1e18, 1e18, -1e18, -1e18};
    for (const Ring& l : f->lines) {
      for (const MapPoint& p : l) {
        box.left = std::min(box.left, p.x);
        box.right = std::max(box.right, p.x);
        box.bottom = std::min(box.bottom, p.y);
        box.top = std::max(box.top, p.y);
      }
    }
    const FeatureClass* c = data.findClass(f->cls);
    roads_.push_back({f, box, c ? c->minLevel : 99});
  }
}

// week wraps modulo 7 (-1 becomes 6) and hour is clamped to 0..23, giving a timestamp at that day
// and hour after the fixed Sunday.
int64_t TrafficModel::HistoryTime(int week, int hour) {
  // Sunday 2026-01-04 00:00 Beijing time.
  const int64_t sunday = 1767456000;
  const int day = ((week % 7) + 7) % 7;
  const int h = std::min(std::max(hour, 0), 23);
  return sunday + int64_t(day) * 86400 + int64_t(h) * 3600;
}

TrafficState TrafficModel::State(size_t road, size_t line, size_t chunk, int64_t t) const {
  // Shifted to UTC+8 before the hour and weekday are taken.
  const int64_t local = t + kLocalOffset;
  const int hour = int((local / 3600) % 24);
  const int weekday = int(((local / 86400) + 4) % 7);  // 1970-01-01 was a Thursday
  const bool weekend = weekday == 0 || weekday == 6;
  // Per mille of slow and of congested pieces by time of day.
  int slow = 150, jam = 50;
  if (hour < 6 || hour >= 22) {
    slow = 40;
    jam = 10;
  } else if (!weekend && ((hour >= 7 && hour < 10) || (hour >= 17 && hour < 20))) {
    slow = 300;
    jam = 250;
  } else if (hour >= 10 && hour < 17) {
    slow = 200;
    jam = 100;
  }
  if (weekend) jam /= 2;
  // A piece's state changes only when Period(t) changes; road, line and chunk are fixed.
  const uint64_t h = Mix64(seed_ ^ Mix64((uint64_t(road) << 40) ^ (uint64_t(line) << 28) ^ uint64_t(chunk)) ^
                           uint64_t(Period(t)));
  const int u = int(h % 1000);
  if (u < jam) return kCongested;
  if (u < jam + slow) return kSlow;
  return kSmooth;
}

std::vector<TrafficModel::Element> TrafficModel::Geometry(const TrafficRow& row, int x, int y) const {
  std::vector<Element> elements;
  const TileBound b = TileAt(x, y, row.step);
  // Map units per coordinate step: coordLevel 18 gives 1 and 15 gives 8. maxUnits is at most 16384
  // in every row, so clamped values fit uint16.
  const double unit = double(int64_t(1) << (18 - row.coordLevel));
  const int64_t maxUnits = row.step / int64_t(unit);
  // Quantises relative to the tile's left or bottom edge and clamps to 0..maxUnits, so clipped end
  // points land on the edge.
  auto quant = [&](double v, int64_t origin) {
    const int64_t u = std::llround((v - double(origin)) / unit);
    return uint16_t(std::min<int64_t>(std::max<int64_t>(u, 0), maxUnits));
  };
  // At most one element per class, in this fixed order, and only when it has pieces.
  for (const char* cls : kClassOrder) {
    Element e;
    e.cls = cls;
    for (size_t r = 0; r < roads_.size(); ++r) {
      const Road& road = roads_[r];
      // Skips roads whose class first shows above this row's highest level.
      if (road.feature->cls != cls || road.minLevel > row.maxLevel) continue;
      if (road.box.right < b.left || road.box.left > b.right || road.box.top < b.bottom || road.box.bottom > b.top) {
        continue;
      }
      for (size_t l = 0; l < road.feature->lines.size(); ++l) {
        const Ring& pts = road.feature->lines[l];
        Piece cur;
        bool open = false;
        // Keeps a piece only with at least two distinct quantised points (four values).
        auto close = [&]() {
          if (open && cur.xy.size() >= 4) e.pieces.push_back(cur);
          open = false;
          cur = Piece();
        };
        for (size_t s = 0; s + 1 < pts.size(); ++s) {
          double t0, t1;
          if (!Clip(pts[s], pts[s + 1], b, &t0, &t1)) {
            close();
            continue;
          }
          const size_t chunk = s / kSegmentsPerPiece;
          // A new piece starts when the line re-enters the tile partway into a segment (t0 > 0) or
          // passes into the next three-segment chunk; in the second case both pieces share the
          // boundary point.
          if (open && (t0 > 0 || chunk != cur.chunk)) close();
          const MapPoint a{pts[s].x + (pts[s + 1].x - pts[s].x) * t0, pts[s].y + (pts[s + 1].y - pts[s].y) * t0};
          const MapPoint c{pts[s].x + (pts[s + 1].x - pts[s].x) * t1, pts[s].y + (pts[s + 1].y - pts[s].y) * t1};
          auto add = [&](const MapPoint& p) {
            const uint16_t ux = quant(p.x, b.left), uy = quant(p.y, b.bottom);
            const size_t n = cur.xy.size();
            if (n >= 2 && cur.xy[n - 2] == ux && cur.xy[n - 1] == uy) return;
            cur.xy.push_back(ux);
            cur.xy.push_back(uy);
          };
          if (!open) {
            open = true;
            cur.road = r;
            cur.line = l;
            cur.chunk = chunk;
            add(a);
          }
          add(c);
          // Leaving the tile inside this segment ends the piece.
          if (t1 < 1) close();
        }
        close();
      }
    }
    if (!e.pieces.empty()) elements.push_back(std::move(e));
  }
  return elements;
}

std::string TrafficModel::Static(const std::vector<Element>& elements) const {
  // One element per road class, one group per element.
  std::vector<std::string> bodies;
  for (const Element& e : elements) {
    ByteWriter g;
    g.U32(kStyleBase);
    g.I16(int16_t(e.pieces.size()));
    // Each piece's entry is xy.size() * 2, its coordinate byte count, as every value is written as
    // 16 bits.
    for (const Piece& p : e.pieces) g.I16(int16_t(p.xy.size() * 2));
    for (const Piece& p : e.pieces) {
      for (uint16_t v : p.xy) g.U16(v);
    }
    ByteWriter body;
    // One group, at offset 8, right after these two 32-bit fields.
    body.U32(1);
    body.U32(8);
    body.Bytes(g.str());
    bodies.push_back(body.Take());
  }
  return PackBodies(bodies);
}

std::string TrafficModel::Dynamic(const std::vector<Element>& elements, int64_t t) const {
  std::vector<std::string> bodies;
  for (const Element& e : elements) {
    ByteWriter body;
    body.U16(uint16_t(e.pieces.size()));
    // Four 2-bit states per byte, first piece in the top bits. States 2, 0, 1, 3 pack to 0x87.
    std::vector<uint8_t> packed((e.pieces.size() + 3) / 4, 0);
    for (size_t i = 0; i < e.pieces.size(); ++i) {
      const Piece& p = e.pieces[i];
      const uint8_t s = uint8_t(State(p.road, p.line, p.chunk, t));
      packed[i / 4] |= uint8_t(s << (6 - 2 * (i % 4)));
    }
    for (uint8_t v : packed) body.U8(v);
    bodies.push_back(body.Take());
  }
  return PackBodies(bodies);
}

std::string TrafficModel::Record(const TrafficKey& key, int64_t t, bool staticOnly) const {
  // An unknown level has no row, so elements stay empty, the bound stays zero and both lengths
  // stay kNone.
  const TrafficRow* row = TrafficRowOfBase(key.level);
  std::vector<Element> elements;
  TileBound b;
  if (row) {
    b = TileAt(key.x, key.y, row->step);
    elements = Geometry(*row, key.x, key.y);
  }
  std::string stat, dyn;
  uint32_t statLen = kNone, dynLen = kNone;
  if (!elements.empty()) {
    // A length of 0 with no body tells the client to keep its copy; the same holds for the dynamic
    // part when tag2 equals the current Period.
    if (key.tag1 == kStaticTag) {
      statLen = 0;
    } else {
      stat = Static(elements);
      statLen = uint32_t(stat.size());
    }
    // Static-only records never carry a dynamic part; its length stays kNone.
    if (!staticOnly) {
      if (key.tag2 == Period(t)) {
        dynLen = 0;
      } else {
        dyn = Dynamic(elements, t);
        dynLen = uint32_t(dyn.size());
      }
    }
  }
  ByteWriter w;
  w.U32(kStaticTag);
  w.U16(2);
  w.U32(staticOnly ? 0 : Period(t));
  w.U32(staticOnly ? kOfflineTime : uint32_t(Period(t) * uint32_t(kValidity)));
  w.I32(int32_t(b.left));
  w.I32(int32_t(b.bottom));
  w.I32(int32_t(b.right));
  w.I32(int32_t(b.top));
  w.U16(2);
  w.U32(dynLen);
  w.U32(statLen);
  w.I16(int16_t(kValidity));
  w.U16(1);
  w.I16(kVersionKey);
  w.U32(kGeometryVersion);
  w.U32(0);
  // The dynamic body comes before the static one, the same order as their lengths in the header.
  w.Bytes(dyn);
  w.Bytes(stat);
  return w.Take();
}

std::string TrafficModel::Package(const std::vector<TrafficKey>& keys, int64_t t) const {
  std::vector<std::string> records;
  for (const TrafficKey& k : keys) records.push_back(Record(k, t));
  ByteWriter w;
  w.Text("ZERVA", 32);
  w.U16(kPackageVersion);
  w.I16(0);
  w.I16(int16_t(records.size()));
  // The header is 32 text bytes plus three 16-bit fields (38 bytes), followed by one 4-byte offset
  // per record from the package start. With 2 records the first starts at 46.
  uint32_t at = 38 + 4 * uint32_t(records.size());
  for (const std::string& r : records) {
    w.I32(int32_t(at));
    at += uint32_t(r.size());
  }
  for (const std::string& r : records) w.Bytes(r);
  return w.Take();
}

// Only city 131 and 0 have a file; any other city gives an empty string.
std::string TrafficModel::OfflineFile(int city) const {
  int minLevel, maxLevel;
  std::string name;
  if (city == 131) {
    minLevel = 10;
    maxLevel = 17;
    name = "\xB1\xB1\xBE\xA9\xCA\xD0";  // 北京市 in GBK
  } else if (city == 0) {
    minLevel = 6;
    maxLevel = 9;
    name = "\xC8\xAB\xB9\xFA";  // 全国 in GBK
  } else {
    return std::string();
  }
  struct Level {
    const TrafficRow* row;
    int64_t x0, y0, cols, rows;
  };
  std::vector<Level> levels;
  int64_t blockCount = 0;
  for (int l = minLevel; l <= maxLevel; ++l) {
    const TrafficRow* row = TrafficRowOfBase(l);
    // Tile ranges covering the bound at each level; FloorDiv keeps negative coordinates in the
    // right tile.
    const int64_t x0 = FloorDiv(int64_t(std::floor(bound_.left)), row->step);
    const int64_t x1 = FloorDiv(int64_t(std::floor(bound_.right)), row->step);
    const int64_t y0 = FloorDiv(int64_t(std::floor(bound_.bottom)), row->step);
    const int64_t y1 = FloorDiv(int64_t(std::floor(bound_.top)), row->step);
    levels.push_back({row, x0, y0, x1 - x0 + 1, y1 - y0 + 1});
    blockCount += (x1 - x0 + 1) * (y1 - y0 + 1);
  }
  // The coarsest level's grid holds every finer tile.
  const Level& coarse = levels.front().row->step > levels.back().row->step ? levels.front() : levels.back();
  const TileBound first = TileAt(int(coarse.x0), int(coarse.y0), coarse.row->step);
  const TileBound last = TileAt(int(coarse.x0 + coarse.cols - 1), int(coarse.y0 + coarse.rows - 1), coarse.row->step);

  // 12 index bytes per level (four 16-bit fields and a 32-bit position) and 4 table bytes per
  // tile. Block offsets count from the end of the 152-byte header.
  const size_t indexBytes = 12 * levels.size();
  const size_t tableBytes = 4 * size_t(blockCount);
  std::vector<int32_t> table;
  std::string blocks;
  for (const Level& lv : levels) {
    // Columns outer, rows inner, so a level's table runs x-major.
    for (int64_t dx = 0; dx < lv.cols; ++dx) {
      for (int64_t dy = 0; dy < lv.rows; ++dy) {
        TrafficKey k;
        k.x = int(lv.x0 + dx);
        k.y = int(lv.y0 + dy);
        k.level = lv.row->minLevel;
        // Tiles without geometry get -1 and no record.
        if (Geometry(*lv.row, k.x, k.y).empty()) {
          table.push_back(-1);
          continue;
        }
        table.push_back(int32_t(indexBytes + tableBytes + blocks.size()));
        blocks += Record(k, 0, true);
      }
    }
  }

  ByteWriter body;
  // Each level's table position counts from the file start: 152 header bytes, the index, then the
  // earlier levels' tables.
  size_t pos = 152 + indexBytes;
  for (const Level& lv : levels) {
    body.U16(uint16_t(lv.x0));
    body.U16(uint16_t(lv.y0));
    body.U16(uint16_t(lv.cols));
    body.U16(uint16_t(lv.rows));
    body.U32(uint32_t(pos));
    pos += 4 * size_t(lv.cols * lv.rows);
  }
  for (int32_t v : table) body.I32(v);
  body.Bytes(blocks);
  const std::string& bytes = body.str();

  ByteWriter w;
  w.Text("ZERVA TRAFFIC", 32);
  w.Text(name, 32);
  w.I16(1);  // file number
  w.I16(1);  // generation
  w.U16(uint16_t(levels.size()));
  w.I16(int16_t(minLevel));
  // Counts every tile in the ranges, including those marked -1.
  w.I16(int16_t(blockCount));
  w.I32(int32_t(first.left));
  w.I32(int32_t(first.bottom));
  w.I32(int32_t(last.right));
  w.I32(int32_t(last.top));
  w.Text("", 30);
  // The 32-byte check field lies inside the first 152 bytes, which OfflineCheckText leaves out, so
  // writing the hash into it afterwards does not change the hash.
  const size_t checkAt = w.size();
  w.Text("", 32);
  w.Bytes(bytes);
  std::string file = w.Take();
  file.replace(checkAt, 32, OfflineCheckText(file));
  return file;
}

}  // namespace live
}  // namespace mapdata
