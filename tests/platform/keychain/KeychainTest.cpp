/*
 * Tests the keychain store through its read, write and remove calls, with the data root pointed at
 * a temporary directory. Items are keyed by identifier and group and may hold arbitrary bytes. The
 * store file and its folder must have private permissions, and a store that fails to parse must be
 * neither read nor overwritten.
 */
#include "platform/keychain/Keychain.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "platform/foundation/Settings.h"
#include "tests/support/TempDir.h"

namespace {

class KeychainTest : public ::testing::Test {
 protected:
  // Redirecting dataRoot makes storePath and Library/Private land in the temporary directory.
  void SetUp() override {
    PlatformSettings s;
    s.dataRoot = dir.path();
    Settings::Set(s);
  }
  void TearDown() override { Settings::Reload(); }
  TempDir dir;
};

}  // namespace

TEST_F(KeychainTest, ItemsByIdentifierAndGroup) {
  EXPECT_EQ(Keychain::read("id"), "");
  ASSERT_TRUE(Keychain::write("id", "", "value one"));
  // The length argument keeps the embedded NUL, which a plain literal would end at.
  ASSERT_TRUE(Keychain::write("id", "group", std::string("bin\0\xff", 5)));
  EXPECT_EQ(Keychain::read("id"), "value one");
  EXPECT_EQ(Keychain::read("id", "group"), std::string("bin\0\xff", 5));
  ASSERT_TRUE(Keychain::write("id", "", "replaced"));
  EXPECT_EQ(Keychain::read("id"), "replaced");

  // A private file in a private folder.
  struct stat st;
  ASSERT_EQ(::stat(Keychain::storePath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat((dir / "Library/Private").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  EXPECT_TRUE(Keychain::remove("id"));
  EXPECT_EQ(Keychain::read("id"), "");
  EXPECT_EQ(Keychain::read("id", "group"), std::string("bin\0\xff", 5));
  EXPECT_TRUE(Keychain::remove("never"));
}

TEST_F(KeychainTest, ADamagedStoreIsNotOverwritten) {
  ASSERT_TRUE(Keychain::write("id", "", "v"));
  // Replaces the file with unparsable text, after which write must fail and leave these exact
  // bytes in place.
  std::ofstream(Keychain::storePath()) << "{ damaged";
  EXPECT_EQ(Keychain::read("id"), "");
  EXPECT_FALSE(Keychain::write("id", "", "new"));
  std::ifstream in(Keychain::storePath());
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), "{ damaged");
}
