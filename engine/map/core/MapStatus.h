#pragma once
// The map status record: where a view is centred, at which level, how it is
// turned and tilted, which ground quadrangle it shows and its size on screen.
// A status is a value; every user works on its own copy. Only the street
// pid text is shared state: the data thread copies statuses while the main
// thread sets them, so it sits behind the record's own mutex.
//
// MapStatusLimits: the level, overlook and world bounds of a map mode; every
// status that a map control accepts is clamped to them with Limit.
#include <cstdint>

#include "engine/map/core/geometry/CoordSystems.h"
#include "engine/vi/vos/VString.h"
#include "engine/vi/vos/VTypes.h"
#include "engine/vi/vsi/VMutex.h"

namespace _zerva_framework {

class StreetParam {
 public:
  StreetParam();
  StreetParam(const StreetParam& other);
  StreetParam& operator=(const StreetParam& other);

  _zerva_vi::CVString GetPID() const;
  void SetPID(const _zerva_vi::CVString& pid);

  // Five numbers of the street view; only the first three take part in
  // comparisons. nValue1 != 0 keeps a status flat (see the status operations).
  float fValue0 = 0;
  int32_t nValue1 = 0;
  int32_t nValue2 = 0;
  float fValue3 = 0;
  float fValue4 = 0;

 private:
  mutable _zerva_vi::CVMutex m_mutex;
  _zerva_vi::CVString m_pid;
};

class CMapStatus {
 public:
  // 1 when the two show the same view: centres and centre offsets within
  // 1e-7, level, overlook and rotation exactly equal, equal rects, projection
  // kind, quadrangle, pid and first three street numbers. dCenterZ is ignored.
  static int IsEqualMapBound(const CMapStatus& a, const CMapStatus& b);

  float centerXoffset = 0;  // pixels
  float centerYoffset = 0;
  int32_t nProjection = 0;
  float fLevel = 0;
  float fRotation = 0;      // degrees, 0..360
  float fOverlooking = 0;   // degrees, 0 straight down, negative tilted
  _zerva_vi::_VDPoint ptCenter{0, 0};  // map units
  double dCenterZ = 0;
  _zerva_vi::tagQuadrangle mapRound{};  // lb, lt, rt, rb, map units
  _zerva_vi::CVRect winRound;           // pixels
  StreetParam streetParam;
};

struct MapStatusLimits {
  int32_t maxLevel = 19;
  int32_t minLevel = 3;
  int32_t maxOverlook = 0;     // the value nearest 0
  int32_t minOverlook = -45;
  int32_t rightBound = 20037320;
  int32_t leftBound = -20037028;
  int32_t topBound = 19454486;
  int32_t bottomBound = -15955043;

  // The limits of a map mode; unknown modes get those of mode 1.
  void Reset(int mode);
  // Clamps the status in place. fitBound != 0 keeps the visible quadrangle,
  // not only the centre, inside the bounds.
  void Limit(CMapStatus& status, int fitBound) const;
};

}  // namespace _zerva_framework
