// The suggestion and geocode engine's parsers and its messages, on answers
// written as the service sends them.
#include "engine/map/search/SuggestionSearch.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/engine/map/search/SearchTestSupport.h"

namespace _zerva_framework {
namespace {

using searchtest::Utf8;

// Each test gets its own engine created through the component factory. It is initialised with null
// arguments and released in TearDown, so no result or message carries over from one test to the
// next.
class SuggestionSearchTest : public ::testing::Test {
 protected:
  // VosGlobalInit comes first because the component is created right after it. DiscardAll drops
  // main-loop tasks still queued by earlier tests; otherwise RunParse's log, which counts every
  // message 2000 it sees, could receive a stale one.
  void SetUp() override {
    _zerva_vi::VosGlobalInit();
    RunLoop::Main().DiscardAll();
    IVInterface* out = nullptr;
    ASSERT_EQ(CSuggestionSearch::CreateComponent(CVString(kSuggestionSearchInterface), &out), 0);
    // The pointer is cast down through CSuggestionSearchInterface, the type CreateComponent handed
    // out, before reaching the concrete class whose Parse and GetResult the tests call.
    engine = static_cast<CSuggestionSearch*>(static_cast<CSuggestionSearchInterface*>(out));
    engine->Init(nullptr, nullptr, nullptr, nullptr);
  }
  void TearDown() override {
    // Release ends the engine's life; the pointer must not be used after this. The queue is
    // emptied again so anything posted while releasing cannot reach the next test.
    engine->Release();
    RunLoop::Main().DiscardAll();
  }

  // Runs Parse on the answer; the message it posted (code, status).
  std::pair<int, unsigned long> Parse(int type, const std::string& answer) {
    // RunParse also checks that exactly one message was posted. When none arrived, it returns (-1,
    // 0).
    return searchtest::RunParse(engine, type, answer);
  }

  CSuggestionSearch* engine = nullptr;
};

// This reverse-geocode answer (type 44) has point coordinates as strings and two POIs. The first
// has an ext object and distance "12.9". The second has a tel with Chinese after "010-3". The
// tests below derive variants from this text by editing the point and the first zip.
const char* const kReverse = R"({"result":{"error":0,"type":44},"content":{
  "address":"北京市东城区长安街","business":"王府井",
  "address_detail":{"city":"北京市","city_code":131,"district":"东城区","province":"北京市","street":"长安街","street_number":""},
  "qsdata":{"id":"pano1"},
  "point":{"x":"12958162.50","y":"4825907.00"},
  "surround_poi":[{"name":"天安门","addr":"北京市东城区东长安街","tel":"010-1,010-2","zip":"100010","uid":"u1",
     "distance":"12.9","point":{"x":"12958100.25","y":"4825900.00"},"ext":{"pano":1,"indoor_pano":"i","street_id":"s"}},
    {"name":"故宫","addr":"景山前街4号","tel":"010-3中文","zip":"100010","uid":"u2","distance":"0","point":{"x":"1","y":"2"}}]}})";

