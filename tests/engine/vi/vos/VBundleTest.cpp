/*
 * Tests CVBundle, a keyed store of numbers, booleans, handles, strings, nested bundles and arrays
 * of numbers, strings and bundles. It is saved to and loaded from JSON, either as a wide string
 * (checked after conversion with code page 0) or as UTF-8. The fixture builds the CVCMMap tables
 * once per suite, since that conversion and CVString's narrow constructor use them. The cases pin:
 * output order by hash bucket, printed number forms, what loading drops or keeps, byte agreement
 * between the UTF-8 and wide paths, the nesting cap, deep copies, and moves that hand stored
 * values over without copying them.
 */
#include "engine/vi/vos/VBundle.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "engine/vi/vos/VCMMap.h"
#include "engine/vi/vos/cJSON.h"

using namespace _zerva_vi;

namespace {

// Saves b to a wide string and converts it to bytes with code page 0 into a 4096-byte buffer. A
// refused save gives "<fail>", and a negative conversion result gives "".
std::string Json(const CVBundle& b) {
  CVString out;
  if (!b.SaveToJsonString(out)) return "<fail>";
  char buf[4096];
  int n = CVCMMap::WideCharToMultiByte(0, out.GetData(), -1, buf, sizeof(buf) - 1);
  buf[n < 0 ? 0 : n] = 0;
  return buf;
}

// The narrow text becomes a CVString through its char* constructor, then loads; returns the
// loader's 1 or 0.
int Load(CVBundle& b, const char* gbk) { return b.LoadFromJsonString(CVString(gbk)); }

}  // namespace

class Bundle : public ::testing::Test {
 protected:
  // Runs before any test of the suite; conversion without tables keeps only ASCII.
  static void SetUpTestSuite() { CVCMMap::Init(); }
};

// Each case pins the printed form: 2.5 gets six decimals, 1e13 and -1e-7 an exponent with six
// decimals, an integral 1234567890123 no fraction, and -1e-78 a short exponent. Each must read
// back to exactly the same double.
TEST_F(Bundle, SavesCompactNumbersAndBools) {
  struct Case {
    double value;
    const char* json;
  } cases[] = {{2.5, "{\"k\":2.500000}"},
               {1e13, "{\"k\":1.000000e+13}"},
               {-1e-7, "{\"k\":-1.000000e-07}"},
               {1234567890123.0, "{\"k\":1234567890123}"},
               {-1e-78, "{\"k\":-1e-78}"}};
  for (const Case& c : cases) {
    CVBundle b;
    b.SetDouble(u"k", c.value);
    EXPECT_EQ(Json(b), c.json);
    CVString text;
    ASSERT_TRUE(b.SaveToJsonString(text));
    CVBundle back;
    ASSERT_EQ(back.LoadFromJsonString(text), 1);
    EXPECT_EQ(back.GetDouble(u"k"), c.value) << c.json;
  }
  CVBundle b;
  b.SetInt(u"k", 5);
  EXPECT_EQ(Json(b), "{\"k\":5}");
  // A non-zero bool prints as true, yet GetBool returns the stored 7, not 1.
  b.SetBool(u"k", 7);
  EXPECT_EQ(Json(b), "{\"k\":true}");
  EXPECT_EQ(b.GetBool(u"k"), 7);
  b.SetBool(u"k", 0);
  EXPECT_EQ(Json(b), "{\"k\":false}");
  // An empty bundle saves as "{}", not as a failure.
  EXPECT_EQ(Json(CVBundle()), "{}");
}

TEST_F(Bundle, WritesInHashOrderAndCopiesReverseSharedBuckets) {
  CVBundle b;
  b.SetInt(u"a", 1);
  b.SetInt(u"b", 2);
  b.SetInt(u"ab", 3);
  // Output order follows the hash buckets, not insertion: "ab" was set last but comes first.
  EXPECT_EQ(Json(b), "{\"ab\":3,\"a\":1,\"b\":2}");

  // a and r share bucket 12: the newest is written first, and a copy
  // re-inserts them the other way round.
  CVBundle shared;
  shared.SetInt(u"a", 1);
  shared.SetInt(u"r", 2);
  EXPECT_EQ(Json(shared), "{\"r\":2,\"a\":1}");
  CVBundle copy(shared);
  EXPECT_EQ(Json(copy), "{\"a\":1,\"r\":2}");

  // Arrays moving their elements keep each bundle's order.
  CVBundleArray array;
  array.Add(shared);
  const std::string first = Json(array[0]);
  // The extra adds make the array grow; the first element must still write the same order after
  // that.
  for (int i = 0; i < 100; ++i) array.Add(shared);
  EXPECT_EQ(Json(array[0]), first);

  CVStringArray keys;
  // GetKeys lists the keys in the same order the JSON writes them.
  b.GetKeys(keys);
  ASSERT_EQ(keys.GetSize(), 3);
  EXPECT_TRUE(keys[0] == CVString(u"ab"));
}

