#include "engine/vi/vos/VCMMap.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "engine/vi/vos/VMem.h"

using namespace _zerva_vi;

namespace {

std::u16string MapStr(const CVString& s) {
  const unsigned short* p = s.GetData();
  return p ? std::u16string(reinterpret_cast<const char16_t*>(p)) : u"";
}

std::u16string Decode(unsigned cp, const std::string& bytes) {
  const int n = CVCMMap::MultiByteToWideChar(cp, bytes.data(), static_cast<int>(bytes.size()), nullptr);
  std::u16string out(static_cast<size_t>(n), u'\0');
  const int w = CVCMMap::MultiByteToWideChar(cp, bytes.data(), static_cast<int>(bytes.size()),
                                             reinterpret_cast<unsigned short*>(&out[0]), n);
  EXPECT_EQ(n, w);
  return out;
}

std::string EncodeGbk(const std::u16string& s) {
  const auto* p = reinterpret_cast<const unsigned short*>(s.c_str());
  const int n = CVCMMap::WideCharToMultiByte(0, p, -1, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  EXPECT_EQ(n, CVCMMap::WideCharToMultiByte(0, p, -1, &out[0]));
  return out;
}

class VCMMapTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { CVCMMap::Init(); }
};

TEST_F(VCMMapTest, GbkDecodesThroughTheTable) {
  struct Case {
    const char* bytes;
    std::u16string units;
  } cases[] = {
      {"\xD6\xD0", u"\u4E2D"},          // common ideograph
      {"\x80", u"\u20AC"},              // single-byte euro
      {"\xA1\xE9", u"\uFFE0"},          // full-width cent
      {"\x81\x7F", u"?"},               // trail byte 0x7F
      {"\xA2\xAB", u"\uE766"},          // first gap of the symbol area
      {"\xFE\xA0", u"\uE864"},          // last private-use code
      {"\xA7\xA0", u"\uE765"},          // user-defined code that decodes
      {"\xA7\x70", u""},                // user-defined code that does not
      {"a\xFF" "b", u"ab"},             // 0xFF dropped
      {"\xAA\xA1x", u"x"},              // user area 1 has no entry
      {"x\xD6", u"x"},                  // lead byte cut off by the end
      // A lead before a byte that is no trail gives nothing and keeps the byte.
      {"\x81\x22", u"\""},
      {"\xA1" "0\xFE ", u"0 "},
      {"\xA7\x7F" "b\xFE\x7F", u"?b?"},  // trail 0x7F gives '?' after every lead
  };
  for (const Case& c : cases) EXPECT_EQ(c.units, Decode(0, c.bytes)) << c.bytes;
}

TEST_F(VCMMapTest, GbkEncodesThroughTheTable) {
  struct Case {
    std::u16string units;
    std::string bytes;
  } cases[] = {
      {u"\u4E2D", "\xD6\xD0"}, {u"\u20AC", ""},        {u"\u00A2", "\xA1\xE9"}, {u"\u2218", "\xA1\xE3"},
      {u"a\u4E2Db", "a\xD6\xD0" "b"}, {u"\uE766", "\xA2\xAB"}, {u"\uE72D", "\xA7\x67"},
      {u"\uF900", EncodeGbk(u"\u8C48")},  // compatibility ideograph -> unified
      {u"\U0001F600", ""},                 // surrogates have no code
  };
  for (const Case& c : cases) EXPECT_EQ(c.bytes, EncodeGbk(c.units));
}

TEST_F(VCMMapTest, EveryDecodedCodeEncodesBack) {
  // Every character the table decodes (besides '?' for trail 0x7F) encodes to
  // the same code, except where two codes share a character.
  int checked = 0;
  for (unsigned lead = 0x81; lead <= 0xFE; ++lead)
    for (unsigned trail = 0x40; trail <= 0xFE; ++trail) {
      if (trail == 0x7F) continue;
      const char in[2] = {static_cast<char>(lead), static_cast<char>(trail)};
      const std::u16string u = Decode(0, std::string(in, 2));
      if (u.empty()) continue;
      ASSERT_EQ(1u, u.size());
      const std::string back = EncodeGbk(u);
      ASSERT_EQ(2u, back.size()) << std::hex << lead << trail;
      const std::u16string again = Decode(0, back);
      ASSERT_EQ(u, again) << std::hex << lead << trail;
      ++checked;
    }
  EXPECT_GT(checked, 21000);
}

TEST_F(VCMMapTest, Utf8ReplacesEachMalformedSequenceOnce) {
  // Each malformed sequence is one U+FFFD: its longest well-formed start, or
  // one byte; decoding goes on at the first byte that does not continue it.
  struct Case {
    std::string bytes;
    std::u16string units;
  } cases[] = {
      {"\xE4\xB8\xAD", u"\u4E2D"},
      {"\xF0\x9F\x98\x80", u"\U0001F600"},   // a surrogate pair
      {"\xF0\x90\x80\x80", u"\U00010000"},
      {"\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
      {"\xF0\x90\x80\xAE", u"\U0001002E"},   // U+1002E, not its low 16 bits
      {"\xC3\xA9z", u"\u00E9z"},
      {"\xEF\xBF\xBD", u"\uFFFD"},             // U+FFFD itself
      // A lead byte whose sequence breaks off keeps the byte that broke it.
      {"\xC3\x22" "A", u"\uFFFD\"A"},
      {"\xC3/", u"\uFFFD/"},
      {"\xE4" "ABC", u"\uFFFDABC"},
      {"\xE4\xB8" "A", u"\uFFFDA"},               // two bytes of three: one U+FFFD
      {"\xF0\x9F\x98" "x", u"\uFFFDx"},
      {"\xF0\x9F\xE4\xB8\xAD", u"\uFFFD\u4E2D"},  // broken by the next lead
      // Bytes that never lead or are stray continuations: one U+FFFD each.
      {"a\xFE" "b", u"a\uFFFDb"},
      {"\xFE" "hello", u"\uFFFDhello"},
      {"\x80z", u"\uFFFDz"},
      {"\x80\x80\xBF", u"\uFFFD\uFFFD\uFFFD"},
      {"\xF8\x88\x80\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"\xFC\x80\x80\x81\x82\x83z", u"\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFDz"},
      // Overlong forms, encoded surrogates and values past U+10FFFF have no
      // well-formed start past their lead byte.
      {"\xC0\xAF", u"\uFFFD\uFFFD"},             // overlong '/'
      {"\xC0\x80z", u"\uFFFD\uFFFDz"},           // overlong 0 does not end the text
      {"\xE0\x80\xAE", u"\uFFFD\uFFFD\uFFFD"},   // overlong '.'
      {"\xF0\x80\x80\xAE" ".", u"\uFFFD\uFFFD\uFFFD\uFFFD."},
      {"\xED\xA0\xBD\xED\xB8\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD"},  // encoded surrogates
      {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // past U+10FFFF
      {"\xED\x9F\xBF", u"\uD7FF"},             // the last code before the surrogates
      // The end of the input or a 0 byte breaks a sequence off as well.
      {"a\xE4\xB8", u"a\uFFFD"},
      {std::string("a\xE4\x00\xAD", 4), u"a\uFFFD"},
      {std::string("ab\0cd", 5), u"ab"},
      // Long ASCII runs around the other characters.
      {"0123456789abcdef\xE4\xB8\xAD" "0123456789abcdefg\x80", u"0123456789abcdef\u4E2D0123456789abcdefg\uFFFD"},
      {std::string("0123456789abcdef0123\0" "456789abcdef", 33), u"0123456789abcdef0123"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.units, Decode(65001, c.bytes)) << c.bytes;
  // A bounded destination takes a pair whole or not at all.
  unsigned short out[3] = {1, 1, 1};
  EXPECT_EQ(1, CVCMMap::MultiByteToWideChar(65001, "a\xF0\x9F\x98\x80", 5, out, 2));
  EXPECT_EQ(1, out[1]);
  // ASCII fills it to the last unit.
  EXPECT_EQ(3, CVCMMap::MultiByteToWideChar(65001, "abcdefghijklmnop", 16, out, 3));
  EXPECT_EQ(u"abc", std::u16string(out, out + 3));
  EXPECT_EQ(16, CVCMMap::MultiByteToWideChar(65001, "abcdefghijklmnop", 16, nullptr));
}

TEST_F(VCMMapTest, Utf8EncodingCountsTheTerminator) {
  const auto* ab = reinterpret_cast<const unsigned short*>(u"ab");
  const auto* empty = reinterpret_cast<const unsigned short*>(u"");
  EXPECT_EQ(3, CVCMMap::WideCharToMultiByte(65001, ab, -1, nullptr));
  EXPECT_EQ(0, CVCMMap::WideCharToMultiByte(65001, empty, -1, nullptr));
  EXPECT_EQ(4, CVCMMap::WideCharToMultiByte(65001, U16(u"\u4E2D"), -1, nullptr));
  EXPECT_EQ(2, CVCMMap::WideCharToMultiByte(65001, ab, 1, nullptr));
  // A surrogate pair is one four-byte character; a lone surrogate becomes U+FFFD.
  struct Case {
    std::u16string units;
    std::string bytes;
  } cases[] = {
      {u"\U0001F600", "\xF0\x9F\x98\x80"},
      {u"\U00010000\U0010FFFF", "\xF0\x90\x80\x80\xF4\x8F\xBF\xBF"},
      {u"\xD83Dx", "\xEF\xBF\xBDx"},
      {u"\xDE00\xD83D", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {u"plain \x7F\x01", "plain \x7F\x01"},
      {u"ascii, then \u4E2D", "ascii, then \xE4\xB8\xAD"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.bytes, CVCMMap::ToUtf8String(CVString(c.units.c_str())));
    const auto* p = U16(c.units.c_str());
    const int n = CVCMMap::WideCharToMultiByte(65001, p, -1, nullptr);
    EXPECT_EQ(static_cast<int>(c.bytes.size()) + 1, n);
    std::string out(c.bytes.size() + 1, '\0');
    EXPECT_EQ(n, CVCMMap::WideCharToMultiByte(65001, p, -1, &out[0]));
    EXPECT_EQ(c.bytes + '\0', out);
  }
  // A length that ends inside a pair leaves a lone half.
  EXPECT_EQ(4, CVCMMap::WideCharToMultiByte(65001, U16(u"\U0001F600"), 1, nullptr));
  // Bounded form writes whole characters only.
  char buf[4] = {'x', 'x', 'x', 'x'};
  EXPECT_EQ(2, CVCMMap::WideCharToMultiByte(65001, U16(u"a\u4E2D"), -1, buf, 3));
  EXPECT_EQ('a', buf[0]);
  EXPECT_EQ('x', buf[1]);
}

TEST_F(VCMMapTest, UnicodeToUtf8NeedsRoomForTheTerminator) {
  const CVString s(u"a\u4E2D");  // 4 bytes + 1
  EXPECT_EQ(5, CVCMMap::UnicodeToUtf8(s, nullptr, 0));
  char exact[5];
  EXPECT_EQ(5, CVCMMap::UnicodeToUtf8(s, exact, 5));
  EXPECT_STREQ("a\xE4\xB8\xAD", exact);
  char small[4] = {'x', 'x', 'x', 'x'};
  EXPECT_EQ(0, CVCMMap::UnicodeToUtf8(s, small, 4));
  EXPECT_EQ('x', small[0]);
  EXPECT_EQ(0, CVCMMap::UnicodeToUtf8(CVString(), exact, 5));
}

TEST_F(VCMMapTest, UrlEncodeKeepsUnreservedBytes) {
  EXPECT_EQ(u"a%20b%2F%E4%B8%AD", MapStr(CVCMMap::UrlEncode(CVString(u"a b/\u4E2D"))));
  EXPECT_EQ(u"AZaz09-._~%25%2B", MapStr(CVCMMap::UrlEncode(CVString(u"AZaz09-._~%+"))));
  EXPECT_EQ(u"%F0%9F%98%80", MapStr(CVCMMap::UrlEncode(CVString(u"\U0001F600"))));
  EXPECT_TRUE(CVCMMap::UrlEncode(CVString()).IsEmpty());
}

TEST_F(VCMMapTest, EscapeQueryValueEncodesOnlyWhatBreaksAQuery) {
  EXPECT_EQ(u"a%20b%26%E4%B8%AD%20", MapStr(CVCMMap::EscapeQueryValue(CVString(u"a b&\u4E2D%20"))));
  EXPECT_EQ(u"(1,2)%23x=y+z%0A%7F", MapStr(CVCMMap::EscapeQueryValue(CVString(u"(1,2)#x=y+z\n\x7F"))));
  EXPECT_TRUE(CVCMMap::EscapeQueryValue(CVString()).IsEmpty());
}

TEST_F(VCMMapTest, Utf8ToUnicodeAndToAnsi) {
  EXPECT_EQ(u"x\u4E2D", MapStr(CVCMMap::Utf8ToUnicode("x\xE4\xB8\xADy", 4)));
  CVString out(u"old");
  CVCMMap::Utf8ToUnicode(out, "\xC3\xA9", 2);
  EXPECT_EQ(u"\u00E9", MapStr(out));
  CVCMMap::Utf8ToUnicode(out, nullptr, 3);
  EXPECT_TRUE(out.IsEmpty());
  // A 0 inside ends the text, its length too.
  CVCMMap::Utf8ToUnicode(out, "ab\0\xC3\xA9", 5);
  EXPECT_EQ(u"ab", MapStr(out));
  EXPECT_EQ(2, out.GetLength());

  int size = -1;
  char* gbk = CVCMMap::Utf8ToAnsi("a\xE4\xB8\xAD\xE2\x82\xAC", 7, &size);  // a, U+4E2D, euro (dropped)
  ASSERT_NE(nullptr, gbk);
  EXPECT_EQ(4, size);
  EXPECT_STREQ("a\xD6\xD0", gbk);
  VDelete(gbk);
  EXPECT_EQ(nullptr, CVCMMap::Utf8ToAnsi("", 0, &size));
  EXPECT_EQ(nullptr, CVCMMap::Utf8ToAnsi(nullptr, 5, &size));
}

// The one-pass conversion gives what decoding to UTF-16 and encoding that
// as GBK gives, whatever the input holds (the sanitizer build also sees any
// write past the block: stray continuation bytes may each become two bytes).
TEST_F(VCMMapTest, Utf8ToAnsiMatchesTheWideRoad) {
  const std::string cases[] = {
      "plain ascii",
      "a\xE4\xB8\xAD\xE6\x96\x87z",            // U+4E2D U+6587
      std::string(64, '\xB7'),                     // stray continuation bytes
      "\xC2\xB7\xC2\xB7\xB7\xA4",                 // U+00B7 twice, then strays
      "\xF0\x9F\x98\x80 and \xE2\x82\xAC",        // outside the BMP, euro
      "cut \xE4\xB8",                              // cut at the end
      "\xC3\x22\x41\xFE\xFF\xE0\x80\x80x",          // malformed forms
      "0123456789abcdef\xE4\xB8\xAD" "0123456789abcde\x7F\x01",  // long ASCII runs
      std::string("0123456789abcdef0123\0" "456789abcdef", 33),     // a 0 inside a run
  };
  for (const std::string& c : cases) {
    const int len = static_cast<int>(c.size());
    const int units = CVCMMap::MultiByteToWideChar(65001, c.data(), len, nullptr);
    std::vector<unsigned short> wide(static_cast<size_t>(units) + 1, 0);
    CVCMMap::MultiByteToWideChar(65001, c.data(), len, wide.data(), units);
    const int bytes = CVCMMap::WideCharToMultiByte(0, wide.data(), units, nullptr);
    std::string want(static_cast<size_t>(bytes), '\0');
    CVCMMap::WideCharToMultiByte(0, wide.data(), units, &want[0], bytes);
    int size = -1;
    char* gbk = CVCMMap::Utf8ToAnsi(c.data(), len, &size);
    ASSERT_NE(nullptr, gbk) << c;
    EXPECT_EQ(size, bytes + 1) << c;
    EXPECT_EQ(std::string(gbk, static_cast<size_t>(size - 1)), want) << c;
    EXPECT_EQ(gbk[size - 1], 0) << c;
    VDelete(gbk);
  }
}

// GBK straight to UTF-8 gives the bytes of the road through the wide
// string: decoded as the string is made from GBK, then encoded as UTF-8.
TEST_F(VCMMapTest, GbkToUtf8MatchesTheWideRoad) {
  const std::string cases[] = {
      "plain ascii",
      "a\xD6\xD0\xCE\xC4z",                      // two characters
      "\xB1\xB1\xBE\xA9\x5C\x81\x40 \x22",      // a trail byte in the ASCII range
      "\xFF\xFF\x80\xA1",                         // no such codes
      "cut \xD6",                                  // cut at the end
      std::string("stops\0 here", 11),             // ends at its first 0
      std::string(70000, 'x') + "\xD6\xD0",         // long: past a reused buffer
  };
  for (const std::string& c : cases) {
    SCOPED_TRACE(c.substr(0, 40));
    const std::string want = CVCMMap::ToUtf8String(CVString(c.c_str()));
    EXPECT_EQ(CVCMMap::GbkToUtf8String(c.data(), static_cast<int>(c.size())), want);
  }
  EXPECT_EQ(CVCMMap::GbkToUtf8String("abc", 2), "ab");
  EXPECT_EQ(CVCMMap::GbkToUtf8String(nullptr, 3), "");
}

TEST_F(VCMMapTest, RangesAndRelease) {
  EXPECT_GE(CVCMMap::FindRange(0xD6D0, 1), 0);
  EXPECT_EQ(-1, CVCMMap::FindRange(0x8000, 1));
  EXPECT_GE(CVCMMap::FindRange(0x4E2D, 2), 0);
  EXPECT_EQ(0, CVCMMap::LoadTable(nullptr, 1));
  CVCMMap::Release();
  EXPECT_EQ(u"a", Decode(0, "a\xD6\xD0"));  // only ASCII without tables
  EXPECT_EQ(1, CVCMMap::Init());
  EXPECT_EQ(u"a\u4E2D", Decode(0, "a\xD6\xD0"));
}

TEST(VCMMapExitTest, ConversionOnAnotherThreadOutlivesExit) {
  // Engine threads are never stopped: one may still convert text while the
  // process runs its static destructors (the sanitizer build sees a use of
  // freed tables).
  EXPECT_EXIT(
      {
        CVCMMap::Init();
        std::atomic<bool> running{false};
        std::thread([&running] {
          for (;;) {
            CVString s("\xD6\xD0\xCE\xC4");
            running.store(true);
          }
        }).detach();
        while (!running.load()) {
        }
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
