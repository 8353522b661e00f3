/*
 * Checks GridDrawObj's build steps on their own: how SetBufferKeys names three vertex buffers
 * after a tile id, how BuildImages pads decoded pictures into power-of-two textures and registers
 * one texture key each with its owner, which impossible pictures it drops, and that destroying an
 * object gives back every reference count it raised. Tiles are written with TileBlockWriter and
 * read back through Tile. TestOwner keeps the textures and buffers an object registers and counts
 * their references.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "tests/engine/map/layers/GridTestSupport.h"

using namespace grid_test;
using zerva_mapdata::EncodePngRgba;
using zerva_mapdata::TileBlockWriter;

namespace {

// The fields of this id appear in every key below; CVRect takes left, top, right, bottom, so the
// bound is left 100, top 400, right 300, bottom 200.
CZVDBID KeyedTile() {
  CZVDBID id;
  id.m_nViewLevel = 17;
  id.m_nReqLevel = -1;  // unset
  id.m_nCoordLevel = 16;
  id.m_nDataType = 1;
  id.m_rcBound = _zerva_vi::CVRect(100, 400, 300, 200);
  return id;
}

// Fills w * h * 4 bytes with a pattern that keeps changing along the buffer, so a row copied to
// the wrong offset fails the memcmp checks.
std::vector<uint8_t> Rgba(uint32_t w, uint32_t h) {
  std::vector<uint8_t> p(size_t(w) * h * 4);
  for (size_t i = 0; i < p.size(); ++i) p[i] = uint8_t(i * 7 + i / 251);
  return p;
}

// An image object with pixels as a decoder would have left them.
CZVDBGeoImage* Picture(uint32_t w, uint32_t h, uint32_t bpp, uint32_t bytes) {
  auto* image = new CZVDBGeoImage();
  // A byte count of 0 becomes 1 for the allocation, the fill and SetImage, so the image always
  // holds a buffer.
  auto* pixels = static_cast<uint8_t*>(_zerva_vi::CVMem::Allocate(bytes ? bytes : 1));
  std::memset(pixels, 0x5A, bytes ? bytes : 1);
  image->SetImage(pixels, bytes ? bytes : 1, w, h, bpp);
  return image;
}

}  // namespace

TEST(GridDrawObj, BufferKeysNameTheTileAndAddBothTextsOnlyWhenBothAreSet) {
  struct Case {
    const char16_t* text3;
    const char16_t* text4;
    const char16_t* tail;
  };
  // The cases are neither text set, only the third, only the fourth, and both; only the last adds
  // "ab" to every key.
  const Case cases[] = {{u"", u"", u""}, {u"a", u"", u""}, {u"", u"b", u""}, {u"a", u"b", u"ab"}};
  for (const Case& c : cases) {
    CZVDBID id = KeyedTile();
    id.m_strText3 = c.text3;
    id.m_strText4 = c.text4;
    GridDrawObj obj;
    obj.SetBufferKeys(id, 3);
    // Traced from KeyedTile and the index 3: view level 17, request level -1, coordinate level 16,
    // index 3, data type 1, then left 100, right 300, top 400, bottom 200.
    const std::u16string base = u"17_-1_16_3_1_100_300_400_200";
    EXPECT_EQ(base + u"_F3" + c.tail, Text(obj.m_roadVertexKey));
    EXPECT_EQ(base + u"_Tex" + c.tail, Text(obj.m_roadTexCoordKey));
    EXPECT_EQ(base + u"_S3" + c.tail, Text(obj.m_vertexKey));
  }
}

TEST(GridDrawObj, ImagesArePaddedToPowerOfTwoTexturesWithOneKeyEach) {
  TileBlockWriter w;
  const std::vector<uint8_t> small = Rgba(100, 60), square = Rgba(64, 64);
  w.AddImage(1, 0xFF, 10, 20, EncodePngRgba(100, 60, small));
  w.AddImage(1, 0xFF, 30, 40, EncodePngRgba(64, 64, square));
  Tile tile(w);
  ASSERT_TRUE(tile.ok());
  TableStyle style;
  TestOwner owner(&style);
  {
    GridDrawObj obj;
    obj.m_owner = &owner;
    obj.BuildImages(KeyedTile(), tile.Layer(kGeoImage));
    ASSERT_EQ(2, obj.m_images.GetSize());

    const tagGridImage& a = *obj.m_images[0];
    EXPECT_EQ(100u, a.width);
    EXPECT_EQ(60u, a.height);
    EXPECT_EQ(128u, a.texWidth);
    EXPECT_EQ(64u, a.texHeight);
    EXPECT_EQ(10, a.x);
    EXPECT_EQ(20, a.y);
    const uint32_t bytesPerPixel = a.bitsPerPixel / 8;
    ASSERT_EQ(4u, bytesPerPixel);
    // Source rows are 100 * 4 bytes apart, so only the first 400 bytes of each texture row are
    // compared and the padding is left out.
    for (uint32_t row : {0u, 1u, 59u})  // rows 128 pixels apart
      EXPECT_EQ(0, std::memcmp(a.pixels + row * 128 * 4, small.data() + row * 100 * 4, 100 * 4)) << row;

    const tagGridImage& b = *obj.m_images[1];
    EXPECT_EQ(64u, b.texWidth);
    EXPECT_EQ(0, std::memcmp(b.pixels, square.data(), square.size()));

    // Texture keys hold coordinate level 16, data type 1 and the bound, without the view level;
    // the first image gets no index, the second ends in _1.
    EXPECT_EQ(u"16_1_100_300_400_200", Text(a.textureKey));
    EXPECT_EQ(u"16_1_100_300_400_200_1", Text(b.textureKey));
    const tagLayerResource* entry = owner.Texture(Text(a.textureKey));
    ASSERT_NE(nullptr, entry);
    EXPECT_EQ(1, entry->refCount);
    EXPECT_EQ(128u, entry->texWidth);
    EXPECT_EQ(1, owner.TextureRefs(Text(b.textureKey)));
  }
  EXPECT_EQ(0, owner.TotalRefs());
}

TEST(GridDrawObj, ImagesADecoderCouldNotHaveMadeAreSkipped) {
  struct Case {
    const char* name;
    uint32_t w, h, bpp, bytes;
    bool kept;
  };
  // Traced: 4097 pixels would pad to 8192, past a 4096 side; 4096 * 4096 pixels at 0x800 / 8 = 256
  // bytes each is 2^32 bytes; 10 * 10 * 4 = 400 bytes exceeds the 399 given; 4 bits per pixel make
  // 0 whole bytes.
  const Case cases[] = {
      {"4096 wide", 4096, 1, 32, 4096 * 4, true},
      {"texture past 4096", 4097, 1, 32, 4097 * 4, false},
      {"side of 2^16", 65536, 65536, 32, 64, false},
      {"byte size past 32 bits", 4096, 4096, 0x800, 64, false},
      {"pixels shorter than the rows", 10, 10, 32, 399, false},
      {"no bytes per pixel", 10, 10, 4, 100, false},
      {"no width", 0, 10, 32, 40, false},
  };
  for (const Case& c : cases) {
    CZVDBGeoImage* picture = Picture(c.w, c.h, c.bpp, c.bytes);
    CZVDBGeoLayer layer;
    layer.SetKind(kGeoImage);
    ASSERT_TRUE(layer.AddObject(kGeoImage, 1, picture));
    TableStyle style;
    TestOwner owner(&style);
    GridDrawObj obj;
    obj.m_owner = &owner;
    obj.BuildImages(KeyedTile(), &layer);
    EXPECT_EQ(c.kept ? 1 : 0, obj.m_images.GetSize()) << c.name;
    delete picture;
  }
}

TEST(GridDrawObj, DestroyingAnObjectReturnsEveryCountItRaised) {
  TileBlockWriter w;
  w.AddArc(5, 0xFF, {{0, 0}, {100, 0}});
  w.AddArc(6, 0xFF, {{0, 10}, {100, 10}});
  w.AddImage(1, 0xFF, 0, 0, EncodePngRgba(4, 4, Rgba(4, 4)));
  w.AddImage(1, 0xFF, 0, 0, EncodePngRgba(4, 4, Rgba(4, 4)));
  Tile tile(w);
  ASSERT_TRUE(tile.ok());
  TableStyle style;
  style.Image(u"road.png", 16, 64);
  style.Image(u"arrow.png", 8, 32);
  style.Line(5, 10)->textureName = u"road.png";
  style.Line(6, 10)->textureName = u"road.png";
  auto* arrow = _zerva_vi::VNew<tagImageStyleItem>();
  arrow->type = kStyleImage;
  arrow->name = u"arrow.png";
  style.Put(6, arrow);
  TestOwner owner(&style);

  auto* obj = _zerva_vi::VNew<GridDrawObj>();
  obj->m_owner = &owner;
  obj->SetBufferKeys(KeyedTile(), 0);
  const float data[3] = {1, 2, 3};  // as the draw pass does on first use
  for (const CVString* key : {&obj->m_roadVertexKey, &obj->m_roadTexCoordKey, &obj->m_vertexKey})
    owner.AddVertexBuffer(*key, data, sizeof(data));
  obj->BuildRoadsVBO(KeyedTile(), tile.Layer(kGeoArc), 16, 0);
  obj->BuildImages(KeyedTile(), tile.Layer(kGeoImage));
  EXPECT_EQ(2, owner.TextureRefs(u"road.png"));
  EXPECT_EQ(1, owner.TextureRefs(u"arrow.png"));
  // Eight references: road.png once per road arc, arrow.png once, the three vertex buffers added
  // above and the two image textures.
  EXPECT_EQ(8, owner.TotalRefs());
  _zerva_vi::VDelete(obj);
  EXPECT_EQ(0, owner.TotalRefs());
}
