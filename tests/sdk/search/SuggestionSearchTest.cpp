// The public suggestion search over its bridge, with a recording stand-in
// component: the request checks, the bundle the component gets, the answer
// reader and the delegate's results and errors.
#include "sdk/search/ZMKSuggestionSearch.h"

#include <gtest/gtest.h>

#include "sdk/search/ZMSuggestionModels.h"
#include "tests/sdk/search/SearchTestFakes.h"

namespace suggestion_test {

using _zerva_vi::CVBundle;
using _zerva_vi::CVString;
using _zerva_vi::CVStringArray;
using searchfake::Fake;
using searchfake::FakeSearch;
using searchfake::Json;

// Reads one string entry of a bundle as UTF-8. A missing key gives the marker "<absent>", so a
// check can tell an absent entry from an empty one, such as the cityid "" a later test expects.
std::string StringAt(const CVBundle& b, const char16_t* key) {
  const CVString* s = b.GetString(CVString(key));
  return s ? ZMSerail::ToUtf8(*s) : "<absent>";
}

// Concatenates n copies of unit. With the three-byte character used in the cases, Repeat(..., 99)
// is 99 units and 297 bytes, one unit below the 100 that fail the checks.
std::string Repeat(const std::string& unit, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += unit;
  return s;
}

// Records each result callback in arrival order as an error and result pair, so tests can count
// calls and inspect them. responds answers true for any selector.
struct SuggestDelegate : ZMKSuggestionSearchDelegate {
  struct Call {
    int error;
    std::shared_ptr<ZMKSuggestionResult> result;
  };
  void onGetSuggestionResult(ZMKSuggestionSearch*, const std::shared_ptr<ZMKSuggestionResult>& r, int e) override {
    calls.push_back({e, r});
  }
  bool responds(Selector) const override { return true; }
  std::vector<Call> calls;
};

// The tests below use this fixture's search, delegate and fake() members.
class SuggestionSearchTest : public searchfake::BridgeTest<ZMKSuggestionSearch, SuggestDelegate> {};

// Each case uses a new search so the fake's recorded requests start empty. passing the checks
// (searchType 5) is separate from being sent: a spaces-only keyword passes the checks but the
// bridge refuses it, so searchType is 5 while nothing reaches the component.
TEST_F(SuggestionSearchTest, RequestsAreCheckedAndSentAsTyped) {
  struct Case {
    std::optional<std::string> keyword;
    bool passesChecks;  // searchType becomes 5
    bool sent;
  };
  const Case cases[] = {
      {std::string(), false, false},              // fresh option
      {std::nullopt, false, false},
      {Repeat("中", 100), false, false},          // 100 units
      {Repeat("中", 99), true, true},             // 99 units, 297 bytes
      {std::string("   "), true, false},          // spaces only: the bridge refuses
      {std::string("  ab"), true, true},          // sent with its spaces
      {std::string("\t\t"), true, true},          // only U+0020 is trimmed
  };
  // Counts the cases that reached the component. The final check of 3 confirms that only the
  // 99-unit, leading-space and tab keywords were sent.
  size_t sent = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keyword.value_or("<nil>"));
    auto s = std::make_shared<ZMKSuggestionSearch>();
    ZMKSuggestionSearchOption o;
    o.keyword = c.keyword;
    EXPECT_EQ(s->suggestionSearch(&o), c.sent);
    EXPECT_EQ(s->searchType(), c.passesChecks ? 5 : 0);
    // The fake behind this search's bridge keeps one bundle per request it received, in order.
    FakeSearch* f = Fake(s->searcher());
    ASSERT_EQ(f->suggestions.size(), c.sent ? 1u : 0u);
    if (c.sent) {
      ++sent;
      // The keyword reaches the component exactly as typed, with leading spaces and tabs left in.
      EXPECT_EQ(StringAt(f->suggestions[0], u"keyword"), *c.keyword);
    }
  }
  EXPECT_EQ(sent, 3u);
  // A null option is refused and leaves the fixture search's searchType at 0.
  EXPECT_FALSE(search->suggestionSearch(nullptr));
  EXPECT_EQ(search->searchType(), 0);
}

