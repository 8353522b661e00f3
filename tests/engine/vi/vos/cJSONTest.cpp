/*
 * Tests the cJSON parser and printer, which keep string values as GBK bytes and return printed
 * text allocated through CVMem. Tree owns a parsed or built tree and deletes it on scope exit.
 * Print returns the unformatted text, or <null> when printing fails. ParseExact copies the text
 * into an exact-size heap block, and Reprint parses and prints back, giving <fail> on a parse
 * error. The tests cover printing thresholds and exact round trips for numbers, GBK bytes and
 * escapes in strings, syntax errors and cut-off input, the nesting cap, and lookups in built and
 * parsed trees.
 */
#include "engine/vi/vos/cJSON.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/vi/vos/VCMMap.h"
#include "engine/vi/vos/VMem.h"

using namespace _zerva_vi;

namespace {

struct Tree {
  cJSON* p;
  explicit Tree(cJSON* t) : p(t) {}
  ~Tree() { cJSON_Delete(p); }
  cJSON* operator->() const { return p; }
  explicit operator bool() const { return p != nullptr; }
};

std::string Print(const cJSON* item) {
  char* s = cJSON_PrintUnformatted(item);
  if (!s) return "<null>";
  std::string r(s);
  // The printed buffer came from CVMem, so it is returned through CVMem::Deallocate.
  CVMem::Deallocate(s);
  return r;
}

// Parses from a heap block of exactly the text's size, so that reading past
// the terminator shows up under AddressSanitizer.
cJSON* ParseExact(const std::string& text) {
  std::unique_ptr<char[]> buf(new char[text.size() + 1]);
  std::memcpy(buf.get(), text.c_str(), text.size() + 1);
  return cJSON_Parse(buf.get());
}

std::string Reprint(const std::string& text) {
  Tree t(ParseExact(text));
  return t ? Print(t.p) : "<fail>";
}

}  // namespace

TEST(JsonNumbers, PrintByThresholds) {
  // Whole values in int range print as integers. The values 3e9 and 1e12 fall outside that range
  // and print with %f's six decimals, while 1e13 and -1e-7 take the exponent form.
  struct Case {
    double value;
    const char* text;
  } cases[] = {
      {5, "5"},
      {0, "0"},
      {-2147483648.0, "-2147483648"},
      {2.5, "2.500000"},
      {1e13, "1.000000e+13"},
      {-1e-7, "-1.000000e-07"},
      {3000000000.0, "3000000000.000000"},
      {1e12, "1000000000000.000000"},
      {0.000001, "0.000001"},
      // Where the engine's form loses the value, the shortest text that keeps it.
      {1234567890123.0, "1234567890123"},
      {-1e-78, "-1e-78"},
      {0.1234567, "0.1234567"},
      {1e-17, "1e-17"},                          // within DBL_EPSILON of 0
      {1.0000000000000002, "1.0000000000000002"},  // within DBL_EPSILON of 1
      {1.5e300, "1.500000e+300"},
      {HUGE_VAL, "null"},  // no JSON form; must stay readable
      {NAN, "null"},
  };
  for (const Case& c : cases) {
    Tree n(cJSON_CreateNumber(c.value));
    EXPECT_EQ(Print(n.p), c.text) << c.value;
  }
}

TEST(JsonNumbers, PrintedNumbersReadBackToTheSameValue) {
  uint64_t x = 88172645463325252ull;  // xorshift: arbitrary bit patterns
  for (int i = 0; i < 20000; ++i) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    double d;
    std::memcpy(&d, &x, sizeof(d));
    // The 64 random bits are read as a double, so exponents across the whole range are covered.
    // Infinities and NaNs are skipped.
    if (!std::isfinite(d)) continue;
    // Every magnitude, and values of a few decimals as map answers carry them.
    for (double v : {d, static_cast<double>(x % 100000000000000ull) / 1e6, static_cast<double>(x >> 11) / 1e4,
                     static_cast<double>(x % 1000000000ull) / 1e9}) {
      Tree n(cJSON_CreateNumber(v));
      const std::string text = Print(n.p);
      Tree back(ParseExact(text));
      ASSERT_TRUE(back) << text;
      // Exact equality: the text must read back to the same value, not merely a close one.
      ASSERT_EQ(back->valuedouble, v) << text;
    }
  }
}

