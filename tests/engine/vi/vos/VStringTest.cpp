/*
 * Exercises CVString, a string of 16-bit units, and the free WideStr routines that work on
 * zero-terminated unsigned short arrays. Str copies a CVString's units into a std::u16string, so
 * expected text can be compared directly. It treats a null data pointer as empty. The fixture
 * initialises CVCMMap once per suite, before the tests that pass narrow GBK text to Find, Compare,
 * += and Format.
 */
#include "engine/vi/vos/VString.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/vi/vos/VCMMap.h"

using namespace _zerva_vi;

namespace {

// Str builds its result from exactly GetLength units, so a 0 unit inside the string is kept rather
// than ending the copy.
std::u16string Str(const CVString& s) {
  const unsigned short* p = s.GetData();
  return p ? std::u16string(reinterpret_cast<const char16_t*>(p), static_cast<size_t>(s.GetLength())) : u"";
}

class VStringTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { CVCMMap::Init(); }
};

TEST_F(VStringTest, EmptyFormsAreAllEqual) {
  // Default, null narrow, empty narrow and null wide construction must all give the same empty
  // string.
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
  // Each %Nd pads to at least N columns. %1d gives "1", %2d gives " 5", %4d gives "  12", and the
  // last three give " 3", " 4" and " 7".
  s.Format(u"%1d%2d%4d%2d%2d%2d", 1, 5, 12, 3, 4, 7);
  EXPECT_EQ(u"1 5  12 3 4 7", Str(s));
}