// Each public request bundle holds exactly three keys: keyword, a numeric type of 0, and cityid.
// An absent city name becomes cityid "1", an empty name stays "", and a given name is passed on
// unchanged.
TEST_F(SuggestionSearchTest, ThePublicRequestCarriesKeywordTypeAndCityOnly) {
  const std::pair<std::optional<std::string>, std::string> cities[] = {
      {std::nullopt, "1"}, {std::string(), ""}, {std::string("北京市"), "北京市"}};
  for (const auto& city : cities) {
    ZMKSuggestionSearchOption o;
    o.keyword = "中关";
    o.cityname = city.first;
    ASSERT_TRUE(search->suggestionSearch(&o));
    // Requests pile up across the loop, so back() is the bundle of the call just made.
    const CVBundle& b = fake()->suggestions.back();
    CVStringArray keys;
    b.GetKeys(keys);
    EXPECT_EQ(keys.GetSize(), 3);
    EXPECT_EQ(StringAt(b, u"keyword"), "中关");
    EXPECT_EQ(b.GetType(CVString(u"type")), _zerva_vi::BUNDLE_TYPE_NUMBER);
    EXPECT_EQ(b.GetInt(CVString(u"type")), 0);
    EXPECT_EQ(StringAt(b, u"cityid"), city.second);
  }
}

// Calls the bridge directly. Levels 2 and 21 are refused while 3 and 20 are accepted. A type of -1
// and an absent keyword are also refused, and none of the refused calls reaches the component.
TEST_F(SuggestionSearchTest, TheBridgeChecksTheLevelAndAddsBoundAndLocation) {
  Searcher& bridge = search->searcher();
  // Per the checks below, these four values appear in mapbound as ll_x -100, ru_x 200, ru_y 300
  // and ll_y -400.
  const ZMRect bound{-100, 200, 300, -400};
  for (int level : {2, 21}) EXPECT_FALSE(bridge.suggestionSearch("a", 0, "1", &bound, level, nullptr)) << level;
  EXPECT_FALSE(bridge.suggestionSearch("a", -1, "1", nullptr, 12, nullptr));
  EXPECT_FALSE(bridge.suggestionSearch(std::nullopt, 0, "1", nullptr, 12, nullptr));
  EXPECT_TRUE(fake()->suggestions.empty());

  // The location is written to extparams as "(12958162,-4825923)". The fractions are dropped
  // toward zero, so -4825923.7 becomes -4825923.
  const ZMPoint loc{12958162.9, -4825923.7};
  // On the direct bridge call, an absent city gives cityid "", unlike the "1" that the public
  // option path sends. The type 3 is passed through unchanged.
  ASSERT_TRUE(bridge.suggestionSearch("a", 3, std::nullopt, &bound, 3, &loc));
  ASSERT_TRUE(bridge.suggestionSearch("a", 0, "1", &bound, 20, nullptr));
  ASSERT_EQ(fake()->suggestions.size(), 2u);
  const CVBundle& first = fake()->suggestions[0];
  EXPECT_EQ(StringAt(first, u"cityid"), "");
  EXPECT_EQ(first.GetInt(CVString(u"type")), 3);
  const CVBundle* mb = first.GetBundle(CVString(u"mapbound"));
  ASSERT_NE(mb, nullptr);
  EXPECT_EQ(mb->GetInt(CVString(u"level")), 3);
  EXPECT_EQ(mb->GetDouble(CVString(u"ll_x")), -100);
  EXPECT_EQ(mb->GetDouble(CVString(u"ll_y")), -400);
  EXPECT_EQ(mb->GetDouble(CVString(u"ru_x")), 200);
  EXPECT_EQ(mb->GetDouble(CVString(u"ru_y")), 300);
  const CVBundle* extra = first.GetBundle(CVString(u"extparams"));
  ASSERT_NE(extra, nullptr);
  EXPECT_EQ(StringAt(*extra, u"loc"), "(12958162,-4825923)");
  // Without a location no extparams bundle is attached, but mapbound still carries the level.
  EXPECT_EQ(fake()->suggestions[1].GetBundle(CVString(u"extparams")), nullptr);
  EXPECT_EQ(fake()->suggestions[1].GetBundle(CVString(u"mapbound"))->GetInt(CVString(u"level")), 20);

  // Without a component the request is refused after its checks.
  FakeSearch::failCreate = true;
  Searcher lone;
  EXPECT_EQ(lone.search(), nullptr);
  EXPECT_FALSE(lone.suggestionSearch("a", 0, "1", &bound, 12, &loc));
}

