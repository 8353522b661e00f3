// Placeholder until the drawing side lands: draws nothing.
#include "engine/map/layers/GridLayer.h"

namespace _zerva_framework {

int CGridLayer::Draw(CMapStatus&, int) { return 0; }
int CGridLayer::DrawBuildings(CMapStatus&) { return 0; }

}  // namespace _zerva_framework