// Geocode (type 35) reports success as (35, 0) and any failure as (13, 3). The result keeps "cn"
// as city, "wd" as addr, and coord x and y as the unchanged strings, so "12958162.12" stays text.
TEST_F(SuggestionSearchTest, GeocodeAnswers) {
  EXPECT_EQ(Parse(35, R"({"result":{"error":0},"content":{"cn":"北京市","wd":"北京市东城区东长安街","coord":{"x":"12958162.12","y":"4825907.50"}}})"),
            std::make_pair(35, 0ul));
  const CVBundle* r = engine->GetResult(35);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->GetInt(CVString("result_type")), 35);
  EXPECT_EQ(Utf8(r->GetString(CVString("city"))), "北京市");
  EXPECT_EQ(Utf8(r->GetString(CVString("addr"))), "北京市东城区东长安街");
  EXPECT_EQ(Utf8(r->GetString(CVString("x"))), "12958162.12");
  EXPECT_EQ(Utf8(r->GetString(CVString("y"))), "4825907.50");
  EXPECT_EQ(r->GetInt(CVString("error")), 0);

  // A server error is a success that carries only the error.
  EXPECT_EQ(Parse(35, R"({"result":{"error":1}})"), std::make_pair(35, 0ul));
  // A second parse rebuilds the type-35 result rather than merging into it. After the error
  // answer, only two keys are left and city, addr, x and y are gone.
  _zerva_vi::CVStringArray keys;
  engine->GetResult(35)->GetKeys(keys);
  EXPECT_EQ(keys.GetSize(), 2);  // result_type and error
  EXPECT_EQ(engine->GetResult(35)->GetInt(CVString("error")), 1);

  struct Case {
    const char* answer;
    const char* why;
  };
  // Each of these shapes posts code 13 with status 3. "[1]" is valid JSON but an array, so it
  // fails like the answers that lack result, content or coord.
  for (const Case& c : {Case{R"({"content":{}})", "no result"}, Case{R"({"result":{}})", "no content"},
                        Case{R"({"result":{},"content":{"cn":"a"}})", "no coord"}, Case{"[1]", "not an object"}})
    EXPECT_EQ(Parse(35, c.answer), std::make_pair(13, 3ul)) << c.why;
  // This failed parse still leaves a type-35 bundle, since the result is dereferenced without a
  // check, and its error reads -1.
  Parse(35, R"({"content":{}})");
  EXPECT_EQ(engine->GetResult(35)->GetInt(CVString("error")), -1);
}

// Reverse geocode reports success as (44, 0) and failure as (5, 3). Unlike geocode, a server error
// of 1 counts as a failure (see the second-to-last check).
TEST_F(SuggestionSearchTest, ReverseGeocodeAnswers) {
  EXPECT_EQ(Parse(44, kReverse), std::make_pair(44, 0ul));
  const CVBundle* r = engine->GetResult(44);
  EXPECT_EQ(Utf8(r->GetString(CVString("address"))), "北京市东城区长安街");
  EXPECT_EQ(Utf8(r->GetString(CVString("business"))), "王府井");
  EXPECT_EQ(r->GetInt(CVString("pano")), 1);
  ASSERT_NE(r->GetBundle(CVString("addr_detail")), nullptr);
  // address_detail is stored under the key addr_detail; its city_code stays the integer 131.
  EXPECT_EQ(r->GetBundle(CVString("addr_detail"))->GetInt(CVString("city_code")), 131);
  ASSERT_NE(r->GetBundle(CVString("point")), nullptr);
  // The point's x string "12958162.50" is read back as the integer 12958162, with the fraction
  // dropped.
  EXPECT_EQ(r->GetBundle(CVString("point"))->GetInt(CVString("x")), 12958162);
  const _zerva_vi::CVBundleArray* pois = r->GetBundleArray(CVString("surround_poi"));
  ASSERT_NE(pois, nullptr);
  ASSERT_EQ(pois->GetSize(), 2);
  const CVBundle& first = (*pois)[0];
  // The POI distance "12.9" comes back as 12.0, while the same POI's point x keeps its fraction as
  // the double 12958100.25.
  EXPECT_EQ(first.GetDouble(CVString("distance")), 12.0);
  EXPECT_EQ(first.GetBundle(CVString("point"))->GetDouble(CVString("x")), 12958100.25);
  EXPECT_EQ(Utf8(first.GetString(CVString("tel"))), "010-1,010-2");
  // pano and street_id are nested under "ext" in the answer but are read from the POI bundle
  // itself.
  EXPECT_EQ(first.GetInt(CVString("pano")), 1);
  EXPECT_EQ(Utf8(first.GetString(CVString("street_id"))), "s");
  EXPECT_EQ(Utf8((*pois)[1].GetString(CVString("tel"))), "010-3");  // cut at the first non-ASCII byte

  // A point in numbers: the address alone, still a success.
  std::string numeric = kReverse;
  // The point's x becomes the number 12958162.5 instead of a string. The answer still succeeds,
  // but point and surround_poi are then missing from the result.
  numeric.replace(numeric.find(R"("x":"12958162.50")"), std::string(R"("x":"12958162.50")").size(), R"("x":12958162.5)");
  EXPECT_EQ(Parse(44, numeric), std::make_pair(44, 0ul));
  r = engine->GetResult(44);
  EXPECT_EQ(r->ContainsKey(CVString("address")), 1);
  EXPECT_EQ(r->ContainsKey(CVString("point")), 0);
  EXPECT_EQ(r->ContainsKey(CVString("surround_poi")), 0);

  // One POI without zip fails the whole answer.
  std::string noZip = kReverse;
  // find returns the first occurrence, so only the first POI loses its zip.
  noZip.erase(noZip.find(R"("zip":"100010",)"), std::string(R"("zip":"100010",)").size());
  EXPECT_EQ(Parse(44, noZip), std::make_pair(5, 3ul));
  EXPECT_EQ(Parse(44, R"({"result":{"error":1},"content":{"address":"x","point":{}}})"), std::make_pair(5, 3ul));
  // Content without a point fails even when the result object has no error.
  EXPECT_EQ(Parse(44, R"({"result":{},"content":{"address":"x"}})"), std::make_pair(5, 3ul));
}

