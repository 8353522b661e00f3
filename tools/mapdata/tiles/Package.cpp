/*
 * Writes and reads the ".dat" offline vector packages, with every integer stored little-endian.
 * WritePackage snaps the area to the coarsest row's tile grid and fills the header. Then, for each
 * row from finest to coarsest, it renders the tiles with VectorTileWriter and lays them out
 * through LayerWriter's four stages of offset tables, appended after the layer records. The MD5
 * checksum goes into the first 32 bytes last, because it covers everything after them.
 * PackageFile::Parse checks the header and layer records, and Find walks the same four stages from
 * a tile to its block.
 */
#include "tools/mapdata/tiles/Package.h"

#include <cmath>
#include <cstring>

#include "engine/vi/vos/VMD5.h"
#include "tools/mapdata/tiles/VectorTiles.h"

namespace zerva_mapdata {

namespace {

constexpr size_t kHeaderSize = 256;
constexpr size_t kLayerSize = 64;
constexpr char kMagic[] = "ZERVA";

// These helpers never grow the vector, so b must already hold at least at+4 bytes (at+2 for the
// 16-bit forms).
void Set32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}
void Set16(std::vector<uint8_t>& b, size_t at, uint16_t v) {
  b[at] = uint8_t(v);
  b[at + 1] = uint8_t(v >> 8);
}
uint32_t Get32(const std::vector<uint8_t>& b, size_t at) {
  return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}
uint16_t Get16(const std::vector<uint8_t>& b, size_t at) { return uint16_t(b[at] | b[at + 1] << 8); }

bool Fail(std::string* error, const std::string& why) {
  if (error) *error = why;
  return false;
}

// Splits the tiles of one coarsest cell (c across, a power of two) into the
// divisions of stages 1 to 3.
void Divisions(int64_t c, int out[3]) {
  // For a power of two the three parts multiply back to c. For example, c=1024 gives x3=8,
  // rest=128, x2=8, out={16,8,8}; c=4 gives {1,1,4}; c=1 gives {1,1,1}.
  const int64_t x3 = c < 8 ? c : 8;
  const int64_t rest = c / x3;
  const int64_t x2 = rest < 8 ? rest : 8;
  out[0] = int(rest / x2);
  out[1] = int(x2);
  out[2] = int(x3);
}

// div holds the x and y divisions of stages 0 to 3 as pairs. Cells are written depth first, so
// each child's table and blocks come before the parent table that stores their offsets.
struct LayerWriter {
  std::vector<uint8_t>& file;
  const TileBlocks& blocks;
  int row;
  int64_t col0, line0;  // world tile of the package's lower-left corner
  int div[8];

  uint32_t Append(const std::vector<uint8_t>& bytes) {
    const uint32_t at = uint32_t(file.size());
    file.insert(file.end(), bytes.begin(), bytes.end());
    return at;
  }
  uint32_t AppendTable(const std::vector<uint32_t>& entries) {
    std::vector<uint8_t> t(entries.size() * 4);
    for (size_t i = 0; i < entries.size(); ++i) Set32(t, i * 4, entries[i]);
    return Append(t);
  }
  // Writes the cell of stage `stage` whose lower-left tile is (col, line)
  // relative to the package; returns the offset of its table.
  uint32_t Cell(int stage, int64_t col, int64_t line) {
    // per is the number of tiles one entry of this stage spans: the product of the x divisions of
    // the later stages. For divisions {1,8,8}, per is 64 at stage 1, 8 at stage 2 and 1 at stage
    // 3. The x product also serves for lines, because stages 1-3 get equal x and y divisions.
    const int xs = div[2 * stage], ys = div[2 * stage + 1];
    int64_t per = 1;
    for (int k = stage + 1; k < 4; ++k) per *= div[2 * k];
    std::vector<uint32_t> entries(size_t(xs) * ys);
    for (int j = 0; j < ys; ++j)
      for (int i = 0; i < xs; ++i) {
        const int64_t c = col + i * per, l = line + j * per;
        uint32_t& e = entries[size_t(j) * xs + i];
        if (stage == 3) {
          auto it = blocks.find(TileRef{row, col0 + c, line0 + l});
          // A missing tile is stored as 0, which Find reports as Empty. A present block is
          // appended and its offset stored. Within a cell, blocks follow row j outer, column i
          // inner.
          e = it == blocks.end() ? 0 : Append(it->second);
        } else {
          e = Cell(stage + 1, c, l);
        }
      }
    return AppendTable(entries);
  }
};

}  // namespace