// The rows pin what a load keeps. Nulls, empty or mixed arrays, boolean and nested arrays, arrays
// mixing bundles with other values, and the empty key are dropped, yet the load still returns 1. A
// repeated key keeps its last value. A root that is not an object, or text that is cut short,
// returns 0 and leaves nothing.
TEST_F(Bundle, LoadTable) {
  struct Case {
    const char* json;
    int result;
    const char* saved;  // what the loaded bundle writes back
  } cases[] = {
      {"{\"a\":null,\"b\":[],\"c\":[1,\"x\"],\"d\":[true]}", 1, "{}"},
      {"{\"e\":[[1]],\"f\":[{\"x\":1},2],\"g\":[\"s\",null],\"\":5}", 1, "{}"},
      {"{\"n\":12,\"n\":13}", 1, "{\"n\":13}"},
      {"{\"t\":true,\"f\":false}", 1, "{\"f\":false,\"t\":true}"},
      {"{\"o\":{\"p\":{}}}", 1, "{\"o\":{\"p\":{}}}"},
      {"{\"d\":[1,2.5],\"s\":[\"x\",\"y\"],\"b\":[{\"k\":1},{}]}", 1,
       "{\"b\":[{\"k\":1},{}],\"s\":[\"x\",\"y\"],\"d\":[1,2.500000]}"},
      {"{}", 1, "{}"},
      {"[1,2]", 0, "{}"},
      {"\"x\"", 0, "{}"},
      {"", 0, "{}"},
      {"{\"a\":\"xy", 0, "{}"},
      {"{\"a\":1,", 0, "{}"},
      {"{\"a\":", 0, "{}"},
  };
  // A fresh bundle per row, so the saved text shows only what this load left.
  for (const Case& c : cases) {
    CVBundle b;
    EXPECT_EQ(Load(b, c.json), c.result) << c.json;
    EXPECT_EQ(Json(b), c.saved) << c.json;
  }
}

TEST_F(Bundle, LoadAddsToExistingMembers) {
  CVBundle b;
  b.SetString(u"keep", CVString(u"v"));
  b.SetString(u"n", CVString(u"old"));
  // Loading adds to the existing members: "n" changes from string to number, and "keep" stays.
  ASSERT_EQ(Load(b, "{\"n\":12}"), 1);
  EXPECT_EQ(b.GetType(u"n"), BUNDLE_TYPE_NUMBER);
  EXPECT_EQ(b.GetInt(u"n"), 12);
  ASSERT_NE(b.GetString(u"keep"), nullptr);
  // A failed load leaves the members from the earlier load as they were.
  EXPECT_EQ(Load(b, "{\"n\":"), 0);
  EXPECT_EQ(b.GetInt(u"n"), 12);
}

