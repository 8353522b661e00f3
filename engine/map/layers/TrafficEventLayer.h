#pragma once
// The traffic event layer ("itsevent"): an icon at the point of every
// traffic event of the view, and taps on them. The kind of an event reaches
// the screen only through its style id, whose icon image the style engine
// holds; icons are textures of the layer's cache, keyed by image name.
//
// Update (data thread) rebuilds the ready data object under the exchange
// mutex (two slots, no spare) and publishes it. Draw and HitTest (main
// thread) read the current one. Each element holds one reference on its
// icon texture, given back when its data object is cleared, so the icons of
// a cleared layer can be deleted by the next ClearUnusedRes.
#include <cstdint>

#include "engine/map/core/BaseLayer.h"
#include "engine/map/core/VMapControl.h"
#include "engine/map/data/ZVDBEntity.h"
#include "engine/map/layers/LayerComponent.h"
#include "engine/map/layers/MapLayers.h"
#include "engine/vi/vsi/VComponent.h"

namespace _zerva_framework {

class CTrafficEventLayer;

// Fields of an event element: attribute uid the event's key, type 22,
// value0 the shown flag, value1 the style id, text the title; text0 of the
// element the icon's texture key; one geometry part with the event point.
constexpr int kTrafficEventKind = 22;

class CTrafficEventData : public CBaseLayerData {
 public:
  explicit CTrafficEventData(CTrafficEventLayer* owner = nullptr);
  ~CTrafficEventData() override;
  CTrafficEventData(const CTrafficEventData&) = delete;
  CTrafficEventData& operator=(const CTrafficEventData&) = delete;

  // Gives back each element's texture reference and empties the set.
  void Clear() override;

  tagGeoElementSet m_elements;
};

class IVTrafficeventlayerInterface : public CBaseLayer {};

class CTrafficEventLayer : public CLayerComponent<CTrafficEventLayer, IVTrafficeventlayerInterface> {
 public:
  static constexpr const char16_t* kInterfaceId = kTrafficEventLayerInterface;

  CTrafficEventLayer();
  ~CTrafficEventLayer() override;

  int Draw(CMapStatus& status, int pass) override;
  // 1 when data was built or is waiting; 0 otherwise.
  int Update(CMapStatus& status) override;
  int Command(unsigned long, unsigned long, unsigned long) override { return 0; }
  // The nearest event within radius (world units; the later of equals):
  // "dataset" with one click result and 1. Hidden, not clickable, without
  // engine or without a hit: 0 and the bundle untouched.
  int HitTest(_zerva_vi::CVBundle* result, const _zerva_vi::CVPoint& mapPoint, int radius) override;
  void ClearData() override;
  // 1, 2, 3 select style scene 1, 7, 10; other modes keep the scene.
  void SetMapMode(int mode) override;
  void SetCamera(CMapCamera* camera) override;

  int GetScene() const { return m_scene; }
  CTrafficEventData* GetDataSlot(int index) { return index >= 0 && index < 3 ? &m_slots[index] : nullptr; }
  // Reference count of a texture entry (0 when there is none).
  int TextureRefs(const _zerva_vi::CVString& key);

 private:
  void BuildElements(CTrafficEventData* data, CZVDBEntiySet* set);

  // Current and ready are bound to the data control; the third is kept
  // only to be cleared with them.
  CTrafficEventData m_slots[3];
  int m_scene = 1;
};

}  // namespace _zerva_framework