// Each posted answer yields exactly one callback. An answer with no poiname, lists of unequal
// length (three names against two cities), or no bundle at all gives error 5 and a null result.
// Otherwise the error is 0 and all three lists have poiname's length.
TEST_F(SuggestionSearchTest, AnswersBecomeThreeParallelListsOrError5) {
  struct Case {
    const char* answer;  // nullptr: the component holds no bundle
    int error;
    size_t entries;
  };
  const Case cases[] = {
      {R"({"keyword":"中关","type":0})", 5, 0},
      {R"({"keyword":"中","poiname":["a","b","c"],"cityname":["x","y"]})", 5, 0},
      {R"({"poiname":["a","b","c"],"cityname":["x","y","z"],"districtname":["d1","d2","d3"]})", 0, 3},
      {R"({"poiname":["a","b"],"poiaddr":["p","q"]})", 0, 2},
      {nullptr, 5, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer ? c.answer : "<no bundle>");
    // Clearing the calls and erasing the stored answer stops one case from leaking into the next.
    // The no-bundle case depends on the erase.
    delegate->calls.clear();
    fake()->results.erase(506);
    if (c.answer) fake()->results[506] = Json(c.answer);
    fake()->Post(506);
    ASSERT_EQ(delegate->calls.size(), 1u);
    EXPECT_EQ(delegate->calls[0].error, c.error);
    const auto& r = delegate->calls[0].result;
    // A result is present exactly when the error is 0.
    ASSERT_EQ(static_cast<bool>(r), c.error == 0);
    if (!r) continue;
    ASSERT_TRUE(r->keyList && r->cityList && r->districtList);
    EXPECT_EQ(r->keyList->size(), c.entries);
    EXPECT_EQ(r->cityList->size(), c.entries);
    EXPECT_EQ(r->districtList->size(), c.entries);
  }
  // The full answer in order; missing lists give "" so the lists stay parallel.
  fake()->results[506] =
      Json(R"({"poiname":["a","b","c"],"cityname":["x","y","z"],"districtname":["d1","d2","d3"]})");
  delegate->calls.clear();
  fake()->Post(506);
  ASSERT_EQ(delegate->calls.size(), 1u);
  EXPECT_EQ(*delegate->calls[0].result->keyList, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(*delegate->calls[0].result->cityList, (std::vector<std::string>{"x", "y", "z"}));
  EXPECT_EQ(*delegate->calls[0].result->districtList, (std::vector<std::string>{"d1", "d2", "d3"}));
  // With only poiname present, cityList gets one empty text per name, keeping the lists aligned by
  // index.
  fake()->results[506] = Json(R"({"poiname":["a","b"]})");
  delegate->calls.clear();
  fake()->Post(506);
  EXPECT_EQ(*delegate->calls[0].result->cityList, (std::vector<std::string>{"", ""}));
}

// An event posted before any request is dropped. The refused spaces-only request still set the
// search kind, and after it the 3 passed to Post reaches the delegate as error 5 with no result.
TEST_F(SuggestionSearchTest, EngineErrorsReachTheDelegateOnlyAfterARequest) {
  fake()->Post(506, 2);
  EXPECT_TRUE(delegate->calls.empty());
  ZMKSuggestionSearchOption o;
  o.keyword = "   ";
  EXPECT_FALSE(search->suggestionSearch(&o));  // refused by the bridge, kind kept
  fake()->Post(506, 3);
  ASSERT_EQ(delegate->calls.size(), 1u);
  EXPECT_EQ(delegate->calls[0].error, 5);
  EXPECT_FALSE(delegate->calls[0].result);

  // No delegate: nothing is heard.
  search->setDelegate(nullptr);
  // With the delegate cleared, the recording delegate's count stays at 1.
  fake()->Post(506, 3);
  EXPECT_EQ(delegate->calls.size(), 1u);
}

// An absent text, an empty text or a null output returns false, with the null output refused even
// for valid JSON. Text that is not JSON returns true with no entries.
TEST(SuggestionReader, FieldsChecksAndFlags) {
  FakeSearch::Install();  // the code pages
  SuggestionResult r;
  EXPECT_FALSE(ZMSerail::parseSuggestionResult(std::nullopt, &r));
  EXPECT_FALSE(ZMSerail::parseSuggestionResult(std::string(), &r));
  EXPECT_FALSE(ZMSerail::parseSuggestionResult(std::string("{}"), nullptr));
  EXPECT_TRUE(ZMSerail::parseSuggestionResult(std::string("not json"), &r));
  EXPECT_TRUE(r.suggestionDataArray.empty());

  // Unequal lists: the keyword is kept, no element is added.
  SuggestionResult bad;
  EXPECT_FALSE(ZMSerail::parseSuggestionResult(
      std::string(R"({"keyword":"中","poiname":["a","b"],"cityid":["131"]})"), &bad));
  EXPECT_EQ(bad.suggestionKeyWord, std::optional<std::string>("中"));
  EXPECT_TRUE(bad.suggestionDataArray.empty());

  SuggestionResult ok;
  ASSERT_TRUE(ZMSerail::parseSuggestionResult(
      std::string(R"({"keyword":"中关","type":2.9,"ispinyin":true,"poiname":["中关村"],"poiaddr":["海淀区"],)"
                  R"("cityname":["北京市"],"districtname":["海淀区"],"roadname":["中关村大街"],"cityid":["131"]})"),
      &ok));
  // The type 2.9 is truncated toward zero, giving 2.
  EXPECT_EQ(ok.type, 2);
  EXPECT_TRUE(ok.bPinYin);
  ASSERT_EQ(ok.suggestionDataArray.size(), 1u);
  const SuggestionData& d = ok.suggestionDataArray[0];
  EXPECT_EQ(d.poiName, std::optional<std::string>("中关村"));
  EXPECT_EQ(d.poiAddr, std::optional<std::string>("海淀区"));
  EXPECT_EQ(d.roadName, std::optional<std::string>("中关村大街"));
  EXPECT_EQ(d.cityID, std::optional<std::string>("131"));

  // Without "cityid" the ids stay absent; a numeric "ispinyin" is no flag.
  SuggestionResult noIds;
  // A numeric ispinyin sets no flag; only a boolean does. Without a cityid list, the three entries
  // follow poiname's length and leave their ids absent rather than empty.
  ASSERT_TRUE(ZMSerail::parseSuggestionResult(std::string(R"({"ispinyin":1,"poiname":["a","b","c"]})"), &noIds));
  EXPECT_FALSE(noIds.bPinYin);
  ASSERT_EQ(noIds.suggestionDataArray.size(), 3u);
  for (const SuggestionData& e : noIds.suggestionDataArray) EXPECT_FALSE(e.cityID);
}

}  // namespace suggestion_test
