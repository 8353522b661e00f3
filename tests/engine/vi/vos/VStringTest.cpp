#include "engine/vi/vos/VString.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/vi/vos/VCMMap.h"

using namespace _zerva_vi;

namespace {

std::u16string Str(const CVString& s) {
  const unsigned short* p = s.GetData();
  return p ? std::u16string(reinterpret_cast<const char16_t*>(p), static_cast<size_t>(s.GetLength())) : u"";
}

class VStringTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { CVCMMap::Init(); }
};

TEST_F(VStringTest, EmptyFormsAreAllEqual) {
  CVString a, b(static_cast<const char*>(nullptr)), c(""), d(static_cast<const unsigned short*>(nullptr));
  for (const CVString* s : {&a, &b, &c, &d}) {
    EXPECT_TRUE(s->IsEmpty());
    EXPECT_EQ(0, s->GetLength());
    EXPECT_TRUE(*s == a);
  }
  EXPECT_EQ(-1, a.Compare(CVString("a")));
  EXPECT_EQ(1, a.Compare(u"a"));
  EXPECT_EQ(0, a.Compare(u""));
}

TEST_F(VStringTest, FormatUsesPrintfFieldWidths) {
  CVString s;
  s.Format(u"%1d%2d%4d%2d%2d%2d", 1, 5, 12, 3, 4, 7);
  EXPECT_EQ(u"1 5  12 3 4 7", Str(s));
}

TEST_F(VStringTest, DeleteCases) {
  struct Case {
    int index, count, result;
    const char16_t* left;
  } cases[] = {
      {-1, 2, 4, u"cdef"}, {6, 1, 6, u"abcdef"}, {2, 100, 2, u"ab"}, {0, 0, 6, u"abcdef"},
      {-5, 100, 0, u""},   {1, 2, 4, u"adef"},   {5, 1, 5, u"abcde"},
  };
  for (const Case& c : cases) {
    CVString s(u"abcdef");
    EXPECT_EQ(c.result, s.Delete(c.index, c.count)) << c.index << "," << c.count;
    EXPECT_EQ(std::u16string(c.left), Str(s)) << c.index << "," << c.count;
  }
}

}  // namespace
