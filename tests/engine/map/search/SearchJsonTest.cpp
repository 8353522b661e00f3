// The shared readers, cleaners and URL fragments of the search engines.
#include "engine/map/search/SearchJson.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

#include "tests/engine/map/search/SearchTestSupport.h"

namespace _zerva_framework {
namespace {

using searchtest::ParseUtf8;
using searchtest::Str;
using searchtest::Utf8;

class SearchJsonTest : public ::testing::Test {
 protected:
  // The global runtime is initialised before each test, as these helpers need.
  void SetUp() override { _zerva_vi::VosGlobalInit(); }
};

TEST_F(SearchJsonTest, TypedReadersTakeOnlyTheirKind) {
  cJSON* root = ParseUtf8(R"({"result":{"type":11,"error":4},"n":3.7,"s":"天安门","a":[1,"x",2],"o":{}})");
  ASSERT_NE(root, nullptr);
  int v = 99;
  // 3.7 is truncated to 3 and still counts as an int.
  EXPECT_EQ(GetJsonInt(root, "n", &v), 1);
  EXPECT_EQ(v, 3);  // truncated
  v = 99;
  EXPECT_EQ(GetJsonInt(root, "missing", &v), 0);
  // A missing key writes 0 and returns 0; a string value does the same.
  EXPECT_EQ(v, 0);
  v = 99;
  EXPECT_EQ(GetJsonInt(root, "s", &v), 0);
  EXPECT_EQ(v, 0);
  // Type and error are read from the "result" object, not from the root.
  EXPECT_EQ(GetJsonResultType(root, &v), 1);
  EXPECT_EQ(v, 11);
  EXPECT_EQ(GetJsonResultError(root, &v), 1);
  EXPECT_EQ(v, 4);
  int untouched = 7;
  cJSON* bare = ParseUtf8(R"({"result":{}})");
  EXPECT_EQ(GetJsonResultType(bare, &untouched), 0);
  // Unlike GetJsonInt, a missing result type leaves the output untouched.
  EXPECT_EQ(untouched, 7);
  EXPECT_EQ(GetJsonResultType(nullptr, &untouched), 0);

  CVString s;
  EXPECT_EQ(GetJsonString(root, "s", s), 1);
  EXPECT_EQ(Utf8(s), "天安门");
  EXPECT_EQ(GetJsonString(root, "n", s), 0);
  // Index 2 of [1,"x",2] is 2; index 1 holds a string and index 9 is out of range, so both return
  // 0.
  EXPECT_EQ(GetJsonArrayInt(cJSON_GetObjectItem(root, "a"), 2, &v), 1);
  EXPECT_EQ(v, 2);
  EXPECT_EQ(GetJsonArrayInt(cJSON_GetObjectItem(root, "a"), 1, &v), 0);
  EXPECT_EQ(GetJsonArrayInt(cJSON_GetObjectItem(root, "a"), 9, &v), 0);

  CVBundle b;
  // Only the two numbers are dropped from the array, leaving the one string.
  EXPECT_EQ(JsonStringArrayToBundle(root, "a", b), 1);
  ASSERT_NE(b.GetStringArray(CVString("a")), nullptr);
  EXPECT_EQ(b.GetStringArray(CVString("a"))->GetSize(), 1);
  // An object is not an array, so nothing is stored.
  EXPECT_EQ(JsonStringArrayToBundle(root, "o", b), 0);
  // A number counts as a bool here: 3.7 stores true.
  EXPECT_EQ(JsonBoolToBundle(root, "n", CVString("flag"), b), 1);
  EXPECT_EQ(b.GetBool(CVString("flag")), 1);
  cJSON_Delete(bare);
  cJSON_Delete(root);
}

TEST_F(SearchJsonTest, BufferCopyIsBoundedAndCleaned) {
  const std::string longValue(100, 'a');
  cJSON* root = ParseUtf8("{\"v\":\"" + longValue + "\",\"r\":\"a;a;b;a\"}");
  char buf[80];
  // 100 characters into 80 bytes leave 79 and the terminator.
  EXPECT_EQ(GetJsonStringToBuffer(root, "v", buf, sizeof buf, 0), 1);
  EXPECT_EQ(std::strlen(buf), 79u);
  // A one-byte buffer has no room for any character, so the copy fails.
  EXPECT_EQ(GetJsonStringToBuffer(root, "v", buf, 1, 0), 0);
  // A final argument of 1 applies RemoveRepeatedSegments to the copy.
  EXPECT_EQ(GetJsonStringToBuffer(root, "r", buf, sizeof buf, 1), 1);
  EXPECT_STREQ(buf, "a;b;a");
  cJSON_Delete(root);

  struct Case {
    const char* in;
    const char* out;
  };
  // Only repeats right next to each other collapse, so "a;b;a" keeps both a's; a single empty
  // segment survives, while ";;" is three empty segments that collapse to one.
  for (const Case& c : {Case{"a;a;b;a", "a;b;a"}, Case{"a;;b", "a;;b"}, Case{"x", "x"}, Case{"a;a;a", "a"},
                        Case{";;", ""}}) {
    char text[32];
    std::strcpy(text, c.in);
    RemoveRepeatedSegments(text);
    EXPECT_STREQ(text, c.out) << c.in;
  }
  char text[] = "010-1234\xD6\xD0x";
  // It returns 11, the length before the cut, and cuts at the first byte above the ASCII range.
  EXPECT_EQ(CutAtNonAscii(text), 11);
  EXPECT_STREQ(text, "010-1234");
}

TEST_F(SearchJsonTest, RemoveTimeParamCases) {
  struct Case {
    const char* in;
    const char* out;
    int result;
  };
  // The first "ctm" anywhere is removed up to the next ampersand, together with one ampersand
  // right before it, as "actmx" in the third case shows; with no match it returns 0.
  for (const Case& c : {Case{"/?wd=a&ctm=5&x=1", "/?wd=a&x=1", 1}, Case{"/?wd=a&ctm=5", "/?wd=a", 1},
                        Case{"/?wd=actmx&ctm=5", "/?wd=a&ctm=5", 1}, Case{"/?wd=a", "/?wd=a", 0},
                        Case{"ctm=1&a=2", "&a=2", 1}}) {
    CVString url(c.in);
    EXPECT_EQ(RemoveTimeParam(url), c.result) << c.in;
    EXPECT_EQ(Utf8(url), c.out) << c.in;
  }
}

TEST_F(SearchJsonTest, BoundAndLocationFragmentsTruncateAndSaturate) {
  CVBundle bound;
  bound.SetInt(CVString("level"), 12);
  bound.SetDouble(CVString("ll_x"), -0.5);
  bound.SetDouble(CVString("ll_y"), 1000.7);
  bound.SetDouble(CVString("ru_x"), 1e300);
  bound.SetDouble(CVString("ru_y"), -1e300);
  // Doubles are truncated toward zero and saturated: -0.5 gives 0, 1000.7 gives 1000, 1e300 gives
  // INT_MAX and -1e300 gives INT_MIN.
  EXPECT_EQ(Utf8(FormatMapBoundParam(bound)), "&l=12&b=(0,1000;" + std::to_string(INT_MAX) + "," +
                                                   std::to_string(INT_MIN) + ")");
  // Missing keys all become 0.
  EXPECT_EQ(Utf8(FormatMapBoundParam(CVBundle())), "&l=0&b=(0,0;0,0)");
  CVBundle loc;
  loc.SetDouble(CVString("loc_x"), 12958162.9);
  loc.SetDouble(CVString("loc_y"), -4.9);
  // -4.9 gives -4, truncated toward zero rather than floored.
  EXPECT_EQ(Utf8(FormatLocationParam(loc)), "&loc=(12958162,-4)");
}

TEST_F(SearchJsonTest, CodeMaps) {
  struct Case {
    int kind, code, want;
  };
  // Kind 0 passes 0 and 2 through and maps 3 to -1 and 4 to 3; kind 1 maps 4 to 6 and 0, 1 and 7
  // to 3; kind 2 maps 0 to 3.
  for (const Case& c : {Case{0, 0, 0}, Case{0, 2, 2}, Case{0, 3, -1}, Case{0, 4, 3}, Case{1, 0, 3}, Case{1, 1, 3},
                        Case{1, 4, 6}, Case{1, 7, 3}, Case{2, 0, 3}})
    EXPECT_EQ(MapRouteCode(c.kind, c.code), c.want) << c.kind << "/" << c.code;
  // 4 is kept, while 5 and -1 both fall back to 0.
  EXPECT_EQ(MapPoiTypeCode(4), 4);
  EXPECT_EQ(MapPoiTypeCode(5), 0);
  EXPECT_EQ(MapPoiTypeCode(-1), 0);
}

TEST_F(SearchJsonTest, CurrentCityMembers) {
  cJSON* root = ParseUtf8(R"({"code":131,"name":"北京市","sup_bus":1,"sup_subway":0,"level":12,"x":1})");
  CVBundle b;
  EXPECT_EQ(ParseCurrentCity(root, b), 1);
  EXPECT_EQ(b.GetInt(CVString("code")), 131);
  EXPECT_EQ(Utf8(b.GetString(CVString("name"))), "北京市");
  EXPECT_EQ(b.GetBool(CVString("sup_bus")), 1);
  // A false flag is still stored rather than skipped.
  EXPECT_EQ(b.GetType(CVString("sup_subway")), 1);
  EXPECT_EQ(b.ContainsKey(CVString("geo")), 0);
  // Keys the parser does not know, such as x, are not copied, and a missing geo stays absent.
  EXPECT_EQ(b.ContainsKey(CVString("x")), 0);
  EXPECT_EQ(ParseCurrentCity(nullptr, b), 0);
  cJSON_Delete(root);
}

}  // namespace
}  // namespace _zerva_framework
