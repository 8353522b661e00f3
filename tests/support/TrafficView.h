#pragma once
// Whether a map control's shown traffic is whole: the traffic query's last
// look at the view lacked no tile (none lost, none waiting for a re-ask
// after a failure), and the traffic layer draws what that look returned.
// True when traffic is not shown. Main thread, for tests that wait for a
// view to settle.
#include "engine/map/core/VMapControl.h"
#include "engine/map/data/ZVDEQuery.h"
#include "engine/map/data/ZVIDQuery.h"
#include "engine/map/layers/TrafficLayer.h"

inline bool TrafficShowsWholeView(_zerva_framework::CVMapControl* control) {
  using namespace _zerva_framework;
  // A control without the layer answers with the all-layers handle.
  CBaseLayer* layer = control ? control->FindLayer(_zerva_vi::CVString(u"its")) : nullptr;
  auto* lines = layer && layer != AllLayersHandle() ? dynamic_cast<CTrafficLayer*>(layer) : nullptr;
  if (!lines || !lines->IsShow()) return true;
  auto* engine = dynamic_cast<CZVDEQuery*>(CVMapControl::GetDataEngine());
  CZVIDQuery* query = engine ? engine->GetTrafficLayer() : nullptr;
  if (!query) return false;
  auto* data = static_cast<CTrafficData*>(lines->DataControl().GetBufferData(0));
  return !lines->DataControl().IsSwapPending() && data && data->m_waiting.GetSize() == 0 &&
         query->GetViewMissing() == 0 && data->m_tiles.GetSize() == query->GetViewShown();
}
