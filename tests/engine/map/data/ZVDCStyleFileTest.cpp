#include "engine/map/data/ZVDCStyleFile.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/map/data/ZVDCVersion.h"
#include "tests/engine/map/data/ConfigTestUtil.h"
#include "tests/support/TempDir.h"

using namespace _zerva_framework;
using namespace cfgtest;
using _zerva_vi::CVString;

namespace {

// A style download: check text, 32 unread bytes, content (first word,
// format number, rest).
std::string Style(uint32_t format, size_t contentBytes = 40) {
  // Content is 'c' bytes with 7 in the first word and the format number at offset 4; the digest
  // covers only the content, so the 32 bytes between digest and content are not checked.
  std::string content(contentBytes, 'c');
  PutU32(content, 0, 7);
  PutU32(content, 4, format);
  return Md5(content) + std::string(32, 'u') + content;
}

// A resource pack of length bytes with its check text over the digest
// input (whole content, or the three samples when sampled).
std::string Pack(size_t length, uint32_t marker, bool sampled, uint32_t version = 3) {
  // Header is 46 bytes: version word at offset 2, marker at 6 and the 32-character digest at 14,
  // leaving bytes 10..13 in neither; content from offset 46 gets a varying fill.
  std::string b(length, '\0');
  for (size_t i = 46; i < length; ++i) b[i] = static_cast<char>((i * 131) >> 3);
  PutU32(b, 2, version);
  PutU32(b, 6, marker);
  const size_t s = 204800;
  // Sampled input is 204800 bytes from the content start, 204800 from the middle of the whole pack
  // and the last 204800; unsampled input is every byte after the header.
  const std::string input = sampled ? b.substr(46, s) + b.substr(length / 2, s) + b.substr(length - s, s) : b.substr(46);
  b.replace(14, 32, Md5(input));
  return b;
}

class StyleFileTest : public ::testing::Test {
 protected:
  // Hosts point into the temp folder for each test, and TearDown reloads settings so that change
  // does not carry over into the next test.
  void SetUp() override { UseTestHosts(dir.path()); }
  void TearDown() override { Settings::Reload(); }
  TempDir dir;
};

}  // namespace

TEST_F(StyleFileTest, DownloadsReplaceTheStyleOnlyWithTheRightDigestAndFormat) {
  // Map and satellite styles want format 102 and traffic wants 103; result 1 means the download
  // replaced the file. The refused cases are a wrong format, a changed first digest character, and
  // downloads of 32, 50 and 71 bytes, all under the 72-byte minimum.
  struct Case {
    CZVDCStyleFile::Kind kind;
    const char* file;
    std::string download;
    int result;
  } cases[] = {
      {CZVDCStyleFile::kMapStyle, "mapstyle.sty", Style(102), 1},
      {CZVDCStyleFile::kMapStyle, "mapstyle.sty", Style(103), 0},
      {CZVDCStyleFile::kTrafficStyle, "trafficstyle.sty", Style(103), 1},
      {CZVDCStyleFile::kTrafficStyle, "trafficstyle.sty", Style(102), 0},
      {CZVDCStyleFile::kSatelliteStyle, "satellitestyle.sty", Style(102), 1},
      {CZVDCStyleFile::kMapStyle, "mapstyle.sty", Style(102, 8), 1},  // 72 bytes: the shortest
      {CZVDCStyleFile::kMapStyle, "mapstyle.sty", "0" + Style(102).substr(1), 0},
      {CZVDCStyleFile::kMapStyle, "mapstyle.sty", std::string(32, 'a'), 0},
      {CZVDCStyleFile::kMapStyle, "mapstyle.sty", std::string(50, 'a'), 0},
      {CZVDCStyleFile::kMapStyle, "mapstyle.sty", Style(102, 8).substr(0, 71), 0},
  };
  for (const Case& c : cases) {
    // Each case gets its own folder so a replaced or leftover download cannot affect the next
    // case.
    TempDir folder;
    CZVDCStyleFile style(c.kind);
    ASSERT_EQ(1, style.Init(W(folder.path())));
    Write(folder / c.file, "old");
    Write(folder / (std::string(c.file) + "_svc"), c.download);
    EXPECT_EQ(c.result, style.Update()) << c.file << " " << c.download.size();
    // Success moves the download over the live file; refusal keeps both files byte for byte.
    if (c.result) {
      EXPECT_EQ(c.download, Read(folder / c.file));
      EXPECT_FALSE(Exists(folder / (std::string(c.file) + "_svc")));
    } else {
      EXPECT_EQ("old", Read(folder / c.file));
      EXPECT_EQ(c.download, Read(folder / (std::string(c.file) + "_svc")));
    }
  }
  CZVDCStyleFile style(CZVDCStyleFile::kMapStyle);
  // Init refuses an empty folder path, and Update with no _svc file present counts as success.
  EXPECT_EQ(0, style.Init(CVString()));
  ASSERT_EQ(1, style.Init(W(dir.path())));
  EXPECT_EQ(1, style.Update());  // nothing downloaded
}

