/*
 * Converts between the engine's geometry texts and points, marks a file path or file URL to be
 * left out of backups, converts coordinates between coordinate systems chosen by a small coorType
 * number, and builds a Base64 text with part of an MD5 digest from a string. The geometry readers
 * decode through CComplexPt and accept a single part only. The writer stores a point as whole
 * hundredths of each coordinate. An unknown coorType gives (0, 0) or the input unchanged.
 */
#include "sdk/util/ZMAppTools.h"

#include <cmath>
#include <vector>

#include "engine/map/core/geometry/ComplexPt.h"
#include "engine/map/core/geometry/CoordSystems.h"
#include "engine/vi/com/util/VBase64.h"
#include "engine/vi/vos/VCMMap.h"
#include "engine/vi/vos/VMD5.h"
#include "platform/foundation/Device.h"

using _zerva_vi::_VDPoint;
using _zerva_vi::_VPoint;
using _zerva_vi::CComplexPt;
using _zerva_vi::CVString;

// Succeeds only when decoding returns 1 and the shape holds at most one part of at most one point;
// an empty shape writes (0, 0). The answer is also false for a point exactly at (0, 0), though
// *point has been written.
bool ZMAppTools::TransGeoToPoint(const CVString* geo, ZMPoint* point) {
  if (!geo || !point) return false;
  CComplexPt shape;
  if (shape.DecodeString(*geo) != 1) return false;
  if (shape.GetPartSize() > 1 || (shape.GetPartSize() == 1 && shape.GetPointSize(0) > 1)) return false;
  ZMPoint p = ZMPointMake(0, 0);
  if (shape.GetPartSize() == 1 && shape.GetPointSize(0) == 1) {
    const _VDPoint d = shape.GetPointD(0, 0);
    p = ZMPointMake(d.x, d.y);
  }
  *point = p;
  return !(p.x == 0 && p.y == 0);
}

bool ZMAppTools::TransPointToGeo(ZMPoint point, CVString* outputGeo) {
  if (!outputGeo) return false;
  // Truncated toward zero; out-of-range values saturate instead of wrapping.
  auto hundredths = [](double v) -> int {
    const double t = std::trunc(v * 100.0);
    // NaN fails t == t and gives 0; 12.345 gives 1234, and 3e7 gives 2147483647 instead of
    // wrapping.
    if (!(t == t)) return 0;
    if (t >= 2147483647.0) return 2147483647;
    if (t <= -2147483648.0) return -2147483647 - 1;
    return static_cast<int>(t);
  };
  CComplexPt shape(_VPoint{hundredths(point.x), hundredths(point.y)});
  return shape.EncodeString(outputGeo) > 0;
}

namespace {

// Appends the points of a decoded one-part shape; false for more parts.
bool OnePartPoints(const CComplexPt& shape, std::vector<ZMPoint>* points) {
  // Points are appended to what *points already holds; a shape with no part adds nothing and still
  // answers true.
  if (shape.GetPartSize() > 1) return false;
  if (shape.GetPartSize() == 1) {
    points->reserve(points->size() + static_cast<size_t>(shape.GetPointSize(0)));
    for (int i = 0; i < shape.GetPointSize(0); ++i) {
      const _VDPoint d = shape.GetPointD(0, i);
      points->push_back(ZMPointMake(d.x, d.y));
    }
  }
  return true;
}

}  // namespace

bool ZMAppTools::TransGeoToPoints(const CVString* geo, std::vector<ZMPoint>* points) {
  if (!geo || !points) return false;
  CComplexPt shape;
  return shape.DecodeString(*geo) == 1 && OnePartPoints(shape, points);
}

bool ZMAppTools::TransGeoToPoints(const std::string& geo, std::vector<ZMPoint>* points) {
  if (!points) return false;
  CComplexPt shape;
  return shape.DecodeUtf8String(geo.data(), static_cast<int>(geo.size())) == 1 && OnePartPoints(shape, points);
}

