/*
 * Serializes map objects into one vector tile block. Each Add method encodes one record, with
 * multi-byte fields little-endian, and stores it through Add with its kind and style. Build then
 * groups the objects into layers by kind, with reserved kinds first, and into sets by style. Build
 * works in two passes: the first lays out every offset and checks each field limit and arc
 * reference, and the second writes the header, the set directory and the set data. Arc labels keep
 * their references apart from their bytes, because the offsets of the arcs they name are known
 * only after layout. EncodePngRgba builds the PNG bytes that AddImage takes, using zlib for
 * compression and CRC.
 */
#include "tools/mapdata/blockwriter/TileBlockWriter.h"

#include <zlib.h>

#include <map>
#include <utility>

namespace zerva_mapdata {

namespace {

void Put8(std::vector<uint8_t>& b, uint8_t v) { b.push_back(v); }
void Put16(std::vector<uint8_t>& b, uint16_t v) {
  b.push_back(uint8_t(v));
  b.push_back(uint8_t(v >> 8));
}
void Put32(std::vector<uint8_t>& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}
void PutName(std::vector<uint8_t>& b, const std::u16string& name) {
  for (char16_t c : name) Put16(b, uint16_t(c));
}
// Classes 0..7 become 0x8|cls, so the high bit marks a shown label, and any other value, such as
// -1, gives 0. For example, low 3 and high -1 give the class byte 0x0B.
uint8_t ClassNibble(int cls) { return (cls >= 0 && cls <= 7) ? uint8_t(0x8 | cls) : 0; }

bool Fail(std::string* error, const std::string& why) {
  if (error) *error = why;
  return false;
}

}  // namespace

// Each level sets bit 7-(level-baseLevel), and levels outside base..base+7 are skipped. For
// example, base 10 with levels 11..12 sets bits 6 and 5, giving 0x60. When fromLevel is above
// toLevel the mask is 0.
uint8_t LevelMask(int baseLevel, int fromLevel, int toLevel) {
  uint8_t mask = 0;
  for (int level = fromLevel; level <= toLevel; ++level) {
    const int bit = 7 - (level - baseLevel);
    if (bit >= 0 && bit <= 7) mask |= uint8_t(1u << bit);
  }
  return mask;
}

// The returned index is what ArcRef keeps and what Build uses to find an arc's record.
size_t TileBlockWriter::Add(int kind, uint32_t style, std::vector<uint8_t> bytes) {
  objects_.push_back(Object{kind, style, std::move(bytes), {}, false});
  return objects_.size() - 1;
}

// The record is the mask, x, y, attrB, attrA, rank and the class byte, then the name as UTF-16LE
// units. The name has no length or terminator, because the set's length table bounds the record.
void TileBlockWriter::AddPointLabel(uint32_t style, uint8_t levelMask, uint32_t x, uint32_t y,
                                    const std::u16string& name, uint16_t rank, LabelClass cls, uint32_t attrA,
                                    uint32_t attrB) {
  std::vector<uint8_t> r;
  Put8(r, levelMask);
  Put32(r, x);
  Put32(r, y);
  Put32(r, attrB);
  Put32(r, attrA);
  Put16(r, rank);
  Put8(r, uint8_t(ClassNibble(cls.low) | (ClassNibble(cls.high) << 4)));
  PutName(r, name);
  Add(kTilePointLabel, style, std::move(r));
}

// Each point takes 4 bytes after the mask byte, and the returned kind lets Build check labels that
// refer to this arc.
TileBlockWriter::ArcRef TileBlockWriter::AddArc(uint32_t style, uint8_t levelMask,
                                                const std::vector<TilePoint>& points) {
  std::vector<uint8_t> r;
  Put8(r, levelMask);
  for (const TilePoint& p : points) {
    Put16(r, p.x);
    Put16(r, p.y);
  }
  return ArcRef{Add(kTileArc, style, std::move(r)), kTileArc};
}

TileBlockWriter::ArcRef TileBlockWriter::AddArc3D(uint32_t style, uint8_t levelMask,
                                                  const std::vector<TilePoint3>& points) {
  std::vector<uint8_t> r;
  Put8(r, levelMask);
  for (const TilePoint3& p : points) {
    Put16(r, p.x);
    Put16(r, p.y);
    Put16(r, p.z);
  }
  return ArcRef{Add(kTileArc3D, style, std::move(r)), kTileArc3D};
}

void TileBlockWriter::AddArcLabel(uint32_t style, uint8_t levelMask, const std::u16string& name, uint16_t attr,
                                  const std::vector<ArcRef>& arcs) {
  // Only the first arc chooses the label kind, and Build rejects a list that mixes kinds.
  const int kind = (!arcs.empty() && arcs.front().kind == kTileArc3D) ? kTileArc3DLabel : kTileArcLabel;
  std::vector<uint8_t> r;
  Put8(r, levelMask);
  Put16(r, attr);
  // The truncation to one byte never reaches the output, because Build fails on more than 127
  // arcs.
  Put8(r, uint8_t(arcs.size()));  // checked by Build
  PutName(r, name);
  const size_t at = Add(kind, style, std::move(r));
  // The arc references are kept apart from the bytes, and Build appends 6 bytes per reference once
  // offsets are known.
  objects_[at].arcs = arcs;
}

void TileBlockWriter::AddRegion(uint32_t style, uint8_t levelMask, const std::vector<TilePoint>& ring) {
  std::vector<uint8_t> r;
  Put8(r, levelMask);
  for (const TilePoint& p : ring) {
    Put16(r, p.x);
    Put16(r, p.y);
  }
  Add(kTileRegion, style, std::move(r));
}

void TileBlockWriter::AddExtrudedRegion(uint32_t style, uint8_t levelMask, uint16_t height,
                                        const std::vector<TilePoint>& ring) {
  std::vector<uint8_t> r;
  // In this kind the height comes before the mask byte.
  Put16(r, height);
  Put8(r, levelMask);
  for (const TilePoint& p : ring) {
    Put16(r, p.x);
    Put16(r, p.y);
  }
  Add(kTileExtrudedRegion, style, std::move(r));
}

void TileBlockWriter::AddImage(uint32_t style, uint8_t levelMask, uint16_t x, uint16_t y,
                               const std::vector<uint8_t>& png) {
  std::vector<uint8_t> r;
  Put8(r, levelMask);
  Put16(r, x);
  Put16(r, y);
  // The length sits in the upper 28 bits; Build refuses longer pictures.
  Put32(r, uint32_t(png.size() << 4));
  r.insert(r.end(), png.begin(), png.end());
  const size_t at = Add(kTileImage, style, std::move(r));
  // Build refuses this object because -1 falls outside 0..255. For example, a 1000-byte PNG passes
  // and stores 16000.
  if (png.size() >= (size_t(1) << 28)) objects_[at].kind = -1;
}

void TileBlockWriter::AddRawRecord(int kind, uint32_t style, std::vector<uint8_t> record) {
  Add(kind, style, std::move(record));
}

void TileBlockWriter::AddRawSet(int kind, uint32_t style, std::vector<uint8_t> setData) {
  const size_t at = Add(kind, style, std::move(setData));
  // Each raw set object gets a set of its own, and its bytes are copied with no count or length
  // table.
  objects_[at].rawSet = true;
}

// A repeated kind is ignored, so the layer keeps the place of its first reservation.
void TileBlockWriter::ReserveLayer(int kind) {
  for (int k : reserved_)
    if (k == kind) return;
  reserved_.push_back(kind);
}

bool TileBlockWriter::Build(std::vector<uint8_t>* out, std::string* error) const {
  if (out == nullptr) return Fail(error, "no output");
  struct Set {
    int kind;
    uint32_t style;
    std::vector<size_t> objects;
    bool raw;
  };
  struct Layer {
    int kind;
    std::vector<Set> sets;
  };
  std::vector<Layer> layers;
  // Reserved layers first; objects of a reserved kind join them.
  for (int kind : reserved_) {
    if (kind < 0 || kind > 255) return Fail(error, "reserved layer: bad kind");
    layers.push_back(Layer{kind, {}});
  }
  for (size_t i = 0; i < objects_.size(); ++i) {
    const Object& o = objects_[i];
    if (o.kind < 0 || o.kind > 255) return Fail(error, "object " + std::to_string(i) + ": bad kind or size");
    Layer* layer = nullptr;
    for (Layer& l : layers)
      if (l.kind == o.kind) layer = &l;
    if (layer == nullptr) {
      layers.push_back(Layer{o.kind, {}});
      layer = &layers.back();
    }
    Set* set = nullptr;
    // Raw objects never share a set, and ordinary objects never join a raw set.
    if (!o.rawSet)
      for (Set& s : layer->sets)
        if (!s.raw && s.style == o.style) set = &s;
    if (set == nullptr) {
      layer->sets.push_back(Set{o.kind, o.style, {}, o.rawSet});
      set = &layer->sets.back();
    }
    set->objects.push_back(i);
  }
  if (layers.size() > 255) return Fail(error, "more than 255 layers");

  // A record's length is its bytes plus 4 offset bytes and 2 length bytes per arc reference.
  auto recordLength = [this](size_t i) { return objects_[i].bytes.size() + 6 * objects_[i].arcs.size(); };

  // Layout: where every set and every record starts.
  uint64_t pos = 1 + 3 * uint64_t(layers.size());
  size_t setCount = 0;
  for (const Layer& l : layers) {
    if (l.sets.size() > 32767) return Fail(error, "more than 32767 sets in a layer");
    setCount += l.sets.size();
  }
  pos += 8 * uint64_t(setCount);
  std::vector<uint64_t> setStart;
  // The writing pass uses this map to turn arc references into the offset and length of the arc's
  // record.
  std::map<size_t, std::pair<uint64_t, size_t>> records;  // object -> (offset, length)
  for (const Layer& l : layers)
    for (const Set& s : l.sets) {
      setStart.push_back(pos);
      if (s.raw) {
        pos += objects_[s.objects.front()].bytes.size();
        continue;
      }
      if (s.objects.size() > 0xFFFF) return Fail(error, "more than 65535 objects in a set");
      // A set starts with its object count and a 2-byte length per object. This pass walks the
      // same order as the writing pass, so the offsets agree.
      pos += 2 + 2 * uint64_t(s.objects.size());
      for (size_t i : s.objects) {
        const size_t len = recordLength(i);
        if (len > 0xFFFF) return Fail(error, "object " + std::to_string(i) + ": record longer than 65535 bytes");
        if (objects_[i].arcs.size() > 127) return Fail(error, "object " + std::to_string(i) + ": more than 127 arcs");
        records[i] = {pos, len};
        pos += len;
      }
    }
  // Set starts and arc offsets are written as 32-bit fields.
  if (pos > 0xFFFFFFFFull) return Fail(error, "block longer than 4 GiB");

  // Arc references must name arcs of the label's own arc kind.
  for (size_t i = 0; i < objects_.size(); ++i) {
    const Object& o = objects_[i];
    // Only AddArcLabel sets arcs, so every other object checks nothing here.
    const int arcKind = o.kind == kTileArc3DLabel ? kTileArc3D : kTileArc;
    // A raw set arc is refused here because it has no entry in records.
    for (const ArcRef& a : o.arcs)
      if (a.object >= objects_.size() || objects_[a.object].kind != arcKind || a.kind != arcKind ||
          objects_[a.object].rawSet)
        return Fail(error, "object " + std::to_string(i) + ": arc reference to something else than an arc");
  }

  std::vector<uint8_t>& b = *out;
  b.clear();
  // pos is now the exact size of the finished block.
  b.reserve(size_t(pos));
  Put8(b, uint8_t(layers.size()));
  for (const Layer& l : layers) {
    Put16(b, uint16_t(l.sets.size()));
    Put8(b, uint8_t(l.kind));
  }
  // k follows setStart in the same layer and set order in which it was filled.
  size_t k = 0;
  for (const Layer& l : layers)
    for (const Set& s : l.sets) {
      Put32(b, s.style);
      Put32(b, uint32_t(setStart[k++]));
    }
  for (const Layer& l : layers)
    for (const Set& s : l.sets) {
      if (s.raw) {
        const std::vector<uint8_t>& raw = objects_[s.objects.front()].bytes;
        b.insert(b.end(), raw.begin(), raw.end());
        continue;
      }
      Put16(b, uint16_t(s.objects.size()));
      for (size_t i : s.objects) Put16(b, uint16_t(recordLength(i)));
      for (size_t i : s.objects) {
        const Object& o = objects_[i];
        b.insert(b.end(), o.bytes.begin(), o.bytes.end());
        for (const ArcRef& a : o.arcs) {
          // This lookup cannot miss, because the check above only admits non-raw arcs, whose
          // records all got an entry.
          const auto& rec = records.at(a.object);
          Put32(b, uint32_t(rec.first));
          Put16(b, uint16_t(rec.second));
        }
      }
    }
  return true;
}

// --- PNG -----------------------------------------------------------------------------

namespace {
// PNG stores its integers big-endian.
void PutBE32(std::vector<uint8_t>& b, uint32_t v) {
  for (int i = 3; i >= 0; --i) b.push_back(uint8_t(v >> (8 * i)));
}
void Chunk(std::vector<uint8_t>& png, const char* type, const std::vector<uint8_t>& data) {
  PutBE32(png, uint32_t(data.size()));
  const size_t start = png.size();
  png.insert(png.end(), type, type + 4);
  png.insert(png.end(), data.begin(), data.end());
  // The CRC covers the chunk type and data but not the length, as PNG requires.
  const uLong crc = crc32(0L, png.data() + start, uInt(png.size() - start));
  PutBE32(png, uint32_t(crc));
}
}  // namespace

std::vector<uint8_t> EncodePngRgba(uint32_t w, uint32_t h, const std::vector<uint8_t>& rgba) {
  std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  std::vector<uint8_t> ihdr;
  PutBE32(ihdr, w);
  PutBE32(ihdr, h);
  // The values are bit depth 8 and colour type 6 (RGBA), followed by compression, filter and
  // interlace methods 0.
  ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});  // 8-bit RGBA, no interlace
  Chunk(png, "IHDR", ihdr);
  std::vector<uint8_t> raw;
  for (uint32_t y = 0; y < h; ++y) {
    raw.push_back(0);  // no filter
    for (uint32_t x = 0; x < 4 * w; ++x) {
      const size_t at = size_t(y) * 4 * w + x;
      // Pixels missing from a short rgba vector come out as 0, which is transparent black.
      raw.push_back(at < rgba.size() ? rgba[at] : 0);
    }
  }
  // compressBound sizes the buffer for the worst case, and the buffer is then trimmed to the real
  // length.
  uLongf packedSize = compressBound(uLong(raw.size()));
  std::vector<uint8_t> packed(packedSize);
  compress2(packed.data(), &packedSize, raw.data(), uLong(raw.size()), 9);
  packed.resize(packedSize);
  Chunk(png, "IDAT", packed);
  Chunk(png, "IEND", {});
  return png;
}

}  // namespace zerva_mapdata