TEST_F(StyleFileTest, RequestsAskForEachStyleWithoutVersion) {
  struct {
    CZVDCStyleFile::Kind kind;
    uint32_t type;
    const char* name;
    std::string head;
  } cases[] = {
      {CZVDCStyleFile::kMapStyle, kMissionMapStyle, "mapstyle", "/high/?qt=vFile&c=mstyle&fv=102"},
      {CZVDCStyleFile::kTrafficStyle, kMissionTrafficStyle, "trafficstyle", "/high/?qt=vFile&c=istyle&fv=103"},
      {CZVDCStyleFile::kSatelliteStyle, kMissionSatelliteStyle, "satellitestyle", "/high/?qt=vFile&c=sstyle&fv=102"},
  };
  // The fv parameter carries the format number each kind requires, and no version parameter is
  // sent.
  for (const auto& c : cases) {
    CZVDCStyleFile style(c.kind);
    style.Init(W(dir.path()));
    CZVDBMission m;
    EXPECT_EQ(1, style.MakeRequest(m));
    EXPECT_EQ(c.type, m.m_nType);
    EXPECT_EQ(c.name, U8(m.m_strName));
    EXPECT_EQ(kMapHost + c.head, Head(U8(m.m_strUrl)));
  }
}

TEST_F(StyleFileTest, GivingAFolderDropsThePendingBlock) {
  // Set refuses a zero length and otherwise holds the given bytes; Init with a folder releases
  // them, leaving GetData null.
  CZVDCStyleFile style(CZVDCStyleFile::kSatelliteStyle);
  EXPECT_EQ(0, style.Pending().Set("x", 0));
  EXPECT_EQ(1, style.Pending().Set("tile", 4));
  EXPECT_EQ(1, style.Pending().IsHeld());
  EXPECT_EQ(std::string("tile"), std::string(reinterpret_cast<const char*>(style.Pending().GetData()), 4));
  style.Init(W(dir.path()));
  EXPECT_EQ(0, style.Pending().IsHeld());
  EXPECT_EQ(nullptr, style.Pending().GetData());
}

TEST_F(StyleFileTest, ResourcePackChecksItsMarkerAndDigestSamplingLargePacks) {
  const size_t whole = 1048622;  // content exactly 1048576 bytes
  // The limit cases show that content up to 1048576 bytes is digested whole and longer content by
  // the three samples, and a pack hashed the other way fails. A wrong marker or digest deletes the
  // download. A pack that is only its 46-byte header is refused but left on disk, and a sound pack
  // stays where it is.
  struct Case {
    const char* what;
    std::string pack;
    int result;
    bool stays;
  } cases[] = {
      {"small and sound", Pack(4000, 1, false), 1, true},
      {"marker 2", Pack(4000, 2, false), 0, false},
      {"a byte outside the digest changed", Pack(4000, 1, false).replace(10, 1, "x"), 1, true},
      {"digest broken", Pack(4000, 1, false).replace(100, 1, "!"), 0, false},
      {"46 bytes", std::string(46, '\1'), 0, true},
      {"whole at the limit", Pack(whole, 1, false), 1, true},
      {"whole digest one byte past the limit", Pack(whole + 1, 1, false), 0, false},
      {"sampled one byte past the limit", Pack(whole + 1, 1, true), 1, true},
      {"sampled at the limit", Pack(whole, 1, true), 0, false},
  };
  for (const Case& c : cases) {
    TempDir folder;
    CZVDCResPack pack;
    ASSERT_EQ(1, pack.Init(W(folder.path())));
    Write(folder / "ResPack.rs_svc", c.pack);
    EXPECT_EQ(c.result, pack.Verify()) << c.what;
    EXPECT_EQ(c.stays, Exists(folder / "ResPack.rs_svc")) << c.what;
  }
  // Verify with nothing downloaded reports success.
  CZVDCResPack pack;
  pack.Init(W(dir.path()));
  EXPECT_EQ(1, pack.Verify());  // nothing downloaded
}

