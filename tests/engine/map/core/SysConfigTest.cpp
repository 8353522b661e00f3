/*
 * Tests of the system configuration component. Each test sets the platform data root to a fresh
 * temporary directory, builds the component through the registry and opens it with Init on that
 * directory, optionally naming a legacy file to import. The tests check that an unopened
 * configuration refuses reads and writes, that defaults and type replacement work, and that a
 * binary record file or a JSON file is imported and then deleted. The last test checks that the
 * account token can be read back and also from the keychain, but no storage file under the data
 * root holds it.
 */
#include "engine/map/core/CVSysConfig.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "engine/vi/com/util/VDataStorage.h"
#include "engine/vi/vos/VCMMap.h"
#include "engine/vi/vsi/VGlobal.h"
#include "platform/foundation/Settings.h"
#include "platform/keychain/Keychain.h"
#include "tests/support/ResourceBundle.h"
#include "tests/support/TempDir.h"

using _zerva_framework::CVSysConfig;
using _zerva_framework::IVSysConfigInterface;
using _zerva_vi::CVString;
namespace fs = std::filesystem;

namespace {

// Replaces exactly four bytes at offset at, so the buffer keeps its length as long as at + 4 fits
// inside it, which every offset used below does in the 316-byte records.
void PutU32(std::string& b, size_t at, uint32_t v) { b.replace(at, 4, test_bundle::U32(v)); }

class SysConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The data root points at the temporary directory, so files the storage writes land where the
    // account test later scans them.
    PlatformSettings s;
    s.dataRoot = dir.path();
    Settings::Set(s);
    _zerva_vi::VosGlobalInit();
    _zerva_vi::CVComponentRegistry::Init();
    _zerva_vi::CVComponentRegistry::Register(CVString(_zerva_framework::kDataStorageComponent),
                                             &_zerva_framework::CVDataStorage::CreateInstance);
    _zerva_vi::CVComponentRegistry::Register(CVString(_zerva_framework::kSysConfigComponent),
                                             &CVSysConfig::CreateComponent);
    _zerva_framework::IVInterface* obj = nullptr;
    // A return of 0 means success here; the static_cast relies on the object being created for the
    // sysconfig interface id.
    ASSERT_EQ(_zerva_vi::CVComponentRegistry::CreateInstance(CVString(_zerva_framework::kSysConfigComponent),
                                                             CVString(_zerva_framework::kSysConfigInterface), &obj),
              0);
    config = static_cast<IVSysConfigInterface*>(obj);
  }
  void TearDown() override {
    // config stays null if SetUp stopped at the failed assertion. Settings::Reload drops the
    // temporary data root for the tests that follow.
    if (config) config->Release();
    Settings::Reload();
  }
  // An empty legacy path means nothing is imported; the trailing slash makes the directory a
  // prefix for the storage files.
  int Open(const std::string& legacy = std::string()) {
    return config->Init(CVString((dir.path() + "/").c_str()), CVString(u"sysconfig"), CVString(u"fifo"), 0, 100,
                        1 << 20, CVString(legacy.c_str()));
  }
  int Int(const char16_t* key) {
    // Seeded with an odd value so that a getter that reports success without writing shows up as a
    // mismatch.
    int v = -12345;
    EXPECT_EQ(config->GetInt(CVString(key), v), 1) << key;
    return v;
  }
  float Float(const char16_t* key) {
    float v = -1;
    EXPECT_EQ(config->GetFloat(CVString(key), v), 1);
    return v;
  }

  TempDir dir;
  IVSysConfigInterface* config = nullptr;
};

}  // namespace

