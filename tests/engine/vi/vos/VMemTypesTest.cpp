#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "engine/vi/vos/VMem.h"
#include "engine/vi/vos/VString.h"
#include "engine/vi/vos/VTypes.h"

using namespace _zerva_vi;

namespace {

TEST(VMemTest, CountedAllocationKeepsCountAndAlignment) {
  double* d = VNew<double>(3);
  ASSERT_NE(nullptr, d);
  EXPECT_EQ(3u, VCountOf(d));
  EXPECT_EQ(0u, reinterpret_cast<std::uintptr_t>(d) % alignof(double));
  EXPECT_EQ(0.0, d[2]);  // zero-filled
  VDelete(d);

  CVString* s = VNew<CVString>(2);
  s[0] = u"a";
  s[1] = u"b";
  VDelete(s);  // destroys both strings (leaks would show under the sanitizers)
  VDelete(static_cast<int*>(nullptr));
  EXPECT_EQ(nullptr, VNew<int>(0));
}

// Small blocks are kept for reuse per thread: a block may be freed on
// another thread than the one that made it, and blocks of plain malloc and
// of the engine's allocator may cross over. Every size gets room for itself.
TEST(VMemTest, SmallBlocksCrossThreadsAndAllocators) {
  std::vector<char*> made;
  for (unsigned size : {1u, 15u, 16u, 17u, 100u, 255u, 256u, 257u, 5000u}) {
    for (int i = 0; i < 50; ++i) {
      auto* p = static_cast<char*>(CVMem::Allocate(size));
      ASSERT_NE(nullptr, p);
      std::memset(p, 0x5A, size);
      made.push_back(p);
    }
  }
  // Half go back on another thread (which keeps them until it ends).
  std::thread other([&] {
    for (size_t i = 0; i < made.size(); i += 2) CVMem::Deallocate(made[i]);
  });
  other.join();
  for (size_t i = 1; i < made.size(); i += 2) CVMem::Deallocate(made[i]);
  // Blocks made here and kept here are handed out again, whole.
  for (unsigned size : {16u, 200u}) {
    auto* p = static_cast<char*>(CVMem::Allocate(size));
    std::memset(p, 0x33, size);
    std::free(p);  // a block of this allocator is a malloc block
  }
  char* plain = static_cast<char*>(std::malloc(40));
  CVMem::Deallocate(plain);  // and the other way round
  auto* again = static_cast<char*>(CVMem::Allocate(40));
  std::memset(again, 0x11, 40);
  CVMem::Deallocate(again);
  CVMem::Deallocate(nullptr);
}

TEST(VMemTest, BufferAllocateAndAppend) {
  CVBuffer b;
  EXPECT_EQ(nullptr, b.GetData());
  EXPECT_EQ(nullptr, b.GetAppendBuffer(0, 1024));
  unsigned char* p = b.Allocate(16);
  ASSERT_NE(nullptr, p);
  std::memcpy(p, "0123456789", 10);
  b.SetLength(10);
  EXPECT_EQ(p, b.Allocate(8));  // smaller: same block, length reset
  EXPECT_EQ(0u, b.GetLength());
  EXPECT_EQ(16u, b.GetCapacity());
  EXPECT_EQ(1, b.Reserve(64));
  EXPECT_EQ(64u, b.GetCapacity());

  b.Allocate(4);
  std::memcpy(b.GetAppendBuffer(4, 1024), "abcd", 4);
  b.SetLength(4);
  unsigned char* more = b.GetAppendBuffer(100, 1024);  // 64 - 4 < 100: grows
  ASSERT_NE(nullptr, more);
  EXPECT_EQ(4u + 100u + 1024u, b.GetCapacity());
  EXPECT_EQ(0, std::memcmp(b.GetData(), "abcd", 4));
  EXPECT_EQ(b.GetData() + 4, more);
  EXPECT_EQ(4u, b.GetLength());
  b.SetLength(1u << 30);  // never beyond the capacity
  EXPECT_EQ(b.GetCapacity(), b.GetLength());
  b.Release();
  EXPECT_EQ(0u, b.GetCapacity());
}

TEST(VTypesTest, PointsAndRects) {
  EXPECT_EQ(CVPoint(1, -1), CVPoint(0xFFFF0001u));
  EXPECT_EQ(CVPoint(-32768, 32767), CVPoint(0x7FFF8000u));
  const CVSize d = CVPoint(5, 7) - CVPoint(2, 10);
  EXPECT_EQ(3, d.cx);
  EXPECT_EQ(-3, d.cy);

  EXPECT_EQ(6, CVRect(10, 0, 4, 0).Width());
  EXPECT_EQ(5, CVRect(0, 10, 0, 5).Height());  // map orientation
  EXPECT_EQ(CVPoint(-1, 0), CVRect(-3, 0, 0, 0).CenterPoint());
  EXPECT_EQ(CVPoint(2000000000, 0), CVRect(2000000000, 0, 2000000000, 0).CenterPoint());
  EXPECT_EQ(1, CVRect(3, 0, 3, 9).IsRectEmpty());
  EXPECT_EQ(0, CVRect(5, 0, 3, 9).IsRectEmpty());

  const CVRect r(0, 0, 10, 10);
  struct {
    int x, y, in;
  } pts[] = {{0, 0, 1}, {10, 5, 0}, {9, 9, 1}, {5, 10, 0}, {-1, 5, 0}};
  for (const auto& p : pts) EXPECT_EQ(p.in, r.PtInRect(p.x, p.y)) << p.x << "," << p.y;

  CVRect t(1, 2, 3, 4);
  const CVRect touching(10, 0, 20, 10);
  EXPECT_EQ(0, t.IntersectRect(&r, &touching));
  EXPECT_EQ(CVRect(1, 2, 3, 4), t);
  EXPECT_EQ(0, t.IntersectRect(&r, nullptr));
  const CVRect overlap(5, -5, 20, 5);
  EXPECT_EQ(1, t.IntersectRect(&r, &overlap));
  EXPECT_EQ(CVRect(5, 0, 10, 5), t);
  t.InflateRect(1, 2);
  EXPECT_EQ(CVRect(4, -2, 11, 7), t);
  EXPECT_EQ(CVPoint(4, -2), t.TopLeft());
  EXPECT_EQ(CVPoint(11, 7), t.BottomRight());
  t.SetRectEmpty();
  EXPECT_TRUE(t == CVRect());

  const tagQuadrangle q{{0, 10}, {0, 0}, {5, 0}, {5, 10}};
  EXPECT_EQ(CVRect(0, 10, 5, 0), q.GetBoundRect());
}

uint32_t FakeTicks() { return 0xFFFFFFF0u; }

TEST(VTypesTest, ClockAndTime) {
  SetTickCountSource(&FakeTicks);
  const uint32_t start = GetTickCount();
  EXPECT_EQ(0xFFFFFFF0u, start);
  EXPECT_EQ(0x20u, TickDiff(0x10u, start));  // across the wrap
  SetTickCountSource(nullptr);

  tagVTime t{};
  t.extra = 5;
  EXPECT_EQ(1, GetLocalTime(&t));
  EXPECT_GE(t.year, 2020u);
  EXPECT_GE(t.month, 1u);
  EXPECT_LE(t.month, 12u);
  EXPECT_GE(t.day, 1u);
  EXPECT_EQ(5u, t.extra);  // left unchanged
  uint64_t words[2];
  std::memcpy(words, &t, sizeof words);
  EXPECT_EQ(t.month, words[1] & 0xF);
  EXPECT_EQ(t.day, (words[1] >> 4) & 0x1F);

  // Seconds and milliseconds together are the wall time of the call.
  auto wallMs = [] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
  };
  const long long before = wallMs();
  tagVTimeMs ms{};
  EXPECT_EQ(1, GetUnixTimeMs(&ms));
  const long long after = wallMs();
  const long long got = static_cast<long long>(ms.seconds) * 1000 + ms.milliseconds;
  EXPECT_GE(got, before);
  EXPECT_LE(got, after);
  EXPECT_LE(ms.seconds, GetUnixTime());
}

}  // namespace