TEST_F(StyleFileTest, ResourceRequestsResumeAndNameTheVersions) {
  // The held resource version comes from DVVersion.cfg (4) and the announced one from the parsed
  // answer (9).
  CZVDCVersion version;
  Write(dir / "DVVersion.cfg", R"({"v_rsc":4})");
  ASSERT_EQ(1, version.Load(W(dir.path())));
  const std::string answer = R"({"result":{"error":0},"content":{"v_msty":1,"v_isty":1,"v_ssty":1,"v_cdx":1,"v_hot":1,"v_rsc":9}})";
  _zerva_vi::CVArray<CZVDCUserdatElement> extend;
  ASSERT_EQ(0, version.ParseAnswer(answer.data(), static_cast<unsigned int>(answer.size()), extend));

  CZVDCResPack pack;
  pack.Init(W(dir.path()));
  CZVDBMission m;
  const std::string base = std::string(kMapHost) + "/high/?qt=vFile&c=rsc";

  // No pack on disk: v "0" and the server's version.
  EXPECT_EQ(1, pack.MakeRequest(m, version));
  EXPECT_EQ(kMissionResPack, m.m_nType);
  EXPECT_EQ("ResPack", U8(m.m_strName));
  // v is 0 because no ResPack.rs exists, and serv is the announced 9.
  EXPECT_EQ(base + "&v=0&serv=9&fv=1", Head(U8(m.m_strUrl)));

  // A pack in use and a finished download not taken in: it is resumed, and
  // serv names the version it carries.
  Write(dir / "ResPack.rs", "in use");
  // The 100-byte download carries version 8 at offset 2. MakeRequest renames it to ResPack.rs_seg
  // to resume it, and v now takes the held 4 because a pack is in use.
  Write(dir / "ResPack.rs_svc", Pack(100, 1, false, 8));
  EXPECT_EQ(1, pack.MakeRequest(m, version));
  EXPECT_FALSE(Exists(dir / "ResPack.rs_svc"));
  EXPECT_EQ(100u, Read(dir / "ResPack.rs_seg").size());
  EXPECT_EQ(base + "&v=4&serv=8&fv=1", Head(U8(m.m_strUrl)));

  // A partial file too short for its version word.
  Write(dir / "ResPack.rs_seg", "short");
  // "short" has 5 bytes, one too few for the version word at offsets 2..5, so serv falls back to
  // the announced 9.
  EXPECT_EQ(1, pack.MakeRequest(m, version));
  EXPECT_EQ(base + "&v=4&serv=9&fv=1", Head(U8(m.m_strUrl)));
}

TEST_F(StyleFileTest, ThePackageStylesAndResourcePackPassTheDownloadChecks) {
  // Real files from the bundle's files folder must pass the same checks as the synthetic
  // downloads.
  const std::string bundle = std::string(ZERVA_MAP_BUNDLE) + "/files/";
  struct {
    CZVDCStyleFile::Kind kind;
    const char* file;
  } styles[] = {{CZVDCStyleFile::kMapStyle, "mapstyle.sty"},
                {CZVDCStyleFile::kTrafficStyle, "trafficstyle.sty"},
                {CZVDCStyleFile::kSatelliteStyle, "satellitestyle.sty"}};
  for (const auto& s : styles) {
    const std::string bytes = Read(bundle + s.file);
    ASSERT_FALSE(bytes.empty()) << s.file;
    Write(dir / (std::string(s.file) + "_svc"), bytes);
    CZVDCStyleFile style(s.kind);
    style.Init(W(dir.path()));
    EXPECT_EQ(1, style.Update()) << s.file;
    EXPECT_EQ(bytes, Read(dir / s.file));
  }
  Write(dir / "ResPack.rs_svc", Read(bundle + "ResPack.rs"));
  CZVDCResPack pack;
  pack.Init(W(dir.path()));
  EXPECT_EQ(1, pack.Verify());
  // Verify does not move a verified pack into place; its download stays where it is.
  EXPECT_TRUE(Exists(dir / "ResPack.rs_svc"));
}
