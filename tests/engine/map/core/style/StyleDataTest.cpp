/*
 * Tests the style data store. Compiled style files give per-level line, text, icon, image and
 * region styles, scaled for the display, and a resource pack supplies images plus the custom point
 * and line styles. SetStyleParams fixes folder, dpi, style set and scale. Each style file is read
 * on the first GetStyle that names it, and a missing file is remembered until the parameters are
 * set again. OpenPack takes a waiting ResPack.rs_new first, and MergePackUpdate merges a
 * downloaded part while the data keeps reading its own copy.
 */
#include "engine/map/core/style/StyleData.h"

#include <gtest/gtest.h>

#include <cstring>

#include "engine/map/core/CAppMan.h"
#include "engine/vi/vos/VMem.h"
#include "tests/engine/map/core/style/StyleFixtures.h"
#include "tests/support/TempDir.h"

using namespace _zerva_framework;
using namespace style_test;
using nlohmann::json;

namespace {

class StyleDataTest : public ::testing::Test {
 protected:
  // Writes the map style file and sets the parameters.
  void UseMapStyle(const json& source, int dpi = 326, int set = 0, float scale = 1.0f) {
    WriteBytes(dir / "mapstyle.sty", Style(source));
    data.SetStyleParams(Folder(), dpi, set, scale);
  }
  // The folder path ends with a slash, because style file and pack names are appended to it.
  _zerva_vi::CVString Folder() const { return Path(dir.path() + "/"); }
  template <class T>
  T* Get(unsigned id, unsigned level, int type, unsigned file = 0) {
    return static_cast<T*>(data.GetStyle(id, level, type, file));
  }