// Before Open, every call fails with 0 and leaves the output untouched (v stays 77), and Init with
// an empty path also fails.
TEST_F(SysConfigTest, ClosedConfigurationGivesNothingAndChangesNothing) {
  EXPECT_EQ(config->SetInt(CVString(u"flaxsave"), 5), 0);
  int v = 77;
  EXPECT_EQ(config->GetInt(CVString(u"flaxsave"), v), 0);
  EXPECT_EQ(v, 77);
  EXPECT_EQ(config->Init(CVString(), CVString(u"n"), CVString(u"fifo"), 0, 0, 0, CVString()), 0);
  CVString wrong;
  void* out = nullptr;
  EXPECT_EQ(config->QueryInterface(CVString(u"zerva_map_other"), &out), _zerva_vi::kVNoInterface);
}

TEST_F(SysConfigTest, DefaultsAndReplacedValues) {
  ASSERT_EQ(Open(), 1);
  ASSERT_EQ(config->SetDefaults(), 1);
  EXPECT_EQ(Int(u"locationType"), 2);
  EXPECT_EQ(Int(u"bund"), 4800);
  EXPECT_EQ(Int(u"cityid"), 131);
  EXPECT_EQ(Int(u"netiapid"), -1);
  // Only a lower bound is checked for month.
  EXPECT_GE(Int(u"month"), 1);
  CVString city;
  ASSERT_EQ(config->GetString(CVString(u"cityname"), city), 1);
  EXPECT_EQ(city.Compare(u"北京"), 0);

  // A key set twice holds one value of the last type.
  EXPECT_EQ(config->SetInt(CVString(u"flaxsave"), 10), 1);
  // 4000000000 exceeds INT_MAX, so reading it back unsigned proves the second call replaced both
  // value and type of the earlier int.
  EXPECT_EQ(config->SetUInt(CVString(u"flaxsave"), 4000000000u), 1);
  unsigned int u = 0;
  EXPECT_EQ(config->GetUInt(CVString(u"flaxsave"), u), 1);
  EXPECT_EQ(u, 4000000000u);
}

TEST_F(SysConfigTest, RecordFileIsImportedAndDeleted) {
  // A zero-filled 316-byte record: the word at offset 8 is the marker the importer checks, and the
  // fields start at offset 64.
  std::string file(316, '\0');
  PutU32(file, 8, 1010);
  const size_t r = 64;
  PutU32(file, r + 0, 1);       // locationType
  PutU32(file, r + 20, 12);     // level
  PutU32(file, r + 52, 99999);  // flaxsave
  PutU32(file, r + 64, 1);      // firststart, overwritten
  file.replace(r + 72, 5, "1.2.3");
  file.replace(r + 152, 4, "\xC9\xCF\xBA\xA3");  // 上海 in GBK
  file.replace(r + 132, 8, std::string(8, '\x7F'));  // reserved bytes
  const std::string legacy = dir / "legacy.cfg";
  test_bundle::Write(legacy, file);

  ASSERT_EQ(Open(legacy), 1);
  // A successful import deletes the legacy file.
  EXPECT_FALSE(fs::exists(legacy));
  EXPECT_EQ(Int(u"locationType"), 1);
  EXPECT_EQ(Int(u"level"), 12);
  // Written as 1 but read back as 0: the import does not keep the file's value.
  EXPECT_EQ(Int(u"firststart"), 0);
  unsigned int save = 0;
  EXPECT_EQ(config->GetUInt(CVString(u"flaxsave"), save), 1);
  EXPECT_EQ(save, 99999u);
  CVString verno, city;
  EXPECT_EQ(config->GetString(CVString(u"verno"), verno), 1);
  EXPECT_EQ(verno.Compare(u"1.2.3"), 0);
  EXPECT_EQ(config->GetString(CVString(u"cityname"), city), 1);
  EXPECT_EQ(city.Compare(u"上海"), 0);
}

TEST_F(SysConfigTest, RecordSizedFileWithoutMarkerIsTakenAsJsonAndDropped) {
  // Same 316-byte size, but every byte is 'z' and the word at offset 8 differs from the record
  // test's 1010, so the file is parsed as JSON. Nothing usable comes of it, yet the file is still
  // deleted and no firststart key exists.
  std::string file(316, 'z');
  PutU32(file, 8, 1011);
  const std::string legacy = dir / "legacy.cfg";
  test_bundle::Write(legacy, file);
  ASSERT_EQ(Open(legacy), 1);
  EXPECT_FALSE(fs::exists(legacy));
  int v = -1;
  EXPECT_EQ(config->GetInt(CVString(u"firststart"), v), 0);
}

