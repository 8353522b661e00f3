#pragma once
// The base of every drawable map layer, its data objects and the exchange
// between them.
//
// A layer builds drawable data on the data thread ("Zidor-MapData", Update
// and CheckUpdate) and draws it on the main thread (Draw, HitTest, all GL
// work). CDataControl hands complete data objects from one side to the other:
// drawing never waits for a data pass (a single try-lock; a miss asks for
// another frame with render request 39/102).
//
// Locks: a layer's exchange mutex is taken before its layer mutex (old data
// retires under the exchange mutex and frees resources under the layer
// mutex). The layer mutex guards the three resource caches only; the update
// code and the shown flag are atomics that both threads write.
#include <atomic>
#include <cstdint>
#include <map>
#include <string>

#include "engine/map/core/MapStatus.h"
#include "engine/map/core/geometry/ComplexPt.h"
#include "engine/vi/vos/VBundle.h"
#include "engine/vi/vos/VString.h"
#include "engine/vi/vos/VTempl.h"
#include "engine/vi/vsi/VComponent.h"
#include "engine/vi/vsi/VMutex.h"

namespace _zerva_framework {

class CBaseLayer;
class CMapCamera;
class IVMapbaseInterface;
class IVMapDataengineInterface;
class IVStyleInterface;
struct tagStyleItem;
struct tagImageRes;

// A layer's data object. The layer owns its data objects; the exchange only
// moves pointers between its slots.
class CBaseLayerData {
 public:
  explicit CBaseLayerData(CBaseLayer* owner = nullptr) : m_owner(owner) {}
  virtual ~CBaseLayerData() = default;
  // Called on the new data just before it becomes current, with the data it
  // replaces (may be null), so that state can be carried over.
  virtual void MergeFrom(CBaseLayerData* previous, const CMapStatus& status);
  // Called on the data that stopped being current: frees what nobody uses.
  virtual void OnRetired();
  virtual void Clear() = 0;
  virtual void SetCamera(CMapCamera* camera) { m_camera = camera; }

  void SetOwner(CBaseLayer* owner) { m_owner = owner; }
  CBaseLayer* GetOwner() const { return m_owner; }
  CMapCamera* GetCamera() const { return m_camera; }

 protected:
  CBaseLayer* m_owner = nullptr;
  CMapCamera* m_camera = nullptr;
};

// The current / ready / spare slots of one layer. With three objects the
// data thread builds into the spare without a lock and publishes it by a
// swap with the ready one; with two it builds the ready one under the mutex.
class CDataControl {
 public:
  CDataControl();
  virtual ~CDataControl();
  CDataControl(const CDataControl&) = delete;
  CDataControl& operator=(const CDataControl&) = delete;

  void InitDataControl(CBaseLayerData* current, CBaseLayerData* ready, CBaseLayerData* spare = nullptr);
  // 0 current, 1 ready, 2 spare; null for any other index.
  CBaseLayerData* GetBufferData(int index) const;
  void CancelSwap() { m_pending.store(0); }
  // The data thread's commit: exchanges ready and spare (three slots), marks
  // the ready data pending and asks the owner for a frame (39/1000).
  void SwapBuffers();
  int IsSwapPending() const { return m_pending.load(); }
  // Drawing side: makes the ready data current when some is pending. With
  // wait 0 only one try-lock is made; a miss asks the owner for another
  // frame (39/102) and keeps the data pending.
  void SwapDrawData(const CMapStatus& status, int wait);
  // SwapDrawData, then *wait becomes the pending flag; the current data.
  CBaseLayerData* GetDrawData(const CMapStatus& status, int* wait);

  void SetOwner(IVMapbaseInterface* owner) { m_owner.store(owner); }
  _zerva_vi::CVMutex& Mutex() { return m_mutex; }

