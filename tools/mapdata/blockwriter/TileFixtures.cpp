/*
 * Builds the numbered corpus of tile blocks and pairs each one with the result a reader must give
 * for it. Some fixtures are written through TileBlockWriter and, when a broken case is needed,
 * patched or cut afterwards. Others are spelled out byte by byte. Fixtures get their numbers in
 * the order add is called, and the manifest lists them in that same order. The every-kind block is
 * built once and used twice: as a valid fixture and as the source of a truncated one. The helpers
 * read the header as one layer-count byte, three bytes per layer, then eight-byte directory
 * entries whose last four bytes hold a little-endian offset.
 */
#include "tools/mapdata/blockwriter/TileFixtures.h"

#include <cstdio>
#include <stdexcept>

namespace zerva_mapdata {

namespace {

// Throws rather than returning an empty block, so one fixture the writer rejects stops the whole
// corpus instead of writing a block that was never built.
std::vector<uint8_t> Built(const TileBlockWriter& w) {
  std::vector<uint8_t> b;
  std::string error;
  if (!w.Build(&b, &error)) throw std::runtime_error("fixture does not build: " + error);
  return b;
}

void Patch32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  // Little-endian, lowest byte first, over the four bytes from at; at + 3 must lie inside b.
  for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}

// Directory entry k of a block whose layers are given: offset field position.
size_t DirOffsetField(const std::vector<uint8_t>& b, size_t k) { return 1 + 3 * size_t(b[0]) + 8 * k + 4; }

}  // namespace

std::vector<uint8_t> BuildEveryKindBlock() {
  using C = EveryKindContent;
  TileBlockWriter w;
  w.AddPointLabel(C::kPointStyle, 0xFF, 512, 300, u"天安门", 900, {2, 5}, 0x11223344, 0x55667788);
  w.AddPointLabel(C::kPointStyle, 0xFF, 10, 20, u"隐藏", 5, {-1, -1});
  w.AddPointLabel(C::kPointStyle, 0xC0, 600, 320, u"故宫", 950, {1, 1}, 1, 2);
  const auto a1 = w.AddArc(C::kArcStyle, LevelMask(16, 16, 18), C::Arc1());
  const auto a2 = w.AddArc(C::kArcStyle, LevelMask(16, 16, 18), C::Arc2());
  w.AddArcLabel(C::kArcLabelStyle, 0xFF, u"长安街", 7, {a1, a2});
  w.AddRegion(C::kRegionStyle, 0xFF, C::Region());
  w.AddExtrudedRegion(C::kExtrudedStyle, 0x3F, C::kHeight, C::Extruded());
  w.AddImage(C::kImageStyle, 0xFF, 512, 512, EncodePngRgba(2, 2, C::ImagePixels()));
  const auto a3 = w.AddArc3D(C::kArc3DStyle, 0xFF, C::Arc3D());
  w.AddArcLabel(C::kArc3DLabelStyle, 0xFF, u"高架桥", 3, {a3});
  return Built(w);
}