std::string PackageChecksum(const uint8_t* data, size_t length) {
  // Anything shorter than the 32 checksum bytes yields an empty string.
  if (length < 32) return std::string();
  constexpr size_t kWhole = 1048576, kSample = 204800;
  std::vector<uint8_t> run;
  // For a 3 MB file the samples start at 32, at 1.5 MB and at length-204800. Above 1 MB + 32
  // bytes, the last sample always ends exactly at the file's end.
  if (length - 32 <= kWhole) {
    run.assign(data + 32, data + length);
  } else {
    for (size_t from : {size_t(32), length / 2, length - kSample}) run.insert(run.end(), data + from, data + from + kSample);
  }
  // The buffer has 33 bytes to leave room for the terminating NUL. Only the 32 hex digits are
  // returned.
  char hex[33] = {};
  _zerva_vi::MD5().HexDigest(hex, run.data(), unsigned(run.size()));
  return std::string(hex, 32);
}

bool WritePackage(const mapdata::Dataset& data, const PackageParams& params, std::vector<uint8_t>* out,
                  std::string* error) {
  const int layers = params.coarsestRow - params.finestRow + 1;
  if (layers < 1 || params.finestRow < 0 || params.coarsestRow >= kVectorRows || layers > 15)
    return Fail(error, "bad rows");
  // down snaps v to the grid line at or below it, measured from origin. floor keeps negative
  // offsets rounding downward: with origin 0 and step 100, -30 gives -100 and 250 gives 200.
  const int64_t big = RowTileSize(params.coarsestRow);
  auto down = [](double v, int64_t origin, int64_t step) {
    return origin + int64_t(std::floor((v - double(origin)) / double(step))) * step;
  };
  const int64_t left = down(params.area.left, kWorldLeft, big), bottom = down(params.area.bottom, kWorldBottom, big);
  // The far edges take the cell containing the edge plus one step. An edge lying exactly on a grid
  // line, such as 200, therefore still gains a cell and becomes 300.
  const int64_t right = down(params.area.right, kWorldLeft, big) + big, top = down(params.area.top, kWorldBottom, big) + big;
  const int64_t kx = (right - left) / big, ky = (top - bottom) / big;
  // kx and ky count coarsest cells. Each must fit the signed byte of the layer record's divisions,
  // and the stage-0 table may take at most 65532 bytes.
  if (kx > 127 || ky > 127 || kx * ky * 4 > 65532) return Fail(error, "area too large");

  std::vector<uint8_t>& f = *out;
  f.assign(kHeaderSize + kLayerSize * size_t(layers), 0);
  // Header layout: bytes 0-31 hold the checksum, 52 the city, 56 the format, 60 the version and 64
  // the magic with its NUL. The bound is stored at both 96 and 112. Byte 128 holds the coarsest
  // row's lowest level, 130 the finest row's highest level, 132 the layer count, and 136+8i the
  // layer directory.
  Set32(f, 52, params.cityId);
  Set32(f, 56, kPackageFormat);
  Set32(f, 60, params.dataVersion);
  std::memcpy(&f[64], kMagic, sizeof kMagic);
  const int64_t box[4] = {left, bottom, right, top};
  for (int i = 0; i < 4; ++i) {
    Set32(f, 96 + 4 * i, uint32_t(int32_t(box[i])));
    Set32(f, 112 + 4 * i, uint32_t(int32_t(box[i])));
  }
  Set16(f, 128, uint16_t(kVectorRowTable[params.coarsestRow].lowest));
  Set16(f, 130, uint16_t(kVectorRowTable[params.finestRow].highest));
  Set32(f, 132, uint32_t(layers));

  VectorTileWriter tiles(data, params.dataVersion);
  for (int i = 0; i < layers; ++i) {
    const int row = params.finestRow + i;
    const VectorRow& vr = kVectorRowTable[row];
    const size_t rec = kHeaderSize + kLayerSize * size_t(i);
    // Each directory entry holds the record offset, the row's lowest level and its level count.
    // Parse rebuilds rows from the counts alone.
    Set32(f, 136 + 8 * i, uint32_t(rec));
    Set16(f, 140 + 8 * i, uint16_t(vr.lowest));
    Set16(f, 142 + 8 * i, uint16_t(vr.highest - vr.lowest + 1));

    const int64_t size = RowTileSize(row);
    // Columns and lines are world tile indices of this row, with the last ones inclusive, spanning
    // the snapped bound.
    TileRange range{row, (left - kWorldLeft) / size, (right - kWorldLeft) / size - 1, (bottom - kWorldBottom) / size,
                    (top - kWorldBottom) / size - 1};
    TileBlocks blocks;
    if (!tiles.WriteRange(range, &blocks, error)) return false;

    LayerWriter w{f, blocks, row, range.col0, range.line0, {}};
    int d[3];
    Divisions(big / size, d);
    w.div[0] = int(kx);
    w.div[1] = int(ky);
    for (int k = 0; k < 3; ++k) w.div[2 + 2 * k] = w.div[3 + 2 * k] = d[k];
    // Record bytes 0-7 hold the divisions as signed bytes, 8 holds 0xFFFFFFFF, 12 the stage-0
    // entry count, and 16 the stage-0 table offset, set below.
    for (int k = 0; k < 8; ++k) f[rec + k] = uint8_t(int8_t(w.div[k]));
    Set32(f, rec + 8, 0xFFFFFFFFu);
    Set32(f, rec + 12, uint32_t(kx * ky));
    // Stage 0 holds the stage-1 tables of the coarsest cells.
    std::vector<uint32_t> stage0(size_t(kx * ky));
    // With per0=64, coarsest cell c covers columns c*64 to c*64+63 of this row.
    const int64_t per0 = big / size;
    for (int64_t j = 0; j < ky; ++j)
      for (int64_t c = 0; c < kx; ++c) stage0[size_t(j * kx + c)] = w.Cell(1, c * per0, j * per0);
    Set32(f, rec + 16, w.AppendTable(stage0));
  }
  // The checksum is taken after the last append. Any later change to f would make Parse reject the
  // file.
  const std::string sum = PackageChecksum(f.data(), f.size());
  std::memcpy(&f[0], sum.data(), 32);
  return true;
}