// UTF-8 text loads as the wide string made from it does, whatever it holds.
TEST_F(Bundle, Utf8TextLoadsAsItsWideString) {
  const std::string cases[] = {
      "{\"a\":1,\"s\":\"ascii\",\"l\":[1,2],\"o\":{\"b\":[{\"c\":true}]}}",
      "{\"\xE4\xB8\xAD\":\"\xE4\xB9\x97\\\\\xE4\xBF\x93 \\\"q\\\"\"}",  // second GBK bytes 0x5C
      "{\"s\":\"\xF0\x9F\x98\x80 \xE2\x82\xAC \xE0\xB8\x81\"}",             // no GBK codes
      "{\"s\":\"\xFF\xE4\xB8\",\"t\":\"x\"}",                                   // broken UTF-8
      "{\"s\":\"\\u4e2d\\ud83d\\ude00\\n\"}",                                // escapes
      std::string("{\"s\":\"cut\0\"}", 12),                                      // ends at its 0
      "[1,2]",
      "{\"s\":",
      "\xE2\x82\xAC",
  };
  for (const std::string& c : cases) {
    SCOPED_TRACE(c);
    CVBundle wide, utf8;
    // The reference result: convert the UTF-8 to a wide string first, then load. The direct UTF-8
    // load must match its return value and its saved text.
    const int want = wide.LoadFromJsonString(CVCMMap::Utf8ToUnicode(c.data(), static_cast<int>(c.size())));
    EXPECT_EQ(utf8.LoadFromJsonUtf8(c.data(), static_cast<int>(c.size())), want);
    EXPECT_EQ(Json(utf8), Json(wide));
  }
  CVBundle b;
  // A null pointer or a zero length returns 0.
  EXPECT_EQ(b.LoadFromJsonUtf8(nullptr, 4), 0);
  EXPECT_EQ(b.LoadFromJsonUtf8("{}", 0), 0);
}

// A text handed over is taken, not copied; one moved out of the value it
// replaces still arrives whole.
TEST_F(Bundle, StringsTakenOver) {
  CVBundle b;
  CVString text(u"\u4e2d text");
  // The string's data block, compared after the move to show it was taken over rather than copied.
  const unsigned short* block = text.GetData();
  b.SetString(u"s", std::move(text));
  ASSERT_NE(b.GetString(u"s"), nullptr);
  EXPECT_EQ(b.GetString(u"s")->GetData(), block);
  EXPECT_TRUE(text.IsEmpty());
  // Moving a stored value back into its own key must still leave the whole text.
  b.SetString(u"s", std::move(*b.GetString(u"s")));
  ASSERT_NE(b.GetString(u"s"), nullptr);
  EXPECT_EQ(b.GetString(u"s")->Compare(u"\u4e2d text"), 0);
  b.SetInt(u"n", 3);
  // Setting a string over a number changes the key's type.
  b.SetString(u"n", CVString(u"now text"));
  EXPECT_EQ(b.GetType(u"n"), BUNDLE_TYPE_STRING);
  CVBundle copy(b);
  EXPECT_EQ(copy.GetString(u"n")->Compare(u"now text"), 0);
}

// The UTF-8 text is the wide text's UTF-8, byte for byte: GBK trail bytes
// in the ASCII range, what GBK cannot hold, nesting and numbers included.
TEST_F(Bundle, Utf8TextIsTheWideTextsUtf8) {
  CVBundle inner;
  // The value holds a character whose GBK trail byte is 0x5C, an escaped backslash and quote, a
  // newline, a character outside the BMP and a euro sign, which the GBK table gives no bytes.
  inner.SetString(u"k\u4e2d", CVString(u"\u4e57\\\"\n\U0001F600 \u20ac"));
  inner.SetDouble(u"d", 12958157.51);
  CVBundle b;
  b.SetBundle(u"in", inner);
  b.SetInt(u"n", -3);
  b.SetString(u"plain", CVString(u"ascii"));
  // Checked for the outer bundle and, separately, for the nested one.
  for (const CVBundle* c : {&b, &inner}) {
    CVString wide;
    ASSERT_TRUE(c->SaveToJsonString(wide));
    // Seeded so that a save which left the string alone would not pass as an empty result.
    std::string utf8 = "unchanged";
    ASSERT_TRUE(c->SaveToJsonUtf8(utf8));
    EXPECT_EQ(utf8, CVCMMap::ToUtf8String(wide));
  }
}