// Values of at most six decimals below 2^30 take "%f"'s digits, written
// without printf: they must be the very ones printf gives.
TEST(JsonNumbers, SixDecimalsAsPrintfWritesThem) {
  uint64_t x = 2463534242ull;
  char want[64];
  for (int i = 0; i < 200000; ++i) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    const double scale[] = {1e6, 1e5, 1e2, 1};
    // Values fall below 2^30, since 1073741824000000 / 1e6 is 1073741824. They carry six, five,
    // two or zero decimals by turn, half are negative, and fmod then folds them under 1073741823.
    double v = static_cast<double>(x % 1073741824000000ull) / scale[i % 4];
    if (x & 1) v = -v;
    v = std::fmod(v, 1073741823.0);
    // Integral values and those under one millionth are skipped, since they print by other rules.
    if (std::fabs(v) < 1e-6 || v == static_cast<int>(v)) continue;
    Tree n(cJSON_CreateNumber(v));
    const std::string text = Print(n.p);
    std::snprintf(want, sizeof(want), "%f", v);
    double back = 0;
    // The check applies only when printf's six decimals themselves read back to v. Otherwise the
    // printer may need more digits.
    if (std::sscanf(want, "%lf", &back) == 1 && back == v) ASSERT_EQ(text, want) << i;
  }
  // The edge values are the smallest six-decimal magnitude, the largest value below 2^30, a half,
  // and two values with two decimals.
  for (double v : {0.000001, -0.000001, 1073741823.999999, -1073741823.5, 0.5, 12958157.51, 4825695.86}) {
    Tree n(cJSON_CreateNumber(v));
    std::snprintf(want, sizeof(want), "%f", v);
    EXPECT_EQ(Print(n.p), want);
  }
}

TEST(JsonNumbers, ParseValuesAndSaturatingInt) {
  // valueint truncates toward zero and saturates: -7.9 gives -7 and 3000000000 gives INT_MAX.
  // Overflowing exponents give plus or minus HUGE_VAL with the int at its limit, and an
  // underflowing exponent gives 0. Leading zeros are accepted.
  struct Case {
    const char* text;
    double value;
    int valueint;
  } cases[] = {
      {"0", 0, 0},
      {"-0", 0, 0},
      {"123", 123, 123},
      {"0123", 123, 123},
      {"-7.9", -7.9, -7},
      {"116.404", 116.404, 116},
      {"39.915119", 39.915119, 39},
      {"0.1", 0.1, 0},
      {"-2.5e3", -2500, -2500},
      {"1E+2", 100, 100},
      {"25e-1", 2.5, 2},
      {"3000000000", 3000000000.0, INT_MAX},
      {"-3000000000", -3000000000.0, INT_MIN},
      {"12345678901234567890123", 1.2345678901234568e22, INT_MAX},
      {"0.000000000000000000000000000001", 1e-30, 0},
      {"1e400", HUGE_VAL, INT_MAX},
      {"-1e400", -HUGE_VAL, INT_MIN},
      {"1e-400", 0, 0},
      {"1e99999999999999999999", HUGE_VAL, INT_MAX},
  };
  for (const Case& c : cases) {
    Tree t(ParseExact(c.text));
    ASSERT_TRUE(t) << c.text;
    EXPECT_EQ(t->type, cJSON_Number) << c.text;
    EXPECT_EQ(t->valuedouble, c.value) << c.text;
    EXPECT_EQ(t->valueint, c.valueint) << c.text;
  }
}

