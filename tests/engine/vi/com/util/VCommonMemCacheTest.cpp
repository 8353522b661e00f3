/*
 * Tests the single per-process cache that builds query-parameter tails from device values. Each
 * test sets fixed platform settings and creates the instance through CreateComponent; teardown
 * releases it and restores the settings. Tails come from GetUrlParams with an encode flag and a
 * short-form flag. Each tail ends in a "&ctm=" time that changes from call to call, so Split
 * removes it before comparing. Other tests cover the values Init fills in from the device, the
 * parameter bundle, the scrambled phone info and the reference counting of the single instance.
 */
#include "engine/vi/com/util/VCommonMemCache.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/vi/com/util/VBase64.h"
#include "engine/vi/vos/VCMMap.h"
#include "engine/vi/vos/VMD5.h"
#include "platform/foundation/Settings.h"
#include "tests/support/TempDir.h"
#include "tests/support/Utf8.h"

using namespace _zerva_framework;
using _zerva_vi::CVCMMap;

namespace {

// Turns UTF-8 test text, including the non-ASCII channel value, into CVString.
CVString CacheW(const std::string& utf8) { return CVCMMap::Utf8ToUnicode(utf8.data(), static_cast<int>(utf8.size())); }

// Splits a tail at "&ctm=" into the cached part and the time.
std::pair<std::string, std::string> Split(const std::string& tail) {
  // Only the first "&ctm=" splits the tail; adding 5 skips the marker.
  const size_t at = tail.find("&ctm=");
  if (at == std::string::npos) return {tail, ""};
  return {tail.substr(0, at), tail.substr(at + 5)};
}

class CommonMemCacheTest : public ::testing::Test {
 protected:
  // A 320 x 568 screen at scale 2 gives the (640,1136) screen that the tails expect.
  void SetUp() override {
    PlatformSettings s;
    s.dataRoot = dir.path();
    s.screenWidth = 320;
    s.screenHeight = 568;
    s.screenScale = 2;
    s.systemVersion = "8.1";
    Settings::Set(s);
    IVInterface* p = nullptr;
    // Returns 0 on success and hands out the instance as an IVInterface.
    ASSERT_EQ(CVCommonMemCacheEngine::CreateComponent(CVString(kCommonMemCacheInterface), &p), 0);
    cache = static_cast<CVCommonMemCacheEngine*>(p);
  }
  void TearDown() override {
    // Release drops this test's reference; Reload undoes the settings changed in SetUp.
    if (cache) cache->Release();
    Settings::Reload();
  }
  void InitFull() {
    CVBundle b;
    b.SetString(CVString(u"mb"), CacheW("iPhone7,2"));
    b.SetString(CVString(u"os"), CacheW("iPhone OS8.1"));
    b.SetString(CVString(u"sv"), CacheW("2.1.0"));
    b.SetString(CVString(u"net"), CacheW("1"));
    b.SetString(CVString(u"resid"), CacheW("02"));
    b.SetString(CVString(u"cuid"), CacheW("0123abcd"));
    b.SetString(CVString(u"channel"), CacheW("渠道"));
    b.SetString(CVString(u"pcn"), CacheW("com.example.app"));
    b.SetString(CVString(u"appid"), CacheW("a b"));
    cache->Init(b);
  }
  // GetUrlParams returns 1 on success, and the text is turned into UTF-8 for comparison.
  std::string Tail(int encode, int shortForm) {
    CVString out;
    EXPECT_EQ(cache->GetUrlParams(out, encode, shortForm), 1);
    return U8(out);
  }
  TempDir dir;
  CVCommonMemCacheEngine* cache = nullptr;
};

}  // namespace

