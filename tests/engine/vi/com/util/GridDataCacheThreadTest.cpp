/*
 * Runs four threads of mixed SetData, GetData and Remove calls against one file-backed
 * CGridDataCache. It then checks that no read returned bytes other than its key's own, and that
 * the reopened files hold only keys that were present before closing.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "engine/vi/com/util/GridDataCache.h"
#include "engine/vi/vos/VMem.h"
#include "tests/engine/vi/com/util/StorageTestUtil.h"

using namespace _zerva_framework;
using storage_test::Pattern;
using storage_test::TempDir;

namespace {

// Several threads share one cache with files; every value read back must be
// exactly the one stored under its key.
TEST(GridCacheThreads, SharedCacheNeverMixesValues) {
  TempDir dir;
  CGridDataCache cache;
  ASSERT_EQ(1, cache.Init(TempDir::Wide(dir.file("t.idx")), TempDir::Wide(dir.file("t.dat")), 8, 64, 96 * 2048));
  std::atomic<int> bad{0};
  auto worker = [&](unsigned seed) {
    uint32_t x = seed;
    for (int i = 0; i < 400; ++i) {
      // A linear congruential step fixes each thread's sequence by its seed.
      x = x * 1103515245u + 12345u;
      const unsigned k = (x >> 8) % 50;
      const CVString key = TempDir::Wide("key" + std::to_string(k));
      // Length and bytes depend only on k, from 500 to 5253 bytes, so a value spans up to three
      // blocks.
      const auto value = Pattern(500 + k * 97, k);
      // Half the steps store, a quarter read and a quarter remove.
      switch ((x >> 20) % 4) {
        case 0:
        case 1:
          cache.SetData(key, value.data(), static_cast<uint32_t>(value.size()), true);
          break;
        case 2: {
          uint32_t n = 0;
          unsigned char* p = cache.GetData(key, n);
          // A missing key is allowed; only a wrong value counts as bad.
          if (p && std::vector<uint8_t>(p, p + n) != value) ++bad;
          _zerva_vi::CVMem::Deallocate(p);
          break;
        }
        default:
          cache.Remove(key, true);
      }
    }
  };
  std::vector<std::thread> threads;
  for (unsigned t = 0; t < 4; ++t) threads.emplace_back(worker, t + 1);
  for (auto& t : threads) t.join();
  EXPECT_EQ(0, bad.load());
  _zerva_vi::CVArray<CVString> keys;
  cache.GetKeys(keys);
  cache.Release();
  ASSERT_EQ(1, cache.Init(TempDir::Wide(dir.file("t.idx")), TempDir::Wide(dir.file("t.dat")), 8, 64, 96 * 2048));
  _zerva_vi::CVArray<CVString> again;
  cache.GetKeys(again);
  EXPECT_GT(again.GetSize(), 0);
  for (int i = 0; i < again.GetSize(); ++i) {  // what the files kept was held before closing
    bool held = false;
    for (int j = 0; j < keys.GetSize() && !held; ++j) held = keys[j] == again[i];
    EXPECT_TRUE(held);
  }
}

}  // namespace
