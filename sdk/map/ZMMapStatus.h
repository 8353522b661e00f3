#pragma once
// The public mirror of the engine's map status, as the map view and its
// controller hand it out.
#include "engine/map/core/MapStatus.h"
#include "engine/map/core/ZMTypes.h"

struct ZMMapStatus {
  double fLevel = 0;
  double fRotation = 0;
  double fOverlooking = 0;
  ZMPoint ptCenter{0, 0};
  ZMQuadrangle mapRound{};
  ZMRect winRound{0, 0, 0, 0};
  double centerXoffset = 0;
  double centerYoffset = 0;
};

ZMMapStatus ZMMapStatusFromEngine(const _zerva_framework::CMapStatus& status);