TEST_F(CommonMemCacheTest, TheFourTails) {
  InitFull();
  // Encoding percent-encodes commas, spaces, parentheses and the UTF-8 bytes of non-ASCII text,
  // but appid keeps its raw space and ver moves after dpi; the short form leaves out mb, screen
  // and dpi.
  struct Case {
    int encode, shortForm;
    const char* tail;
  } cases[] = {
      {0, 0,
       "&mb=iPhone7,2&os=iPhone OS8.1&sv=2.1.0&net=1&resid=02&cuid=0123abcd&channel=渠道&pcn=com.example.app"
       "&appid=a b&duid=&ver=1&screen=(640,1136)&dpi=(326,326)"},
      {1, 0,
       "&mb=iPhone7%2C2&os=iPhone%20OS8.1&sv=2.1.0&net=1&resid=02&cuid=0123abcd&channel=%E6%B8%A0%E9%81%93"
       "&pcn=com.example.app&appid=a b&duid=&screen=%28640%2C1136%29&dpi=%28326%2C326%29&ver=1"},
      {0, 1,
       "&os=iPhone OS8.1&sv=2.1.0&net=1&resid=02&cuid=0123abcd&channel=渠道&pcn=com.example.app&appid=a b"
       "&duid=&ver=1"},
      {1, 1,
       "&os=iPhone%20OS8.1&sv=2.1.0&net=1&resid=02&cuid=0123abcd&channel=%E6%B8%A0%E9%81%93&pcn=com.example.app"
       "&appid=a b&duid=&ver=1"},
  };
  for (const Case& c : cases) {
    auto [cached, time] = Split(Tail(c.encode, c.shortForm));
    EXPECT_EQ(cached, c.tail) << c.encode << c.shortForm;
    // Seconds with six decimals.
    ASSERT_GT(time.size(), 7u);
    // A seconds count above 1e9 rules out a zero or relative time.
    EXPECT_EQ(time[time.size() - 7], '.');
    EXPECT_GT(std::stod(time), 1.0e9);
  }
}

TEST_F(CommonMemCacheTest, TailsAreRebuiltOnlyAfterAChange) {
  InitFull();
  std::string before[4];
  for (int i = 0; i < 4; ++i) {
    // Bit 0 of i is the encode flag and bit 1 the short form, so 0 to 3 cover all four tails; two
    // calls in a row must match apart from the time.
    const std::string a = Tail(i & 1, i >> 1), b = Tail(i & 1, i >> 1);
    EXPECT_EQ(Split(a).first, Split(b).first);
    before[i] = Split(a).first;
  }
  // A single changed value must rebuild every cached tail.
  cache->SetString(CVString(u"net"), CacheW("2"));
  for (int i = 0; i < 4; ++i) {
    const std::string now = Split(Tail(i & 1, i >> 1)).first;
    EXPECT_NE(now, before[i]);
    EXPECT_NE(now.find("&net=2&"), std::string::npos) << now;
  }
  // An empty value or key changes nothing.
  cache->SetString(CVString(u"net"), CVString());
  cache->SetInt(CVString(), 5);
  EXPECT_NE(Tail(0, 1).find("&net=2&"), std::string::npos);
  // A number under a text key shows as an empty value.
  cache->SetInt(CVString(u"mb"), 7);
  // rfind at position 0 checks that the tail starts with an empty mb.
  EXPECT_EQ(Tail(0, 0).rfind("&mb=&os=", 0), 0u);
  int n = 0;
  // GetInt returns the number stored under mb, while GetString returns 0 and leaves its argument
  // as it was.
  EXPECT_EQ(cache->GetInt(CVString(u"mb"), n), 1);
  EXPECT_EQ(n, 7);
  CVString text(u"unchanged");
  EXPECT_EQ(cache->GetString(CVString(u"mb"), text), 0);
  EXPECT_EQ(U8(text), "unchanged");
}

TEST_F(CommonMemCacheTest, InitCompletesFromTheDevice) {
  // With an empty bundle, os comes from the settings' system version and screen from 320 x 568 at
  // scale 2.
  cache->Init(CVBundle());
  const std::string tail = Tail(0, 0);
  EXPECT_NE(tail.find("&os=8.1&"), std::string::npos) << tail;
  EXPECT_NE(tail.find("&screen=(640,1136)&dpi=(326,326)&ctm="), std::string::npos) << tail;
  CVString im(u"x");
  // im is filled with an empty string, and GetString still reports it present.
  EXPECT_EQ(cache->GetString(CVString(u"im"), im), 1);
  EXPECT_TRUE(im.IsEmpty());

  // Values given are kept.
  CVBundle b;
  // Screen and dpi numbers given in the bundle replace the derived ones.
  b.SetInt(CVString(u"screen_x"), 750);
  b.SetInt(CVString(u"screen_y"), 1334);
  b.SetInt(CVString(u"dpi_x"), 320);
  b.SetInt(CVString(u"dpi_y"), 321);
  cache->Init(b);
  EXPECT_NE(Tail(0, 0).find("&screen=(750,1334)&dpi=(320,321)&ctm="), std::string::npos);

  // A screen scale beyond reason in the settings saturates the derived dpi.
  PlatformSettings s = Settings::Get();
  s.screenScale = 1e12;
  Settings::Set(s);
  cache->Init(CVBundle());
  // 2147483647 is the largest int.
  EXPECT_NE(Tail(0, 0).find("&dpi=(2147483647,2147483647)&ctm="), std::string::npos) << Tail(0, 0);
}

