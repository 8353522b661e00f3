#pragma once
// The ground overlay layer ("ground"): images of the app laid flat on the
// map, each a textured quad stretched over a rectangle of map units or
// placed at a map point and sized from its pixels at a reference level.
//
// Threads: AddGround, UpdateGround and RemoveGround arrive on the main
// thread (through the map control's ground operations) and change the
// record list and the image map under the data control's mutex; Update (data
// thread) copies the list under the same mutex into the ready CGroundData
// and publishes it. Draw (main thread) draws the current copy and reads the
// image map, which only the main thread changes. Texture entries are
// retired under the layer mutex; their GL textures are deleted in Draw.
#include <cstdint>
#include <map>
#include <vector>

#include "engine/map/core/BaseLayer.h"
#include "engine/map/core/VMapControl.h"
#include "engine/map/layers/LayerComponent.h"
#include "engine/map/layers/MapLayers.h"
#include "engine/vi/vsi/VComponent.h"

namespace _zerva_framework {

// One ground record.
struct tagGroundDrawParam {
  double x = 0, y = 0;                  // lower left corner, map units
  double distanceX = 0, distanceY = 0;  // quad size, map units (rectangle form)
  int32_t center = 0;                   // non-zero: centre form
  int64_t imageIndex = 0;               // key of the image and, as "%ld", of its texture
  int32_t id = 0;
  float level = 0;                      // centre form: one pixel = one screen unit here
  const tagImageRes* image = nullptr;   // owned by the layer's image map
};

// What a data pass hands to drawing: a copy of the record list.
class CGroundData : public CBaseLayerData {
 public:
  explicit CGroundData(CBaseLayer* owner = nullptr) : CBaseLayerData(owner) {}
  void Clear() override { m_records.clear(); }
  std::vector<tagGroundDrawParam> m_records;
};

// The ground layer's own operations after the layer base's.
class IVGroundlayerInterface : public CBaseLayer, public IVGroundDataLayer {
 public:
  // 1 with the record appended; 0 when the image is refused (no record is
  // kept, the buffer is freed).
  virtual int AddGround(_zerva_vi::CVBundle& bundle) = 0;
  // 1, or 0 when no record has the "id".
  virtual int RemoveGround(_zerva_vi::CVBundle& bundle) = 0;
  // 1 with the record replaced in place; 0 when no record has the "id" or
  // the new image is refused (nothing changes, the buffer is freed).
  virtual int UpdateGround(_zerva_vi::CVBundle& bundle) = 0;

  int AddGroundData(_zerva_vi::CVBundle& b) override { return AddGround(b); }
  int RemoveGroundData(_zerva_vi::CVBundle& b) override { return RemoveGround(b); }
  int UpdateGroundData(_zerva_vi::CVBundle& b) override { return UpdateGround(b); }
};

class CGroundLayer : public CLayerComponent<CGroundLayer, IVGroundlayerInterface> {
 public:
  static constexpr const char16_t* kInterfaceId = kGroundLayerInterface;

  CGroundLayer();
  ~CGroundLayer() override;

  // Main thread. Hidden: 0 without GL calls; else the still-pending flag.
  int Draw(CMapStatus& status, int pass) override;
  // Data thread: 1 when the ready data was rebuilt and published.
  int Update(CMapStatus& status) override;
  int Command(unsigned long, unsigned long, unsigned long) override { return 0; }
  int HitTest(_zerva_vi::CVBundle*, const _zerva_vi::CVPoint&, int) override { return 0; }
  void ClearData() override;

  int AddGround(_zerva_vi::CVBundle& bundle) override;
  int RemoveGround(_zerva_vi::CVBundle& bundle) override;
  int UpdateGround(_zerva_vi::CVBundle& bundle) override;

  // Tests: the records and the images held (main thread).
  const std::vector<tagGroundDrawParam>& Records() const { return m_records; }
  const tagImageRes* ImageOf(int64_t index) const;

 private:
  // Reads a record's fields other than its image.
  static void ReadRecord(const _zerva_vi::CVBundle& bundle, tagGroundDrawParam* record);
  // The image of the bundle, or null when refused; frees the buffer then.
  // replacing: the index that the new image may reuse (the record's own).
  tagImageRes* MakeImage(const _zerva_vi::CVBundle& bundle, int64_t replacing, int64_t* index);
  // Destroys the image under index and retires its texture entry.
  void DropImage(int64_t index);
  void DrawRecord(const tagGroundDrawParam& record, const CMapStatus& status);
  void DeleteRetiredTextures();

  std::map<int64_t, tagImageRes*> m_images;
  std::vector<tagGroundDrawParam> m_records;
  CGroundData m_data[3];
  uint64_t m_retireSerial = 0;
};

}  // namespace _zerva_framework