// Written straight from the bundle, the UTF-8 text is the printed GBK
// text's, byte for byte, whatever the bundle holds.
TEST_F(Bundle, Utf8TextWrittenStraightIsThePrintedOnes) {
  // Lone surrogates have no literal.
  auto Units = [](std::vector<unsigned short> u) {
    u.push_back(0);
    CVString s;
    s = u.data();
    return s;
  };
  // Both writers must agree on their return value and on every byte. It returns the direct result
  // so the caller can also check success.
  auto same = [](const CVBundle& b) {
    std::string straight = "unchanged", printed = "unchanged";
    const int a = b.SaveToJsonUtf8(straight);
    EXPECT_EQ(a, b.SaveToJsonUtf8ThroughGbk(printed));
    EXPECT_EQ(straight, printed);
    return a;
  };
  CVBundle empty;
  EXPECT_TRUE(same(empty));

  const CVString texts[] = {
      CVString(u""), CVString(u"plain"), CVString(u"q\"b\\s/\n\t\x01\x1f\x7f"),
      CVString(u"\u5317\u4eac\u4e57\u9f98"),  // trail bytes 0x5C and 0x40-0x7E
      CVString(u"\u20ac\u00e9\u0101\u3000\uff01\u2014"), CVString(u"\U0001F600"), Units({0xD800, 'x', 0xDC00, 0xD83D}),
      CVString(u"\ue000\ufffd\uffff"), CVString(u"\u00b7\u00a4\u00a7"),
  };
  // Numbers include signed zero, both int32 limits and one past the top, 2^52 + 1, infinity, NaN
  // and the smallest subnormal 5e-324.
  const double numbers[] = {0.0, -0.0, 1.0, -3.0, 2147483647.0, -2147483648.0, 2147483648.0, 1e300, -1e-300,
                            12958157.51, 0.1, -2.5, 1e-7, 123456789012345.0, 4503599627370497.0,
                            HUGE_VAL, NAN, 1e12, 1.0000001e12, 5e-324};
  CVBundle all;
  int i = 0;
  for (const CVString& s : texts) {
    CVBundle one;
    // The same text serves as key and value, so the empty text becomes an empty key.
    one.SetString(s, s);  // as key and as value
    EXPECT_TRUE(same(one));
    std::u16string key = u"s";
    // Keys "sa", "sb", and so on: one per text, so all of them sit in one bundle.
    key += static_cast<char16_t>(u'a' + i++);
    all.SetString(CVString(key.c_str()), s);
  }
  for (double d : numbers) {
    CVBundle one;
    one.SetDouble(u"n", d);
    EXPECT_TRUE(same(one));
  }
  CVDoubleArray ds;
  for (double d : numbers) ds.Add(d);
  all.SetDoubleArray(u"ds", ds);
  all.SetDoubleArray(u"none", CVDoubleArray());
  CVStringArray ss;
  for (CVString s : texts) ss.Add(s);
  all.SetStringArray(u"ss", ss);
  all.SetStringArray(u"nostrings", CVStringArray());
  all.SetBool(u"t", 1);
  all.SetBool(u"f", 0);
  all.SetInt(u"i", -7);
  all.SetHandle(u"h", 0xFFFFFFFFFFFFul);
  // A snapshot of all before it gains a nested member. It then gets a list holding a copy of
  // itself and an empty bundle.
  CVBundle inner = all;
  CVBundleArray list;
  CVBundle none;
  list.Add(inner);
  list.Add(none);
  inner.SetBundleArray(u"list", list);
  all.SetBundle(u"inner", inner);
  all.SetBundleArray(u"nobundles", CVBundleArray());
  EXPECT_TRUE(same(all));

  // Without the characters whose GBK bytes need the whole printed text.
  CVBundle cjk;
  cjk.SetString(u"\u540d\u79f0", CVString(u"\u5317\u4eac\u7ad9 \"\u4e57\\"));
  cjk.SetBundle(u"all", inner);
  cjk.Remove(u"none");
  EXPECT_TRUE(same(cjk));

  // Past the nesting cap neither writes: at a bundle, a bundle list or a
  // number list.
  for (int kind = 0; kind < 3; ++kind) {
    CVBundle deep;
    CVBundle* at = &deep;
    // Just past the cap: a bundle at its depth, a number list just above
    // it, a bundle list whose bundles lie at it.
    const int levels = kJsonMaxDepth - (kind == 0 ? 0 : 3 - kind);
    // levels is kJsonMaxDepth for kind 0, kJsonMaxDepth - 2 for kind 1 (a bundle list then holds
    // bundles at the cap), and kJsonMaxDepth - 1 for kind 2 (a number list just above it).
    for (int level = 0; level < levels; ++level) {
      at->SetBundle(u"d", CVBundle());
      at = at->GetBundle(u"d");
    }
    CVBundle one;
    double d = 1;
    if (kind == 1) {
      CVBundleArray a;
      a.Add(one);
      at->SetBundleArray(u"a", a);
    } else if (kind == 2) {
      CVDoubleArray a;
      a.Add(d);
      at->SetDoubleArray(u"a", a);
    }
    // The whole tree fails both writers, while its child, one level shallower, succeeds with both,
    // so the cap falls exactly here.
    EXPECT_FALSE(same(deep)) << kind;
    EXPECT_TRUE(same(*deep.GetBundle(u"d"))) << kind;
  }
}