TEST_F(CommonMemCacheTest, ParameterBundle) {
  InitFull();
  CVBundle full;
  // The encoded full bundle has 14 keys, including an empty cpu and the time under ctm.
  EXPECT_EQ(cache->GetUrlParamsBundle(full, 1, 0), 1);
  _zerva_vi::CVStringArray keys;
  full.GetKeys(keys);
  EXPECT_EQ(keys.GetSize(), 14);
  EXPECT_EQ(U8(*full.GetString(CVString(u"screen"))), "(640,1136)");
  EXPECT_EQ(U8(*full.GetString(CVString(u"mb"))), "iPhone7%2C2");
  EXPECT_EQ(U8(*full.GetString(CVString(u"cpu"))), "");
  EXPECT_NE(full.GetString(CVString(u"ctm")), nullptr);

  CVBundle brief;
  // The short, unencoded bundle drops mb and screen and keeps os raw.
  cache->GetUrlParamsBundle(brief, 0, 1);
  EXPECT_FALSE(brief.ContainsKey(CVString(u"mb")));
  EXPECT_FALSE(brief.ContainsKey(CVString(u"screen")));
  EXPECT_EQ(U8(*brief.GetString(CVString(u"os"))), "iPhone OS8.1");
  EXPECT_EQ(U8(*brief.GetString(CVString(u"ver"))), "1");
}

TEST_F(CommonMemCacheTest, PhoneInfoIsTheScrambledTextAndCheck) {
  InitFull();
  CVString plain, located;
  // Flag 1 with a coordinate pair appends a percent-encoded loc part to the text before
  // scrambling.
  ASSERT_EQ(cache->GetPhoneInfo(plain, 0, {0, 0}), 1);
  ASSERT_EQ(cache->GetPhoneInfo(located, 1, {12958162, -4825907}), 1);

  // Undo the scramble: swap the case back, step back in the digit table.
  const std::string table = "7305916842";
  // Each digit found in the table is replaced by the entry seven places further on, wrapping at
  // ten.
  auto unscramble = [&](std::string s) {
    for (char& c : s) {
      if (std::isalpha(static_cast<unsigned char>(c)))
        c = static_cast<char>(std::islower(static_cast<unsigned char>(c)) ? std::toupper(c) : std::tolower(c));
      else if (table.find(c) != std::string::npos)
        c = table[(table.find(c) + 7) % 10];
    }
    return s;
  };
  // The unscrambled info must equal the Base64 of the text followed by ten hex characters of its
  // MD5 digest, taken from index 7.
  auto check = [&](const CVString& info, const std::string& text) {
    const std::string s = unscramble(U8(info));
    char digest[33];
    _zerva_vi::MD5().HexDigest(digest, reinterpret_cast<const unsigned char*>(text.data()),
                               static_cast<unsigned int>(text.size()));
    EXPECT_EQ(s, _zerva_vi::Base64Encode(text.c_str()) + std::string(digest + 7, 10));
  };
  check(plain, "mb:iPhone7%2C2|os:iPhone%20OS8.1|sv:2.1.0|cuid:0123abcd");
  check(located, "mb:iPhone7%2C2|os:iPhone%20OS8.1|sv:2.1.0|cuid:0123abcd|loc=%2812958162%2C-4825907%29");
}

TEST_F(CommonMemCacheTest, OneInstancePerProcess) {
  IVInterface* second = nullptr;
  // A different interface name or a null output pointer is refused with 0x80004001.
  EXPECT_EQ(CVCommonMemCacheEngine::CreateComponent(CVString(u"zerva_base_other"), &second), int(0x80004001u));
  EXPECT_EQ(CVCommonMemCacheEngine::CreateComponent(CVString(kCommonMemCacheInterface), nullptr), int(0x80004001u));
  ASSERT_EQ(CVCommonMemCacheEngine::CreateComponent(CVString(kCommonMemCacheInterface), &second), 0);
  // A second create returns the same object with one more reference; the releases return the count
  // left, 1 and then 0.
  EXPECT_EQ(static_cast<IVInterface*>(cache), second);
  cache->SetString(CVString(u"cuid"), CacheW("kept"));
  EXPECT_EQ(second->Release(), 1);
  EXPECT_EQ(cache->Release(), 0);
  cache = nullptr;

  // After the last release a new, empty instance is made.
  IVInterface* fresh = nullptr;
  ASSERT_EQ(CVCommonMemCacheEngine::CreateComponent(CVString(kCommonMemCacheInterface), &fresh), 0);
  cache = static_cast<CVCommonMemCacheEngine*>(fresh);
  CVString cuid(u"none");
  // The cuid set on the old instance is gone.
  EXPECT_EQ(cache->GetString(CVString(u"cuid"), cuid), 0);
}