 private:
  CBaseLayerData* m_current = nullptr;
  CBaseLayerData* m_ready = nullptr;
  CBaseLayerData* m_spare = nullptr;
  std::atomic<int> m_pending{0};
  _zerva_vi::CVMutex m_mutex;
  std::atomic<IVMapbaseInterface*> m_owner{nullptr};
};

// One entry of a layer's texture or vertex-buffer cache.
struct tagLayerResource {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t texWidth = 0;
  uint32_t texHeight = 0;
  uint32_t glName = 0;  // texture or buffer name; 0 = none
  // A label texture's prefix widths (first 1, 2, ... characters).
  _zerva_vi::CVArray<unsigned short, unsigned short> values;
  int32_t refCount = 0;
};

struct tagTextureSize {
  uint32_t width;
  uint32_t height;
  uint32_t texWidth;
  uint32_t texHeight;
};

// Update reasons of CheckUpdate and of the update mask.
enum LayerUpdateReason : int {
  kUpdateForced = 1,
  kUpdateBoundChanged = 2,
  kUpdateBoundSettled = 4,
  kUpdatePeriodic = 8,
  kUpdateSwapPending = 16,
};

class CBaseLayer : public IVInterface {
 public:
  CBaseLayer();
  virtual ~CBaseLayer();
  CBaseLayer(const CBaseLayer&) = delete;
  CBaseLayer& operator=(const CBaseLayer&) = delete;

  int QueryInterface(const _zerva_vi::CVString& iid, void** out) override;
  int Release() override { return 0; }
  int AddRef() override { return 0; }

  // Main thread; non-zero when another frame is needed (a swap still waits).
  virtual int Draw(CMapStatus& status, int pass) = 0;
  // Data thread; non-zero when the layer produced data or has data waiting.
  virtual int Update(CMapStatus& status) = 0;
  // The update decision; the reason to load (0 none, 1, 2, 4, 8, 16).
  virtual int CheckUpdate(CMapStatus& status);
  virtual int Command(unsigned long a, unsigned long b, unsigned long c) = 0;
  // Writes a "dataset" of hit elements into result; 1 when something was hit.
  virtual int HitTest(_zerva_vi::CVBundle* result, const _zerva_vi::CVPoint& mapPoint, int radius) = 0;
  // Clears every data object and sets the update code to 1.
  virtual void ClearData() = 0;
  virtual int Notify(unsigned long /*a*/, unsigned long /*b*/, unsigned long /*c*/) { return 0; }
  virtual void SetShow(int show) { m_show.store(show); }
  // Layers fed by their host keep the callback; the base ignores it.
  virtual void SetDataCallback(void* /*callback*/) {}
  virtual void SetMapMode(int mode) { m_mapMode = mode; }
  virtual int GetMapMode() const { return m_mapMode; }
  virtual void SetName(const _zerva_vi::CVString& name) { m_name = name; }
  virtual _zerva_vi::CVString GetName() const { return m_name; }
  virtual void SetCamera(CMapCamera* camera) { m_camera = camera; }
  virtual void SetOwner(IVMapbaseInterface* owner);

  void SetUpdateType(unsigned int mask, unsigned int intervalMs) {
    m_updateMask = mask;
    m_updateInterval = intervalMs;
  }
  unsigned int GetUpdateMask() const { return m_updateMask; }
  unsigned int GetUpdateInterval() const { return m_updateInterval; }
  int IsShow() const { return m_show.load(); }
  int GetUpdateCode() const { return m_updateCode.load(); }
  void SetUpdateCode(int code) { m_updateCode.store(code); }
  int IsClickable() const { return m_clickable.load(); }
  void SetClickable(int clickable) { m_clickable.store(clickable); }
  void SetStyleEngine(IVStyleInterface* style) { m_style = style; }
  void SetDataEngine(IVMapDataengineInterface* engine) { m_dataEngine = engine; }
  IVStyleInterface* GetStyleEngine() const { return m_style; }
  IVMapDataengineInterface* GetDataEngine() const { return m_dataEngine; }
  CMapCamera* GetCamera() const { return m_camera; }
  IVMapbaseInterface* GetOwner() const { return m_owner; }
  CDataControl& DataControl() { return m_dataControl; }
  // The status seen by the last update decision (data thread only).
  const CMapStatus& GetLastStatus() const { return m_lastStatus; }

