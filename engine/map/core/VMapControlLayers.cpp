// The map control's layers: adding and removing them by name, the draw
// order, showing, refreshing and the display switches.
#include <cmath>

#include "engine/map/core/VMapControl.h"

namespace _zerva_framework {

using _zerva_vi::CVBundle;
using _zerva_vi::CVMutexLock;
using _zerva_vi::CVString;

namespace {

// Ties each name that AddLayer accepts to the component name the layer is registered and created
// under, and to the interface id requested from that component.
struct LayerKind {
  const char16_t* name;
  const char16_t* component;
  const char16_t* iid;
};
constexpr LayerKind kLayerKinds[] = {
    {u"map", u"zerva_map_vbaselayer_0", u"zerva_map_vbaselayer_control"},
    {u"mappoi", u"zerva_map_vbasepoilayer_0", u"zerva_map_vbasepoilayer_control"},
    {u"its", u"zerva_map_vtrafficlayer_0", u"zerva_map_vtrafficlayer_control"},
    {u"itsevent", u"zerva_map_vtrafficeventlayer_0", u"zerva_map_vtrafficeventlayer_control"},
    {u"heatmap", u"zerva_map_vheatmaplayer_0", u"zerva_map_vheatmaplayer_control"},
    {u"ground", u"zerva_map_vgroundlayer_0", u"zerva_map_vgroundlayer_control"},
    {u"tile", u"zerva_map_vsdkheatmaplayer_0", u"zerva_map_vsdkheatmaplayer_control"},
};

// A null layer never matches, whatever the name.
bool NameIs(const CBaseLayer* layer, const char16_t* name) {
  return layer && layer->GetName().Compare(name) == 0;
}

// Takes the layer-list, render and resource mutexes in that order.
struct AllLocks {
  // The members lock in declaration order a, b, r and unlock in reverse order when the object
  // leaves scope.
  explicit AllLocks(CVMapControl* c) : a(c->LayerListMutex()), b(c->RenderMutex()), r(c->ResourceMutex()) {}
  CVMutexLock a, b, r;
};

}  // namespace

// Linear search of the layer list that returns -1 when the layer is absent; callers use a negative
// result to refuse handles of layers that were removed or never added.
int CVMapControl::IndexOf(CBaseLayer* layer) const {
  for (size_t i = 0; i < m_layers.size(); ++i)
    if (m_layers[i] == layer) return static_cast<int>(i);
  return -1;
}

// Replaces PoiLayerHandle with the stored POI layer, but only while some layer is listed. The
// result is returned only if it is in the list, so this gives nullptr when no POI layer was added.
CBaseLayer* CVMapControl::ListedOrPoi(CBaseLayer* layer) const {
  if (layer == PoiLayerHandle() && !m_layers.empty()) layer = m_poiLayer.load();
  return IndexOf(layer) >= 0 ? layer : nullptr;
}

// Returns a copy taken under the render mutex, which callers can walk while layers are added or
// removed.
std::vector<CVMapControl::DrawElement> CVMapControl::GetDrawList() {
  CVMutexLock lock(m_renderMutex);
  return m_drawList;
}

std::vector<CBaseLayer*> CVMapControl::GetLayerList() {
  CVMutexLock lock(m_resourceMutex);
  return m_layers;
}

// An unknown name returns nullptr before anything is registered or created. The new layer is fully
// configured before the three mutexes are taken; only then is it listed and placed in the draw
// order.
CBaseLayer* CVMapControl::AddLayer(void* callback, unsigned int mask, unsigned int intervalMs,
                                   const CVString& name) {
  const LayerKind* kind = nullptr;
  for (const LayerKind& k : kLayerKinds)
    if (name.Compare(k.name) == 0) kind = &k;
  if (!kind) return nullptr;
  // When LayerCreator gives a creator for this name, it is registered under the component name
  // before the instance is requested.
  if (_zerva_vi::ComponentCreator creator = LayerCreator(name))
    _zerva_vi::CVComponentRegistry::Register(CVString(kind->component), creator);
  IVInterface* obj = nullptr;
  // A nonzero status and a null object both count as failure and return nullptr.
  if (_zerva_vi::CVComponentRegistry::CreateInstance(CVString(kind->component), CVString(kind->iid), &obj) != 0 ||
      !obj)
    return nullptr;
  CBaseLayer* layer = static_cast<CBaseLayer*>(obj);
  layer->SetName(name);
  layer->SetStyleEngine(GetStyleEngine());
  layer->SetDataEngine(GetDataEngine());
  layer->SetDataCallback(callback);
  layer->SetUpdateType(mask, intervalMs);
  layer->SetCamera(&m_status.Camera());
  layer->SetOwner(this);

  AllLocks locks(this);
  m_layers.push_back(layer);
  auto drawFn = &CBaseLayer::Draw;
  // Inserts the new element right after or right before the first element whose layer has the
  // anchor name, and appends it when there is none. Example: with [map, mappoi, mappoi, its],
  // adding ground gives [map, ground, mappoi, mappoi, its]; heatmap then goes before its, and tile
  // before heatmap.
  auto insertRelative = [&](const char16_t* anchor, bool after) {
    for (auto it = m_drawList.begin(); it != m_drawList.end(); ++it) {
      if (NameIs(it->layer, anchor)) {
        m_drawList.insert(after ? it + 1 : it, DrawElement{drawFn, layer, 0});
        return;
      }
    }
    m_drawList.push_back(DrawElement{drawFn, layer, 0});
  };
  if (name.Compare(u"ground") == 0) {
    insertRelative(u"map", true);
  } else if (name.Compare(u"heatmap") == 0) {
    insertRelative(u"its", false);
  } else if (name.Compare(u"tile") == 0) {
    insertRelative(u"heatmap", false);
  } else if (name.Compare(u"mappoi") == 0) {
    // The POI layer gets two draw elements, with args 1 and 2, so it is drawn twice in each pass
    // over the draw list.
    m_drawList.push_back(DrawElement{drawFn, layer, 1});
    m_drawList.push_back(DrawElement{drawFn, layer, 2});
  } else {
    m_drawList.push_back(DrawElement{drawFn, layer, 0});
  }

  // Named layers are also kept in atomic slots for the display switches. The traffic,
  // traffic-event, tile and heat layers start hidden.
  if (name.Compare(u"map") == 0) {
    m_mapLayer.store(layer);
  } else if (name.Compare(u"mappoi") == 0) {
    m_poiLayer.store(layer);
    layer->SetClickable(1);
  } else if (name.Compare(u"its") == 0) {
    m_trafficLayer.store(layer);
    layer->SetShow(0);
  } else if (name.Compare(u"itsevent") == 0) {
    m_trafficEventLayer.store(layer);
    layer->SetShow(0);
    layer->SetClickable(1);
  } else if (name.Compare(u"tile") == 0) {
    m_tileLayer.store(layer);
    layer->SetShow(0);
  } else if (name.Compare(u"heatmap") == 0) {
    m_heatMapLayer.store(layer);
    layer->SetShow(0);
    layer->SetClickable(0);
  }
  return layer;
}

// Clears each slot that still holds this layer and leaves the other slots as they are.
void CVMapControl::ForgetLayer(CBaseLayer* layer) {
  for (std::atomic<CBaseLayer*>* slot :
       {&m_mapLayer, &m_poiLayer, &m_trafficLayer, &m_trafficEventLayer, &m_heatMapLayer, &m_tileLayer}) {
    CBaseLayer* expected = layer;
    slot->compare_exchange_strong(expected, nullptr);
  }
}

int CVMapControl::RemoveLayer(CBaseLayer* layer) {
  AllLocks locks(this);
  // Drops every draw element of the layer, which means both of them for the POI layer.
  for (auto it = m_drawList.begin(); it != m_drawList.end();)
    it = it->layer == layer ? m_drawList.erase(it) : it + 1;
  const int index = IndexOf(layer);
  if (index < 0) return -1;
  ForgetLayer(layer);
  m_layers.erase(m_layers.begin() + index);
  // The control releases its reference only after the layer is out of the draw list, the slots and
  // the list. The result is the index the layer had.
  layer->Release();
  return index;
}

// Swaps the layer and arg of two draw elements, while each element keeps its draw function;
// returns 0 when either layer has no element. The scan keeps the latest element of each layer
// until both have been seen. Example: in [map, mappoi(1), mappoi(2), its], swapping map and mappoi
// stops at mappoi(1) and gives [mappoi(1), map(0), mappoi(2), its].
int CVMapControl::SwapLayers(CBaseLayer* a, CBaseLayer* b) {
  AllLocks locks(this);
  DrawElement* ea = nullptr;
  DrawElement* eb = nullptr;
  bool seenA = false, seenB = false;
  for (DrawElement& e : m_drawList) {
    if (e.layer == a) {
      ea = &e;
      seenA = true;
    }
    if (e.layer == b) {
      eb = &e;
      seenB = true;
    }
    if (seenA && seenB) break;
  }
  if (!ea || !eb) return 0;
  std::swap(ea->layer, eb->layer);
  std::swap(ea->arg, eb->arg);
  return 1;
}

int CVMapControl::GetLayerIndex(CBaseLayer* layer) {
  CVMutexLock lock(m_resourceMutex);
  return IndexOf(layer);
}

// When no listed layer has the name, the result is AllLayersHandle, not nullptr.
// GetLayerIndexByName turns that into -1, but passing it to UpdateLayers would mark every layer.
CBaseLayer* CVMapControl::FindLayer(const CVString& name) {
  CVMutexLock lock(m_resourceMutex);
  for (CBaseLayer* layer : m_layers)
    if (layer->GetName().Compare(name) == 0) return layer;
  return AllLayersHandle();
}

int CVMapControl::GetLayerIndexByName(const CVString& name) {
  CVMutexLock lock(m_resourceMutex);
  CBaseLayer* layer = FindLayer(name);
  return layer == AllLayersHandle() ? -1 : IndexOf(layer);
}

int CVMapControl::IsLayerShown(CBaseLayer* layer) {
  CVMutexLock lock(m_resourceMutex);
  // An unlisted layer gives 0; otherwise the layer's own show state is returned.
  return IndexOf(layer) >= 0 ? layer->IsShow() : 0;
}

// Returns without a render request when the layer is unlisted or already in the wanted state.
// Showing a layer forces an update so it redraws with fresh data. The render request is made after
// the mutex is released.
void CVMapControl::ShowLayers(CBaseLayer* layer, int show) {
  {
    CVMutexLock lock(m_resourceMutex);
    layer = ListedOrPoi(layer);
    if (!layer || layer->IsShow() == show) return;
    layer->SetShow(show);
    if (show) layer->SetUpdateCode(kUpdateForced);
  }
  RequestRenderStart();
}

int CVMapControl::SetLayerClickable(CBaseLayer* layer, int clickable) {
  CVMutexLock lock(m_resourceMutex);
  if (IndexOf(layer) < 0) return 0;
  layer->SetClickable(clickable);
  return 1;
}

void CVMapControl::UpdateLayers(CBaseLayer* layer) {
  CVMutexLock lock(m_resourceMutex);
  // AllLayersHandle marks every listed layer; any other handle that is not listed is ignored.
  if (layer == AllLayersHandle()) {
    for (CBaseLayer* l : m_layers) MarkForUpdate(l);
  } else if (IndexOf(layer) >= 0) {
    MarkForUpdate(layer);
  }
}

// Marks the five slot layers; the tile layer is not among them.
void CVMapControl::UpdateAllLayers() {
  CVMutexLock lock(m_resourceMutex);
  for (CBaseLayer* l : {m_mapLayer.load(), m_poiLayer.load(), m_trafficLayer.load(), m_trafficEventLayer.load(),
                        m_heatMapLayer.load()})
    MarkForUpdate(l);
}

void CVMapControl::ClearLayerData(CBaseLayer* layer) {
  AllLocks locks(this);
  // The all-layers case clears the same five slot layers and skips empty slots. A single layer is
  // cleared only when it is listed.
  if (layer == AllLayersHandle()) {
    for (CBaseLayer* l : {m_mapLayer.load(), m_poiLayer.load(), m_trafficLayer.load(), m_trafficEventLayer.load(),
                          m_heatMapLayer.load()})
      if (l) l->ClearData();
  } else if (IndexOf(layer) >= 0) {
    layer->ClearData();
  }
}

int CVMapControl::SetLayerUpdateType(CBaseLayer* layer, unsigned int mask, unsigned int intervalMs) {
  CVMutexLock lock(m_resourceMutex);
  if (IndexOf(layer) < 0) return 0;
  layer->SetUpdateType(mask, intervalMs);
  return 1;
}

void CVMapControl::ClearLayerResources(CBaseLayer* layer) {
  if (layer) layer->ClearUnusedRes();
}

// If another control reports a nonzero animation state, that value is returned at once and nothing
// is notified. Otherwise every shown layer of this control is notified and 0 is returned. The
// other controls are asked before the resource mutex is taken.
int CVMapControl::NotifyLayers(unsigned long a, unsigned long b, unsigned long c) {
  for (CVMapControl* other : ControlList())
    if (other != this)
      if (const int running = other->IsAnimationRunning()) return running;
  CVMutexLock lock(m_resourceMutex);
  for (CBaseLayer* l : m_layers)
    if (l->IsShow()) l->Notify(a, b, c);
  return 0;
}

int CVMapControl::LayerCommand(CBaseLayer* layer, unsigned long a, unsigned long b, unsigned long c) {
  CVMutexLock lock(m_resourceMutex);
  // An unlisted layer gives 0; otherwise the layer's own command result is returned.
  return IndexOf(layer) >= 0 ? layer->Command(a, b, c) : 0;
}

// --------------------------------------------------------- display switches

void CVMapControl::ShowSatelliteMap(int on, int value) {
  MapStatusLimits limits = m_status.GetMapStatusLimits();
  AllLocks locks(this);
  const float level = m_status.GetMapStatus().fLevel;
  // Nothing changes when the level rounds to 21 or more: 20.5 rounds to 21 and returns, while 20.4
  // rounds to 20 and goes on.
  if (std::lround(level) >= 21) return;
  // Turning satellite on limits levels to 3..20 and overlook to -45..0, and takes the bounds of a
  // default MapStatusLimits. Turning it off resets the limits for the current map mode.
  if (on) {
    limits.maxLevel = 20;
    limits.minLevel = 3;
    limits.maxOverlook = 0;
    limits.minOverlook = -45;
    const MapStatusLimits standard;
    limits.rightBound = standard.rightBound;
    limits.leftBound = standard.leftBound;
    limits.topBound = standard.topBound;
    limits.bottomBound = standard.bottomBound;
  } else {
    limits.Reset(m_status.GetMapMode());
  }
  m_status.SetMapStatusLimits(limits);
  if (CBaseLayer* map = m_mapLayer.load()) {
    if (auto* sat = dynamic_cast<IVSatelliteLayer*>(map)) sat->ShowSatellite(on, value);
    map->SetUpdateCode(kUpdateForced);
  }
  if (CBaseLayer* poi = m_poiLayer.load()) {
    // The POI layer always gets value 0; only the base layer receives the caller's value. Neither
    // switch requests a render here.
    if (auto* sat = dynamic_cast<IVSatelliteLayer*>(poi)) sat->ShowSatellite(on, 0);
    poi->SetUpdateCode(kUpdateForced);
  }
}

void CVMapControl::ShowTrafficMap(int on) {
  CBaseLayer* its = m_trafficLayer.load();
  CBaseLayer* events = m_trafficEventLayer.load();
  // Only the traffic layer's state is compared, and both layers must exist. The two layers are
  // switched together, and the call does nothing when the state already matches.
  if (!its || !events || its->IsShow() == on) return;
  {
    AllLocks locks(this);
    its->SetShow(on);
    events->SetShow(on);
    // Hiding drops both layers' data; showing raises TrafficSwitchFlag instead.
    if (!on) {
      its->ClearData();
      events->ClearData();
    } else {
      TrafficSwitchFlag.store(1);
    }
    its->SetUpdateCode(kUpdateForced);
    events->SetUpdateCode(kUpdateForced);
  }
  RequestRenderStart();
  MarkRenderRequestTick();
}

void CVMapControl::ShowHotMap(int on, int kind, const CVString& text) {
  CBaseLayer* heat = m_heatMapLayer.load();
  if (!heat) return;
  {
    AllLocks locks(this);
    IVMapDataengineInterface* engine = GetDataEngine();
    // The engine command may rewrite the kind in k. When the resulting kind differs from the
    // stored one, the heat data is cleared so none of the previous kind remains. Hiding skips the
    // engine and keeps the data.
    if (on && engine) {
      int k = kind;
      CVString t(text);
      // The engine reads the text through a pointer to its pointer.
      CVString* tp = &t;
      engine->Command(803, &k, &tp);
      if (k != m_heatMapKind) {
        m_heatMapKind = k;
        heat->ClearData();
      }
    }
    heat->SetShow(on);
    heat->SetUpdateCode(kUpdateForced);
  }
  RequestRenderStart();
  MarkRenderRequestTick();
}

int CVMapControl::CheckHeatMapSupport(CVBundle& bundle) {
  IVMapDataengineInterface* engine = GetDataEngine();
  if (!engine) return 0;
  // The engine gets a copy of the bundle with the current view's bound added as left, right, top
  // and bottom. Its command result is returned, or 0 when there is no engine.
  CVBundle copy(bundle);
  const _zerva_vi::CVRect bound = m_status.GetMapStatus().mapRound.GetBoundRect();
  copy.SetInt(CVString(u"left"), bound.left);
  copy.SetInt(CVString(u"right"), bound.right);
  copy.SetInt(CVString(u"top"), bound.top);
  copy.SetInt(CVString(u"bottom"), bound.bottom);
  return engine->Command(116, &copy, nullptr);
}

int CVMapControl::ShowPreTraffic(int week, int hour) {
  CBaseLayer* its = m_trafficLayer.load();
  if (!its) return 0;
  // Pauses the control around the change and takes only the layer-list and render mutexes. Returns
  // 1 whenever a traffic layer exists; the prediction time is set only if that layer supports it.
  OnPause();
  {
    CVMutexLock l1(m_layerListMutex);
    CVMutexLock l2(m_renderMutex);
    SendKindCommand(3);
    its->ClearData();
    its->SetUpdateCode(kUpdateForced);
    if (auto* p = dynamic_cast<IVTrafficPredictionLayer*>(its)) p->SetPredictionTime(week, hour);
  }
  OnResume();
  return 1;
}

int CVMapControl::SetLayerMapMode(int mode) {
  // The current mode returns 1 at once. Otherwise the base, POI, traffic and traffic-event layers
  // take the mode, drop their data and are forced to update, while the heat and tile layers keep
  // theirs. The mode is stored last.
  if (mode == m_layerMapMode.load()) return 1;
  AllLocks locks(this);
  for (CBaseLayer* l : {m_mapLayer.load(), m_poiLayer.load(), m_trafficLayer.load(), m_trafficEventLayer.load()}) {
    if (!l) continue;
    l->SetMapMode(mode);
    l->ClearData();
    l->SetUpdateCode(kUpdateForced);
  }
  m_layerMapMode.store(mode);
  return 1;
}

int CVMapControl::ClearTileLayer() {
  // Gives 0 when there is no tile layer or the layer cannot clear tiles.
  auto* tile = dynamic_cast<IVTileClearLayer*>(m_tileLayer.load());
  return tile ? tile->ClearTiles() : 0;
}

// The bundle's "groundaddr" names the layer; only a layer of this control's
// list is used, so a stale or foreign handle cannot reach freed memory.
CBaseLayer* CVMapControl::GroundLayerFrom(CVBundle& ground) {
  auto* layer = reinterpret_cast<CBaseLayer*>(ground.GetHandle(CVString(u"groundaddr")));
  if (!layer) return nullptr;
  CVMutexLock lock(m_resourceMutex);
  return IndexOf(layer) >= 0 ? layer : nullptr;
}

int CVMapControl::AddGroundData(CVBundle& ground) {
  // Gives 0 when the handle is not a listed layer or the layer does not take ground data.
  auto* g = dynamic_cast<IVGroundDataLayer*>(GroundLayerFrom(ground));
  return g ? g->AddGroundData(ground) : 0;
}

int CVMapControl::UpdateGroundData(CVBundle& ground) {
  auto* g = dynamic_cast<IVGroundDataLayer*>(GroundLayerFrom(ground));
  return g ? g->UpdateGroundData(ground) : 0;
}

int CVMapControl::RemoveGroundData(CVBundle& ground) {
  auto* g = dynamic_cast<IVGroundDataLayer*>(GroundLayerFrom(ground));
  return g ? g->RemoveGroundData(ground) : 0;
}

}  // namespace _zerva_framework