  TempDir dir;
  CStyleData data;
};

TEST_F(StyleDataTest, WidthsAndFontsFollowScaleAndDpi) {
  struct Case {
    int dpi;
    float scale;
    int width, casing, font;
    int wantWidth, wantCasing, wantFont;
  };
  // A dpi of 326 gives a font factor of 1.3, while 163 and 180 give 1.2. Line widths follow only
  // the scale and are truncated, so at 1.5 a casing of 3 becomes trunc(4.5) = 4 and a width of 0
  // stays 0.
  const Case cases[] = {
      {326, 1.0f, 3, 5, 16, 3, 5, 20},  // trunc(16 x 1.3)
      {163, 1.0f, 3, 5, 16, 3, 5, 19},  // trunc(16 x 1.2)
      {326, 2.0f, 3, 5, 10, 6, 10, 26},
      {326, 2.0f, 1, 5, 10, 1, 5, 26},  // a width of 1 is a hairline: never scaled
      {180, 1.5f, 0, 3, 15, 0, 4, 26},  // trunc(trunc(22.5) x 1.2)
  };
  for (const Case& c : cases) {
    UseMapStyle(OneSet({{{"id", 1},
                         {"line", {{"colour", "#01020304"}, {"cased", true}, {"casing", "#05060708"},
                                   {"width", c.width}, {"casingWidth", c.casing}}},
                         {"text", {{"colour", "#000000"}, {"size", c.font}, {"haloWidth", 2}}}}}),
                c.dpi, 0, c.scale);
    auto* line = Get<tagLineStyleItem>(1, 1, kStyleLine);
    auto* text = Get<tagTextStyleItem>(1, 1, kStyleText);
    ASSERT_TRUE(line && text);
    EXPECT_EQ(line->width, c.wantWidth) << c.dpi << " " << c.scale;
    EXPECT_EQ(line->secondWidth, c.wantCasing) << c.dpi << " " << c.scale;
    EXPECT_EQ(text->fontSize, c.wantFont) << c.dpi << " " << c.scale;
    // Colours keep the first hex pair in the lowest byte, so #01020304 becomes 0x04030201.
    EXPECT_EQ(line->color, 0x04030201u);
    EXPECT_EQ(line->secondColor, 0x08070605u);
    EXPECT_TRUE(line->IsCased() && line->IsPlain());
    EXPECT_EQ(text->haloWidth, 2);
  }
}

TEST_F(StyleDataTest, LookupsByLevelTypeAndStyleSet) {
  // Style 7 spans levels 3 to 5, style 9 starts at level 2 with no upper bound, and style 8 has no
  // bounds at all.
  const json set0 = {{"background", "#FF000080"},
                     {"styles",
                      {{{"id", 7},
                        {"from", 3},
                        {"to", 5},
                        {"icon", {{"image", "shield"}, {"frame", {6, 18, -2, 14}}}},
                        {"text", {{"colour", "#112233"}, {"size", 10}}}},
                       {{"id", 8}, {"region", {{"colour", "#0000FF"}}}},
                       {{"id", 9}, {"from", 2}, {"image", {{"image", "arrow"}, {"colour", "#10203040"}}}}}}};
  const json set1 = {{"background", "#00FF00FF"}, {"styles", {{{"id", 8}, {"region", {{"colour", "#00FF00"}}}}}}};
  const json source = {{"levels", 6}, {"sets", {set0, set1}}};

  UseMapStyle(source);
  EXPECT_EQ(Get<tagStyleItem>(7, 0, kStyleText), nullptr);  // levels count from 1
  EXPECT_EQ(Get<tagStyleItem>(7, 7, kStyleText), nullptr);  // beyond the last level
  EXPECT_EQ(Get<tagStyleItem>(7, 2, kStyleText), nullptr);  // not listed at that level
  EXPECT_EQ(Get<tagStyleItem>(7, 3, kStyleLine), nullptr);  // no candidate of that type
  // A file index of 4 names no style file, so the lookup returns null.
  EXPECT_EQ(Get<tagStyleItem>(8, 1, kStyleRegion, 4), nullptr);
  EXPECT_EQ(Get<tagStyleItem>(8, 1, kStyleRegion, 1), nullptr);  // no traffic style file here
  auto* icon = Get<tagIconStyleItem>(7, 4, kStyleIcon);
  auto* text = Get<tagTextStyleItem>(7, 4, kStyleText);
  ASSERT_TRUE(icon && text);
  // Icon names gain the MapRes/ folder and the .png ending; icons from the map file carry flag 1.
  EXPECT_TRUE(icon->name == "MapRes/shield.png");
  EXPECT_EQ(icon->flag, 1);
  // The frame list gives left, right, top and bottom in that order, and a negative value is kept.
  EXPECT_EQ(icon->FrameLeft(), 6);
  EXPECT_EQ(icon->FrameRight(), 18);
  EXPECT_EQ(icon->FrameTop(), -2);
  EXPECT_EQ(icon->FrameBottom(), 14);
  // A six-digit colour gets alpha 0xFF, so #112233 reads as 0xFF332211.
  EXPECT_EQ(text->textColor, 0xFF332211u);
  // Style 9 has no upper bound, so it is still found at level 6, the last level.
  auto* arrow = Get<tagImageStyleItem>(9, 6, kStyleImage);
  ASSERT_NE(arrow, nullptr);
  EXPECT_TRUE(arrow->name == "MapRes/arrow.png");
  EXPECT_EQ(arrow->Color(), 0x40302010u);
  float bg[4];
  // #FF000080 gives set 0's background a red of 1.0 and an alpha of 128/255.
  data.GetBackgroundColor(0, bg);
  EXPECT_FLOAT_EQ(bg[0], 1.0f);
  EXPECT_FLOAT_EQ(bg[3], 128 / 255.0f);

  // Style set 1 is read when asked for; an index beyond the sets reads set 0.
  for (int set : {1, 2}) {
    UseMapStyle(source, 326, set);
    auto* region = Get<tagRegionStyleItem>(8, 1, kStyleRegion);
    ASSERT_NE(region, nullptr);
    // Set 1 colours region 8 #00FF00, while set 0 and the out-of-range set 2 both give #0000FF,
    // each with alpha 0xFF added.
    EXPECT_EQ(region->color, set == 1 ? 0xFF00FF00u : 0xFFFF0000u) << set;
    // Set 1 lists no style 7, so only there does the text lookup fail.
    EXPECT_EQ(Get<tagStyleItem>(7, 4, kStyleText) != nullptr, set != 1) << set;
  }

  // Icons of the traffic style file live in "TrafficRes/".
  WriteBytes(dir / "trafficstyle.sty", Style(OneSet({{{"id", 300}, {"icon", {{"image", "ev"}}}}})));
  // The traffic file is found because the last SetStyleParams in the loop dropped the earlier miss
  // of file 1, and nothing has asked for file 1 since then.
  auto* ev = Get<tagIconStyleItem>(300, 1, kStyleIcon, 1);
  ASSERT_NE(ev, nullptr);
  EXPECT_TRUE(ev->name == "TrafficRes/ev.png");
  // Traffic icons carry flag 0.
  EXPECT_EQ(ev->flag, 0);
}

TEST_F(StyleDataTest, DamagedStyleFilesLoadNothing) {
  const Bytes good = Style(OneSet({{{"id", 1}, {"line", {{"colour", "#FFFFFF"}, {"width", 2}}}},
                                   {{"id", 2}, {"icon", {{"image", "dot"}}}, {"text", {{"colour", "#000000"}, {"size", 9}}}}},
                                  4));
  // Every shorter file, and the bytes that hold counts or offsets turned to 0xFF.
  std::vector<Bytes> damaged;
  // Adds every prefix, from empty to one byte short of the whole file.
  for (size_t n = 0; n < good.size(); ++n) damaged.emplace_back(good.begin(), good.begin() + long(n));
  for (size_t at : {size_t(72), size_t(76), size_t(77), good.size() - 20}) {
    Bytes b = good;
    b[at] = 0xFF;
    damaged.push_back(b);
  }
  for (const Bytes& b : damaged) {
    WriteBytes(dir / "mapstyle.sty", b);
    data.SetStyleParams(Folder(), 326, 0, 1.0f);
    // Only the absence of a crash is checked here; which style a damaged file yields is left open.
    data.GetStyle(1, 1, kStyleLine, 0);  // must not read outside the file
  }
  // These three prefixes (empty, 73 bytes, and all but the last byte) must give no style at all.
  for (size_t n : {size_t(0), size_t(73), good.size() - 1}) {
    WriteBytes(dir / "mapstyle.sty", Bytes(good.begin(), good.begin() + long(n)));
    data.SetStyleParams(Folder(), 326, 0, 1.0f);
    EXPECT_EQ(data.GetStyle(1, 1, kStyleLine, 0), nullptr) << n;
  }
  WriteBytes(dir / "mapstyle.sty", good);
  data.SetStyleParams(Folder(), 326, 0, 1.0f);
  // The whole file loads after the damaged ones, so no failure carried over across the
  // SetStyleParams calls.
  EXPECT_NE(data.GetStyle(1, 1, kStyleLine, 0), nullptr);
}

TEST_F(StyleDataTest, TablesBeyondTheSixthAreNotRead) {
  Bytes b = Style(OneSet({{{"id", 3}, {"icon", {{"image", "dot"}}}}}));
  // Reads a 32-bit little-endian value at a byte offset of b.
  auto u32 = [&](size_t at) { return uint32_t(b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t(b[at + 3]) << 24); };
  // The value at offset 73, plus 5, locates the stored offset of the table block, whose first byte
  // is the table count.
  const size_t tables = u32(u32(73) + 5);
  ASSERT_EQ(b[tables], 6);
  // A seventh table of one 2-byte record that reuses the icon's key.
  b[tables] = 7;
  const uint8_t descriptor[] = {1, 0, 2};
  // The new 3-byte descriptor goes after the 18 bytes that follow the count, which moves the first
  // record 3 bytes further on.
  b.insert(b.begin() + long(tables + 1 + 18), descriptor, descriptor + 3);
  // After that shift, tables + 1 + 21 is the first record's key; its two bytes become the seventh
  // table's only record.
  b.push_back(b[tables + 1 + 21]);  // the first record's key
  b.push_back(b[tables + 1 + 22]);
  WriteBytes(dir / "mapstyle.sty", b);
  data.SetStyleParams(Folder(), 326, 0, 1.0f);
  // The icon is still found with its own name, so the seventh table and its duplicate key were
  // ignored.
  auto* icon = Get<tagIconStyleItem>(3, 1, kStyleIcon);
  ASSERT_NE(icon, nullptr);
  EXPECT_TRUE(icon->name == "MapRes/dot.png");
}

TEST_F(StyleDataTest, AMissingStyleFileIsRememberedUntilTheParametersChange) {
  data.SetStyleParams(Folder(), 326, 0, 1.0f);
  // No style file exists yet, and the miss is recorded.
  EXPECT_EQ(data.GetStyle(8, 1, kStyleRegion, 0), nullptr);
  WriteBytes(dir / "mapstyle.sty", Style(OneSet({{{"id", 8}, {"region", {{"colour", "#0000FF"}}}}})));
  // The file now exists, but the remembered miss still wins.
  EXPECT_EQ(data.GetStyle(8, 1, kStyleRegion, 0), nullptr);
  data.SetStyleParams(Folder(), 326, 0, 1.0f);
  EXPECT_NE(data.GetStyle(8, 1, kStyleRegion, 0), nullptr);
}

TEST_F(StyleDataTest, CustomStylesFromThePack) {
  WritePack(dir / "ResPack.rs", 1, 1, 0, CustomMembers());
  // The custom styles come from the pack's point.sty, line.sty and imgres.cfg members.
  ASSERT_EQ(data.OpenPack(Folder(), "ResPack.rs"), 1);
  ASSERT_EQ(data.LoadCustomStyles(), 1);

  ASSERT_EQ(data.PointStyles().GetSize(), 2);
  const tagPointStyle& second = data.PointStyles()[1];
  EXPECT_EQ(second.srcID, 7u);
  EXPECT_EQ(second.width, 24);  // missing keys keep the previous object's values
  EXPECT_EQ(second.height, 32);
  ASSERT_EQ(data.LineStyles().GetSize(), 3);
  // r, g and b fill the low three bytes and opacity 1.0 gives alpha 0xFF; the next object sets
  // only r to 9 and keeps g, b and opacity from the one before.
  EXPECT_EQ(data.LineStyles()[0].color, 0xFF030201u);
  EXPECT_EQ(data.LineStyles()[1].color, 0xFF030209u);
  EXPECT_EQ(data.LineStyles()[2].id, 62);

  // Point image numbers count from 1 over the point styles; point 1's srcID of 1 matches
  // imgres.cfg entry 1, and the entry's leading slash is dropped.
  auto* pin = static_cast<tagIconStyleItem*>(data.GetPointImage(1));
  ASSERT_NE(pin, nullptr);
  EXPECT_TRUE(pin->name == "MapRes/pin.png");
  EXPECT_EQ(data.GetPointImage(2), nullptr);  // srcID 7 has no image
  // 0 and 3 lie outside the two point styles.
  EXPECT_EQ(data.GetPointImage(0), nullptr);
  EXPECT_EQ(data.GetPointImage(3), nullptr);

  struct Case {
    const char* what;
    const char* member;
    std::string text;
  };
  // Each bad member makes the whole load fail with 0.
  const Case bad[] = {{"no point.sty", "other", "[]"}, {"line.sty not JSON", "line.sty", "[{"},
                      {"imgres.cfg not an array", "imgres.cfg", "{}"}};
  for (const Case& c : bad) {
    Members m = CustomMembers();
    // In the first case point.sty is replaced by a member named other, so the pack has no
    // point.sty.
    for (auto& member : m)
      if (member.name == c.member || (std::string(c.what) == "no point.sty" && member.name == "point.sty"))
        member = {c.member, Text(c.text)};
    WritePack(dir / "ResPack.rs", 1, 1, 0, m);
    CStyleData d;
    ASSERT_EQ(d.OpenPack(Folder(), "ResPack.rs"), 1);
    EXPECT_EQ(d.LoadCustomStyles(), 0) << c.what;
  }
}

TEST_F(StyleDataTest, ImagesArePaddedToPowersOfTwo) {
  Members m = {{"MapRes/wide.png", Png(100, 50)}, {"MapRes/pow.png", Png(64, 32)}, {"MapRes/bad.png", Text("nope")},
               {"EmptyHeatMap.png", Text("heat")}};
  WritePack(dir / "ResPack.rs", 1, 1, 0, m);
  ASSERT_EQ(data.OpenPack(Folder(), "ResPack.rs"), 1);

  struct Case {
    const char* name;
    unsigned w, h, tw, th;
  };
  // 100 x 50 pads to 128 x 64, while 64 x 32 is already a power of two on both sides and stays as
  // it is.
  for (const Case& c : {Case{"MapRes/wide.png", 100, 50, 128, 64}, Case{"MapRes/pow.png", 64, 32, 64, 32}}) {
    tagIconStyleItem item;
    item.name = c.name;
    ASSERT_EQ(data.LoadStyleImage(&item), 1) << c.name;
    const tagImageRes& img = item.image;
    EXPECT_EQ(img.width, c.w);
    EXPECT_EQ(img.height, c.h);
    EXPECT_EQ(img.texWidth, c.tw);
    EXPECT_EQ(img.texHeight, c.th);
    ASSERT_EQ(img.bitsPerPixel, 32u);
    int wrong = 0;
    for (unsigned y = 0; y < c.th; ++y)
      for (unsigned x = 0; x < c.tw; ++x) {
        // Rows are texWidth pixels apart at 4 bytes each; every padding byte is zero, alpha
        // included.
        const unsigned char* p = img.pixels + (size_t(y) * c.tw + x) * 4;
        const bool inside = x < c.w && y < c.h;
        const unsigned char want[4] = {uint8_t(inside ? x : 0), uint8_t(inside ? y : 0), uint8_t(inside ? 7 : 0),
                                       uint8_t(inside ? 255 : 0)};
        wrong += std::memcmp(p, want, 4) != 0;
      }
    EXPECT_EQ(wrong, 0) << c.name;
    EXPECT_EQ(data.LoadStyleImage(&item), 1);  // already loaded
  }
  tagIconStyleItem bad, missing, bitmap;
  bad.name = "MapRes/bad.png";
  missing.name = "MapRes/none.png";
  bitmap.name = "MapRes/wide.png";
  // A member that is not a PNG, an absent member and a null item each return 0.
  EXPECT_EQ(data.LoadStyleImage(&bad), 0);
  EXPECT_EQ(data.LoadStyleImage(&missing), 0);
  EXPECT_EQ(data.LoadStyleImage(nullptr), 0);
  // LoadStyleBitmap fills in the size but leaves pixels null.
  ASSERT_EQ(data.LoadStyleBitmap(&bitmap), 1);
  EXPECT_EQ(bitmap.image.width, 100u);
  EXPECT_EQ(bitmap.image.height, 50u);
  EXPECT_EQ(bitmap.image.pixels, nullptr);

  void* bytes = nullptr;
  unsigned int size = 0;
  // The heat-map empty image is the raw bytes of the EmptyHeatMap.png member, in memory that the
  // caller frees with CVMem::Deallocate.
  ASSERT_EQ(data.GetHeatMapEmptyImage(&bytes, &size), 1);
  EXPECT_EQ(std::string(static_cast<char*>(bytes), size), "heat");
  _zerva_vi::CVMem::Deallocate(bytes);
  // The pack has no satellite empty image, so the call returns 0.
  EXPECT_EQ(data.GetSatelliteEmptyImage(&bytes, &size), 0);
}

TEST_F(StyleDataTest, InstallTimeOpeningTakesAPendingNewPack) {
  struct Case {
    const char* what;
    bool updateWaiting, newCutShort;
    uint32_t version;
  };
  // A whole ResPack.rs_new (version 2) is taken only when no update waits; a waiting _svc or a new
  // pack one byte short leaves version 1, and _new is deleted in all three cases.
  const Case cases[] = {{"new pack", false, false, 2}, {"update waiting", true, false, 1}, {"new pack cut short", false, true, 1}};
  for (const Case& c : cases) {
    WritePack(dir / "ResPack.rs", 1, 1, 0, {{"v", Text("1")}});
    WritePack(dir / "ResPack.rs_new", 2, 1, 0, {{"v", Text("2")}});
    if (c.newCutShort) {
      Bytes b = ReadBytes(dir / "ResPack.rs_new");
      b.pop_back();
      WriteBytes(dir / "ResPack.rs_new", b);
    }
    if (c.updateWaiting) WritePack(dir / "ResPack.rs_svc", 3, 1, 1, {{"v", Text("3")}});
    CStyleData d;
    ASSERT_EQ(d.OpenPack(Folder(), "ResPack.rs"), 1) << c.what;
    EXPECT_EQ(d.Pack().GetVersion(), c.version) << c.what;
    EXPECT_FALSE(Exists(dir / "ResPack.rs_new")) << c.what;
    // Removed so that the next round starts with no waiting update.
    std::remove((dir / "ResPack.rs_svc").c_str());
  }
}

TEST_F(StyleDataTest, MergingNeverWritesThePackThisDataReads) {
  WritePack(dir / "ResPack.rs", 1, 1, 0, {{"a", Text("a1")}, {"b", Text("b1")}});
  WritePack(dir / "ResPack.rs_new", 2, 1, 0, {{"a", Text("a2")}, {"b", Text("b2")}});
  // OpenNewPack opens ResPack.rs_new, which is why the data reads "a2" later.
  ASSERT_EQ(data.OpenNewPack(Folder()), 1);
  WritePack(dir / "ResPack.rs_svc", 3, 1, 1, {{"b", Text("b3")}});
  // The merged output is written as ResPack.rs_new, the name of the pack this data opened.
  ASSERT_EQ(data.MergePackUpdate(), 1);

  // This data now reads a copy of what it read before; the new pack is separate.
  char buf[2];
  ASSERT_EQ(data.Pack().ReadFile("a", buf, 2), 1);
  EXPECT_EQ(std::string(buf, 2), "a2");
  CResPack merged;
  ASSERT_EQ(merged.Open(Path(dir / "ResPack.rs_new")), 0);
  EXPECT_EQ(merged.GetVersion(), 3u);
  ASSERT_EQ(merged.ReadFile("a", buf, 2), 1);
  EXPECT_EQ(std::string(buf, 2), "a2");
  ASSERT_EQ(merged.ReadFile("b", buf, 2), 1);
  EXPECT_EQ(std::string(buf, 2), "b3");
  EXPECT_EQ(data.MergePackUpdate(), 0);  // nothing waits any more
}

}  // namespace

