#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>

#include "engine/map/data/ZVMDDataTMP.h"
#include "tests/engine/map/data/vector/VectorTestSupport.h"

using namespace _zerva_framework;
using namespace vtest;
using _zerva_vi::CVArray;
using _zerva_vi::CVRect;
using _zerva_vi::CVString;

namespace {

class TempStoreTest : public VectorEnv {
 protected:
  void SetUp() override {
    VectorEnv::SetUp();
    Open();
  }
  void TearDown() override {
    tmp.reset();
    VectorEnv::TearDown();
  }
  void Open(const std::string& past = "") {
    tmp.reset();
    tmp = std::make_unique<CZVMDDataTMP>();
    tmp->m_nKind = 1;
    ASSERT_EQ(tmp->Init(CVString(Root().c_str()), CVString(past.c_str()), &config, &scratch, &cache, 2, 2000, 50 << 20), 1);
  }
  // n tiles of level 16 around central Beijing, nearest last.
  CVArray<CZVDBID> Tiles(int n) {
    CVArray<CZVDBID> ids;
    const CVRect r(12958000 - 4000, 4825000 + 4000, 12958000 + 4000, 4825000 - 4000);
    EnumerateVectorTiles(16, &r, ids, 0, 0, 0, nullptr);
    ids.SetSize(n);
    return ids;
  }
  int Request(CVArray<CZVDBID>& ids) {
    std::vector<CZVDBID*> p;
    for (int i = 0; i < ids.GetSize(); ++i) p.push_back(&ids[i]);
    return tmp->RequestTiles(p.data(), int(p.size()));
  }
  int Stored(CVArray<CZVDBID>& ids) {
    int n = 0;
    for (int i = 0; i < ids.GetSize(); ++i) n += tmp->HasTile(&ids[i]);
    return n;
  }
  static std::string Key(const CZVDBID& id) {
    CVString k;
    id.GetVectorKey(k);
    std::string s;
    for (int i = 0; i < k.GetLength(); ++i) s.push_back(char(k.GetAt(i)));
    return s;
  }

  _zerva_vi::CVBuffer scratch;
  CZVMDCache cache;
  std::unique_ptr<CZVMDDataTMP> tmp;
};

TEST_F(TempStoreTest, FortyFiveTilesGoAsThirtyThenAContinuation) {
  DataLog log;
  CVArray<CZVDBID> ids = Tiles(45);
  ASSERT_EQ(Request(ids), 1);
  // Asked again while open: nothing new is sent.
  EXPECT_EQ(Request(ids), 0);
  const bool all = WaitFor([&] { return Stored(ids) == 45; });
  ASSERT_TRUE(all);
  const auto reqs = service.VUnits();
  ASSERT_EQ(reqs.size(), 2u);
  const auto first = Split(reqs[0].QueryParam("c"));
  ASSERT_EQ(first.size(), 30u);
  EXPECT_EQ(first[0], Key(ids[44]));  // nearest first
  EXPECT_EQ(Split(reqs[1].QueryParam("c")).size(), 15u);
  EXPECT_FALSE(reqs[0].HasHeader("Accept-Encoding"));
  const auto codes = log.Take();
  ASSERT_FALSE(codes.empty());
  EXPECT_EQ(codes.back(), "11/1");
  // The stored tile reads back as an entity with its arc.
  CZVDBEntiy* e = tmp->ReadTile(&ids[3]);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->GetLayerCount(), 1);
  EXPECT_EQ(e->m_nEmpty, 0u);
  _zerva_vi::VDelete(e);
}

