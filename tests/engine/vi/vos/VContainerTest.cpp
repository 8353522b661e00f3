#include <gtest/gtest.h>

#include <vector>

#include "engine/vi/vos/VMapHash.h"
#include "engine/vi/vos/VTempl.h"

using namespace _zerva_vi;

namespace {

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
  EXPECT_EQ((std::vector<std::u16string>{u"ab", u"a", u"b"}), order);
}

}  // namespace
