/*
 * Tests ZMSDKDeviceInfo and ZMSDKUDID against settings that the fixture points at a temporary data
 * root. Each test changes PlatformSettings through Use, so model, machine, screen values, system
 * version and vendor identifier come from the test and not the host. The identifier tests check
 * that it is 32 lowercase hex characters, is kept in the keychain store across calls and
 * processes, and comes from the vendor identifier's MD5 only under certain settings. The last test
 * checks that no identifier or keychain secret reaches the system log, stdout or stderr.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "platform/foundation/Device.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Settings.h"
#include "platform/keychain/Keychain.h"
#include "sdk/util/ZMSDKDeviceInfo.h"
#include "sdk/util/ZMSDKUDID.h"
#include "tests/support/TempDir.h"

namespace {

class DeviceIdentityTest : public ::testing::Test {
 protected:
  // Every test starts with only the data root set, so the keychain store and bundle files land in
  // the temporary directory.
  void SetUp() override { Use(base()); }
  // Reload drops the test's settings so later tests read the normal ones again.
  void TearDown() override { Settings::Reload(); }
  PlatformSettings base() {
    PlatformSettings s;
    s.dataRoot = dir.path();
    return s;
  }
  void Use(const PlatformSettings& s) { Settings::Set(s); }
  TempDir dir;
};

bool IsLowerHex32(const std::string& s) {
  if (s.size() != 32) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// The identifier as a child process sees it.
std::string IdentifierInNewProcess() {
  // A child process sees only what was stored, not state held in this process, so a matching
  // identifier proves it was persisted.
  int fds[2];
  if (::pipe(fds) != 0) return "pipe failed";
  const pid_t pid = ::fork();
  // The child writes the identifier and leaves by _exit, so gtest's exit handling and buffered
  // output are not run twice.
  if (pid == 0) {
    ::close(fds[0]);
    const std::string id = ZMSDKUDID::deviceIdentifier();
    (void)!::write(fds[1], id.data(), id.size());
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string out;
  char buf[128];
  ssize_t n;
  while ((n = ::read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return out;
}

}  // namespace

TEST_F(DeviceIdentityTest, ChannelFromTheBundleFile) {
  struct Case {
    // The expected channel shows carriage returns and newlines removed while spaces are kept
    // ("a\rb\n c\n" gives "ab c"); a missing file, an empty file and any text that is not valid
    // UTF-8 all give "faild".
    const char* content;  // null: no file
    const char* channel;
  } cases[] = {
      {"abc\r\n", "abc"}, {nullptr, "faild"}, {"", "faild"}, {"a\rb\n c\n", "ab c"}, {"渠道\n", "渠道"},
      // Not UTF-8 text: a GBK channel name, a cut sequence, an encoded surrogate.
      {"\xc7\xfe\xb5\xc0\n", "faild"}, {"ab\xe6\xb8", "faild"}, {"\xed\xa0\x80", "faild"},
  };
  std::filesystem::create_directories(dir / "permitmap.app");
  for (const Case& c : cases) {
    // The file is removed first so a case without content really has no file.
    std::filesystem::remove(dir / "permitmap.app/channel");
    if (c.content) std::ofstream(dir / "permitmap.app/channel", std::ios::binary) << c.content;
    EXPECT_EQ(ZMSDKDeviceInfo::getChannelID(), c.channel) << (c.content ? c.content : "(none)");
  }
}

TEST_F(DeviceIdentityTest, ScreenScale) {
  struct Case {
    const char* model;
    double scale, nativeScale, expected;
  } cases[] = {
      {"iPhone", 3, 2.608, 3.108}, {"iPad", 2, 2, 2}, {"iPhone", 2, 0, 2}, {"iPhone", 0, 0, 1.0},
  };
  for (const Case& c : cases) {
    PlatformSettings s = base();
    s.model = c.model;
    s.screenScale = c.scale;
    s.nativeScale = c.nativeScale;
    Use(s);
    EXPECT_DOUBLE_EQ(ZMSDKDeviceInfo::retinaScreenScale(), c.expected) << c.model << " " << c.scale;
  }
  PlatformSettings s = base();
  s.screenWidth = 320;
  s.screenHeight = 568;
  Use(s);
  // The 320 by 568 screen is reported doubled, at 640 by 1136.
  EXPECT_EQ(ZMSDKDeviceInfo::getScreenSize(), CGSizeMake(640, 1136));
}

TEST_F(DeviceIdentityTest, DeviceKinds) {
  struct Case {
    const char* model;
    const char* machine;
    int device, kind;
    const char* name;
    bool os4;
  } cases[] = {
      {"iPhone", "iPhone1,2", 7, 7, "iPhone 3G", false},
      {"iPhone", "iPhone4,1", 0, 0, "Unknown", true},
      {"iPhone Simulator", "x86_64", 1, 1, "iPhone Simulator", false},
      {"iPod touch", "iPod4,1", 2, 5, "iPod Touch", true},
      {"iPad", "iPad1,1", 10, 10, "Unknown", false},
      {"iPad Simulator", "i386", 11, 1, "Unknown", false},
      {"iPhone", "iPhone1,1", 6, 6, "iPhone", false},
  };
  for (const Case& c : cases) {
    PlatformSettings s = base();
    s.model = c.model;
    s.machine = c.machine;
    Use(s);
    SCOPED_TRACE(std::string(c.model) + " " + c.machine);
    EXPECT_EQ(ZMSDKDeviceInfo::platform(), c.machine);
    EXPECT_EQ(ZMSDKDeviceInfo::detectDevice(), c.device);
    EXPECT_EQ(ZMSDKDeviceInfo::detectModel(), c.kind);
    EXPECT_EQ(ZMSDKDeviceInfo::returnDeviceName(0), c.name);
    EXPECT_EQ(ZMSDKDeviceInfo::isOS4(), c.os4);
    // isEmulator is expected true exactly when the model kind is 1.
    EXPECT_EQ(ZMSDKDeviceInfo::isEmulator(), c.kind == 1);
  }
  PlatformSettings s = base();
  s.model = "iPhone Simulator";
  Use(s);
  EXPECT_EQ(ZMSDKDeviceInfo::returnDeviceName(1), "iPhone 4G");
  const long today = ZMSDKDeviceInfo::getSystemTime();
  EXPECT_GT(today, 20200101);
  // getSystemTime is read as a date number: above 20200101, with a last two digits of at most 31.
  EXPECT_LE(today % 100, 31);
  const std::string stamp = ZMSDKDeviceInfo::getSystemTimeStamp();
  // The stamp's dot sits seven characters from the end, leaving six digits after it.
  EXPECT_EQ(stamp[stamp.size() - 7], '.');
}

TEST_F(DeviceIdentityTest, IdentifierIsMadeOnceAndKept) {
  const std::string id = ZMSDKUDID::deviceIdentifier();
  EXPECT_TRUE(IsLowerHex32(id)) << id;
  EXPECT_EQ(ZMSDKUDID::deviceIdentifier(), id);
  EXPECT_EQ(IdentifierInNewProcess(), id);
  // The vendor identifier's digest.
  EXPECT_EQ(id, ZMSDKUDID::stringFromMD5(Device::identifierForVendor()));

  // The keychain file is private.
  struct stat st;
  ASSERT_EQ(::stat(Keychain::storePath().c_str(), &st), 0);
  // Only the owner may read or write the keychain file.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A stored identifier stays even when the vendor identifier changes.
  PlatformSettings s = base();
  s.vendorIdentifier = "12345678-1234-1234-1234-123456789ABC";
  Use(s);
  EXPECT_EQ(ZMSDKUDID::deviceIdentifier(), id);
}

TEST_F(DeviceIdentityTest, IdentifierSources) {
  struct Case {
    const char* version;
    const char* vendor;
    bool fromVendor;  // the digest of the vendor identifier
  } cases[] = {
      {"8.1", "12345678-1234-1234-1234-123456789ABC", true},
      {"5.1", "12345678-1234-1234-1234-123456789ABC", false},
      {"8.1", "none", false},
      {"8.1", "00000000-0000-0000-0000-000000000000", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.version) + " " + c.vendor);
    // The stored identifier is removed each round, so every case makes a fresh one from its own
    // settings.
    Keychain::remove(ZMSDKUDID::kKeychainIdentifier);
    PlatformSettings s = base();
    s.systemVersion = c.version;
    s.vendorIdentifier = c.vendor;
    Use(s);
    const std::string id = ZMSDKUDID::deviceIdentifier();
    EXPECT_TRUE(IsLowerHex32(id)) << id;
    // An older system version or a vendor identifier that is not accepted still gives a 32-hex
    // identifier, just not the vendor digest.
    EXPECT_EQ(id == ZMSDKUDID::stringFromMD5(c.vendor), c.fromVendor);
    EXPECT_EQ(ZMSDKUDID::deviceIdentifier(), id);
  }
  EXPECT_EQ(ZMSDKUDID::stringFromMD5(""), "");
  EXPECT_EQ(ZMSDKUDID::stringFromMD5("abc"), "900150983cd24fb0d6963f7d28e17f72");
}

TEST_F(DeviceIdentityTest, NoIdentifierReachesTheLog) {
  std::vector<std::string> lines;
  // Log lines go to the vector while stdout and stderr are captured, so every output path can be
  // searched for secrets afterwards.
  SystemLog::SetSink([&](const std::string& line) { lines.push_back(line); });
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();

  PlatformSettings s = base();
  // Removing the stored identifier after the first call makes the second call take the vendor
  // path, so both identifiers are made.
  s.systemVersion = "5.0";  // through the hardware address
  Use(s);
  const std::string byAddress = ZMSDKUDID::deviceIdentifier();
  Keychain::remove(ZMSDKUDID::kKeychainIdentifier);
  Use(base());
  const std::string vendor = Device::identifierForVendor();
  const std::string byVendor = ZMSDKUDID::deviceIdentifier();
  Keychain::write("other", "group", "secret-value-123");
  Keychain::read("other", "group");
  // A settings file with a bad value is reported by key only.
  std::ofstream(dir / "settings.json") << R"({"vendorIdentifier": 5, "nope": "secret-value-123"})";
  // The environment variable makes Reload read the settings file from the temporary directory; it
  // is unset at once so later tests are not affected.
  setenv("PERMITMAP_DATA_ROOT", dir.path().c_str(), 1);
  Settings::Reload();
  unsetenv("PERMITMAP_DATA_ROOT");

  const std::string out = testing::internal::GetCapturedStdout();
  const std::string err = testing::internal::GetCapturedStderr();
  SystemLog::SetSink(nullptr);
  // The bad settings were reported, by key.
  bool reported = false;
  // The bad key is quoted in the log, while the value "secret-value-123" must appear nowhere.
  for (const std::string& line : lines) reported = reported || line.find("\"vendorIdentifier\"") != std::string::npos;
  EXPECT_TRUE(reported);
  lines.push_back(out);
  lines.push_back(err);
  for (const std::string& line : lines)
    for (const std::string& secret : {byAddress, byVendor, vendor, std::string("secret-value-123")}) {
      EXPECT_EQ(line.find(secret), std::string::npos) << line;
    }
}