namespace {

// The file-system path of a "file://" URL: its escapes ("%20") decoded.
// False for a broken escape.
bool UrlPath(const std::string& url, std::string* path) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  for (size_t i = 0; i < url.size(); ++i) {
    if (url[i] != '%') {
      out.push_back(url[i]);
      continue;
    }
    // The i + 2 < url.size() test makes sure both digits exist: "a%20b" gives "a b", while "a%2"
    // or "%zz" fails.
    const int hi = i + 2 < url.size() ? hex(url[i + 1]) : -1;
    const int lo = hi >= 0 ? hex(url[i + 2]) : -1;
    if (lo < 0) return false;
    out.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  *path = std::move(out);
  return true;
}

}  // namespace

bool ZMAppTools::addSkipBackupAttributeToItemAtURL(const std::string& url) {
  static const std::string kScheme = "file://";
  std::string path = url;
  if (url.compare(0, kScheme.size(), kScheme) == 0 && !UrlPath(url.substr(kScheme.size()), &path)) return false;
  if (path.empty()) return false;
  // True only when setting the attribute to the single byte 0x01 returns 0.
  return Device::setExtendedAttribute(path, kBackupAttribute, std::string(1, '\x01')) == 0;
}

ZMPoint ZMAppTools::CoordinateEncrypt(double longitude, double latitude, int coorType) {
  // Any other coorType gives (0, 0); longitude and latitude are narrowed to float before
  // conversion.
  const char16_t* name = coorType == 0 ? u"zv09ll" : coorType == 2 ? u"wgs84" : coorType == 3 ? u"gcj02" : nullptr;
  if (!name) return ZMPointMake(0, 0);
  const _VDPoint mc = _zerva_vi::CoordTypeToMercator(CVString(name), static_cast<float>(longitude),
                                                     static_cast<float>(latitude));
  return ZMPointMake(mc.x, mc.y);
}

CLLocationCoordinate2D ZMAppTools::Zerva09LLEncrypt(double longitude, double latitude, int coorType) {
  // A coorType outside 1 to 3 returns the input unchanged; x and y are swapped on return because
  // CLLocationCoordinate2DMake takes latitude first.
  _VDPoint ll{longitude, latitude};
  switch (coorType) {
    case 1:
      ll = _zerva_vi::MercatorToLL(_VDPoint{longitude, latitude});
      break;
    case 2:
      ll = _zerva_vi::MercatorToLL(_zerva_vi::CoordTypeToMercator(CVString(u"wgs84"), static_cast<float>(longitude),
                                                                  static_cast<float>(latitude)));
      break;
    case 3:
      _zerva_vi::Gcj02LLToZv09LL(_VDPoint{longitude, latitude}, &ll);
      break;
    default:
      break;
  }
  return CLLocationCoordinate2DMake(ll.y, ll.x);
}

bool ZMAppTools::Md5AndBase64Encode(const CVString& text, CVString* out) {
  if (!out) return false;
  // The first call, with no buffer, measures the multibyte length; the buffer gets one extra zero
  // byte for the second call to fill.
  const int n = _zerva_vi::CVCMMap::WideCharToMultiByte(0, text.GetData(), text.GetLength(), nullptr);
  if (n <= 0) return false;
  std::vector<char> bytes(static_cast<size_t>(n) + 1, 0);
  _zerva_vi::CVCMMap::WideCharToMultiByte(0, text.GetData(), text.GetLength(), bytes.data(), n + 1);
  char digest[33] = {0};
  _zerva_vi::MD5().HexDigest(digest, reinterpret_cast<const unsigned char*>(bytes.data()),
                             static_cast<unsigned int>(n));
  if (std::string(digest).size() != 32) return false;
  // The result is the Base64 of the bytes followed by ten characters of the 32-character hex
  // digest, starting at its sixth.
  const std::string result = _zerva_vi::Base64Encode(bytes.data(), static_cast<size_t>(n)) + std::string(digest + 5, 10);
  *out = CVString(result.c_str());
  return true;
}
