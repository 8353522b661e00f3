// Background tile keys of a bound, and the readers of background places and
// module update answers.
#include <gtest/gtest.h>

#include <climits>

#include "sdk/search/Searcher.h"
#include "sdk/search/ZMPoiBkgData.h"
#include "sdk/search/ZMSerail.h"
#include "tests/sdk/search/SearchTestFakes.h"

namespace bkg_test {

std::vector<std::string> Keys(ZMRect bound, int level) {
  // The fake search is installed before each request, and the keys come back as engine strings
  // converted to UTF-8.
  searchfake::FakeSearch::Install();
  Searcher bridge;
  const auto keys = bridge.calculatePOIBkgURLArray(bound, level);
  std::vector<std::string> out;
  for (int i = 0; i < keys.GetSize(); ++i) out.push_back(ZMSerail::ToUtf8(keys[i]));
  return out;
}

TEST(BkgTileKeys, ColumnsThenRowsInclusiveOfUpperEdges) {
  // The first number of a key varies slowest, and both ranges include their upper edge. This bound
  // gives three first numbers times two second ones.
  EXPECT_EQ(Keys({0, 512, 256, 0}, 18), (std::vector<std::string>{"0_0", "0_1", "1_0", "1_1", "2_0", "2_1"}));
  // A bound on the negative side yields twelve keys: four first numbers, −3..0, times three second
  // numbers, −2..0, ending at 0_0.
  const auto negative = Keys({-512, 0, 0, -256}, 18);
  ASSERT_EQ(negative.size(), 12u);
  EXPECT_EQ(std::vector<std::string>(negative.begin(), negative.begin() + 4),
            (std::vector<std::string>{"-3_-2", "-3_-1", "-3_0", "-2_-2"}));
  EXPECT_EQ(negative.back(), "0_0");
  // Level 17 doubles the span; 26 has a span of one unit; 27 has none.
  EXPECT_EQ(Keys({0, 512, 256, 0}, 17), (std::vector<std::string>{"0_0", "1_0"}));
  EXPECT_EQ(Keys({0, 2, 1, 0}, 26), (std::vector<std::string>{"0_0", "1_0", "2_0"}));
  // A level past 26 leaves no span and no keys, INT_MAX included.
  EXPECT_TRUE(Keys({0, 2, 1, 0}, 27).empty());
  EXPECT_TRUE(Keys({0, 2, 1, 0}, INT_MAX).empty());
}

TEST(BkgTileKeys, HugeOrOverflowingBoundsGiveNoKeysAndNoUndefinedArithmetic) {
  const ZMRect world{-20037508, 20037508, 20037508, -20037508};
  // The world at level 18 would need about 2e10 keys; instead of a clipped list the answer is no
  // keys at all.
  EXPECT_TRUE(Keys(world, 18).empty());  // ~2e10 keys asked for
  EXPECT_FALSE(Keys(world, 3).empty());
  // At level 10 the count must not exceed kMaxBkgTiles.
  EXPECT_LE(Keys(world, 10).size(), static_cast<size_t>(Searcher::kMaxBkgTiles));
  // Fields beyond 32 bits and levels far below zero: whatever the keys, no
  // signed overflow (UBSan) and no flood of keys.
  const ZMRect extremes[] = {{INT64_MIN, INT64_MAX, INT64_MAX, INT64_MIN},
                             {INT32_MIN, INT32_MAX, INT32_MAX, INT32_MIN},
                             {INT64_MAX, INT64_MIN, INT64_MIN, INT64_MAX}};
  // Every field at a 64- or 32-bit extreme, in both orders, at levels from INT_MIN to 26, must
  // stay within kMaxBkgTiles. Under UBSan any signed overflow in the key arithmetic fails the run.
  for (const ZMRect& r : extremes)
    for (int level : {INT_MIN, -40, 0, 18, 26})
      EXPECT_LE(Keys(r, level).size(), static_cast<size_t>(Searcher::kMaxBkgTiles));
}

TEST(BkgDataReader, PlacesTheirAttributesAndDefaults) {
  searchfake::FakeSearch::Install();  // the code pages
  ZMPoiBkgData none;
  // No answer and an empty answer both read as false, and so does a valid object when there is no
  // record to fill.
  EXPECT_FALSE(ZMSerail::parsePoiBkgDataResult(std::nullopt, &none));
  EXPECT_FALSE(ZMSerail::parsePoiBkgDataResult(std::string(), &none));
  EXPECT_FALSE(ZMSerail::parsePoiBkgDataResult(std::string("{}"), nullptr));

  ZMPoiBkgData countOnly;
  // A fractional count is truncated, 7.9 to 7, and without "dataelem" or "wd" the list and keyword
  // stay empty.
  ASSERT_TRUE(ZMSerail::parsePoiBkgDataResult(std::string(R"({"count":7.9})"), &countOnly));
  EXPECT_EQ(countOnly.poiBkgDataCount, 7);
  EXPECT_FALSE(countOnly.poiBkgDataList);
  EXPECT_FALSE(countOnly.keyWord);

  ZMPoiBkgData r;
  // Elements without "data" are skipped and a place without a uid is dropped, so the three kept
  // places are u1, u2 and u3 in order.
  ASSERT_TRUE(ZMSerail::parsePoiBkgDataResult(
      std::string(R"({"count":3,"wd":"加油站","dataelem":[
        {"data":[{"uid":"u1","name":"n1","tel":"010-1,010-2","addr":"a1","x":5,"y":7,
                  "place":{"tag":"t","level":3,"open":true}},
                 {"name":"no uid"},
                 {"uid":"u2","x":-21474837}]},
        {"other":1},
        {"data":[{"uid":"u3"}]}]})"),
      &r));
  EXPECT_EQ(r.keyWord, std::optional<std::string>("加油站"));
  ASSERT_TRUE(r.poiBkgDataList);
  ASSERT_EQ(r.poiBkgDataList->size(), 3u);
  const ZMPoiBkgDataElem& a = (*r.poiBkgDataList)[0];
  EXPECT_EQ(a.uid, std::optional<std::string>("u1"));
  EXPECT_EQ(a.tel, std::optional<std::string>("010-1,010-2"));
  EXPECT_EQ(a.address, std::optional<std::string>("a1"));
  // Coordinates are scaled by 100: 5 and 7 become 500 and 700.
  EXPECT_EQ(a.point.x, 500);
  EXPECT_EQ(a.point.y, 700);
  ASSERT_TRUE(a.placeInfo);
  // Only string values of "place" keep their text; the number and the boolean become empty
  // strings.
  EXPECT_EQ(*a.placeInfo, (std::map<std::string, std::string>{{"tag", "t"}, {"level", ""}, {"open", ""}}));
  // The 32-bit product wraps as the service's readers computed it.
  EXPECT_EQ((*r.poiBkgDataList)[1].point.x, static_cast<double>(static_cast<int32_t>(-2147483700LL + 4294967296LL)));
  EXPECT_FALSE((*r.poiBkgDataList)[1].placeInfo);
  EXPECT_EQ((*r.poiBkgDataList)[2].uid, std::optional<std::string>("u3"));
}