  // Texture cache (any thread, under the layer mutex).
  tagLayerResource* AddTexture(const _zerva_vi::CVString& key, const tagTextureSize* size);
  tagLayerResource* GetTexture(const _zerva_vi::CVString& key);
  void ReleaseTexture(const _zerva_vi::CVString& key);
  // Reserves an entry for a style item: a label gets its estimated size, an
  // icon the size of its loaded image. Needs the style engine for icons.
  tagLayerResource* AddStyleTexture(const _zerva_vi::CVString& key, tagStyleItem* item, const unsigned short* text);
  // Main thread (GL): makes the texture of an entry reserved above: a label
  // rasterised from text (else the key), sizes in unscaled points; an icon
  // from its loaded image. Null when no texture results.
  tagLayerResource* CreateStyleTexture(const _zerva_vi::CVString& key, tagStyleItem* item,
                                       const unsigned short* text);
  // Main thread (GL): the texture of an existing entry from an image's
  // pixels; null without key, image, pixels, entry or texture.
  tagLayerResource* AttachTextureImage(const _zerva_vi::CVString& key, const tagImageRes* image);

  // Vertex buffers (main thread: GL).
  uint32_t AddVertexBuffer(const _zerva_vi::CVString& key, const void* data, uint32_t size);
  uint32_t GetVertexBuffer(const _zerva_vi::CVString& key);
  void ReleaseVertexBuffer(const _zerva_vi::CVString& key);

  // Frees entries nobody uses, with their GL objects (main thread).
  void ClearUnusedRes();
  // After the GL context was lost: forgets GL names without GL calls.
  void ResetGLResources();

  // Label size estimate from the text and the font size: lines split at
  // '\\'; every line, the last one included, is measured.
  static void EstimateLabelSize(const unsigned short* text, int length, int fontSize, uint32_t* width,
                                uint32_t* height);

 protected:
  using ResourceMap = std::map<std::u16string, tagLayerResource*>;
  static std::u16string Key(const _zerva_vi::CVString& key);
  static void FreeMap(ResourceMap& map);

  _zerva_vi::CVMutex m_layerMutex;
  CDataControl m_dataControl;
  unsigned int m_updateMask = 0;
  ResourceMap m_textures;
  ResourceMap m_retiredTextures;
  ResourceMap m_vertexBuffers;
  std::atomic<int> m_show{1};
  std::atomic<int> m_updateCode{0};
  std::atomic<int> m_clickable{0};
  CMapStatus m_lastStatus;
  unsigned int m_updateInterval = 0;
  uint32_t m_timerStart = 0;
  IVStyleInterface* m_style = nullptr;
  IVMapDataengineInterface* m_dataEngine = nullptr;
  _zerva_vi::CVString m_name;
  int m_mapMode = 1;
  CMapCamera* m_camera = nullptr;
  IVMapbaseInterface* m_owner = nullptr;
};

// Level difference of a drawable element; a new one is (-1, -1, 0, -1, -1).
struct tag_DiffLevel {
  int32_t v[5] = {-1, -1, 0, -1, -1};
};

// What a drawable or clicked element carries besides its geometry.
class Attribute {
 public:
  Attribute() = default;
  Attribute(const Attribute& other) { *this = other; }
  virtual ~Attribute() = default;
  // Copies every member; the source's level differences are appended.
  Attribute& operator=(const Attribute& other);

  _zerva_vi::CVString uid;  // "ud"
  int32_t index = 0;        // "in"
  int32_t direction = -1;   // "dir"
  int32_t type = 0;         // "ty"
  int32_t value0 = 0;
  int32_t offset = 0;  // "of"
  int32_t value1 = 0;
  int32_t value2 = 0;
  int32_t value3[3] = {0, 0, 0};
  _zerva_vi::CVString text;  // "tx"
  _zerva_vi::CVPoint position;
  _zerva_vi::CVBundle extra;
  int32_t value4[5] = {0, 0, 0, 0, 0};
  _zerva_vi::CVArray<tag_DiffLevel, const tag_DiffLevel&> diffLevels;
};

class CGeoElement {
 public:
  CGeoElement() = default;
  virtual ~CGeoElement() { geometry.Clean(); }
  Attribute attribute;
  _zerva_vi::CComplexPt geometry;
};

class CGeoElement3D {
 public:
  CGeoElement3D() = default;
  virtual ~CGeoElement3D() = default;
  Attribute attribute;
  _zerva_vi::CVString text0;
  _zerva_vi::CVString text1;
  _zerva_vi::CComplexPt3D geometry;
};

struct tagGeoElementSet {
  uint64_t word0 = 0;
  uint64_t word1 = 0;
  _zerva_vi::CVArray<CGeoElement3D, const CGeoElement3D&> elements;
  void Clear();
};

}  // namespace _zerva_framework
