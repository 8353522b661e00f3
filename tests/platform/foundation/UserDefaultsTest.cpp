/*
 * Tests the preference store, its property-list reader, the JSON value helpers, and file and
 * bundle lookups against temporary folders. Preferences written through the shared instance must
 * read back after it is reset. A damaged file is copied aside byte for byte and a fresh store
 * begins. Invalid text is repaired so the saved file reads back. Tests that point Settings at a
 * temporary folder call Settings::Reload at the end, and tests whose saves wait on the main loop
 * discard it so nothing runs in a later test.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/foundation/FileManager.h"
#include "platform/foundation/JSONSerialization.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Settings.h"
#include "platform/foundation/UserDefaults.h"
#include "tests/support/TempDir.h"

namespace {

// Reads the whole file as raw bytes; a file that cannot be opened yields an empty string.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Writes the bytes exactly, replacing any earlier content of the file.
void spit(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

TEST(UserDefaultsTest, ValuesSurviveARestartAndARemovedKeyReadsAsAbsent) {
  TempDir dir;
  PlatformSettings s;
  s.dataRoot = dir.path();
  Settings::Set(s);
  // Drops any shared instance from an earlier test, so the next standardUserDefaults opens the
  // file under this data root.
  NSUserDefaults::resetStandardUserDefaults();
  {
    NSUserDefaults& ud = NSUserDefaults::standardUserDefaults();
    ud.setObject("wx1234", "appid");
    ud.setObject(3, "banbenhao");
    ud.setObject("https://127.0.0.1/app", "download");
    ud.setObject(nlohmann::json{{"a", {1.5, true, "二"}}}, "nested");
    ud.setDouble(-2.25, "neg");
    // The save waits for the main loop; run it there.
    RunLoop::Main().RunPending();
    ud.removeObjectForKey("download");
    ud.setObject(nullptr, "neg");  // nil removes, as on the phone
    EXPECT_TRUE(ud.synchronize());
  }
  NSUserDefaults::resetStandardUserDefaults();  // a restart
  NSUserDefaults& ud = NSUserDefaults::standardUserDefaults();
  // The file sits under Library/Preferences of the data root set above.
  EXPECT_EQ(ud.path(), dir.path() + "/Library/Preferences/com.zerva.permitmap.plist");
  EXPECT_EQ(ud.stringForKey("appid"), "wx1234");
  EXPECT_EQ(ud.integerForKey("banbenhao"), 3);
  // A stored integer also reads as text: 3 gives "3".
  EXPECT_EQ(ud.stringForKey("banbenhao"), "3");
  EXPECT_EQ(ud.objectForKey("nested"), (nlohmann::json{{"a", {1.5, true, "二"}}}));
  EXPECT_FALSE(ud.hasKey("download"));
  EXPECT_TRUE(ud.objectForKey("download").is_null());
  EXPECT_FALSE(ud.hasKey("neg"));
  NSUserDefaults::resetStandardUserDefaults();
  // Discards saves still waiting on the main loop so none runs in a later test.
  RunLoop::Main().DiscardAll();
  Settings::Reload();
}

TEST(UserDefaultsTest, DamagedFileIsKeptAsideAndDefaultsStartEmpty) {
  const std::string valid = WritePropertyListBinary({{"appid", "x"}});
  // The reading library would abort on a NUL inside a string or key.
  std::string nulValue = WritePropertyListBinary({{"appid", "abcd"}});
  // find gives the first occurrence of the text in the encoded bytes; overwriting its third
  // character puts a NUL inside the stored string without changing the file's length.
  nulValue[nulValue.find("abcd") + 2] = '\0';
  std::string nulKey = WritePropertyListBinary({{"keyx", 1}});
  nulKey[nulKey.find("keyx") + 3] = '\0';
  struct Case {
    const char* what;
    std::string bytes;
  };
  const Case cases[] = {
      {"garbage", "this is not a property list"},
      {"truncated binary", valid.substr(0, valid.size() / 2)},
      {"array root", "<?xml version=\"1.0\"?><plist version=\"1.0\"><array><string>a</string></array></plist>"},
      {"empty file", ""},
      {"binary, NUL in a string", nulValue},
      {"binary, NUL in a key", nulKey},
      {"xml, NUL reference", "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>a&#x0;</key><true/></dict></plist>"},
      {"broken xml", "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>a</key><string>b</dict>"},
  };
  std::vector<std::string> logged;
  // SetSink returns the earlier sink, which is put back after the loop.
  auto old = SystemLog::SetSink([&](const std::string& line) { logged.push_back(line); });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string path = dir / "prefs.plist";
    spit(path, c.bytes);
    {
      // Opening a damaged file copies it to path + ".damaged" and starts with no keys.
      NSUserDefaults ud(path);
      EXPECT_TRUE(ud.dictionaryRepresentation().empty());
      EXPECT_EQ(ud.damagedCopy(), path + ".damaged");
      ud.setObject("new", "appid");
      EXPECT_TRUE(ud.synchronize());
    }
    // The damaged bytes are kept as they were; the new file is readable.
    EXPECT_EQ(slurp(path + ".damaged"), c.bytes);
    NSUserDefaults again(path);
    EXPECT_EQ(again.stringForKey("appid"), "new");
    EXPECT_TRUE(again.damagedCopy().empty());
    // A second damaged file does not replace the first copy.
    spit(path, "still broken");
    NSUserDefaults third(path);
    // ".damaged" is already taken, so the next copy gets the suffix ".1" and the first copy is
    // left as it was.
    EXPECT_EQ(third.damagedCopy(), path + ".damaged.1");
    EXPECT_EQ(slurp(path + ".damaged"), c.bytes);
  }
  SystemLog::SetSink(old);
  ASSERT_FALSE(logged.empty());
  // The first note names where the damaged bytes were kept.
  EXPECT_NE(logged[0].find("kept as"), std::string::npos);
  RunLoop::Main().DiscardAll();
}

TEST(UserDefaultsTest, PropertyListReaderTakesXmlAndRefusesDeepNesting) {
  const std::string xml =
      "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>appid</key><string>汉字</string>"
      "<key>n</key><integer>-7</integer><key>r</key><real>1.5</real><key>b</key><true/></dict></plist>";
  // Each element maps to a JSON type: string, a negative integer, real and boolean.
  auto v = ReadPropertyListDictionary(reinterpret_cast<const uint8_t*>(xml.data()), xml.size());
  ASSERT_TRUE(v);
  EXPECT_EQ(*v, (nlohmann::json{{"appid", "汉字"}, {"n", -7}, {"r", 1.5}, {"b", true}}));

  nlohmann::json deep = nlohmann::json::object();
  // Wraps an empty object 80 levels deep; the binary writer produces bytes, but the reader refuses
  // them and fills why.
  for (int i = 0; i < 80; ++i) deep = nlohmann::json{{"k", deep}};
  const std::string bin = WritePropertyListBinary(deep);
  std::string why;
  EXPECT_FALSE(ReadPropertyListDictionary(reinterpret_cast<const uint8_t*>(bin.data()), bin.size(), &why));
  EXPECT_FALSE(why.empty());
}

TEST(UserDefaultsTest, TextThatIsNotUtf8IsRepairedSoTheSavedFileReadsBack) {
  TempDir dir;
  const std::string path = dir / "prefs.plist";
  spit(path, "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>k\xff</key><string>a\xc3(b</string>"
             "</dict></plist>");
  {
    NSUserDefaults ud(path);
    // Both the stray key byte and the broken sequence in the value come back replaced, so lookups
    // must use the repaired key.
    EXPECT_EQ(ud.stringForKey("k\xEF\xBF\xBD"), "a\xEF\xBF\xBD(b");
    ud.setObject(1, "n");
    EXPECT_TRUE(ud.synchronize());
  }
  NSUserDefaults again(path);
  // The repaired text saves as valid data, so reopening finds nothing damaged.
  EXPECT_TRUE(again.damagedCopy().empty());
  EXPECT_EQ(again.integerForKey("n"), 1);
  EXPECT_EQ(again.stringForKey("k\xEF\xBF\xBD"), "a\xEF\xBF\xBD(b");
  RunLoop::Main().DiscardAll();
}

TEST(JSONHelpersTest, ValuesReadAsTheAppsScreensReadThem) {
  struct Case {
    const char* json;
    std::string text;
    double number;
  };
  // Each row gives the text and the number the helpers derive. A number inside a string parses,
  // leading space is skipped and trailing text ignored, so " 39.9abc" gives 39.9. true gives "1"
  // and 1, null gives "<null>" and 0, and text that is no number gives 0.
  const Case cases[] = {
      {"\"116.403875\"", "116.403875", 116.403875},
      {"116.403875", "116.403875", 116.403875},
      {"3", "3", 3},
      {"\" 39.9abc\"", " 39.9abc", 39.9},
      {"true", "1", 1},
      {"null", "<null>", 0},
      {"\"天安门\"", "天安门", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    auto v = NSJSONSerialization::JSONObjectWithString(c.json);
    ASSERT_TRUE(v);
    EXPECT_EQ(JSONText(*v), c.text);
    EXPECT_DOUBLE_EQ(JSONDoubleValue(*v), c.number);
  }
  std::string error;
  // Malformed input returns an empty result and fills the error text.
  EXPECT_FALSE(NSJSONSerialization::JSONObjectWithString("[1,", &error));
  EXPECT_FALSE(error.empty());
  const nlohmann::json obj = {{"pathname", "西单"}};
  EXPECT_EQ(JSONText(JSONMember(obj, "pathname")), "西单");
  // A missing member, or any member asked of a non-object, reads as null.
  EXPECT_TRUE(JSONMember(obj, "subtitle").is_null());
  EXPECT_TRUE(JSONMember(nlohmann::json::array(), "x").is_null());
}

TEST(FileManagerTest, SeedCopyNeverReplacesAndResourcesStayInTheBundle) {
  TempDir dir;
  PlatformSettings s;
  s.dataRoot = dir.path();
  Settings::Set(s);
  NSFileManager& fm = NSFileManager::defaultManager();
  ASSERT_TRUE(fm.createDirectoryAtPath(Settings::Get().bundlePath, true));
  ASSERT_TRUE(fm.createDirectoryAtPath(NSStringByAppendingPathComponent(NSHomeDirectory(), "Documents"), true));
  spit(Settings::Get().bundlePath + "/data.sqlite", "seed");
  spit(dir / "secret", "x");
  // pathForResource finds the data.sqlite written into the bundle folder above.
  const std::string seed = NSBundle::mainBundle().pathForResource("data", "sqlite");
  ASSERT_FALSE(seed.empty());
  const std::string target = NSStringByAppendingPathComponent(Settings::Get().documentsPath, "data.sqlite");
  EXPECT_FALSE(fm.fileExistsAtPath(target));
  EXPECT_TRUE(fm.copyItemAtPath(seed, target));
  spit(target, "user points");
  std::string error;
  // Copying onto an existing file fails with an error and leaves the user's content, as the next
  // check shows.
  EXPECT_FALSE(fm.copyItemAtPath(seed, target, &error));
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(slurp(target), "user points");
  // A name that climbs out of the bundle with .. finds nothing, although that file exists in the
  // data root.
  EXPECT_TRUE(NSBundle::mainBundle().pathForResource("../secret", "").empty());
  EXPECT_TRUE(NSBundle::mainBundle().pathForResource("missing", "json").empty());
  // Only the copied file is listed, by name without its folder.
  EXPECT_EQ(fm.contentsOfDirectoryAtPath(Settings::Get().documentsPath), std::vector<std::string>{"data.sqlite"});
  Settings::Reload();
}

}  // namespace
