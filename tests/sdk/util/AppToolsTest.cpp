/*
 * Tests the conversions in ZMAppTools: geometry text to and from map points, marking a path as
 * excluded from backup, a digest-and-Base64 string, and coordinate transforms. Two helpers build
 * geometry text through CComplexPt::EncodeString, so the point readers are checked against the
 * same encoder the engine uses. Point values cross a factor of 100: geometry text holds integers
 * 100 times the ZMPoint values, and the writer truncates toward zero. Failing calls are expected
 * to leave the output point or vector as it was.
 */
#include "sdk/util/ZMAppTools.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <string>
#include <vector>

#include "engine/map/core/geometry/ComplexPt.h"
#include "engine/map/core/geometry/CoordSystems.h"
#include "engine/vi/vos/VCMMap.h"
#include "platform/foundation/Device.h"
#include "tests/support/TempDir.h"
#include "tests/support/Utf8.h"

using _zerva_vi::_VPoint;
using _zerva_vi::CComplexPt;
using _zerva_vi::CVArray;
using _zerva_vi::CVString;

namespace {

// Geometry text of a line (type 2) with the given parts.
CVString LineText(const std::vector<std::vector<_VPoint>>& parts) {
  CComplexPt shape;
  shape.SetType(2);
  // The low corner stays at the origin and the high corner starts there, so the bound always
  // covers (0, 0) as well as every point of every part.
  _VPoint lo{0, 0}, hi{0, 0};
  for (const auto& part : parts) {
    CVArray<_VPoint> points;
    for (const _VPoint& p : part) {
      points.Add(p);
      hi = _VPoint{std::max(hi.x, p.x), std::max(hi.y, p.y)};
    }
    shape.AddPart(&points);
  }
  shape.SetBound(lo, hi);
  CVString text;
  // A non-positive result from EncodeString fails the calling test here instead of handing back
  // empty text.
  EXPECT_GT(shape.EncodeString(&text), 0);
  return text;
}

CVString PointText(int x, int y) {
  CComplexPt shape(_VPoint{x, y});
  CVString text;
  EXPECT_GT(shape.EncodeString(&text), 0);
  return text;
}

}  // namespace

TEST(AppToolsTest, GeometryTextToPoints) {
  ZMPoint p = ZMPointMake(-1, -1);
  CVString one = PointText(1295816200, 482590700);
  EXPECT_TRUE(ZMAppTools::TransGeoToPoint(&one, &p));
  // Geometry integers are divided by 100: 1295816200 becomes 12958162.
  EXPECT_DOUBLE_EQ(p.x, 12958162);
  EXPECT_DOUBLE_EQ(p.y, 4825907);

  // The origin is stored, and reported as no point.
  CVString origin = PointText(0, 0);
  // The origin still writes (0, 0) into p but returns false, so callers cannot tell a real origin
  // from no point.
  EXPECT_FALSE(ZMAppTools::TransGeoToPoint(&origin, &p));
  EXPECT_EQ(p.x, 0);
  EXPECT_EQ(p.y, 0);

  // Wrong shapes and bad input leave the point alone.
  p = ZMPointMake(7, 7);
  CVString line = LineText({{{100, 200}, {300, 400}}});
  CVString twoParts = LineText({{{100, 200}, {300, 400}}, {{500, 600}, {700, 800}}});
  CVString junk(u"not a geometry");
  EXPECT_FALSE(ZMAppTools::TransGeoToPoint(&line, &p));
  EXPECT_FALSE(ZMAppTools::TransGeoToPoint(&junk, &p));
  EXPECT_FALSE(ZMAppTools::TransGeoToPoint(nullptr, &p));
  EXPECT_FALSE(ZMAppTools::TransGeoToPoint(&one, nullptr));
  EXPECT_EQ(p.x, 7);

  std::vector<ZMPoint> points;
  // A one-part line yields each vertex scaled down: (300, 400) becomes (3, 4).
  EXPECT_TRUE(ZMAppTools::TransGeoToPoints(&line, &points));
  ASSERT_EQ(points.size(), 2u);
  EXPECT_DOUBLE_EQ(points[1].x, 3);
  EXPECT_DOUBLE_EQ(points[1].y, 4);
  points.clear();
  // More than one part is refused, and the vector stays empty after both failures.
  EXPECT_FALSE(ZMAppTools::TransGeoToPoints(&twoParts, &points));
  EXPECT_FALSE(ZMAppTools::TransGeoToPoints(&junk, &points));
  EXPECT_TRUE(points.empty());
}