// Parse takes ownership of the bytes and clears layers_ first, so a failed parse leaves no layers
// from an earlier file.
bool PackageFile::Parse(std::vector<uint8_t> bytes, std::string* error) {
  bytes_ = std::move(bytes);
  layers_.clear();
  const auto& b = bytes_;
  if (b.size() < kHeaderSize) return Fail(error, "shorter than its header");
  if (PackageChecksum(b.data(), b.size()) != std::string(b.begin(), b.begin() + 32)) return Fail(error, "checksum");
  if (Get32(b, 56) != kPackageFormat) return Fail(error, "format version");
  if (std::memcmp(&b[64], kMagic, sizeof kMagic) != 0) return Fail(error, "magic");
  cityId_ = Get32(b, 52);
  version_ = Get32(b, 60);
  left_ = int32_t(Get32(b, 112));
  bottom_ = int32_t(Get32(b, 116));
  right_ = int32_t(Get32(b, 120));
  top_ = int32_t(Get32(b, 124));
  lowest_ = Get16(b, 128);
  highest_ = Get16(b, 130);
  const uint32_t n = Get32(b, 132);
  if (left_ >= right_ || bottom_ >= top_ || lowest_ > highest_ || n > 15 || int(n) > highest_)
    return Fail(error, "header fields");
  // Levels are assigned from the last, coarsest layer upward. With lowest_=3 and counts 2 for
  // layer n-1 and 3 for layer n-2, those layers hold levels 3-4 and 5-7, and each row comes from
  // its first level.
  int first = lowest_;
  layers_.resize(n);
  for (int i = int(n) - 1; i >= 0; --i) {
    const uint32_t at = Get32(b, 136 + 8 * i);
    const uint16_t count = Get16(b, 142 + 8 * i);
    if (count == 0 || size_t(at) + kLayerSize > b.size()) return Fail(error, "layer entry");
    Layer& l = layers_[i];
    l.row = RowOfLevel(first);
    first += count;
    for (int k = 0; k < 8; ++k) l.div[k] = int8_t(b[at + k]);
    l.n = Get32(b, at + 12);
    l.table = Get32(b, at + 16);
    for (int k = 0; k < 8; ++k)
      if (l.div[k] < 1) return Fail(error, "layer divisions");
    // The stage-0 table must fit in the file here. Deeper tables are bounds-checked by Entry
    // during lookup.
    if (l.row < 0 || l.n != uint32_t(l.div[0] * l.div[1]) || size_t(l.table) + size_t(l.n) * 4 > b.size())
      return Fail(error, "layer record");
  }
  return true;
}