TEST_F(TempStoreTest, StampsEmptyTilesAndStampCheck) {
  CVArray<CZVDBID> ids = Tiles(3);
  service.answers[Key(ids[0])] = Entry{-1, ""};
  ASSERT_EQ(Request(ids), 1);
  ASSERT_TRUE(WaitFor([&] { return Stored(ids) == 3; }));
  CZVDBEntiy* empty = tmp->ReadTile(&ids[0]);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->m_nEmpty, 1u);
  EXPECT_EQ(empty->GetLayerCount(), 0);
  _zerva_vi::VDelete(empty);

  // A newer data version: stale tiles are missing and asked with their stamp.
  config.m_version.SetHeld(kVerData, 9);
  CZVDBID stale = ids[1];
  EXPECT_EQ(tmp->HasTile(&stale), 0);
  EXPECT_EQ(stale.m_nVersion, 7u);
  int32_t off = 0, on = 1;
  ASSERT_EQ(tmp->Command(300, &off), 1);
  EXPECT_EQ(tmp->HasTile(&ids[1]), 1);
  ASSERT_EQ(tmp->Command(300, &on), 1);

  // -2 confirms the stored copy: its stamp becomes the current version.
  service.answers[Key(stale)] = Entry{-2, ""};
  CVArray<CZVDBID> again;
  again.Add(stale);
  ASSERT_EQ(Request(again), 1);
  ASSERT_TRUE(WaitFor([&] { return tmp->HasTile(&ids[1]) == 1; }));
  EXPECT_EQ(service.VUnits().back().QueryParam("v"), "7");
}

TEST_F(TempStoreTest, ClearEmptiesTheStoreAndThePastFiles) {
  TempDir past;
  for (const char* f : {"DTTempidx.tmp", "DTTempdat.tmp", "DTTempdat.sdb", "other.sdb"})
    std::ofstream(past / f) << "x";
  Open(past.path());
  CVArray<CZVDBID> ids = Tiles(4);
  ASSERT_EQ(Request(ids), 1);
  ASSERT_TRUE(WaitFor([&] { return Stored(ids) == 4; }));
  EXPECT_EQ(tmp->TakeCacheClear(), 0);
  ASSERT_EQ(tmp->Command(302, nullptr), 1);
  EXPECT_EQ(Stored(ids), 0);
  EXPECT_EQ(tmp->GetExpected(), 0);
  EXPECT_EQ(tmp->TakeCacheClear(), 1);
  EXPECT_EQ(tmp->TakeCacheClear(), 0);
  EXPECT_FALSE(std::filesystem::exists(past / "DTTempdat.sdb"));
  EXPECT_FALSE(std::filesystem::exists(past / "DTTempidx.tmp"));
  EXPECT_TRUE(std::filesystem::exists(past / "other.sdb"));
  // The next request asks for every tile again.
  ASSERT_EQ(Request(ids), 1);
  ASSERT_TRUE(WaitFor([&] { return Stored(ids) == 4; }));
  EXPECT_EQ(Split(service.VUnits().back().QueryParam("c")).size(), 4u);

  // Past folder = root: the store's own file stays.
  Open(Root());
  ASSERT_EQ(tmp->Command(302, nullptr), 1);
  EXPECT_TRUE(std::filesystem::exists(Root() + "/DTTempdat.sdb"));
}

// Stands between the client and the store: hands each event to the store,
// then counts refused ranges, so the count moves only once the store has
// handled the refusal (and started any new try).
struct Relay : _zerva_vi::CVHttpEventObserver {
  explicit Relay(_zerva_vi::CVHttpEventObserver* s) : store(s) {}
  int OnHttpEvent(_zerva_vi::CVHttpClient* client, int event, void* data, unsigned int length,
                  _zerva_vi::tagHttpEventInfo* info) override {
    const int r = store->OnHttpEvent(client, event, data, length, info);
    if (event == _zerva_vi::CVHttpClient::kEvRangesRefused) ++refused;
    return r;
  }
  _zerva_vi::CVHttpEventObserver* store;
  std::atomic<int> refused{0};
};

TEST_F(TempStoreTest, UnrangedServerGetsTheRangeInTheUrlOnce) {
  service.ranges = false;
  _zerva_vi::CVHttpClient* client = tmp->GetClient();
  Relay relay(tmp.get());
  ASSERT_EQ(client->DetachHttpEventObserver(tmp.get()), 1);
  ASSERT_EQ(client->AttachHttpEventObserver(&relay), 1);
  CVArray<CZVDBID> ids = Tiles(2);
  ASSERT_EQ(Request(ids), 1);
  // Both answers were refused and the store has handled both refusals: a
  // third try would have left the client busy.
  const bool refusedTwice = WaitFor([&] { return relay.refused.load() >= 2; });
  const int busy = client->IsBusy();
  client->DetachHttpEventObserver(&relay);
  client->AttachHttpEventObserver(tmp.get());
  ASSERT_TRUE(refusedTwice);
  EXPECT_EQ(busy, 0);
  EXPECT_EQ(relay.refused.load(), 2);
  const auto reqs = service.VUnits();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].target.find("Range="), std::string::npos);
  EXPECT_NE(reqs[1].target.find("Range=bytes%3D"), std::string::npos);
}