TEST_F(SuggestionSearchTest, SuggestionElements) {
  // Each string is split on '$'. The expectations below treat the fourth field as the name, the
  // first three joined as the address, the fifth as the city id and the third as the road. The
  // second element has an empty name, so its road 中关村大街 becomes the name and its address is only
  // 北京市海淀区. The 朝阳区 element, the one stopping after four fields and the number 7 add nothing,
  // which leaves three entries in each array.
  EXPECT_EQ(Parse(506, R"({"q":"中关村","p":0,"t":1,"s":[
      "北京市$海淀区$中关村大街$中关村$131$",
      "北京市$海淀区$中关村大街$$131$",
      "北京市$朝阳区$$$131$",
      "北京市$海淀区$中关村$",
      "a$b$c$中关村东路$132$",
      7]})"),
            std::make_pair(506, 0ul));
  const CVBundle* r = engine->GetResult(506);
  EXPECT_EQ(Utf8(r->GetString(CVString("keyword"))), "中关村");
  EXPECT_EQ(r->GetInt(CVString("type")), 1);
  // arr returns an empty vector when the key holds no string array.
  auto arr = [&](const char* key) {
    std::vector<std::string> out;
    if (const _zerva_vi::CVStringArray* a = r->GetStringArray(CVString(key)))
      for (int i = 0; i < a->GetSize(); ++i) out.push_back(Utf8((*a)[i]));
    return out;
  };
  using V = std::vector<std::string>;
  EXPECT_EQ(arr("poiname"), (V{"中关村", "中关村大街", "中关村东路"}));
  EXPECT_EQ(arr("poiaddr"), (V{"北京市海淀区中关村大街", "北京市海淀区", "abc"}));
  // The nameless 朝阳区 element adds no city id: the arrays stay parallel.
  EXPECT_EQ(arr("cityid"), (V{"131", "131", "132"}));
  EXPECT_EQ(arr("roadname"), (V{"中关村大街", "中关村大街", "c"}));

  // Without "q" nothing more is stored; a non-object fails.
  EXPECT_EQ(Parse(506, R"({"s":["a$b$c$d$1$"]})"), std::make_pair(506, 0ul));
  EXPECT_EQ(engine->GetResult(506)->ContainsKey(CVString("poiname")), 0);
  // Both a JSON array for type 506 and an empty object for type 7 post code 4 with status 3.
  EXPECT_EQ(Parse(506, "[]"), std::make_pair(4, 3ul));
  EXPECT_EQ(Parse(7, "{}"), std::make_pair(4, 3ul));
}

TEST_F(SuggestionSearchTest, RequestsWithoutClientOrKeywordAreRefused) {
  // Keyword and city id are both set, so the refusals below happen with the fixture's
  // null-initialised engine even though a keyword is present.
  CVBundle params;
  params.SetString(CVString("keyword"), CVString("a"));
  params.SetString(CVString("cityid"), CVString("131"));
  RequestNumber n{0};
  EXPECT_EQ(engine->SuggestionRequest(&n, params), 0);
  EXPECT_EQ(engine->GeoCodeRequest(&n, CVString("a"), CVString("b")), 0);
  // A refused request takes no request number and stores no result.
  EXPECT_EQ(n.load(), 0u);
  EXPECT_EQ(engine->GetResult(7), nullptr);
}

}  // namespace
}  // namespace _zerva_framework
