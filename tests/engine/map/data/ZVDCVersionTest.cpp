/*
 * Checks the version store kept in DVVersion.cfg, where each version slot has a held value read
 * from the file and an announced value taken from a server answer. Load creates a missing file
 * with zeros and reads whatever a partial file has. ParseAnswer fills the announced values and the
 * city list, or leaves both untouched on failure. MakeRequest builds the version query URL from id
 * and version lists.
 */
#include "engine/map/data/ZVDCVersion.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/engine/map/data/ConfigTestUtil.h"
#include "tests/support/TempDir.h"

using namespace _zerva_framework;
using namespace cfgtest;
using _zerva_vi::CVArray;
using _zerva_vi::CVString;

namespace {

int Parse(CZVDCVersion& v, const std::string& answer, CVArray<CZVDCUserdatElement>& out) {
  return v.ParseAnswer(answer.data(), static_cast<unsigned int>(answer.size()), out);
}

}  // namespace

TEST(ZVDCVersion, AMissingFileIsWrittenWithZerosAndAPartialFileReadsWhatItHas) {
  TempDir dir;
  CZVDCVersion v;
  // An empty folder path is refused; a missing file is then written with every key at 0 in a fixed
  // order.
  EXPECT_EQ(0, v.Load(CVString()));
  ASSERT_EQ(1, v.Load(W(dir.path())));
  EXPECT_EQ(R"({"d":0,"note":0,"maps":0,"itss":0,"doms":0,"c":0,"v_rsc":0,"h":0})", Read(dir / "DVVersion.cfg"));

  Write(dir / "DVVersion.cfg", R"({"c":7,"maps":"x","other":3})");
  // Only numeric known keys count: c sets the directory slot, the string maps gives 0, and other
  // is ignored; after Load the announced values equal the held ones.
  ASSERT_EQ(1, v.Load(W(dir.path())));
  for (int i = 0; i < kVerCount; ++i) {
    EXPECT_EQ(i == kVerDirectory ? 7 : 0, v.GetHeld(i)) << i;
    EXPECT_EQ(v.GetHeld(i), v.GetAnnounced(i)) << i;
  }

  Write(dir / "DVVersion.cfg", Fixture("DVVersion.cfg"));
  ASSERT_EQ(1, v.Load(W(dir.path())));
  EXPECT_EQ(4, v.GetHeld(kVerSatelliteStyle));
  // Save writes the held values in the same key order, including the changed map style 11.
  v.SetHeld(kVerMapStyle, 11);
  ASSERT_EQ(1, v.Save());
  EXPECT_EQ(R"({"d":1,"note":0,"maps":11,"itss":3,"doms":4,"c":7,"v_rsc":5,"h":3})", Read(dir / "DVVersion.cfg"));

  for (const char* bad : {"{", "not json"}) {
    Write(dir / "DVVersion.cfg", bad);
    EXPECT_EQ(0, v.Load(W(dir.path()))) << bad;
  }
  EXPECT_TRUE(Exists(dir / "DVVersion.cfg"));  // "not json" stays, "{" was deleted before it
}

TEST(ZVDCVersion, AnswersAnnounceVersionsAndTheCitiesOfTheRequest) {
  CZVDCVersion v;
  CVArray<CZVDCUserdatElement> out;
  ASSERT_EQ(0, Parse(v, Fixture("version_answer.json"), out));
  // Announced values in slot order; the last slot holds 4000000000 as an unsigned value cast to
  // int.
  const int expected[kVerCount] = {20, 2, 8, 4, 11, 12, 13, 9, static_cast<int>(4000000000u)};
  for (int i = 0; i < kVerCount; ++i) EXPECT_EQ(expected[i], v.GetAnnounced(i)) << i;
  ASSERT_EQ(2, out.GetSize());
  EXPECT_EQ(131u, out[0].m_nId);
  EXPECT_EQ(6, out[0].m_nVersion);
  EXPECT_EQ(2100, out[0].m_nSize);
  // An entry without "ver" and "size" gets 0, not the entry before it.
  EXPECT_EQ(332u, out[1].m_nId);
  EXPECT_EQ(0, out[1].m_nVersion);
  EXPECT_EQ(0, out[1].m_nSize);

  const std::string content = R"("v_isty":1,"v_ssty":1,"v_cdx":1,"v_hot":1)";
  // Every failing answer returns -1 and leaves the announced values (resource still 9) and both
  // cities as they were. The failures are a nonzero or missing error, a missing or non-numeric
  // v_msty, no content, or cut-off JSON.
  struct Case {
    const char* what;
    std::string answer;
    int result;
  } cases[] = {
      {"error 1", R"({"result":{"error":1},"content":{"v_msty":1,)" + content + "}}", -1},
      {"no error", R"({"result":{},"content":{"v_msty":1,)" + content + "}}", -1},
      {"no v_msty", R"({"result":{"error":0},"content":{)" + content + "}}", -1},
      {"v_msty a string", R"({"result":{"error":0},"content":{"v_msty":"1",)" + content + "}}", -1},
      {"no content", R"({"result":{"error":0}})", -1},
      {"not JSON", "{\"result\":", -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.result, Parse(v, c.answer, out)) << c.what;
    EXPECT_EQ(9, v.GetAnnounced(kVerResource)) << c.what;  // unchanged
    EXPECT_EQ(2, out.GetSize()) << c.what;
  }
  // A null buffer or a zero length fails the same way.
  EXPECT_EQ(-1, v.ParseAnswer(nullptr, 10, out));
  EXPECT_EQ(-1, v.ParseAnswer("{}", 0, out));

  // Without "v_rsc" the resource version is 0; without "extend" the cities stay.
  ASSERT_EQ(0, Parse(v, R"({"result":{"error":0},"content":{"v_msty":3,)" + content + "}}", out));
  EXPECT_EQ(0, v.GetAnnounced(kVerResource));
  EXPECT_EQ(3, v.GetAnnounced(kVerMapStyle));
  EXPECT_EQ(2, out.GetSize());
  ASSERT_EQ(0, Parse(v, R"({"result":{"error":0},"content":{"v_msty":3,)" + content + R"(},"extend":[{"ver":1},5]})", out));
  // An extend array whose two entries give no city empties the list.
  EXPECT_EQ(0, out.GetSize());
}

TEST(ZVDCVersion, RequestsNameTheDownloadedCities) {
  TempDir dir;
  UseTestHosts(dir.path());
  CZVDCVersion v;
  CZVDBMission m;
  // The id and version lists go into c= and v= as given, followed by p=map.
  EXPECT_EQ(1, v.MakeRequest(m, W("131,332"), W("5,6")));
  EXPECT_EQ(kMissionVersion, m.m_nType);
  EXPECT_EQ("DVVersion", U8(m.m_strName));
  EXPECT_EQ(std::string(kMapHost) + "/low/?qt=vVer&c=131,332&v=5,6&p=map", Head(U8(m.m_strUrl)));
  Settings::Reload();
}