TEST_F(SysConfigTest, JsonFileValuesAndTheirDefaults) {
  // level is read through floataccuracy (1500 with accuracy 100 gives 15.0, default 4.0). hand3d
  // is 1 only when automatic3d is 0 or hand3d is given as 1.
  struct Case {
    const char* json;
    float level;
    int hand3d;
  } cases[] = {
      {"{}", 4.0f, 0},
      {"{\"floataccuracy\":100,\"level\":1500}", 15.0f, 0},
      {"{\"automatic3d\":1}", 4.0f, 0},
      {"{\"automatic3d\":0}", 4.0f, 1},
      {"{\"automatic3d\":1,\"hand3d\":1}", 4.0f, 1},
  };
  // The same path is written each round because each Open deletes it; Init is called again on the
  // already open configuration.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    const std::string legacy = dir / "legacy.json";
    test_bundle::Write(legacy, c.json);
    ASSERT_EQ(Open(legacy), 1);
    EXPECT_FALSE(fs::exists(legacy));
    EXPECT_FLOAT_EQ(Float(u"level"), c.level);
    EXPECT_EQ(Int(u"hand3d"), c.hand3d);
    EXPECT_EQ(Int(u"bund"), 4800);
    EXPECT_EQ(Int(u"mapitsroute"), 1);
    EXPECT_EQ(Int(u"salepush"), 1);
    EXPECT_EQ(Int(u"firststart"), 0);
  }
  test_bundle::Write(dir / "legacy.json", "{\"center\":{\"x\":12958000.9,\"y\":4825000},\"rotation\":90500}");
  ASSERT_EQ(Open(dir / "legacy.json"), 1);
  // The fraction of 12958000.9 is dropped, and rotation 90500 comes back as 90.5.
  EXPECT_EQ(Int(u"x"), 12958000);
  EXPECT_EQ(Int(u"y"), 4825000);
  EXPECT_FLOAT_EQ(Float(u"rotation"), 90.5f);
}

TEST_F(SysConfigTest, AccountValuesStayOutOfTheStorage) {
  const std::string legacy = dir / "legacy.json";
  test_bundle::Write(legacy, "{\"accountname\":\"driver-zhang\",\"accountzvuss\":\"tok-SECRET-77\"}");
  ASSERT_EQ(Open(legacy), 1);
  config->Save();
  CVString name, token;
  ASSERT_EQ(config->GetString(CVString(u"accountname"), name), 1);
  ASSERT_EQ(config->GetString(CVString(u"accountzvuss"), token), 1);
  EXPECT_EQ(name.Compare(u"driver-zhang"), 0);
  EXPECT_EQ(token.Compare(u"tok-SECRET-77"), 0);
  EXPECT_EQ(Keychain::read(CVSysConfig::SecretItem(CVString(u"accountzvuss"))), "tok-SECRET-77");

  // No file of the storage holds them, in UTF-16 or in bytes.
  const std::u16string wide = u"tok-SECRET-77";
  // The UTF-16 byte image of the token in host order, so a storage file written in wide characters
  // is also searched.
  const std::string wideBytes(reinterpret_cast<const char*>(wide.data()), wide.size() * 2);
  for (const auto& e : fs::recursive_directory_iterator(dir.path())) {
    // The keychain's own store is skipped because it is the one file allowed to hold the token.
    if (!e.is_regular_file() || e.path() == Keychain::storePath()) continue;
    const std::string bytes = test_bundle::Read(e.path().string());
    EXPECT_EQ(bytes.find("tok-SECRET-77"), std::string::npos) << e.path();
    EXPECT_EQ(bytes.find(wideBytes), std::string::npos) << e.path();
  }
}
