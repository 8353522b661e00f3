#pragma once
// Conversions between the map service's geometry text and points, coordinate
// helpers, and the backup-exclusion mark on files.
#include <string>
#include <vector>

#include "engine/map/core/ZMTypes.h"
#include "engine/vi/vos/VString.h"
#include "platform/location/CLLocationManager.h"

class ZMAppTools {
 public:
  // The one point of a one-point geometry text, in map units (the text
  // holds hundredths). false for a missing argument, a text that does not
  // decode, more than one part or point, and for the point (0, 0), which is
  // stored all the same.
  static bool TransGeoToPoint(const _zerva_vi::CVString* geo, ZMPoint* point);
  // The geometry text of one point (map units, truncated to hundredths).
  static bool TransPointToGeo(ZMPoint point, _zerva_vi::CVString* outputGeo);
  // Appends every point of a one-part geometry text; false for a missing
  // argument, a text that does not decode or more than one part.
  static bool TransGeoToPoints(const _zerva_vi::CVString* geo, std::vector<ZMPoint>* points);
  // The same for the text as UTF-8 (answers keep their texts so).
  static bool TransGeoToPoints(const std::string& geo, std::vector<ZMPoint>* points);

  // Marks the file or folder (a path, or a "file://" URL with its "%"
  // escapes) as excluded from backups: the extended attribute
  // "com.apple.MobileBackup" set to the byte 1. true when it was set.
  static bool addSkipBackupAttributeToItemAtURL(const std::string& url);

  // Map units of a position by source type: 0 the package's own latitude
  // and longitude, 2 wgs84, 3 gcj02; other types give (0, 0).
  static ZMPoint CoordinateEncrypt(double longitude, double latitude, int coorType);
  // The package's latitude and longitude of a position by source type: 1
  // map units, 2 wgs84, 3 gcj02; other types give the input unchanged.
  static CLLocationCoordinate2D Zerva09LLEncrypt(double longitude, double latitude, int coorType);
  // Base64 of the text's code-page bytes followed by ten characters of
  // their MD5 digest from position 5.
  static bool Md5AndBase64Encode(const _zerva_vi::CVString& text, _zerva_vi::CVString* out);

  static constexpr const char* kBackupAttribute = "com.apple.MobileBackup";
};