TEST(JsonStrings, GbkAndEscapes) {
  CVCMMap::Init();
  struct Case {
    const char* in;   // JSON text
    const char* raw;  // expected bytes of the value
    const char* out;  // expected printed text
  } cases[] = {
      // U+4E57 is 81 5C in GBK: its trail byte is a backslash and stays one.
      {"\"\x81\x5C\"", "\x81\x5C", "\"\x81\x5C\""},
      {"\"a\x81\x5C\x95\x5C\x62\"", "a\x81\x5C\x95\x5C\x62", "\"a\x81\x5C\x95\x5C\x62\""},
      // A lead byte takes the quote after it with it.
      {"\"\x81\"x\"", "\x81\"x", "\"\x81\"x\""},
      {"\"a\\\"b\\\\c\\/d\"", "a\"b\\c/d", "\"a\\\"b\\\\c/d\""},
      {"\"\\b\\f\\n\\r\\t\"", "\b\f\n\r\t", "\"\b\f\n\r\t\""},
      {"\"\\q\"", "\\q", "\"\\\\q\""},
      // An escaped character goes in as its GBK code; one without a code is left out.
      {"\"\\u4e2d\\u00e9\\u0041\"", "\xD6\xD0\xA8\xA6" "A", "\"\xD6\xD0\xA8\xA6" "A\""},
      {"\"a\\u0821b\"", "ab", "\"ab\""},
      {"\"\\ud83d\\ude00\\u20AC\"", "", "\"\""},
      {"\"\\u4e57\\u0022\\u005c\"", "\x81\x5C\"\\", "\"\x81\x5C\\\"\\\\\""},
      // A lead byte after a backslash still takes the byte after it.
      {"\"\\\x81\"x\"", "\\\x81\"x", "\"\\\\\x81\"x\""},
      {"\"\\u12\"", "\\u12", "\"\\\\u12\""},
      {"\"line\nend\"", "line\nend", "\"line\nend\""},
  };
  for (const Case& c : cases) {
    Tree t(ParseExact(c.in));
    ASSERT_TRUE(t) << c.in;
    ASSERT_EQ(t->type, cJSON_String);
    EXPECT_STREQ(t->valuestring, c.raw) << c.in;
    EXPECT_EQ(Print(t.p), c.out) << c.in;
    // The printed text must parse back to the same bytes, so the printer's escaping has to undo
    // exactly what the parser reads.
    Tree back(ParseExact(c.out));
    ASSERT_TRUE(back) << c.out;
    EXPECT_STREQ(back->valuestring, c.raw) << "round trip of " << c.out;
  }
}

TEST(JsonStrings, LoneLeadByteAtEndIsDropped) {
  Tree s(cJSON_CreateString("ab\x95"));
  EXPECT_EQ(Print(s.p), "\"ab\"");
  Tree missing(cJSON_CreateString(nullptr));
  // A null string value prints as an empty string instead of failing.
  EXPECT_EQ(Print(missing.p), "\"\"");
}

TEST(JsonParse, WhitespaceAndTrailingText) {
  // Bytes such as \x01, \xA1 and \xFE between tokens are skipped like whitespace.
  Tree spaced(ParseExact(" \t\r\n{ \t\"a\"\n:\r 1 \t,\x01\"b\"\xA1:\xFE[ 1 ,\t2 ] }\n"));
  ASSERT_TRUE(spaced);
  EXPECT_EQ(Print(spaced.p), "{\"a\":1,\"b\":[1,2]}");
  // Text after a complete value is ignored, so "7 garbage" still parses as 7.
  Tree trailing(ParseExact("7 garbage"));
  ASSERT_TRUE(trailing);
  EXPECT_EQ(trailing->valueint, 7);
  EXPECT_EQ(Reprint("[true,false,null,{},[]]"), "[true,false,null,{},[]]");
}

TEST(JsonParse, SyntaxErrorsFail) {
  // Each of these must fail. They include trailing commas, missing separators, unquoted keys,
  // wrong-case literals, unterminated strings (one ending in an escape, one in a lone lead byte),
  // a number starting with '.', and a stray byte.
  const char* bad[] = {"",        "   ",       "nul",       "True",          "[1,]",         "[1 2]",
                       "{\"a\"}", "{a:1}",     "{\"a\":1,}", "{\"a\":1 \"b\":2}", "{\"a\" 1}",  "[",
                       "\"abc",   "\"ab\\",    "\"ab\x95",   "[.5]",          "[\x7F]",       "{,}"};
  for (const char* text : bad) {
    Tree t(ParseExact(text));
    EXPECT_FALSE(t) << text;
  }
  // A null input gives a null tree.
  EXPECT_EQ(cJSON_Parse(nullptr), nullptr);
}

TEST(JsonParse, EveryCutOffTextFailsInsideItsBuffer) {
  const std::string full =
      "{\"status\":0,\"result\":{\"location\":{\"lng\":116.404,\"lat\":-39.9e-1},"
      "\"name\":\"\x81\x5C\\\"q\\u4e2d\",\"tags\":[true,false,null,[]],\"e\":{}}}";
  ASSERT_TRUE(Tree(ParseExact(full)));
  // Every strict prefix of a valid document, from empty up to one byte short, must fail. Each is
  // parsed in its own exact-size buffer.
  for (size_t n = 0; n < full.size(); ++n) {
    Tree t(ParseExact(full.substr(0, n)));
    EXPECT_FALSE(t) << "cut at " << n << ": " << full.substr(0, n);
  }
}

