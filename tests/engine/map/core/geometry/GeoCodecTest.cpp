/*
 * Tests of the geometry text codec and of the CComplexPt containers: point and polyline text round
 * trips, decoding tables for bare bodies and whole texts, and refusal of short, malformed,
 * non-ASCII or null input. Whole text is two bound fields and a body joined by '|', or a single
 * field for a point. A body is a type character followed by points, each absolute ('=' and 12
 * digits) or relative (8 digits). Parts end with ';'. Parts converts a geometry into nested
 * vectors so Same can compare the decoded result with the source coordinate by coordinate.
 */
#include "engine/map/core/geometry/GeoCodec.h"

#include <gtest/gtest.h>

#include <climits>
#include <random>
#include <string>
#include <vector>

#include "engine/map/core/geometry/ComplexPt.h"
#include "engine/vi/vos/VCMMap.h"

namespace _zerva_vi {
namespace {

std::string Ascii(const CVString& s) {
  std::string out;
  // Narrows each UTF-16 unit to one byte, which only keeps the text intact for the ASCII the
  // encoder writes.
  for (int i = 0; i < s.GetLength(); ++i) out += static_cast<char>(s[i]);
  return out;
}

CVString Wide(const std::u16string& s) { return CVString(s.c_str()); }

std::vector<std::vector<_VPoint>> Parts(const CComplexPt& g) {
  std::vector<std::vector<_VPoint>> out;
  for (int i = 0; i < g.GetPartSize(); ++i) {
    out.emplace_back();
    for (int j = 0; j < g.GetPointSize(i); ++j) out.back().push_back(g.GetPoint(i, j));
  }
  return out;
}

// Compares part counts, point counts and exact coordinates only; type and bound are not looked at.
bool Same(const std::vector<std::vector<_VPoint>>& a, const std::vector<std::vector<_VPoint>>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].size() != b[i].size()) return false;
    for (size_t j = 0; j < a[i].size(); ++j)
      if (a[i][j].x != b[i][j].x || a[i][j].y != b[i][j].y) return false;
  }
  return true;
}

void AddPart(CComplexPt& g, std::vector<_VPoint> pts) {
  CVArray<_VPoint> part;
  for (const _VPoint& p : pts) part.Add(p);
  g.AddPart(&part);
}

TEST(GeoCodec, PointTextRoundTrip) {
  CComplexPt p(_VPoint{12958162, 4825907});
  CVString text;
  // 15 characters: the type character '.', '=' with 12 digits, and ';'.
  ASSERT_EQ(p.EncodeString(&text), 15);
  EXPECT_EQ(Ascii(text).front(), '.');
  EXPECT_EQ(Ascii(text).back(), ';');
  CComplexPt q;
  EXPECT_EQ(q.DecodeString(text), 1);
  EXPECT_EQ(q.GetType(), 1);
  ASSERT_EQ(q.GetPartSize(), 1);
  ASSERT_EQ(q.GetPointSize(0), 1);
  EXPECT_EQ(q.GetPoint(0, 0).x, 12958162);
  EXPECT_EQ(q.GetPoint(0, 0).y, 4825907);
}

TEST(GeoCodec, LargeDeltasAreWrittenAbsolute) {
  struct Case {
    int dx, dy;
    size_t secondPointLength;
  } cases[] = {
      {0x800000, 0, 13}, {0x7FFFFF, 0, 8}, {-0x7FFFFF, 5, 8}, {0, -0x800000, 13}, {INT_MAX, 0, 13},
  };
  for (const Case& c : cases) {
    CComplexPt g;
    g.SetType(2);
    // The sum is formed in 64 bits so that a delta of INT_MAX does not overflow: -100 + INT_MAX
    // still fits an int.
    AddPart(g, {{-100, 7}, {int(int64_t(-100) + c.dx), 7 + c.dy}});
    CVString body;
    const int n = EncodeComplexPtString(g, body);
    // type character, 13 for the first point, the second point, ';'
    EXPECT_EQ(n, static_cast<int>(1 + 13 + c.secondPointLength + 1)) << c.dx << "," << c.dy;
    CComplexPt back;
    back.SetType(2);
    EXPECT_EQ(DecodeComplexPtString(Ascii(body).c_str(), back), 1);
    EXPECT_TRUE(Same(Parts(back), Parts(g))) << Ascii(body);
  }
}