TEST_F(Bundle, GbkTextRoundTrips) {
  // U+4E57 is 81 5C in GBK: its trail byte must not be escaped.
  CVBundle b;
  b.SetString(u"s", CVString(u"\u4e57\\\"\n"));
  CVString out;
  ASSERT_TRUE(b.SaveToJsonString(out));
  char bytes[64];
  int n = CVCMMap::WideCharToMultiByte(0, out.GetData(), -1, bytes, sizeof(bytes) - 1);
  bytes[n] = 0;
  // 81 5C goes out raw, while the real backslash and quote are escaped. The newline is written as
  // a raw byte.
  EXPECT_STREQ(bytes, "{\"s\":\"\x81\x5C\\\\\\\"\n\"}");
  CVBundle back;
  ASSERT_EQ(back.LoadFromJsonString(out), 1);
  ASSERT_NE(back.GetString(u"s"), nullptr);
  EXPECT_TRUE(*back.GetString(u"s") == CVString(u"\u4e57\\\"\n"));

  // Escaped characters arrive as themselves.
  CVBundle escaped;
  ASSERT_EQ(escaped.LoadFromJsonString(CVString("{\"\\u540d\":\"\\u4e2d\\u0041\"}")), 1);
  ASSERT_NE(escaped.GetString(u"\u540d"), nullptr);
  EXPECT_TRUE(*escaped.GetString(u"\u540d") == CVString(u"\u4e2dA"));

  CVBundle chinese;
  ASSERT_EQ(chinese.LoadFromJsonString(CVString(u"{\"\u540d\u79f0\":\"\u5929\u5b89\u95e8\"}")), 1);
  ASSERT_NE(chinese.GetString(u"\u540d\u79f0"), nullptr);
  EXPECT_TRUE(*chinese.GetString(u"\u540d\u79f0") == CVString(u"\u5929\u5b89\u95e8"));
}

TEST_F(Bundle, WrongTypeGettersGiveEmptyValues) {
  CVBundle b;
  b.SetString(u"s", CVString(u"text"));
  b.SetBool(u"t", 1);
  b.SetDouble(u"d", 3.75);
  // Every getter for a type other than the stored one gives 0 or null.
  EXPECT_EQ(b.GetInt(u"s"), 0);
  EXPECT_EQ(b.GetDouble(u"s"), 0.0);
  EXPECT_EQ(b.GetHandle(u"s"), 0ul);
  EXPECT_EQ(b.GetBool(u"d"), 0);
  EXPECT_EQ(b.GetInt(u"t"), 0);
  EXPECT_EQ(b.GetString(u"d"), nullptr);
  EXPECT_EQ(b.GetBundle(u"s"), nullptr);
  EXPECT_EQ(b.GetDoubleArray(u"s"), nullptr);
  EXPECT_EQ(b.GetStringArray(u"d"), nullptr);
  EXPECT_EQ(b.GetBundleArray(u"t"), nullptr);
  EXPECT_EQ(b.GetInt(u"absent"), 0);
  EXPECT_EQ(b.GetType(u"absent"), BUNDLE_TYPE_NONE);
  // A double reads as a float, and as an int truncated: 3.75 gives 3.
  EXPECT_EQ(b.GetFloat(u"d"), 3.75f);
  EXPECT_EQ(b.GetInt(u"d"), 3);

  b.SetDouble(u"big", 1e300);
  // An int read saturates at 2147483647, and the float read overflows to infinity.
  EXPECT_EQ(b.GetInt(u"big"), 2147483647);
  EXPECT_TRUE(std::isinf(b.GetFloat(u"big")));
}