// Returns false for an index or table outside the bytes, so Find answers None instead of reading
// past bytes_.
bool PackageFile::Entry(uint32_t table, uint32_t count, uint32_t index, uint32_t* out) const {
  if (index >= count || size_t(table) + size_t(count) * 4 > bytes_.size()) return false;
  *out = Get32(bytes_, table + size_t(index) * 4);
  return true;
}

PackageFile::Tile PackageFile::Find(const TileRef& t, const uint8_t** block, size_t* length) const {
  const Layer* layer = nullptr;
  for (const Layer& l : layers_)
    if (l.row == t.row) layer = &l;
  if (!layer) return Tile::None;
  const int64_t size = RowTileSize(t.row);
  const int64_t across = int64_t(layer->div[0]) * layer->div[2] * layer->div[4] * layer->div[6];
  // across is kx times the three stage divisions. The row's tiles must span the bound exactly, or
  // the division path would not line up.
  if (across * size != right_ - left_) return Tile::None;
  const int64_t dx = t.Left() - left_, dy = t.Bottom() - bottom_;
  if (dx < 0 || dy < 0 || t.Left() >= right_ || t.Bottom() >= top_) return Tile::None;
  int64_t col = dx / size, line = dy / size;
  int64_t per = across;
  uint32_t table = layer->table, count = layer->n, entry = 0;
  // Each stage divides per by its x division, picks entry (i, j) and carries the remainders down.
  // With across 128 and x divisions {2,1,8,8}, per runs 64, 64, 8, 1, and column 100 picks 1, 0,
  // 4, 4.
  for (int k = 0; k < 4; ++k) {
    per /= layer->div[2 * k];
    const int64_t i = col / per, j = line / per;
    col %= per;
    line %= per;
    if (!Entry(table, count, uint32_t(j * layer->div[2 * k] + i), &entry)) return Tile::None;
    // kNoEntry at any stage means None. A 0 in an inner stage also means None, but a 0 at the last
    // stage is a missing tile and becomes Empty.
    if (entry == kNoEntry) return Tile::None;
    if (k == 3) break;
    if (entry == 0) return Tile::None;
    table = entry;
    count = uint32_t(layer->div[2 * k + 2] * layer->div[2 * k + 3]);
  }
  if (entry == 0) return Tile::Empty;
  if (size_t(entry) + 16 > bytes_.size()) return Tile::None;
  const uint32_t u = Get32(bytes_, entry + 8), p = Get32(bytes_, entry + 12);
  // The block length is 16 plus the word at offset 12, or plus the word at offset 8 when that one
  // is zero.
  const size_t len = 16 + size_t(p ? p : u);
  if (size_t(entry) + len > bytes_.size()) return Tile::None;
  *block = bytes_.data() + entry;
  *length = len;
  return Tile::Block;
}

}  // namespace zerva_mapdata