// The preset type must match the body's type character ('-' for 2, '*' for 3). A failure after a
// complete part keeps that part, as the short point and bad digit rows show.
TEST(GeoCodec, BodyDecodingTable) {
  struct Case {
    const char* body;
    int type;
    int result;
    std::vector<std::vector<_VPoint>> parts;
  } cases[] = {
      {"-=AAAAAAAAAAAA;", 2, 1, {{{0, 0}}}},
      {"-=CAAAAADAAAAA;AAAAAAAA;", 2, 1, {{{2, 3}}, {{2, 3}}}},
      // A later part may start relative: it goes on from the previous point.
      {"-=CAAAAADAAAAABAAABAAA;BAAAAAAA;", 2, 1, {{{2, 3}, {3, 4}}, {{4, 4}}}},
      // Negative deltas: 0x800000 + |d|.
      {"*=KAAAAAKAAAAABAAgBAAg;", 3, 1, {{{10, 10}, {9, 9}}}},
      // Points after the last ';' are dropped, the earlier parts stay.
      {"-=CAAAAADAAAAA;=EAAAAAEAAAAA", 2, 1, {{{2, 3}}}},
      {"*=AAAAAAAAAAAA;", 2, 0, {}},                                 // wrong type character
      {"-=CAAAAADAAAAA;=EAAA", 2, 0, {{{2, 3}}}},                    // short absolute point
      {"-=CAAAAADAAAAA;BAA", 2, 0, {{{2, 3}}}},                      // short relative point
      {"-=CAAAAADAAAAA;B!AAAAAA;", 2, 0, {{{2, 3}}}},                // bad digit
      {"-", 2, -1, {}},
      {"x=AAAAAAAAAAAA;", 0, 0, {}},
  };
  for (const Case& c : cases) {
    CComplexPt g;
    g.SetType(c.type);
    EXPECT_EQ(DecodeComplexPtString(c.body, g), c.result) << c.body;
    EXPECT_TRUE(Same(Parts(g), c.parts)) << c.body;
  }
}

TEST(GeoCodec, PointDecodersRefuseShortTextAndBadDigits) {
  _VPoint p{5, 6};
  // The second text fails because its last digit place holds '='.
  EXPECT_LT(DecodeAbsolutePoint("=AAAAA", p), 0);
  EXPECT_LT(DecodeAbsolutePoint("=AAAAAAAAAAA=", p), 0);
  EXPECT_LT(DecodeRelativePoint("AAAA", p), 0);
  // A refused point leaves the output as it was.
  EXPECT_EQ(p.x, 5);
  // A relative point of zeros is a zero delta, so 5, 6 stay.
  EXPECT_EQ(DecodeRelativePoint("AAAAAAAA", p), 0);
  EXPECT_EQ(p.x, 5);
  EXPECT_EQ(p.y, 6);
  // The top digit carries bits 30-31: "D" = 3 gives 0xC0000000.
  EXPECT_EQ(DecodeAbsolutePoint("=AAAAADAAAAAA", p), 0);
  EXPECT_EQ(static_cast<uint32_t>(p.x), 0xC0000000u);
  EXPECT_EQ(GetGeoTypeFromChar(nullptr), 0);
  EXPECT_EQ(GetGeoTypeFromChar("*x"), 3);
}

