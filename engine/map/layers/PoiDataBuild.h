#pragma once
// What one CPOIData::Build shares with its layout steps (data thread).
#include <vector>

#include "engine/map/core/MapStatus.h"
#include "engine/map/core/style/VStyle.h"
#include "engine/map/layers/PoiData.h"

namespace _zerva_framework {

struct CPOIData::BuildContext {
  CMapStatus status;
  _zerva_vi::CVRect view;  // after the cut
  bool large = false;
  CMapCamera* camera = nullptr;
  PoiOccupancyGrid* grid = nullptr;
  IVStyleInterface* style = nullptr;
  float level = 0;
  int displayLevel = 0;
  int styleMode = 0;
  int cx = 0, cy = 0;  // centre truncated
  double origin[3] = {0, 0, 0};
  // Scratch, reused by the labels of one build.
  std::vector<int> world;
  std::vector<int> screen;
  std::vector<_zerva_vi::_VPoint> clipIn;
  std::vector<_zerva_vi::_VPoint> clipOut;
  std::vector<double> mapPoints;
  std::vector<double> path;

  tagStyleItem* Style(uint32_t id, int kind) const {
    return style ? style->GetStyle(id, static_cast<unsigned>(displayLevel), kind, static_cast<unsigned>(styleMode))
                 : nullptr;
  }
};

}  // namespace _zerva_framework