TEST(JsonParse, NestingIsCapped) {
  auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  // Arrays nested 512 deep parse and print, and 513 deep fail. Both 200000 unclosed arrays and
  // 100000 unclosed object openings fail as well.
  Tree ok(ParseExact(nested(512)));
  ASSERT_TRUE(ok);
  EXPECT_NE(Print(ok.p), "<null>");
  EXPECT_FALSE(Tree(ParseExact(nested(513))));
  EXPECT_FALSE(Tree(ParseExact(std::string(200000, '['))));
  std::string objects;
  for (int i = 0; i < 100000; ++i) objects += "{\"a\":";
  EXPECT_FALSE(Tree(ParseExact(objects)));
}

TEST(JsonTree, DeepBuiltTreeFailsToPrintAndFreesWithoutRecursion) {
  cJSON* root = cJSON_CreateArray();
  cJSON* cur = root;
  for (int i = 0; i < 200000; ++i) {
    cJSON* next = cJSON_CreateArray();
    cJSON_AddItemToArray(cur, next);
    cur = next;
  }
  // A tree built by hand is not held to the parse cap. Printing one this deep returns null, yet
  // cJSON_Delete must still free all 200001 nodes.
  EXPECT_EQ(cJSON_PrintUnformatted(root), nullptr);
  cJSON_Delete(root);
}

TEST(JsonTree, LookupAndIndex) {
  Tree t(ParseExact("{\"name\":1,\"NAME\":2,\"list\":[10,20,30]}"));
  ASSERT_TRUE(t);
  // Key lookup ignores case but needs the whole key. "Name" finds the first of "name" and "NAME",
  // while "nam" and "names" miss.
  cJSON* name = cJSON_GetObjectItem(t.p, "Name");
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(name->valueint, 1);  // the first match wins
  EXPECT_EQ(cJSON_GetObjectItem(t.p, "nam"), nullptr);
  EXPECT_EQ(cJSON_GetObjectItem(t.p, "names"), nullptr);
  EXPECT_EQ(cJSON_GetObjectItem(t.p, nullptr), nullptr);
  EXPECT_EQ(cJSON_GetObjectItem(nullptr, "name"), nullptr);
  cJSON* list = cJSON_GetObjectItem(t.p, "LIST");
  EXPECT_EQ(cJSON_GetArraySize(list), 3);
  EXPECT_EQ(cJSON_GetArrayItem(list, 2)->valueint, 30);
  EXPECT_EQ(cJSON_GetArrayItem(list, 3), nullptr);
  // GetArraySize also counts the members of an object.
  EXPECT_EQ(cJSON_GetArraySize(t.p), 3);
}

TEST(JsonTree, BuildAndPrint) {
  Tree o(cJSON_CreateObject());
  cJSON_AddItemToObject(o.p, "n", cJSON_CreateNumber(1.5));
  cJSON_AddItemToObject(o.p, "t", cJSON_CreateTrue());
  cJSON_AddItemToObject(o.p, "f", cJSON_CreateFalse());
  cJSON_AddItemToObject(o.p, "s", cJSON_CreateString("q\"\\"));
  const double d[] = {1, -0.5};
  const char* s[] = {"x", "y"};
  cJSON_AddItemToObject(o.p, "d", cJSON_CreateDoubleArray(d, 2));
  cJSON_AddItemToObject(o.p, "s2", cJSON_CreateStringArray(s, 2));
  // A zero-length array prints as [].
  cJSON_AddItemToObject(o.p, "e", cJSON_CreateDoubleArray(d, 0));
  cJSON* orphan = cJSON_CreateTrue();
  cJSON_AddItemToObject(o.p, nullptr, orphan);  // ignored: the caller keeps it
  EXPECT_EQ(orphan->valueint, 1);
  cJSON_Delete(orphan);
  // The whole 1 in the double array prints as an integer, while 1.5 and -0.5 take six decimals.
  EXPECT_EQ(Print(o.p), "{\"n\":1.500000,\"t\":true,\"f\":false,\"s\":\"q\\\"\\\\\",\"d\":[1,-0.500000],"
                        "\"s2\":[\"x\",\"y\"],\"e\":[]}");
}