TEST(ComplexPt, PolylineTextRoundTripKeepsPartsTypeAndBound) {
  // Fixed seed, so every run checks the same 50 geometries. Steps reach ±0x900000, beyond the
  // 0x800000 relative limit, so both point forms occur. Types alternate between 2 and 3 with 1–3
  // parts of 1–7 points.
  std::mt19937 rng(5);
  std::uniform_int_distribution<int> coord(INT_MIN, INT_MAX);
  std::uniform_int_distribution<int> step(-0x900000, 0x900000);
  for (int iter = 0; iter < 50; ++iter) {
    CComplexPt g;
    g.SetType(iter % 2 ? 2 : 3);
    g.SetBound({coord(rng), coord(rng)}, {coord(rng), coord(rng)});
    for (int part = 0; part < 1 + iter % 3; ++part) {
      std::vector<_VPoint> pts;
      _VPoint p{coord(rng) / 4, coord(rng) / 4};
      for (int k = 0; k < 1 + iter % 7; ++k) {
        pts.push_back(p);
        p.x += step(rng);
        p.y += step(rng);
      }
      AddPart(g, pts);
    }
    CVString text;
    const int n = g.EncodeString(&text);
    ASSERT_GT(n, 0);
    const std::string s = Ascii(text);
    // Exactly two '|': the minimum and maximum bound fields precede the body.
    EXPECT_EQ(std::count(s.begin(), s.end(), '|'), 2);
    CComplexPt back;
    ASSERT_EQ(back.DecodeString(s.c_str()), 1) << s;
    EXPECT_EQ(back.GetType(), g.GetType());
    EXPECT_EQ(back.GetBoundMin().x, g.GetBoundMin().x);
    EXPECT_EQ(back.GetBoundMax().y, g.GetBoundMax().y);
    EXPECT_TRUE(Same(Parts(back), Parts(g)));
  }
}

TEST(ComplexPt, TextDecodingTable) {
  const std::string bound = ".=AAAAAAAAAAAA;|.=BAAAAABAAAAA;|";
  struct Case {
    std::string text;
    int result;
    int type;
    int parts;
  } cases[] = {
      {bound + "-=AAAAAAAAAAAA;", 1, 2, 1},
      {".=AAAAAAAAAAAA;|-=AAAAAAAAAAAA;", 0, 0, 0},        // two fields
      {bound + "x=AAAAAAAAAAAA;", 0, 0, 0},                // unknown type character
      {bound + "-", -1, 2, 0},                             // body too short
      {bound + "-=AAAAAAAAAAAA;|", 0, 0, 0},              // four fields
      {".=AAAAAAAAAAAA;", 1, 1, 1},
      {".=AAAAA", 0, 0, 0},
      {"", 0, 0, 0},
      // Bound fields are read only inside themselves: a short second field
      // does not borrow characters of the body.
      {".=AAAAAAAAAAAA;||-=AAAAAAAAAAAA;-=AAAAAAAAAAAA;", 0, 0, 0},
      {"|.=AAAAAAAAAAAA;|-=AAAAAAAAAAAA;", 0, 0, 0},
  };
  for (const Case& c : cases) {
    CComplexPt g;
    // Failures leave type and parts at 0, except a body too short, which gives -1 after the type
    // has been read.
    EXPECT_EQ(g.DecodeString(c.text.c_str()), c.result) << c.text;
    EXPECT_EQ(g.GetType(), c.type) << c.text;
    EXPECT_EQ(g.GetPartSize(), c.parts) << c.text;
  }
  CComplexPt g;
  EXPECT_EQ(g.DecodeString(static_cast<const char*>(nullptr)), 0);
}

TEST(ComplexPt, WideTextOutsideAsciiIsRefusedWithoutOverflow) {
  CComplexPt g;
  // Every character below takes two bytes in the 8-bit code page.
  EXPECT_EQ(g.DecodeString(Wide(u"路线路线路线路线路线路线路线路线路线")), 0);
  // The same text in wide characters decodes once every character is ASCII.
  EXPECT_EQ(g.DecodeString(Wide(u".=AAAAAAAAAAAA;|.=AAAAAAAAAAAA;|-=AAAAAAAAAAAA;")), 1);
  EXPECT_EQ(g.GetPartSize(), 1);
  EXPECT_EQ(g.DecodeString(CVString()), 0);
}