TEST_F(Bundle, HandlesKeepTheirBits) {
  CVBundle b;
  // Bit patterns that, read as a double, are NaNs (all ones, and an exponent of all ones with
  // mantissa 1) or a tiny subnormal.
  const unsigned long words[] = {0xFFFFFFFFFFFFFFFFul, 0x7FF0000000000001ul, 0x1234ul};
  for (unsigned long w : words) {
    b.SetHandle(u"h", w);
    CVBundle copy(b);
    EXPECT_EQ(copy.GetHandle(u"h"), w);
    EXPECT_EQ(copy.GetType(u"h"), BUNDLE_TYPE_NUMBER);
    // GetDouble returns a double with exactly the handle's bits; the copy must keep even a NaN
    // payload.
    double d = copy.GetDouble(u"h");
    unsigned long bits;
    std::memcpy(&bits, &d, sizeof(bits));
    EXPECT_EQ(bits, w);
  }
}

TEST_F(Bundle, DeepCopiesAreIndependent) {
  CVBundle inner;
  inner.SetInt(u"x", 1);
  CVBundleArray list;
  list.Add(inner);
  CVDoubleArray nums;
  double one = 1;
  nums.Add(one);

  CVBundle a;
  a.SetBundle(u"in", inner);
  a.SetBundleArray(u"list", list);
  a.SetDoubleArray(u"nums", nums);
  // A deep copy: changes through b's nested bundle, bundle list and number list must not reach a.
  CVBundle b = a;
  b.GetBundle(u"in")->SetInt(u"x", 2);
  (*b.GetBundleArray(u"list"))[0].SetInt(u"x", 3);
  (*b.GetDoubleArray(u"nums"))[0] = 4;
  EXPECT_EQ(a.GetBundle(u"in")->GetInt(u"x"), 1);
  EXPECT_EQ((*a.GetBundleArray(u"list"))[0].GetInt(u"x"), 1);
  EXPECT_EQ((*a.GetDoubleArray(u"nums"))[0], 1);

  // Setting a key from a value stored under that key.
  a.SetBundle(u"in", *a.GetBundle(u"in"));
  EXPECT_EQ(a.GetBundle(u"in")->GetInt(u"x"), 1);
  // Storing a bundle inside itself must take the old contents before the key is replaced.
  a.SetBundle(u"self", a);
  EXPECT_EQ(a.GetBundle(u"self")->GetBundle(u"in")->GetInt(u"x"), 1);
  const CVBundle& alias = a;
  // Self-assignment through an alias must leave the members intact.
  a = alias;
  EXPECT_EQ(a.GetBundle(u"in")->GetInt(u"x"), 1);

  a.Remove(u"in");
  EXPECT_EQ(a.ContainsKey(u"in"), 0);
  a.Clear();
  EXPECT_EQ(Json(a), "{}");
}

TEST_F(Bundle, MovesHandTheMembersOverInTheirOrder) {
  CVBundle a;
  for (const char16_t* k : {u"a", u"b", u"ab", u"name", u"x1", u"x2"}) a.SetString(k, CVString(k));
  a.SetInt(u"n", 7);
  const std::string json = Json(a);
  const CVString* value = a.GetString(u"name");
  // The move constructor keeps the member order and the stored values themselves.
  CVBundle b(std::move(a));
  EXPECT_EQ(Json(b), json);
  EXPECT_EQ(b.GetString(u"name"), value);  // the same value, not a copy
  // The moved-from bundle is left empty.
  EXPECT_EQ(Json(a), "{}");
  a.SetInt(u"again", 1);  // the moved-from bundle stays usable
  EXPECT_EQ(Json(a), "{\"again\":1}");

  // Bundles in a growing array keep their members where they are.
  CVBundleArray list;
  // The address of each stored string is taken right after its Add; it must be unchanged after all
  // 500 Adds.
  std::vector<const CVString*> values;
  for (int i = 0; i < 500; ++i) {
    CVBundle item;
    CVString s;
    s.Format(u"place%d", i);
    item.SetString(u"name", s);
    list.Add(item);
    values.push_back(list[i].GetString(u"name"));
  }
  for (int i = 0; i < 500; ++i) {
    ASSERT_EQ(list[i].GetString(u"name"), values[i]);
    CVString s;
    s.Format(u"place%d", i);
    ASSERT_EQ(0, list[i].GetString(u"name")->Compare(s));
  }
}