TEST_F(VStringTest, DeleteCases) {
  // Each case deletes from a fresh "abcdef" and checks both the returned length and the text left.
  // A negative index counts as 0 with the count kept, so (-1,2) removes "ab". A count past the end
  // stops at the end, so (2,100) leaves "ab". An index at or past the length, or a zero count,
  // changes nothing.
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

namespace {

TEST_F(VStringTest, SubstringsStayInsideTheString) {
  const CVString abcd(u"abcd"), abc(u"abc");
  // Mid clamps the count to what remains after the start, so Mid(2,10) on "abcd" gives "cd". A
  // start at the length, or a zero count, gives empty.
  EXPECT_EQ(u"cd", Str(abcd.Mid(2, 10)));
  EXPECT_TRUE(abcd.Mid(4, 1).IsEmpty());
  EXPECT_TRUE(abcd.Mid(1, 0).IsEmpty());
  EXPECT_EQ(u"ab", Str(abcd.Mid(-3, 2)));  // negative start taken as 0
  EXPECT_EQ(u"ab", Str(abcd.Left(2)));
  // Right takes the last n units: a negative n gives empty, and an n past the length gives the
  // whole text.
  EXPECT_TRUE(abc.Right(-3).IsEmpty());
  EXPECT_EQ(u"abc", Str(abc.Right(5)));
  EXPECT_EQ(u"bc", Str(abc.Right(2)));
  EXPECT_TRUE(CVString().Mid(0, 3).IsEmpty());
}

TEST_F(VStringTest, FindAndReverseFind) {
  const CVString abc(u"abcabc");
  // Find returns the first match at or after start, or -1 if there is none. A negative start
  // counts as 0, so "bc" from -4 is found at 1. An empty needle matches at start only while start
  // is below the length: from 1 it gives 1, and from 6 it gives -1.
  struct Case {
    const char16_t* sub;
    int start, want;
  } cases[] = {{u"c", 3, 5}, {u"c", 6, -1}, {u"", 1, 1}, {u"", 6, -1}, {u"bc", -4, 1},
               {u"ca", 0, 2}, {u"abcabcx", 0, -1}, {u"x", 0, -1}};
  for (const Case& c : cases) EXPECT_EQ(c.want, abc.Find(c.sub, c.start)) << c.start;
  EXPECT_EQ(-1, CVString(u"abc").Find(u'c', 3));
  EXPECT_EQ(2, CVString(u"abc").Find(u'c', -7));
  EXPECT_EQ(-1, abc.Find(static_cast<const unsigned short*>(nullptr)));
  // The narrow needle is converted first. Starting at 2 skips the "bc" at 1 and finds the one at
  // 4.
  EXPECT_EQ(4, abc.Find("bc", 2));
  EXPECT_EQ(5, abc.ReverseFind(u'c'));
  EXPECT_EQ(-1, CVString().ReverseFind(u'c'));
  EXPECT_EQ(1, CVString(u"\u4E2D\u6587").Find("\xCE\xC4"));  // GBK argument
}

TEST_F(VStringTest, TrimCaseAndReplace) {
  CVString s(u"  a ");
  s.TrimLeft();
  EXPECT_EQ(u"a ", Str(s));
  s.TrimRight();
  EXPECT_EQ(u"a", Str(s));
  // Trimming removes only the space character, so a tab and a newline at the ends stay.
  CVString tab(u"\ta \n");
  tab.TrimLeft();
  tab.TrimRight();
  EXPECT_EQ(u"\ta \n", Str(tab));
  CVString spaces(u"   ");
  spaces.TrimRight();
  EXPECT_TRUE(spaces.IsEmpty());

  CVString mixed(u"aZ\u00E9\uFF41-");
  // Only ASCII letters change case; the two non-ASCII units and the '-' are left as they are.
  mixed.MakeUpper();
  EXPECT_EQ(u"AZ\u00E9\uFF41-", Str(mixed));
  mixed.MakeLower();
  EXPECT_EQ(u"az\u00E9\uFF41-", Str(mixed));

  CVString r(u"a.b.c");
  // Replace returns how many units it changed, here two dots. Replacing a unit by itself reports
  // 0, even though two slashes are present.
  EXPECT_EQ(2, r.Replace(u'.', u'/'));
  EXPECT_EQ(u"a/b/c", Str(r));
  EXPECT_EQ(0, r.Replace(u'/', u'/'));
}

TEST_F(VStringTest, CompareRules) {
  const CVString a(u"a"), b(u"b"), e;
  EXPECT_EQ(-1, a.Compare(b));
  EXPECT_EQ(1, b.Compare(a));
  // A non-empty string sorts after the empty one, and a null pointer argument compares as empty.
  EXPECT_EQ(1, a.Compare(e));
  EXPECT_EQ(1, a.Compare(static_cast<const unsigned short*>(nullptr)));
  EXPECT_EQ(0, e.Compare(static_cast<const unsigned short*>(nullptr)));
  EXPECT_EQ(-1, CVString(u"\u0041").Compare(u"\uFF21"));  // unsigned units
  EXPECT_EQ(0, CVString(u"\u4E2D").Compare("\xD6\xD0"));
  EXPECT_EQ(0, CVString(u"AbC").CompareNoCase(CVString(u"aBc")));
  // Only the sign of CompareNoCase is fixed here, not the exact value.
  EXPECT_GT(CVString(u"abd").CompareNoCase(CVString(u"ABC")), 0);
  EXPECT_EQ(-1, e.CompareNoCase(a));
  EXPECT_TRUE(CVString(u"x") != CVString(u"y"));
}

TEST_F(VStringTest, ConcatenationAndAccess) {
  CVString s;
  s += u"ab";
  // Appending an empty string or a null pointer changes nothing. The narrow GBK argument is
  // converted before it is appended.
  s += CVString();
  s += static_cast<const unsigned short*>(nullptr);
  s += u'c';
  s += "\xD6\xD0";
  EXPECT_EQ(u"abc\u4E2D", Str(s));
  s += s;  // self-append
  EXPECT_EQ(u"abc\u4E2Dabc\u4E2D", Str(s));
  // A narrow left operand yields a CVString with the narrow text first.
  EXPECT_EQ(u"xabc\u4E2Dabc\u4E2D", Str("x" + s));
  EXPECT_EQ(u"ab!", Str(CVString(u"ab") + u"!"));

  CVString t(u"abc");
  EXPECT_EQ(u'b', t.GetAt(1));
  EXPECT_EQ(u'c', t[static_cast<size_t>(2)]);
  // Out-of-range reads return 0, whether on an empty string, at the length or at a negative index.
  EXPECT_EQ(0, CVString()[0]);
  EXPECT_EQ(0, t.GetAt(3));
  EXPECT_EQ(0, t.GetAt(-1));
  // Writing at index 5, past the end, leaves the length at 3.
  t.SetAt(5, u'z');
  t.SetAt(1, 0);  // a 0 unit ends the text for later copies
  EXPECT_EQ(3, t.GetLength());
  const CVString copy(t);
  EXPECT_EQ(3, copy.GetLength());  // same length, text ends at the 0
  // Concatenation copies only up to the 0 unit, so just "a" survives from a copy whose length is
  // 3.
  EXPECT_EQ(u"a", Str(CVString(u"") + copy));
  // An empty string has no buffer to hand out.
  EXPECT_EQ(nullptr, CVString().GetBuffer(0));
  CVString& alias = t;
  t = alias;  // self-assignment keeps the text
  EXPECT_EQ(3, t.GetLength());
}

TEST_F(VStringTest, FormatTruncatesAndConvertsGbk) {
  CVString s;
  s.Format(u"%s-%d", "\xD6\xD0", -7);
  EXPECT_EQ(u"\u4E2D--7", Str(s));
  std::string longArg(600, 'x');
  s.Format(u"%s", longArg.c_str());
  // The formatted result is capped at 511 units, so a 600-byte argument is cut.
  EXPECT_EQ(511, s.GetLength());
  // A double-byte character cut in half at the limit is dropped whole.
  std::string gbk(509, 'y');
  gbk += "\xD6\xD0\xD6\xD0";
  s.Format(u"%s", gbk.c_str());
  // Here 509 'y' bytes are followed by two double-byte characters. The first becomes unit 509 and
  // the second is left out, giving 510 units.
  EXPECT_EQ(510, s.GetLength());
  EXPECT_EQ(u'\u4E2D', s.GetAt(509));
  // The ll and l length modifiers are honoured, and %05d zero-pads to five columns.
  s.Format(u"%lld|%ld|%05d", 1234567890123LL, -5L, 42);
  EXPECT_EQ(u"1234567890123|-5|00042", Str(s));
}

TEST(WideStrTest, Routines) {
  EXPECT_EQ(0, WideStrLen(U16(u"")));
  EXPECT_EQ(3, WideStrLen(U16(u"abc")));
  unsigned short buf[16];
  WideStrCpy(buf, U16(u"ab"));
  WideStrCat(buf, U16(u"cA"));
  EXPECT_EQ(0, WideStrCmp(buf, U16(u"abcA")));
  // Bounded copies stop at the buffer's end and stay terminated.
  unsigned short small[4] = {9, 9, 9, 9};
  // With a size of 3, only two units and the terminator fit, and small[3] keeps its old value.
  WideStrCpy(small, 3, U16(u"wxyz"));
  EXPECT_EQ(0, WideStrCmp(small, U16(u"wx")));
  EXPECT_EQ(9, small[3]);
  WideStrCpy(small, 4, U16(u"a"));
  // A bounded Cat appends until the buffer holds three units plus the terminator.
  WideStrCat(small, 4, U16(u"bcde"));
  EXPECT_EQ(0, WideStrCmp(small, U16(u"abc")));
  WideStrCat(small, 4, U16(u"f"));  // already full
  EXPECT_EQ(0, WideStrCmp(small, U16(u"abc")));
  unsigned short unterminated[2] = {'p', 'q'};
  // When no terminator lies within the given size, Cat writes a 0 into the last slot.
  WideStrCat(unterminated, 2, U16(u"r"));
  EXPECT_EQ(0, unterminated[1]);
  // A size of 0 writes nothing at all.
  WideStrCpy(small, 0, U16(u"z"));
  EXPECT_EQ('a', small[0]);
  EXPECT_EQ(-1, WideStrCmp(U16(u"ab"), U16(u"abc")));
  // WideStrCmp gives -1 or 1 by sign and compares units as unsigned, so 0xFFFF sorts after 'a'.
  EXPECT_EQ(1, WideStrCmp(U16(u"\uFFFF"), U16(u"a")));
  EXPECT_EQ(0, WideStrNCmp(U16(u"abX"), U16(u"abY"), 2));
  // WideStrNCmp and WideStrICmp return the difference of the first units that differ.
  EXPECT_EQ('X' - 'Y', WideStrNCmp(U16(u"abX"), U16(u"abY"), 3));
  EXPECT_EQ(0, WideStrNCmp(U16(u"a"), U16(u"b"), 0));
  EXPECT_EQ(0, WideStrICmp(U16(u"HeLLo"), U16(u"hello")));
  EXPECT_EQ('b' - 'c', WideStrICmp(U16(u"aB"), U16(u"ac")));
  // ICmp folds to lower case. Folded to upper case, '[' would sort after 'A' instead of before
  // 'a'.
  EXPECT_EQ('[' - 'a', WideStrICmp(U16(u"["), U16(u"a")));
  // When one string runs out first, its terminator is compared, which gives 0 - 'c'.
  EXPECT_EQ(-'c', WideStrICmp(U16(u"ab"), U16(u"abc")));
  EXPECT_EQ(buf + 2, WideStrChr(buf, u'c'));
  EXPECT_EQ(nullptr, WideStrChr(buf, u'z'));
  const unsigned short* twice = U16(u"abab");
  EXPECT_EQ(twice + 3, WideStrRChr(twice, u'b'));
  EXPECT_EQ(twice + 1, WideStrStr(twice, U16(u"ba")));
  // An empty needle finds nothing, even in an empty string.
  EXPECT_EQ(nullptr, WideStrStr(U16(u""), U16(u"")));
  EXPECT_EQ(nullptr, WideStrStr(twice, U16(u"abc")));
  WideStrUpr(buf);
  EXPECT_EQ(0, WideStrCmp(buf, U16(u"ABCA")));
  WideStrLwr(buf);
  EXPECT_EQ(0, WideStrCmp(buf, U16(u"abca")));
  struct {
    const char16_t* s;
    int v;
  } ints[] = {{u"123x", 123}, {u"-45", -45}, {u"x1", 0}, {u"-", 0}, {u"4294967297", 1}, {u"+5", 0}};
  for (const auto& c : ints) EXPECT_EQ(c.v, WideStrToInt(U16(c.s)));
  EXPECT_TRUE(IsWideSpace(u' '));
  // Only the space counts as a wide space; a tab does not.
  EXPECT_FALSE(IsWideSpace(u'\t'));
  char narrow[] = "AbZ\xC4";
  // StrLwr lowers ASCII letters only and leaves the high byte alone.
  EXPECT_STREQ("abz\xC4", StrLwr(narrow));
}

}  // namespace
