// qt=vUnit: the package answer for the tiles named in "c" with the versions
// in "v": a count, a (size, 0) pair per tile and the blocks. Size -1: no data
// for the tile; -2: the client's version is the tile's version.
#include "tools/mapdata/tiles/VectorGrid.h"
#include "tools/testserver/mapservice/Handlers.h"
#include "tools/testserver/mapservice/MapRequest.h"

namespace mapservice {

namespace {

void Put32(std::string& s, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + i] = char(uint8_t(v >> (8 * i)));
}

}  // namespace

Answer AnswerTiles(const MapService& service, const MapRequest& req) {
  std::vector<TileAsk> asks;
  const std::string c = req.Param("c");
  if (c.empty() || !DecodeTileAsks(c, req.Param("v"), kMaxTileKeys, &asks)) return TextAnswer(400, "bad tile list");
  const uint32_t version = service.DataVersion();
  Answer a;
  std::string& body = a.body;
  body.assign(4 + 8 * asks.size(), '\0');
  Put32(body, 0, uint32_t(asks.size()));
  for (size_t i = 0; i < asks.size(); ++i) {
    const TileAsk& ask = asks[i];
    int32_t size = -1;
    zerva_mapdata::TileRef tile;
    zerva_mapdata::TileAddress addr;
    for (int k = 0; k < 4; ++k) addr.a[k] = ask.addr[k];
    if (ask.valid && zerva_mapdata::TileOfAddress(zerva_mapdata::RowOfLevel(ask.level), addr, &tile)) {
      for (const auto& city : service.data().cities) {
        const uint8_t* block = nullptr;
        size_t length = 0;
        const auto found = city.package->Find(tile, &block, &length);
        if (found == zerva_mapdata::PackageFile::Tile::None) continue;
        if (found == zerva_mapdata::PackageFile::Tile::Block) {
          if (ask.version == version) {
            size = -2;
          } else {
            size = int32_t(length);
            const size_t at = body.size();
            body.append(reinterpret_cast<const char*>(block), length);
            Put32(body, at, version);  // the block's stamp
          }
        }
        break;
      }
    }
    Put32(body, 4 + 8 * i, uint32_t(size));
  }
  a.headers.emplace_back("Content-Type", "application/octet-stream");
  return a;
}

}  // namespace mapservice