namespace {

// The buffer starts zeroed, so the returned string ends at the first zero byte.
std::string Utf8(const _zerva_vi::CVString& s) {
  char buf[256] = {};
  _zerva_vi::CVCMMap::UnicodeToUtf8(s, buf, sizeof(buf));
  return buf;
}

// The bundle's own files: every image a style names is in the pack and
// decodes, and the control textures are whole mip chains.
TEST(ShippedStylesTest, EveryNamedImageIsInThePack) {
  // A string-literal macro, joined to "/" at compile time.
  const std::string bundle = ZERVA_BUNDLE_DIR "/";
  // The start-up install takes them as sound.
  for (const char* name : {"ResPack.rs", "mapstyle.sty", "trafficstyle.sty", "satellitestyle.sty"})
    EXPECT_TRUE(CAppMan::IsInstalledFileSound(bundle + name)) << name;
  CStyleData data;
  // OpenPackInPlace reads the bundle's pack where it lies, and no member may have been skipped.
  ASSERT_EQ(data.OpenPackInPlace(Path(bundle), "ResPack.rs"), 1);
  EXPECT_EQ(data.Pack().GetSkippedCount(), 0);
  ASSERT_EQ(data.LoadCustomStyles(), 1);
  data.SetStyleParams(Path(bundle), 326, 0, 1.0f);

  for (const char* name : {"background_grid.png", "road.png", "roadhalo.png", "roadhat.png", "roadhalohat.png"}) {
    tagIconStyleItem item;
    item.name = name;
    ASSERT_EQ(data.LoadStyleImage(&item), 1) << name;
    // The test takes a height of twice the width as a whole mip chain.
    EXPECT_EQ(item.image.height, 2 * item.image.width) << name;
  }
  void* bytes = nullptr;
  unsigned int size = 0;
  for (int k = 0; k < 2; ++k) {
    ASSERT_EQ(k ? data.GetSatelliteEmptyImage(&bytes, &size) : data.GetHeatMapEmptyImage(&bytes, &size), 1);
    _zerva_vi::CVMem::Deallocate(bytes);
  }
  // Point images are numbered from 1 up to the number of point styles.
  for (int i = 1; i <= data.PointStyles().GetSize(); ++i) EXPECT_EQ(data.LoadStyleImage(data.GetPointImage(i)), 1) << i;

  int images = 0, lines = 0;
  for (unsigned file = 0; file < 3; ++file) {
    // No levels are known before the first lookup into a file.
    ASSERT_EQ(data.LevelCount(file), 0);
    // A lookup of id 0 loads file 0, 1 or 2 so that its level count can be read.
    data.GetStyle(0, 1, 0, file);
    ASSERT_EQ(data.LevelCount(file), 22) << file;
    // Walks all 22 levels and every id below 1000, counting icons and images and checking that
    // each one loads.
    for (unsigned level = 1; level <= 22; ++level)
      for (unsigned id = 0; id < 1000; ++id) {
        for (int type : {kStyleIcon, kStyleImage}) {
          tagStyleItem* item = data.GetStyle(id, level, type, file);
          if (!item) continue;
          ++images;
          EXPECT_EQ(data.LoadStyleImage(item), 1) << Utf8(static_cast<tagImageStyleBase*>(item)->name) << " of " << id;
        }
        auto* line = static_cast<tagLineStyleItem*>(data.GetStyle(id, level, kStyleLine, file));
        // A line that is not plain names a texture, and that texture must load too.
        if (line && !line->IsPlain()) {
          tagIconStyleItem tex;
          tex.name = line->textureName;
          EXPECT_EQ(data.LoadStyleImage(&tex), 1) << "texture of " << id;
        }
        lines += line != nullptr;
      }
  }
  // More than 100 of each guards against a walk that finds nothing.
  EXPECT_GT(images, 100);
  EXPECT_GT(lines, 100);
  // Expressway, arterial, secondary road, street and lane keep their order of
  // width at a street level.
  int last = 1000;
  for (unsigned id : {202u, 203u, 205u, 206u, 207u}) {
    auto* road = static_cast<tagLineStyleItem*>(data.GetStyle(id, 17, kStyleLine, 0));
    ASSERT_NE(road, nullptr) << id;
    EXPECT_TRUE(road->IsCased()) << id;
    // The casing width, held in secondWidth, may stay equal but never grows along the list,
    // starting from a bound of 1000.
    EXPECT_LE(road->secondWidth, last) << id;
    last = road->secondWidth;
  }
}

}  // namespace