TEST_F(Bundle, NestedBundlesAndListsAreTakenOver) {
  CVBundle point;
  point.SetDouble(u"x", 1.5);
  point.SetString(u"name", CVString(u"p"));
  const CVString* name = point.GetString(u"name");
  const std::string pointJson = Json(point);
  CVBundleArray list;
  // SetSize(3) makes three empty bundles; the third's address is kept to check that the array's
  // storage is taken over.
  list.SetSize(3);
  list[2].SetInt(u"n", 3);
  const CVBundle* third = &list[2];

  CVBundle out;
  out.SetBundle(u"point", std::move(point));
  out.SetBundleArray(u"list", std::move(list));
  // Both sources are emptied by the moves.
  EXPECT_EQ(Json(point), "{}");
  EXPECT_EQ(list.GetSize(), 0);
  ASSERT_NE(out.GetBundle(u"point"), nullptr);
  EXPECT_EQ(out.GetBundle(u"point")->GetString(u"name"), name);  // not a copy
  EXPECT_EQ(Json(*out.GetBundle(u"point")), pointJson);
  ASSERT_NE(out.GetBundleArray(u"list"), nullptr);
  ASSERT_EQ(out.GetBundleArray(u"list")->GetSize(), 3);
  // The same element address: the list's bundles were handed over, not copied.
  EXPECT_EQ(&(*out.GetBundleArray(u"list"))[2], third);
  EXPECT_EQ((*out.GetBundleArray(u"list"))[2].GetInt(u"n"), 3);
  // A key may change type by a move as by a copy.
  out.SetBundle(u"list", CVBundle());
  EXPECT_EQ(out.GetBundleArray(u"list"), nullptr);
  EXPECT_NE(out.GetBundle(u"list"), nullptr);
}

TEST_F(Bundle, EmptyArraysAreLeftOut) {
  CVBundle b;
  b.SetDoubleArray(u"d", CVDoubleArray());
  b.SetStringArray(u"s", CVStringArray());
  b.SetBundleArray(u"b", CVBundleArray());
  b.SetInt(u"n", 1);
  // Empty arrays are left out of the JSON, yet each key stays with its array type.
  EXPECT_EQ(Json(b), "{\"n\":1}");
  EXPECT_EQ(b.GetType(u"d"), BUNDLE_TYPE_DOUBLE_ARRAY);
}

TEST_F(Bundle, NestingPastTheCapDoesNotSave) {
  // levels bundles below the top one: as a chain of bundles, and with the
  // deepest one inside a bundle array (the array counts as a level).
  auto chain = [](int levels, bool lastInArray) {
    CVBundle top;
    CVBundle* cur = &top;
    // With lastInArray, two bundle levels fewer are chained; the array and the bundle inside it
    // supply those two levels.
    for (int i = 0; i < levels - (lastInArray ? 2 : 0); ++i) {
      cur->SetBundle(u"k", CVBundle());
      cur = cur->GetBundle(u"k");
    }
    if (lastInArray) {
      CVBundleArray a;
      a.SetSize(1);
      a[0].SetInt(u"n", 1);
      cur->SetBundleArray(u"a", a);
    }
    cur->SetInt(u"n", 1);
    return top;
  };
  for (bool inArray : {false, true}) {
    CVString out(u"before");
    // 511 levels save and load back; 512 are refused with 0 and leave the output string as it was.
    EXPECT_EQ(chain(511, inArray).SaveToJsonString(out), 1) << inArray;
    CVBundle back;
    EXPECT_EQ(back.LoadFromJsonString(out), 1) << inArray;
    out = CVString(u"before");
    EXPECT_EQ(chain(512, inArray).SaveToJsonString(out), 0) << inArray;
    EXPECT_TRUE(out == CVString(u"before"));
  }
}

TEST_F(Bundle, LoadFromParsedObject) {
  cJSON* root = cJSON_Parse("{\"a\":1}");
  CVBundle b;
  // A number item is not an object, so it loads nothing and returns 0.
  EXPECT_EQ(b.LoadFromJsonObject(cJSON_GetObjectItem(root, "a")), 0);
  EXPECT_EQ(b.LoadFromJsonObject(root), 1);
  EXPECT_EQ(b.GetInt(u"a"), 1);
  EXPECT_EQ(b.LoadFromJsonObject(nullptr), 0);
  cJSON_Delete(root);
}