TEST(AppToolsTest, PointToGeometryTextTruncates) {
  struct Case {
    double x, y;
    int ix, iy;
  } cases[] = {{1.239, 2.0, 123, 200}, {-1.239, -0.001, -123, 0}, {12958162.5, 4825907.25, 1295816250, 482590725}};
  for (const Case& c : cases) {
    CVString text;
    ASSERT_TRUE(ZMAppTools::TransPointToGeo(ZMPointMake(c.x, c.y), &text)) << c.x;
    CComplexPt back;
    ASSERT_EQ(back.DecodeString(text), 1) << U8(text);
    EXPECT_EQ(back.GetPoint(0, 0).x, c.ix);
    EXPECT_EQ(back.GetPoint(0, 0).y, c.iy);
  }
  EXPECT_FALSE(ZMAppTools::TransPointToGeo(ZMPointMake(1, 1), nullptr));
}

TEST(AppToolsTest, BackupExclusionMark) {
  TempDir dir;
  const std::string file = dir / "cfg";
  std::ofstream(file) << "x";
  // The probe shows whether this filesystem takes extended attributes at all; without them the
  // test cannot check the mark.
  if (Device::setExtendedAttribute(file, "probe", "1") == ENOTSUP) GTEST_SKIP() << "no user attributes here";
  EXPECT_TRUE(ZMAppTools::addSkipBackupAttributeToItemAtURL(file));
  EXPECT_TRUE(ZMAppTools::addSkipBackupAttributeToItemAtURL("file://" + dir.path()));
  std::string value;
  ASSERT_TRUE(Device::getExtendedAttribute(dir.path(), "com.apple.MobileBackup", &value));
  EXPECT_EQ(value, "\x01");
  // A file URL's escapes name the real path.
  std::filesystem::create_directory(dir / "地图 data");
  EXPECT_TRUE(ZMAppTools::addSkipBackupAttributeToItemAtURL("file://" + dir.path() + "/%E5%9C%B0%E5%9B%BE%20data"));
  value.clear();
  ASSERT_TRUE(Device::getExtendedAttribute(dir / "地图 data", "com.apple.MobileBackup", &value));
  EXPECT_EQ(value, "\x01");
  // A cut percent-escape sequence, a short escape, a missing path and empty text must all be
  // refused.
  EXPECT_FALSE(ZMAppTools::addSkipBackupAttributeToItemAtURL("file://" + dir.path() + "/%E5%9C"));
  EXPECT_FALSE(ZMAppTools::addSkipBackupAttributeToItemAtURL("file://" + dir.path() + "/bad%2"));
  EXPECT_FALSE(ZMAppTools::addSkipBackupAttributeToItemAtURL(dir / "missing"));
  EXPECT_FALSE(ZMAppTools::addSkipBackupAttributeToItemAtURL(""));
}

TEST(AppToolsTest, DigestAndCoordinates) {
  CVString out;
  // Only ten hex characters of the digest follow the Base64 text.
  ASSERT_TRUE(ZMAppTools::Md5AndBase64Encode(CVString(u"abc"), &out));
  // Base64 of "abc", then the digest 900150983cd24fb0... from position 5.
  EXPECT_EQ(U8(out), "YWJj0983cd24fb");
  // Empty input is refused.
  EXPECT_FALSE(ZMAppTools::Md5AndBase64Encode(CVString(), &out));

  const _zerva_vi::_VDPoint mc = _zerva_vi::LLToMercator(_zerva_vi::_VDPoint{116.404f, 39.915f});
  // Type 0 matches the engine's own latitude/longitude to Mercator transform; an unknown type such
  // as 9 gives a zero point.
  const ZMPoint own = ZMAppTools::CoordinateEncrypt(116.404, 39.915, 0);
  EXPECT_NEAR(own.x, mc.x, 1e-6);
  EXPECT_NEAR(own.y, mc.y, 1e-6);
  const ZMPoint none = ZMAppTools::CoordinateEncrypt(116.404, 39.915, 9);
  EXPECT_EQ(none.x, 0);
  // Map units back to the package's latitude and longitude.
  const CLLocationCoordinate2D ll = ZMAppTools::Zerva09LLEncrypt(mc.x, mc.y, 1);
  EXPECT_NEAR(ll.longitude, 116.404, 1e-4);
  EXPECT_NEAR(ll.latitude, 39.915, 1e-4);
}