TEST(ModuleUpdateReader, RecordsAppendedAndTheAnswerIsAlwaysNo) {
  searchfake::FakeSearch::Install();  // the code pages
  std::vector<ZMOnlineUpData> out;
  // The reader returns false on every call. An empty data array, no answer and a null output all
  // leave out empty.
  EXPECT_FALSE(ZMSerail::parseOnlineResult(std::string(R"({"data":[]})"), &out));
  EXPECT_FALSE(ZMSerail::parseOnlineResult(std::nullopt, &out));
  EXPECT_FALSE(ZMSerail::parseOnlineResult(std::string("{}"), nullptr));
  EXPECT_TRUE(out.empty());

  const std::string two = R"({"data":[
      {"module":"subway","result":1,"upgrade":{"compress":"c.zip","content_md5":"0f","root_dir":"r",
        "new_version":"2.1","up_addr":"http://127.0.0.1/x","up_mode":" 2","del_files":"d","alter_files":"a",
        "new_files":"n","fullpath_file":"f"}},
      {"module":"poi","upgrade":{"up_mode":"x2"}}]})";
  EXPECT_FALSE(ZMSerail::parseOnlineResult(two, &out));
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].moduleName, std::optional<std::string>("subway"));
  EXPECT_EQ(out[0].resultCode, 1);
  const ZMUpDataInfo& u = out[0].upgradeInfo;
  // up_mode is read from text: " 2" gives 2, and "x2" in the second module gives 0.
  EXPECT_EQ(u.upMode, 2);
  EXPECT_EQ(u.compressName, std::optional<std::string>("c.zip"));
  EXPECT_EQ(u.contentMD5, std::optional<std::string>("0f"));
  EXPECT_EQ(u.rootDIR, std::optional<std::string>("r"));
  EXPECT_EQ(u.modulVersion, std::optional<std::string>("2.1"));
  EXPECT_EQ(u.upURL, std::optional<std::string>("http://127.0.0.1/x"));
  EXPECT_EQ(u.deleteFiles, std::optional<std::string>("d"));
  EXPECT_EQ(u.alterFiles, std::optional<std::string>("a"));
  EXPECT_EQ(u.modulFiles, std::optional<std::string>("n"));
  EXPECT_EQ(u.fullpathFile, std::optional<std::string>("f"));
  EXPECT_EQ(out[1].upgradeInfo.upMode, 0);
  EXPECT_FALSE(out[1].upgradeInfo.compressName);

  // A second answer goes after the first; a module without "upgrade" is kept.
  EXPECT_FALSE(ZMSerail::parseOnlineResult(std::string(R"({"data":[{"module":"m3"}]})"), &out));
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[2].moduleName, std::optional<std::string>("m3"));
  // A module without "upgrade" reads with result code 0 and no upgrade fields set.
  EXPECT_EQ(out[2].resultCode, 0);
  EXPECT_FALSE(out[2].upgradeInfo.upURL);

  std::vector<ZMOnlineUpData> modes;
  // A leading sign is accepted, trailing text is ignored, an overflowing number clamps to INT_MAX,
  // and an empty text gives 0.
  const std::pair<const char*, int> cases[] = {{"-7", -7}, {"+3x", 3}, {"99999999999", INT_MAX}, {"", 0}};
  for (const auto& c : cases)
    ZMSerail::parseOnlineResult(std::string(R"({"data":[{"upgrade":{"up_mode":")") + c.first + "\"}}]}", &modes);
  ASSERT_EQ(modes.size(), 4u);
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(modes[i].upgradeInfo.upMode, cases[i].second) << cases[i].first;
}

}  // namespace bkg_test
