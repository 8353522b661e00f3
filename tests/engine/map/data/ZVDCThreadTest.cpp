// Configuration objects shared between the socket thread (downloads taken
// in), the data thread (queries) and the main thread (commands).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/map/data/ZVDBMission.h"
#include "engine/map/data/ZVDCDirectory.h"
#include "engine/map/data/ZVDCHEMCfg.h"
#include "tests/engine/map/data/ConfigTestUtil.h"
#include "tests/support/TempDir.h"

using namespace _zerva_framework;
using namespace cfgtest;
using _zerva_vi::CVRect;

TEST(ZVDCThreads, EveryQueuedMissionIsTakenOnceWhileOthersAreAdded) {
  CZVDBMissionQueue queue;
  constexpr int kPerProducer = 500;
  std::atomic<int> producing{2};
  // Two producers add 500 missions each, one in seven at the head, with names from the disjoint
  // ranges 0.. and 100000.., so any duplicate or loss shows in the counts.
  auto produce = [&](int base) {
    for (int i = 0; i < kPerProducer; ++i) {
      CZVDBMission m;
      m.m_nType = i % 2 ? kMissionCityPackage : kMissionTrafficPackage;
      m.m_strName = W(std::to_string(base + i));
      m.m_strUrl = W("http://x/" + std::to_string(base + i));
      if (i % 7 == 0)
        queue.AddHead(m);
      else
        queue.AddTail(m);
    }
    --producing;
  };
  std::vector<std::string> taken[2];
  auto consume = [&](int k) {
    CZVDBMission m;
    // Consumers keep polling until both producers are done and the queue is empty; PopNext can
    // fail when the other consumer took the last mission.
    while (producing > 0 || queue.GetCount() > 0)
      if (queue.PopNext(m)) taken[k].push_back(U8(m.m_strName));
  };
  std::thread a(produce, 0), b(produce, 100000), c(consume, 0), d(consume, 1);
  a.join();
  b.join();
  c.join();
  d.join();
  std::set<std::string> all(taken[0].begin(), taken[0].end());
  all.insert(taken[1].begin(), taken[1].end());
  // The total proves no mission was lost, and the set size proves none was taken twice.
  EXPECT_EQ(2u * kPerProducer, taken[0].size() + taken[1].size());
  EXPECT_EQ(2u * kPerProducer, all.size());
}

TEST(ZVDCThreads, QueriesSeeAWholeDirectoryWhileDownloadsAreSwappedIn) {
  TempDir dir;
  UseTestHosts(dir.path());
  const std::string full = Fixture("DVDirectory.cfg");
  // The small list holds one city, id 8 with dver 9, whose bound covers the view; the test expects
  // the full fixture to give id 1 with version 7 there.
  const std::string small =
      R"({"fver":1,"dver":9,"cities":[{"i":8,"n":"x","p":"x","h":"","l":1,"x":0,"y":0,"v":0,"s":0,"bl":0,"bt":1000,"br":1000,"bb":0,"its":0,"dom":1,"cl":0}]})";
  Write(dir / "DVDirectory.cfg", full);
  CZVDCDirectory directory;
  ASSERT_EQ(1, directory.Load(W(dir.path())));

  constexpr int kSwaps = 60;
  std::atomic<bool> done{false};
  std::atomic<int> queries{0};
  std::thread swapper([&] {
    // Each swap waits (bounded) for a query after the swap before it, so
    // queries run among the swaps however the threads are scheduled.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (int i = 0; i < kSwaps; ++i) {
      while (queries.load() <= i && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
      Write(dir / "DVDirectory.cfg_svc", i % 2 ? full : small);
      EXPECT_EQ(1, directory.Update());
    }
    done = true;
  });
  const CVRect view(200, 300, 300, 200);
  while (!done) {
    // Queries hold the directory mutex, so each query sees one list in full: the found id and the
    // directory version must belong to the same list.
    _zerva_vi::CVMutexLock lock(directory.GetMutex());
    _zerva_vi::CVArray<const CZVDCDirectoryRecord*> found;
    directory.Query(kDirQueryVector, 10, view, &found);
    EXPECT_EQ(1, found.GetSize());
    if (found.GetSize() != 1) break;
    const uint32_t id = found[0]->m_nId;
    EXPECT_TRUE(id == 1 || id == 8) << id;
    EXPECT_EQ(id == 1 ? 7u : 9u, directory.GetDirectoryVersion());
    directory.HasSatelliteCity(14, view);
    ++queries;
  }
  swapper.join();
  // Each swap after the first waits for one more query, so unless the 30-second deadline passes,
  // at least kSwaps queries ran.
  EXPECT_GE(queries.load(), kSwaps);
  Settings::Reload();
}

TEST(ZVDCThreads, HeatmapSupportIsAskedWhileANewListIsLoaded) {
  CZVDCHEMCfg hem;
  const std::string one = R"({"ver":1,"cities":[{"i":131,"n":"a","bl":0,"bt":10,"br":10,"bb":0}]})";
  const std::string two =
      R"({"ver":2,"cities":[{"i":131,"n":"a","bl":0,"bt":10,"br":10,"bb":0},{"i":5,"n":"b","bl":20,"bt":30,"br":30,"bb":20}]})";
  // Both lists contain city 131, so IsSupported must answer 1 at every moment, including while
  // Load replaces one list with the other.
  ASSERT_EQ(1, hem.Load(W(""), one.data(), static_cast<unsigned int>(one.size())));
  std::atomic<bool> done{false};
  std::thread loader([&] {
    // Loads alternate 300 times between the lists, starting with the two-city one.
    for (int i = 0; i < 300; ++i) {
      const std::string& text = i % 2 ? one : two;
      hem.Load(W(""), text.data(), static_cast<unsigned int>(text.size()));
    }
    done = true;
  });
  _zerva_vi::CVBundle query;
  query.SetInt(_zerva_vi::CVString(u"code"), 131);
  while (!done) EXPECT_EQ(1, hem.IsSupported(&query));
  loader.join();
}