// UTF-8 text decodes as the wide string made from it does.
TEST(ComplexPt, Utf8TextDecodesAsItsWideString) {
  const std::string line = ".=AAAAAAAAAAAA;|.=BAAAAABAAAAA;|-=AAAAAAAAAAAABAAAAABA;";
  std::string long_line = ".=AAAAAAAAAAAA;|.=BAAAAABAAAAA;|-=AAAAAAAAAAAA";
  // Sixty relative points of 8 characters each make the text several hundred characters long.
  for (int i = 0; i < 60; ++i) long_line += "BAAAAABA";
  long_line += ";";
  const std::string cases[] = {
      line,
      ".=AAAAAAAAAAAA;",
      line.substr(0, 20) + "\xE4\xB9\x97" + line.substr(20),  // a character of two 8-bit bytes
      line + "\xF0\x9F\x98\x80",                              // one that has none
      line.substr(0, 40) + "\xFF" + line.substr(40),             // a byte that never leads
      std::string(line.c_str(), 20) + std::string(1, '\0') + line.substr(20),  // ends at its 0
      long_line + "\xE4\xB9\x97",                               // longer than the stack buffer
      "",
  };
  for (const std::string& c : cases) {
    SCOPED_TRACE(c.substr(0, 40));
    CComplexPt wide, utf8;
    // The expected result is whatever DecodeString returns for the wide conversion, so success,
    // parts and type must match case by case, whether the decode passes or fails.
    const int want = wide.DecodeString(CVCMMap::Utf8ToUnicode(c.data(), static_cast<int>(c.size())));
    EXPECT_EQ(utf8.DecodeUtf8String(c.data(), static_cast<int>(c.size())), want);
    const auto a = Parts(utf8), b = Parts(wide);
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i) {
      ASSERT_EQ(a[i].size(), b[i].size());
      for (size_t j = 0; j < a[i].size(); ++j) EXPECT_TRUE(a[i][j].x == b[i][j].x && a[i][j].y == b[i][j].y);
    }
    EXPECT_EQ(utf8.GetType(), wide.GetType());
  }
  CComplexPt g;
  EXPECT_EQ(g.DecodeUtf8String(nullptr, 3), 0);
}

TEST(ComplexPt, EncodeRefusals) {
  CComplexPt g;
  // Each refusal has its own code: -1 for no output, -2 for a point type without parts, -3 for
  // type 2 without parts, -5 for an unknown type.
  EXPECT_EQ(g.EncodeString(nullptr), -1);
  CVString out;
  g.SetType(1);
  EXPECT_EQ(g.EncodeString(&out), -2);
  g.SetType(2);
  EXPECT_EQ(g.EncodeString(&out), -3);
  g.SetType(7);
  EXPECT_EQ(g.EncodeString(&out), -5);
  EXPECT_EQ(EncodeComplexPtString(g, out), -3);
}

TEST(ComplexPt, AccessorsOutOfRange) {
  CComplexPt g;
  g.SetType(2);
  AddPart(g, {{150, -25}});
  EXPECT_EQ(g.AddPart(nullptr), 0);
  // GetPointD divides by 100: 150 gives 1.5 and -25 gives -0.25.
  EXPECT_DOUBLE_EQ(g.GetPointD(0, 0).x, 1.5);
  EXPECT_DOUBLE_EQ(g.GetPointD(0, 0).y, -0.25);
  // Out-of-range indices give zero points, a null part and a size of 0.
  EXPECT_EQ(g.GetPointD(0, 1).x, 0.0);
  EXPECT_EQ(g.GetPoint(1, 0).x, 0);
  EXPECT_EQ(g.GetPart(1), nullptr);
  EXPECT_EQ(g.GetPointSize(-1), 0);
  g.Clean();
  EXPECT_EQ(g.GetType(), 0);
  EXPECT_EQ(g.GetPartSize(), 0);
}

TEST(ComplexPt3D, CopiesAreDeepAndSelfAssignmentKeepsParts) {
  CComplexPt3D a;
  a.SetType(2);
  CVArray<_VPoint3> part;
  part.Add({1, 2, 3});
  a.AddPart(&part);
  CComplexPt3D b(a);
  // Changing b's copy leaves a's z at 3, so the copy constructor copied the part's points.
  b.GetPart(0)->ElementAt(0).z = 9;
  EXPECT_EQ(a.GetPart(0)->GetAt(0).z, 3);
  CComplexPt3D& self = a;
  a = self;
  ASSERT_EQ(a.GetPartSize(), 1);
  EXPECT_EQ(a.GetPart(0)->GetAt(0).y, 2);
  // Assigning a back into b restores z to 3 and carries the type along.
  b = a;
  EXPECT_EQ(b.GetPart(0)->GetAt(0).z, 3);
  EXPECT_EQ(b.GetType(), 2);
}

}  // namespace
}  // namespace _zerva_vi