std::vector<TileFixture> BuildTileFixtures() {
  std::vector<TileFixture> f;
  auto add = [&f](const char* name, std::vector<uint8_t> bytes, const char* expect) {
    char numbered[96];
    // The number is the 1-based position at the time of the call, so inserting or removing a
    // fixture renumbers every later file; names longer than the 96-byte buffer allows are cut
    // short by snprintf.
    std::snprintf(numbered, sizeof(numbered), "%03zu-%s.bin", f.size() + 1, name);
    f.push_back(TileFixture{numbered, std::move(bytes), expect});
  };
  const std::vector<uint8_t> every = BuildEveryKindBlock();

  // Valid blocks.
  add("no-layers", {0x00}, "valid");
  // A zero layer count ends the block, so bytes after it are ignored rather than rejected.
  add("no-layers-trailing-bytes", {0x00, 0xDE, 0xAD, 0xBE, 0xEF}, "valid");
  add("every-kind", every, "valid");
  {
    TileBlockWriter w;
    w.AddRawSet(kTileArc, 9, {0x00, 0x00});
    add("empty-set", Built(w), "valid");
  }
  // One layer whose two count bytes are zero, so no directory entries follow the four-byte header.
  add("layer-without-sets", {0x01, 0x00, 0x00, 0x04}, "valid");
  {
    TileBlockWriter w;
    w.AddPointLabel(1, 0xFF, 1, 2, u"一二三四五六七八九十一二三四五六七八九十一二三四五六七八九十", 1, {0, 0});
    const auto a = w.AddArc(2, 0xFF, {{0, 0}, {10, 10}});
    w.AddArcLabel(3, 0xFF, u"一二三四五六七八九十一二三四五六七八九十一二三四五六七八九十", 0, {a});
    add("long-names", Built(w), "valid");
  }
  {
    // The label names an arc that reaches past the block end: the label is
    // cleared, the block still reads.
    TileBlockWriter w;
    const auto a = w.AddArc(2, 0xFF, {{0, 0}, {10, 10}});
    w.AddArcLabel(3, 0xFF, u"断", 0, {a});
    std::vector<uint8_t> b = Built(w);
    // Overwrites the four bytes starting six from the end with the value size - 3; for a 40-byte
    // block, bytes 34 to 37 become 37.
    Patch32(b, b.size() - 6, uint32_t(b.size() - 3));
    add("arc-label-ref-past-end", b, "valid");
  }

  // Broken blocks.
  add("layer-kind-6", {0x01, 0x00, 0x00, 0x06}, "error bad-layer-kind");
  add("layer-kind-10", {0x01, 0x00, 0x00, 0x0A}, "error bad-layer-kind");
  add("layer-kind-11", {0x01, 0x00, 0x00, 0x0B}, "error bad-layer-kind");
  // The one directory entry's offset, 12, is exactly where the header ends (1 + 3 + 8), so only
  // the layer kind 0x0E is wrong.
  add("layer-kind-14", {0x01, 0x01, 0x00, 0x0E, 0, 0, 0, 0, 12, 0, 0, 0, 0, 0}, "error bad-layer-kind");
  // The header claims two layers, which needs 1 + 2 × 3 = 7 bytes, but only 4 are present.
  add("short-header", {0x02, 0x01, 0x00, 0x04}, "error short-header");
  // One layer announcing 3 sets needs 3 × 8 = 24 directory bytes after the 4-byte header, but only
  // 10 follow.
  add("directory-past-end", {0x01, 0x03, 0x00, 0x04, 1, 0, 0, 0, 12, 0, 0, 0, 0, 0}, "error bad-directory");
  {
    TileBlockWriter w;
    w.AddArc(1, 0xFF, {{0, 0}, {5, 5}});
    std::vector<uint8_t> b = Built(w);
    // Points the first set one byte beyond the last byte of the block.
    Patch32(b, DirOffsetField(b, 0), uint32_t(b.size() + 1));
    add("offset-past-end", b, "error bad-offset");
  }
  {
    TileBlockWriter w;
    w.AddArc(1, 0xFF, {{0, 0}, {5, 5}});
    w.AddArc(2, 0xFF, {{0, 0}, {6, 6}});
    std::vector<uint8_t> b = Built(w);
    // With one layer, the two directory entries end at 1 + 3 + 16 = 20; the value 16 points the
    // second set back inside the directory, before the first set.
    Patch32(b, DirOffsetField(b, 1), uint32_t(1 + 3 + 16 - 4));
    add("decreasing-offset", b, "error bad-set-range");
  }
  {
    TileBlockWriter w;
    w.AddRawRecord(kTileArc, 1, {0xFF, 1, 0, 2, 0, 3, 0, 4, 0, 0xAA, 0xBB});  // 1 + 4N + 2
    add("arc-two-trailing-bytes", Built(w), "error bad-record");
  }
  {
    TileBlockWriter w;
    w.AddRawSet(kTileArc, 1, {0x01, 0x00, 50, 0x00, 0xFF, 1, 0, 2, 0, 3, 0, 4, 0});
    add("record-past-end", Built(w), "error record-past-end");
  }
  {
    TileBlockWriter w;
    // The same two zero bytes as the valid empty-set fixture, followed by three bytes that no
    // record accounts for.
    w.AddRawSet(kTileArc, 1, {0x00, 0x00, 0x01, 0x02, 0x03});
    add("set-longer-than-records", Built(w), "error set-length");
  }
  {
    TileBlockWriter w;
    w.AddRawRecord(kTilePointLabel, 1, std::vector<uint8_t>(19, 0x08));
    add("point-label-19-bytes", Built(w), "error bad-record");
  }
  {
    // A PNG header that asks for 4096 x 4096 pixels.
    std::vector<uint8_t> png = EncodePngRgba(1, 1, {1, 2, 3, 4});
    png[18] = 0x10;  // width 4096
    png[22] = 0x10;  // height 4096
    TileBlockWriter w;
    w.AddImage(1, 0xFF, 0, 0, png);
    add("image-too-large", Built(w), "error bad-record");
  }
  {
    TileBlockWriter w;
    w.AddImage(1, 0xFF, 0, 0, std::vector<uint8_t>(16, 0x5A));
    add("image-not-png", Built(w), "error bad-record");
  }
  {
    TileBlockWriter w;
    w.AddRawRecord(kTileArcLabel, 1, {0xFF, 0x00, 0x00, 0xFF, 'a', 0});
    add("arc-label-negative-count", Built(w), "error bad-record");
  }
  {
    TileBlockWriter w;
    w.AddRawRecord(kTileExtrudedRegion, 1, {0x05});
    add("extruded-region-1-byte", Built(w), "error bad-record");
  }
  {
    TileBlockWriter w;
    w.AddRawSet(kTileRegion, 1, {0xFF, 0xFF, 0x01, 0x00});
    add("object-count-past-end", Built(w), "error short-set");
  }
  {
    // 255 layers of three bytes each give a 766-byte block. Each layer's count bytes 0xFF 0x7F,
    // read little-endian, ask for 32767 sets, far more directory than the block holds.
    std::vector<uint8_t> b(1 + 3 * 255, 0);
    b[0] = 255;
    for (int i = 0; i < 255; ++i) {
      b[1 + 3 * i] = 0xFF;
      b[2 + 3 * i] = 0x7F;
      b[3 + 3 * i] = kTileRegion;
    }
    add("huge-set-counts", b, "error bad-directory");
  }
  {
    // Keeps the first three fifths of the valid every-kind block; the integer division rounds
    // down, e.g. 300 bytes give 180.
    std::vector<uint8_t> b(every.begin(), every.begin() + long(every.size() * 3 / 5));
    add("every-kind-cut", b, "error bad-offset");
  }
  {
    // Cut right where the last set starts: that set has no bytes at all.
    TileBlockWriter w;
    w.AddArc(1, 0xFF, {{0, 0}, {5, 5}});
    w.AddArc(2, 0xFF, {{0, 0}, {6, 6}});
    std::vector<uint8_t> b = Built(w);
    // Keeps 1 + 3 + 16 + 2 + 2 + 9 = 33 bytes of the built block.
    b.resize(1 + 3 + 16 + 2 + 2 + 9);
    add("last-set-cut-off", b, "error short-set");
  }
  return f;
}

std::string TileFixtureManifest(const std::vector<TileFixture>& fixtures) {
  std::string m;
  // One line per fixture in vector order, name and expectation separated by a single space, each
  // ending in a newline.
  for (const TileFixture& f : fixtures) m += f.name + " " + f.expect + "\n";
  return m;
}

}  // namespace zerva_mapdata
