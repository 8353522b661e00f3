/*
 * Exercises the engine's growable array, doubly linked list and hash maps through their public
 * calls, pinning exact capacities, element order and edge cases as well as contents. The array
 * tests fix the growth rule and check elements that refer to the array being changed. The map
 * tests fix bucket placement, because iteration walks buckets in index order and each bucket from
 * its newest entry. Each test builds its own containers and shares no state.
 */
#include <gtest/gtest.h>

#include <vector>

#include <string>

#include "engine/vi/vos/VMapHash.h"
#include "engine/vi/vos/VTempl.h"

using namespace _zerva_vi;

namespace {

// Only capacity changes are recorded. The first Add allocates exactly one slot. Each later growth
// adds the larger of 4 and an eighth of the element count, so 37 grows to 41 by 4, but 41 grows to
// 41 + 5 = 46 and 91 to 91 + 11 = 102.
TEST(VArrayTest, CapacityGrowsByFourThenByAnEighth) {
  CVArray<int, int> a;
  std::vector<int> caps;
  for (int i = 0; i < 102; ++i) {
    const int before = a.GetMaxSize();
    a.Add(i);
    if (a.GetMaxSize() != before) caps.push_back(a.GetMaxSize());
  }
  const std::vector<int> want = {1, 5, 9, 13, 17, 21, 25, 29, 33, 37, 41, 46, 51, 57, 64, 72, 81, 91, 102};
  EXPECT_EQ(want, caps);
  for (int i = 0; i < 102; ++i) ASSERT_EQ(i, a[i]);
}

TEST(VMapHashTest, StringKeysIterateBucketsThenNewestFirst) {
  CVMapStringToPtr m;
  int va = 1, vb = 2, vab = 3;
  m.SetAt(u"a", &va);
  m.SetAt(u"b", &vb);
  m.SetAt(u"ab", &vab);
  std::vector<std::u16string> order;
  VPOSITION pos = m.GetStartPosition();
  while (pos) {
    CVString key;
    void* value = nullptr;
    m.GetNextAssoc(pos, key, value);
    order.emplace_back(reinterpret_cast<const char16_t*>(key.GetData()));
  }
  // The expected order records where these three keys fall: by bucket index first, then the most
  // recently set key within a bucket.
  EXPECT_EQ((std::vector<std::u16string>{u"ab", u"a", u"b"}), order);
}

TEST(VArrayTest, SetSizeRules) {
  CVArray<int, int> a;
  // Growing an empty array allocates exactly the requested size, and the new elements start at 0.
  a.SetSize(3);
  EXPECT_EQ(3, a.GetMaxSize());
  EXPECT_EQ(0, a[0] + a[1] + a[2]);
  a.SetSize(0);
  EXPECT_EQ(nullptr, a.GetData());
  EXPECT_EQ(0, a.GetMaxSize());
  // An explicit grow-by of 10 is added to the capacity at each later growth: 2 becomes 12, and
  // size 13 then needs 12 + 10 = 22.
  a.SetSize(2, 10);
  a.SetSize(3);
  EXPECT_EQ(12, a.GetMaxSize());
  a.SetSize(13);
  EXPECT_EQ(22, a.GetMaxSize());
  a.SetSize(-5);
  EXPECT_EQ(0, a.GetSize());

  CVArray<int, int> big;
  big.SetSize(8192);
  big.SetSize(8193);
  EXPECT_EQ(8192 + 1024, big.GetMaxSize());
  // The capacity is 9216 with 8193 elements. Growing adds 8193/8 = 1024 to the capacity, giving
  // 10240, so the step follows the element count rather than the capacity.
  big.SetSize(9217);
  EXPECT_EQ(8192 + 2048, big.GetMaxSize());
}

TEST(VArrayTest, LargeArraysGrowByAnEighthOfTheirSize) {
  // A step that stopped growing would make adding one element at a time
  // quadratic.
  CVArray<int, int> a;
  a.SetSize(100000);
  a.SetSize(100001);
  // The step is 100000 / 8 = 12500, with no upper bound.
  EXPECT_EQ(100000 + 12500, a.GetMaxSize());
  CVArray<int, int> added;
  int growths = 0;
  for (int i = 0; i < 200000; ++i) {
    const int before = added.GetMaxSize();
    added.Add(i);
    growths += added.GetMaxSize() != before;
  }
  EXPECT_LT(growths, 100);  // some 90 by eighths; 240 with steps of at most 1024
  for (int i = 0; i < 200000; i += 997) ASSERT_EQ(i, added[i]);
}

// Elements that point into themselves (a short std::string keeps its text
// inside) move one by one; those that do not may move as bytes.
TEST(VArrayTest, ElementsKeepTheirValuesAcrossGrowthInsertAndRemove) {
  // inside holds std::string, whose short text lives in the object. nested holds arrays of
  // CVString.
  CVArray<std::string, const std::string&> inside;
  CVArray<CVArray<CVString, const CVString&>, const CVArray<CVString, const CVString&>&> nested;
  for (int i = 0; i < 300; ++i) {
    inside.Add("s" + std::to_string(i));
    CVArray<CVString, const CVString&> row;
    CVString s;
    s.Format(u"n%d", i);
    row.Add(s);
    nested.Add(row);
  }
  // Inserting three at 1 and then removing the first two leaves [new, new, s1, ...] with 301
  // elements.
  inside.InsertAt(1, "new", 3);
  inside.RemoveAt(0, 2);
  // nested[5] refers into the array being changed, yet all three copies must still read n5 after
  // the elements shift. The result starts [n5, n5, n1].
  nested.InsertAt(1, nested[5], 3);
  nested.RemoveAt(0, 2);
  ASSERT_EQ(301, inside.GetSize());
  EXPECT_EQ("new", inside[0]);
  EXPECT_EQ("s1", inside[2]);
  EXPECT_EQ("s299", inside[300]);
  ASSERT_EQ(301, nested.GetSize());
  EXPECT_EQ(0, nested[0][0].Compare(u"n5"));
  EXPECT_EQ(0, nested[2][0].Compare(u"n1"));
  EXPECT_EQ(0, nested[300][0].Compare(u"n299"));
}

TEST(VArrayTest, InsertAppendRemove) {
  CVArray<int, int> a;
  for (int v : {1, 2, 3}) a.Add(v);
  // Inserting past the end first pads with zeros up to index 5 and then places the two 9s.
  a.InsertAt(5, 9, 2);
  EXPECT_EQ((std::vector<int>{1, 2, 3, 0, 0, 9, 9}), std::vector<int>(a.GetData(), a.GetData() + a.GetSize()));
  a.InsertAt(1, 7, 2);
  EXPECT_EQ((std::vector<int>{1, 7, 7, 2, 3, 0, 0, 9, 9}), std::vector<int>(a.GetData(), a.GetData() + a.GetSize()));
  a.RemoveAt(1, 4);
  EXPECT_EQ((std::vector<int>{1, 0, 0, 9, 9}), std::vector<int>(a.GetData(), a.GetData() + a.GetSize()));
  const int more[] = {4, 5};
  // Append returns the size before the call, which is the index of the first appended element.
  // That holds even when nothing is appended, so the second call returns 7.
  EXPECT_EQ(5, a.Append(more, 2));
  EXPECT_EQ(7, a.Append(more, 0));
  EXPECT_EQ(7, a.Append(a));  // self-append
  EXPECT_EQ(14, a.GetSize());
  EXPECT_EQ(5, a[13]);
  CVArray<int, int> copy;
  copy.Add(99);
  copy.Copy(a);
  EXPECT_EQ(14, copy.GetSize());
  EXPECT_EQ(4, copy[12]);
  // Writing past the end raises the size to 21 and fills the gap with zeros.
  a.SetAtGrow(20, 1);
  EXPECT_EQ(21, a.GetSize());
  EXPECT_EQ(0, a[19]);
  // Indexes outside the array write nothing (the sanitizer build catches a
  // stray write past this exact-size buffer).
  CVArray<int, int> exact;
  exact.SetSize(3);
  exact.SetAt(3, 5);
  exact.SetAt(-1, 5);
  exact.SetAt(2, 6);
  EXPECT_EQ(3, exact.GetSize());
  EXPECT_EQ(6, exact[2]);
}

TEST(VArrayTest, StringElementsSurviveGrowthAndMoves) {
  CVArray<CVString, const CVString&> a;
  for (int i = 0; i < 40; ++i) {
    CVString s;
    s.Format(u"item%d", i);
    a.Add(s);
  }
  // After two x are inserted at 3 and the first two removed, the array is [item2, x, x, item3,
  // ...] with 40 elements.
  a.InsertAt(3, CVString(u"x"), 2);
  a.RemoveAt(0, 2);
  a.Add(a[0]);  // an element of the array itself, across a reallocation
  ASSERT_EQ(41, a.GetSize());
  EXPECT_EQ(0, a[0].Compare(u"item2"));
  EXPECT_EQ(0, a[1].Compare(u"x"));
  EXPECT_EQ(0, a[3].Compare(u"item3"));
  EXPECT_EQ(0, a[40].Compare(u"item2"));
  a.SetSize(2);
  EXPECT_EQ(0, a[1].Compare(u"x"));
}

TEST(VListTest, LinksAndNodeReuse) {
  CVList<int, int> l;
  auto* two = l.AddTail(2);
  l.AddHead(1);
  l.InsertAfter(two, 4);
  l.InsertBefore(l.GetTailPosition(), 3);
  // A null position puts the value at the head for InsertBefore and at the tail for InsertAfter,
  // as the expected order shows.
  l.InsertBefore(nullptr, 0);
  l.InsertAfter(nullptr, 5);
  std::vector<int> seen;
  for (auto* pos = l.GetHeadPosition(); pos;) seen.push_back(l.GetNext(pos));
  EXPECT_EQ((std::vector<int>{0, 1, 2, 3, 4, 5}), seen);
  seen.clear();
  for (auto* pos = l.GetTailPosition(); pos;) seen.push_back(l.GetPrev(pos));
  EXPECT_EQ((std::vector<int>{5, 4, 3, 2, 1, 0}), seen);
  // More than one block of nodes, then empty it node by node.
  for (int i = 0; i < 25; ++i) l.AddTail(i);
  EXPECT_EQ(31, l.GetCount());
  while (l.GetCount()) l.RemoveAt(l.GetHeadPosition());
  EXPECT_EQ(nullptr, l.GetHeadPosition());
  EXPECT_EQ(nullptr, l.GetTailPosition());
  // The emptied list can be used again, and its single node is both head and tail.
  l.AddTail(7);
  EXPECT_EQ(7, l.GetHead());
  EXPECT_EQ(l.GetHeadPosition(), l.GetTailPosition());

  CVList<CVString, const CVString&> strings;
  strings.AddTail(CVString(u"a"));
  strings.AddHead(CVString(u"b"));
  strings.RemoveAt(strings.GetTailPosition());
  EXPECT_EQ(0, strings.GetHead().Compare(u"b"));
}

TEST(VMapTest, IntKeysHashBySignExtendedShift) {
  CVMap<int, int, int, int> m;
  EXPECT_EQ(0, m[5]);  // absent key inserted with 0
  EXPECT_EQ(1, m.GetCount());
  m[-1] = 10;
  m[16] = 20;
  m[16 * 18] = 30;  // bucket 1 like 16
  int v = 0;
  EXPECT_TRUE(m.Lookup(-1, v));
  EXPECT_EQ(10, v);
  EXPECT_FALSE(m.Lookup(7, v));
  // (2^64 - 1) >> 4 mod 17 for -1.
  EXPECT_EQ(static_cast<unsigned>((~0ull >> 4) % 17), m.BucketOf(-1));
  // Keys are sign-extended, shifted right by 4 and taken mod 17: 5 goes to 0, 16 to 1, 288 to 18
  // mod 17 = 1, and -1 to all ones >> 4, which is 15 mod 17.
  std::vector<int> keys;
  int k = 0;
  for (VPOSITION pos = m.GetStartPosition(); pos;) {
    m.GetNextAssoc(pos, k, v);
    keys.push_back(k);
  }
  // 5 in bucket 0; 288 then 16 in bucket 1 (newest first); -1 in bucket 15.
  EXPECT_EQ(15u, m.BucketOf(-1));
  EXPECT_EQ((std::vector<int>{5, 288, 16, -1}), keys);
  // Walked by pointer, the same entries in the same order, the keys in place.
  keys.clear();
  for (VPOSITION pos = m.GetStartPosition(); pos;) {
    const int* stored = nullptr;
    m.GetNextAssoc(pos, stored, v);
    ASSERT_NE(nullptr, stored);
    keys.push_back(*stored);
    EXPECT_EQ(v, m[*stored]);
  }
  EXPECT_EQ((std::vector<int>{5, 288, 16, -1}), keys);
  EXPECT_TRUE(m.RemoveKey(16));
  EXPECT_FALSE(m.RemoveKey(16));
  m.RemoveAll();
  EXPECT_EQ(nullptr, m.GetStartPosition());
}

TEST(VMapHashTest, WordKeysShareBucketsByHighBits) {
  CVMapWordToPtr m;
  static int cells[300];
  // 272 >> 4 = 17, which is 0 mod 17, so 272 shares bucket 0 with the keys below 16. 17 >> 4 = 1.
  for (unsigned short key : {3, 272, 15, 17, 0}) m.SetAt(key, &cells[key]);
  std::vector<unsigned short> order;
  for (VPOSITION pos = m.GetStartPosition(); pos;) {
    unsigned short key = 0;
    void* value = nullptr;
    m.GetNextAssoc(pos, key, value);
    EXPECT_EQ(&cells[key], value);
    order.push_back(key);
  }
  // Bucket 0 holds 0-15 and 272, newest first; 17 is in bucket 1.
  EXPECT_EQ((std::vector<unsigned short>{0, 15, 272, 3, 17}), order);
  EXPECT_EQ(5, m.GetCount());
}

TEST(VMapHashTest, StringMapsRemoveLookupAndNullKeys) {
  CVMapStringToPtr m;
  EXPECT_EQ(nullptr, m.GetStartPosition());
  int x = 0;
  // SetAt ignores a null key, and Lookup never finds one.
  m.SetAt(static_cast<const unsigned short*>(nullptr), &x);
  EXPECT_EQ(0, m.GetCount());
  void* out = nullptr;
  EXPECT_FALSE(m.Lookup(static_cast<const unsigned short*>(nullptr), out));
  m.SetAt(CVString(u"key"), &x);
  // Setting the same key again, by either call, keeps a single entry.
  m[u"key"] = &x;
  EXPECT_EQ(1, m.GetCount());
  EXPECT_TRUE(m.Lookup(u"key", out));
  EXPECT_EQ(&x, out);
  EXPECT_FALSE(m.Lookup(u"KEY", out));  // case-sensitive
  EXPECT_TRUE(m.RemoveKey(u"key"));
  EXPECT_EQ(nullptr, m.GetStartPosition());
  EXPECT_EQ(0, m.GetCount());
  for (int i = 0; i < 50; ++i) {  // several pooled blocks
    CVString k;
    k.Format(u"k%d", i);
    m.SetAt(k, &x);
  }
  EXPECT_EQ(50, m.GetCount());

  CVMapStringToString headers;
  headers.SetAt(u"Accept-Encoding", CVString(u"gzip"));
  headers[u"Host"] = CVString(u"127.0.0.1");
  CVString value(u"stale");
  EXPECT_TRUE(headers.Lookup(u"Host", value));
  EXPECT_EQ(0, value.Compare(u"127.0.0.1"));
  // Reading a missing key through operator[] inserts it with an empty string.
  EXPECT_TRUE(headers[u"Missing"].IsEmpty());
  headers.RemoveAll();
  EXPECT_FALSE(headers.Lookup(u"Host", value));
}

TEST(VMapHashTest, PointerAndULongMaps) {
  CVMapPtrToPtr p;
  int a = 0, b = 0;
  p.SetAt(&a, &b);
  void* v = nullptr;
  // Keys compare by address, and &b is only a value.
  EXPECT_TRUE(p.Lookup(&a, v));
  EXPECT_EQ(&b, v);
  EXPECT_FALSE(p.Lookup(&b, v));

  CVMapULongToULong u;
  u.InitHashTable(31, false);
  u[0xFFFFFFFFu] = 1;
  u[31u * 16u] = 2;
  EXPECT_EQ(31u, u.GetHashTableSize());
  uint32_t out = 0;
  EXPECT_TRUE(u.Lookup(0xFFFFFFFFu, out));
  EXPECT_EQ(1u, out);
  VPOSITION pos = u.GetStartPosition();
  uint32_t key = 0;
  u.GetNextAssoc(pos, key, out);
  // 31 * 16 is chosen to land in bucket 0 of 31, so the walk returns it before 0xFFFFFFFF.
  EXPECT_EQ(31u * 16u, key);  // bucket 0 comes first
}

}  // namespace
