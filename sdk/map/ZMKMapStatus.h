#pragma once
// The public map status: level, rotation, overlook, the coordinate at the
// centre and the screen point it is shown at. -100000 marks a part that is
// not set: setting a status leaves such parts as they are.
#include "platform/graphics/CGGeometry.h"
#include "platform/location/CLLocationManager.h"

class ZMKMapStatus {
 public:
  static constexpr float kUnset = -100000.0f;

  float fLevel() const { return fLevel_; }
  void setFLevel(float v) { fLevel_ = v; }
  float fRotation() const { return fRotation_; }
  void setFRotation(float v) { fRotation_ = v; }
  float fOverlooking() const { return fOverlooking_; }
  void setFOverlooking(float v) { fOverlooking_ = v; }
  CGPoint targetScreenPt() const { return targetScreenPt_; }
  void setTargetScreenPt(CGPoint p) { targetScreenPt_ = p; }
  CLLocationCoordinate2D targetGeoPt() const { return targetGeoPt_; }
  void setTargetGeoPt(CLLocationCoordinate2D c) { targetGeoPt_ = c; }

 private:
  float fLevel_ = kUnset;
  float fRotation_ = kUnset;
  float fOverlooking_ = kUnset;
  CGPoint targetScreenPt_{kUnset, kUnset};
  CLLocationCoordinate2D targetGeoPt_{kUnset, kUnset};
};