TEST_F(TempStoreTest, FailureDropsTheRequestAndPiecesStoreOnce) {
  service.stall = true;
  CVArray<CZVDBID> ids = Tiles(3);
  ASSERT_EQ(Request(ids), 1);
  _zerva_vi::tagHttpEventInfo info{0, 14, tmp->GetSerial()};
  // Fed one byte at a time: each block is stored once, then 11/1.
  DataLog log;
  const std::string answer = Package({{0, Block(7)}, {-1, ""}, {0, Block(7, false)}});
  for (char c : answer) tmp->OnHttpEvent(tmp->GetClient(), 1002, &c, 1, &info);
  tmp->OnHttpEvent(tmp->GetClient(), 1003, nullptr, 0, &info);
  EXPECT_EQ(Stored(ids), 3);
  EXPECT_EQ(log.Take(), (std::vector<std::string>{"11/1", "11/1"}));
  // An answer for an older serial is ignored.
  _zerva_vi::tagHttpEventInfo old{0, 14, info.requestId - 1};
  tmp->OnHttpEvent(tmp->GetClient(), 1002, const_cast<char*>(answer.data()), unsigned(answer.size()), &old);
  EXPECT_EQ(log.Take().size(), 0u);
  EXPECT_EQ(tmp->GetExpected(), 3);
  tmp->OnHttpEvent(tmp->GetClient(), 1004, nullptr, 0, &info);
  EXPECT_EQ(tmp->GetExpected(), 0);
}

TEST_F(TempStoreTest, DamagedRecordsAreRemovedAndAskedAgain) {
  service.stall = true;
  CVArray<CZVDBID> ids = Tiles(4);
  ASSERT_EQ(Request(ids), 1);
  _zerva_vi::tagHttpEventInfo info{0, 14, tmp->GetSerial()};
  std::string bad = Block(7);
  for (size_t i = 16; i < bad.size(); ++i) bad[i] = char(0x55);  // payload no longer unpacks
  std::string huge = Block(7, false);
  huge[8] = 0, huge[9] = 0, huge[10] = char(0x80), huge[11] = 0;  // U = 8 MiB
  std::string shortBlock = Block(7).substr(0, 12);  // the format word lies past it
  const std::string answer =
      Package({{0, bad}, {0, huge}, {0, shortBlock}, {0, Block(7)}});
  tmp->OnHttpEvent(tmp->GetClient(), 1003, const_cast<char*>(answer.data()), unsigned(answer.size()), &info);
  // ids are stored in request order: nearest (last) first.
  EXPECT_EQ(tmp->HasTile(&ids[3]), 1);  // stored, format and sizes look right
  EXPECT_EQ(tmp->ReadTile(&ids[3]), nullptr);
  EXPECT_EQ(tmp->HasTile(&ids[3]), 0);  // removed
  EXPECT_EQ(tmp->HasTile(&ids[2]), 0);  // never stored above 4 MiB
  EXPECT_EQ(tmp->HasTile(&ids[1]), 0);  // too short to be a block
  CZVDBEntiy* good = tmp->ReadTile(&ids[0]);
  ASSERT_NE(good, nullptr);
  _zerva_vi::VDelete(good);
}

TEST_F(TempStoreTest, TilesSurviveARestartWithoutTheService) {
  CVArray<CZVDBID> ids = Tiles(2);
  ASSERT_EQ(Request(ids), 1);
  ASSERT_TRUE(WaitFor([&] { return Stored(ids) == 2; }));
  ASSERT_EQ(tmp->Command(303, nullptr), 1);
  tmp.reset();
  service.server.Stop();
  EXPECT_TRUE(std::filesystem::exists(Root() + "/DTTempdat.sdb"));
  Open();
  CZVDBEntiy* e = tmp->ReadTile(&ids[1]);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->GetLayerCount(), 1);
  _zerva_vi::VDelete(e);
  EXPECT_GT(tmp->Command(301, nullptr), 0);
}

}  // namespace
