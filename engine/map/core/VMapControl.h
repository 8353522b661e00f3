#pragma once
// The map control: one per map view. It owns the view's status (through
// CMapStatusOps), its layers and a camera, and it is the component through
// which hosts and the offline-map interface reach the engine. All controls
// share one data engine, one style engine and one data thread,
// "Zidor-MapData", which makes passes over every running control and lets
// each shown layer load data for the control's laid-out status.
//
// Threads: hosts call everything on the main thread, except OnRecordImport
// (any thread). The data thread calls the layers' Update and
// OnRenderRequest. Locks, always in this order: the control-list mutex, then
// a control's layer-list, render and resource mutexes. The layer-list mutex
// guards the layer list against the data pass, the render mutex the draw
// list and the frame, the resource mutex the layer list for the main
// thread's lookups. Ticks, flags and the render latch are shared by both
// threads without the control's mutexes (atomics; the latch has its own
// lock).
//
// Drawing stops when Draw returns 0 or on messages 39/0 and 39/2, and starts
// again on 39/1; a changed status is announced with message 41.
//
// A style reload (65289/13/1) swaps the style data with every listed
// control's pass held off, and leaves each control's GL resources to be
// cleared by its own next frame: GL work runs only in Draw and in
// ClearGLResources called by the host, both with the view's context current.
#include <atomic>
#include <cstdint>
#include <vector>

#include "engine/map/core/BaseLayer.h"
#include "engine/map/core/MapDataEngine.h"
#include "engine/map/core/MapStatusOps.h"
#include "engine/vi/com/http/VHttpClientPool.h"
#include "engine/vi/com/util/VCommonMemCache.h"
#include "engine/vi/vos/VBundle.h"
#include "engine/vi/vsi/VComponent.h"
#include "engine/vi/vsi/VMsg.h"
#include "engine/vi/vsi/VMutex.h"
#include "engine/vi/vsi/VThread.h"

namespace _zerva_framework {

constexpr const char16_t* kMapControlComponent = u"zerva_map_vmap_0";
constexpr const char16_t* kMapControlInterface = u"zerva_map_vmap_control";
constexpr const char16_t* kStyleEngineComponent = u"zerva_map_style_0";
constexpr const char16_t* kStyleEngineInterface = u"zerva_map_style_engine";

// Layer handles that stand for more than one layer.
inline CBaseLayer* AllLayersHandle() { return reinterpret_cast<CBaseLayer*>(static_cast<intptr_t>(-1)); }
inline CBaseLayer* PoiLayerHandle() { return reinterpret_cast<CBaseLayer*>(static_cast<intptr_t>(4)); }

// Operations that some concrete layers add after the base operations; the
// control reaches them through these interfaces.
class IVSatelliteLayer {  // "map" (on, value) and "mappoi" (on)
 public:
  virtual void ShowSatellite(int on, int value) = 0;

 protected:
  ~IVSatelliteLayer() = default;
};
class IVTrafficPredictionLayer {  // "its": 1 after handing the time on
 public:
  virtual int SetPredictionTime(int week, int hour) = 0;

 protected:
  ~IVTrafficPredictionLayer() = default;
};
class IVTileClearLayer {  // "tile": deletes its tile textures
 public:
  virtual int ClearTiles() = 0;

 protected:
  ~IVTileClearLayer() = default;
};
class IVGroundDataLayer {  // "ground": the ground bundle's operations
 public:
  virtual int AddGroundData(_zerva_vi::CVBundle& ground) = 0;
  virtual int RemoveGroundData(_zerva_vi::CVBundle& ground) = 0;
  virtual int UpdateGroundData(_zerva_vi::CVBundle& ground) = 0;

 protected:
  ~IVGroundDataLayer() = default;
};

// The control's interface, as hosts and the offline-map interface use it.
class IVMapbaseInterface : public IVInterface {
 public:
  virtual int Init(const _zerva_vi::CVBundle& settings) = 0;
  virtual int Draw() = 0;
  virtual int OnPause() = 0;
  virtual int OnResume() = 0;
  virtual int OnBackground() = 0;
  virtual int OnForeground() = 0;
  virtual void ClearGLResources() = 0;
  virtual int GetControlKind() = 0;

  virtual void SetMapStatus(CMapStatus& status, int animate, unsigned int duration, int reserved) = 0;
  virtual CMapStatus GetMapStatus() = 0;
  // Where the map is going: a running animation's end, else the current
  // status.
  virtual CMapStatus GetTargetMapStatus() { return GetMapStatus(); }
  virtual CMapStatus GetLastMapStatus() = 0;
  virtual void SetMapStatusLimits(const MapStatusLimits& limits) = 0;
  virtual MapStatusLimits GetMapStatusLimits() = 0;
  virtual void MoveMap(const _zerva_vi::CVPoint& from, const _zerva_vi::CVPoint& to, unsigned int speed,
                       unsigned int duration, int allControls) = 0;
  virtual float GetZoomToBound(const _zerva_vi::CVPoint& a, const _zerva_vi::CVPoint& b) = 0;
  virtual float GetZoomToBoundF(const _zerva_vi::CVPoint& a, const _zerva_vi::CVPoint& b) = 0;
  virtual float GetZoomToBoundInView(const _zerva_vi::CVPoint& a, const _zerva_vi::CVPoint& b, int viewWidth,
                                     int viewHeight) = 0;

  virtual void ShowSatelliteMap(int on, int value) = 0;
  virtual void ShowTrafficMap(int on) = 0;
  virtual void ShowHotMap(int on, int kind, const _zerva_vi::CVString& text) = 0;
  virtual int CheckHeatMapSupport(_zerva_vi::CVBundle& bundle) = 0;
  virtual void SetShowBuildings(int show) = 0;
  virtual int GetShowBuildings() = 0;
  virtual void ShowLayers(CBaseLayer* layer, int show) = 0;
  virtual int IsLayerShown(CBaseLayer* layer) = 0;
  virtual int SetLayerClickable(CBaseLayer* layer, int clickable) = 0;
  virtual void UpdateLayers(CBaseLayer* layer) = 0;
  virtual void UpdateAllLayers() = 0;
  virtual CBaseLayer* AddLayer(void* callback, unsigned int mask, unsigned int intervalMs,
                               const _zerva_vi::CVString& name) = 0;
  virtual int SwapLayers(CBaseLayer* a, CBaseLayer* b) = 0;
  virtual int RemoveLayer(CBaseLayer* layer) = 0;
  virtual void ClearLayerData(CBaseLayer* layer) = 0;
  virtual int GetLayerIndex(CBaseLayer* layer) = 0;
  virtual CBaseLayer* FindLayer(const _zerva_vi::CVString& name) = 0;
  virtual int GetLayerIndexByName(const _zerva_vi::CVString& name) = 0;

  virtual int HitTest(CBaseLayer* layer, const _zerva_vi::CVPoint* point, _zerva_vi::CVBundle* result,
                      int radius) = 0;
  virtual int NotifyLayers(unsigned long a, unsigned long b, unsigned long c) = 0;
  virtual int LayerCommand(CBaseLayer* layer, unsigned long a, unsigned long b, unsigned long c) = 0;
  virtual int SetStreetScapeMode(int mode) = 0;
  virtual int ScreenToWorld(const _zerva_vi::CVPoint& screen, double out[2]) = 0;
  virtual int WorldToScreen(const _zerva_vi::CVPoint& world, int out[2]) = 0;
  virtual int WorldToScreenF(double x, double y, double out[2]) = 0;
  virtual int ShowPreTraffic(int week, int hour) = 0;

  virtual int AddOfflineCity(int cityId) = 0;
  virtual int CheckOfflineCity(int cityId) = 0;
  virtual int StartOfflineCity(int cityId, int all, int value) = 0;
  virtual int StopOfflineCity(int cityId, int all, int value) = 0;
  virtual int UpdateOfflineCity(int cityId, int all) = 0;
  virtual int RemoveOfflineCity(int cityId, int all) = 0;
  virtual int GetOfflineCityList(_zerva_vi::CVBundle* out) = 0;
  virtual int GetOfflineCityInfo(int cityId, _zerva_vi::CVBundle* out) = 0;
  virtual int OnRecordImport(int cityId, int value) = 0;
  virtual int GetHotCityList(_zerva_vi::CVBundle* out) = 0;
  virtual int GetCityList(const _zerva_vi::CVString* key, _zerva_vi::CVBundle* out) = 0;
  virtual int SendCityCommand(int cityId) = 0;
  virtual int SendKindCommand(int kind) = 0;
  virtual int NotifyQueries() = 0;
  virtual int PollQueries() = 0;
  virtual int SendKindQueryCommand(int kind) = 0;

  virtual int SetLayerMapMode(int mode) = 0;
  virtual int GetLayerMapMode() = 0;
  virtual int QueryCityData(_zerva_vi::CVBundle* bundle) = 0;
  virtual void ClearLayerResources(CBaseLayer* layer) = 0;
  virtual int AddGroundData(_zerva_vi::CVBundle& ground) = 0;
  virtual int UpdateGroundData(_zerva_vi::CVBundle& ground) = 0;
  virtual int RemoveGroundData(_zerva_vi::CVBundle& ground) = 0;
  virtual int IsAnimationRunning() = 0;
  virtual int SetLayerUpdateType(CBaseLayer* layer, unsigned int mask, unsigned int intervalMs) = 0;
  virtual int SendAllKindsCommand() = 0;
  virtual void StopAnimation() = 0;
  virtual int GetStreetScapeMode() = 0;
  virtual void UploadStatistics() = 0;
  virtual CMapCamera* GetCamera() = 0;
  virtual IVMapbaseInterface* CreateMapControl() = 0;
  virtual int OnRenderRequest(unsigned int msgId, int code, unsigned long arg) = 0;
  virtual int ClearTileLayer() = 0;
  virtual void SetMapMode(int mode) = 0;

 protected:
  ~IVMapbaseInterface() = default;
};

class CVMapControl : public IVMapbaseInterface, public IVMapStatusController, public _zerva_vi::CVMsgObserver {
 public:
  // Registry creator of "zerva_map_vmap_0": the first control (made when
  // there is none) asked for the interface.
  static int CreateComponent(const _zerva_vi::CVString& iid, IVInterface** out);
  // Registers the creator above; 0, or 0x8000FFFF when already registered.
  static int Register();

  // Where the shared engines and the layers come from. The data engine, the
  // style engine and the layer libraries install their creators here at
  // start-up (tests install doubles); the controls register them with the
  // registry when they need them. A null creator removes the entry.
  static void SetDataEngineCreator(_zerva_vi::ComponentCreator creator);
  static void SetStyleEngineCreator(_zerva_vi::ComponentCreator creator);
  static void SetLayerCreator(const _zerva_vi::CVString& layerName, _zerva_vi::ComponentCreator creator);

  // Process-wide state, for hosts and tests.
  static CVMapControl* GetFirstControl();
  static int GetControlCount();
  // How many times the control stands in the list the data thread walks.
  static int ListedCount(const CVMapControl* control);
  static IVMapDataengineInterface* GetDataEngine();
  static IVStyleInterface* GetStyleEngine();
  static int IsDataThreadRunning();
  // Ends the data thread and waits for it; a control resumed later starts
  // it again.
  static void StopDataThread();
  // One data pass over every listed control, as the data thread makes it;
  // 1 when some control had nothing to do.
  static int RunDataPassOnce();

  CVMapControl();
  ~CVMapControl() override;
  CVMapControl(const CVMapControl&) = delete;
  CVMapControl& operator=(const CVMapControl&) = delete;

  // IVInterface. The last Release of the last control waits (in 10 ms steps
  // of Clock::Current()) for the data thread to end before its layers and
  // the shared engines are released.
  int QueryInterface(const _zerva_vi::CVString& iid, void** out) override;
  int Release() override;
  int AddRef() override;

  // Once per control: a second call changes nothing and returns 0.
  int Init(const _zerva_vi::CVBundle& settings) override;
  int Draw() override;
  int OnPause() override;
  int OnResume() override;
  int OnBackground() override;
  int OnForeground() override;
  void ClearGLResources() override;
  int GetControlKind() override { return 2; }

  void SetMapStatus(CMapStatus& status, int animate, unsigned int duration, int reserved) override;
  CMapStatus GetMapStatus() override { return m_status.GetMapStatus(); }
  CMapStatus GetTargetMapStatus() override { return m_status.Animator().Target(m_status.GetMapStatus()); }
  CMapStatus GetLastMapStatus() override { return m_status.GetLastMapStatus(); }
  void SetMapStatusLimits(const MapStatusLimits& limits) override { m_status.SetMapStatusLimits(limits); }
  MapStatusLimits GetMapStatusLimits() override { return m_status.GetMapStatusLimits(); }
  void MoveMap(const _zerva_vi::CVPoint& from, const _zerva_vi::CVPoint& to, unsigned int speed,
               unsigned int duration, int allControls) override;
  float GetZoomToBound(const _zerva_vi::CVPoint& a, const _zerva_vi::CVPoint& b) override {
    return m_status.GetZoomToBound(a, b);
  }
  float GetZoomToBoundF(const _zerva_vi::CVPoint& a, const _zerva_vi::CVPoint& b) override {
    return m_status.GetZoomToBoundF(a, b);
  }
  float GetZoomToBoundInView(const _zerva_vi::CVPoint& a, const _zerva_vi::CVPoint& b, int viewWidth,
                             int viewHeight) override {
    return m_status.GetZoomToBoundInView(a, b, viewWidth, viewHeight);
  }

  void ShowSatelliteMap(int on, int value) override;
  void ShowTrafficMap(int on) override;
  void ShowHotMap(int on, int kind, const _zerva_vi::CVString& text) override;
  int CheckHeatMapSupport(_zerva_vi::CVBundle& bundle) override;
  void SetShowBuildings(int show) override { m_showBuildings.store(show); }
  int GetShowBuildings() override { return m_showBuildings.load(); }
  void ShowLayers(CBaseLayer* layer, int show) override;
  int IsLayerShown(CBaseLayer* layer) override;
  int SetLayerClickable(CBaseLayer* layer, int clickable) override;
  void UpdateLayers(CBaseLayer* layer) override;
  void UpdateAllLayers() override;
  CBaseLayer* AddLayer(void* callback, unsigned int mask, unsigned int intervalMs,
                       const _zerva_vi::CVString& name) override;
  int SwapLayers(CBaseLayer* a, CBaseLayer* b) override;
  int RemoveLayer(CBaseLayer* layer) override;
  void ClearLayerData(CBaseLayer* layer) override;
  int GetLayerIndex(CBaseLayer* layer) override;
  CBaseLayer* FindLayer(const _zerva_vi::CVString& name) override;
  int GetLayerIndexByName(const _zerva_vi::CVString& name) override;

  int HitTest(CBaseLayer* layer, const _zerva_vi::CVPoint* point, _zerva_vi::CVBundle* result, int radius) override;
  int NotifyLayers(unsigned long a, unsigned long b, unsigned long c) override;
  int LayerCommand(CBaseLayer* layer, unsigned long a, unsigned long b, unsigned long c) override;
  int SetStreetScapeMode(int mode) override;
  int ScreenToWorld(const _zerva_vi::CVPoint& screen, double out[2]) override {
    return m_status.ScreenToWorld(screen, out);
  }
  int WorldToScreen(const _zerva_vi::CVPoint& world, int out[2]) override {
    return m_status.WorldToScreen(world, out);
  }
  int WorldToScreenF(double x, double y, double out[2]) override { return m_status.WorldToScreenF(x, y, out); }
  int ShowPreTraffic(int week, int hour) override;

  int AddOfflineCity(int cityId) override;
  int CheckOfflineCity(int cityId) override;
  int StartOfflineCity(int cityId, int all, int value) override;
  int StopOfflineCity(int cityId, int all, int value) override;
  int UpdateOfflineCity(int cityId, int all) override;
  int RemoveOfflineCity(int cityId, int all) override;
  int GetOfflineCityList(_zerva_vi::CVBundle* out) override;
  int GetOfflineCityInfo(int cityId, _zerva_vi::CVBundle* out) override;
  int OnRecordImport(int cityId, int value) override;
  int GetHotCityList(_zerva_vi::CVBundle* out) override;
  int GetCityList(const _zerva_vi::CVString* key, _zerva_vi::CVBundle* out) override;
  int SendCityCommand(int cityId) override;
  int SendKindCommand(int kind) override;
  int NotifyQueries() override;
  int PollQueries() override;
  int SendKindQueryCommand(int kind) override;

  int SetLayerMapMode(int mode) override;
  int GetLayerMapMode() override { return m_layerMapMode.load(); }
  int QueryCityData(_zerva_vi::CVBundle* bundle) override;
  void ClearLayerResources(CBaseLayer* layer) override;
  int AddGroundData(_zerva_vi::CVBundle& ground) override;
  int UpdateGroundData(_zerva_vi::CVBundle& ground) override;
  int RemoveGroundData(_zerva_vi::CVBundle& ground) override;
  int IsAnimationRunning() override { return m_status.Animator().IsRunning(); }
  int SetLayerUpdateType(CBaseLayer* layer, unsigned int mask, unsigned int intervalMs) override;
  int SendAllKindsCommand() override;
  void StopAnimation() override { m_status.Animator().Stop(); }
  int GetStreetScapeMode() override { return m_status.GetStreetScapeMode(); }
  void UploadStatistics() override;
  CMapCamera* GetCamera() override { return &m_status.Camera(); }
  IVMapbaseInterface* CreateMapControl() override;
  int OnRenderRequest(unsigned int msgId, int code, unsigned long arg) override;
  int ClearTileLayer() override;
  void SetMapMode(int mode) override { m_status.SetMapMode(mode); }

  // IVMapStatusController
  void* GetMsgData() override { return static_cast<IVMapbaseInterface*>(this); }
  void MarkRenderRequestTick() override;

  // CVMsgObserver: message 65289 (the data engine's events).
  int Update(void* data, unsigned int msgId, int code, unsigned long arg) override;

  // For hosts and tests.
  CMapStatusOps& StatusOps() { return m_status; }
  int IsPaused() const { return m_paused.load(); }
  int IsInitialized() const { return m_initialized.load(); }
  int GetDataPassResult() const { return m_dataPassResult.load(); }
  int GetDrawPending() const { return m_drawPending.load(); }
  int IsRenderStarted() const { return m_renderStarted.load(); }
  int GetHeatMapKind() const { return m_heatMapKind; }

  // The frame's GL side (main thread, the map view's context current).
  // Background textures, loaded by the first frame that finds them 0 and
  // read by the base-map and traffic layers.
  enum BackgroundTexture {
    kGridTexture,         // "background_grid.png"
    kRoadTexture,         // "road.png"
    kRoadHaloTexture,     // "roadhalo.png"
    kRoadHatTexture,      // "roadhat.png"
    kRoadHaloHatTexture,  // "roadhalohat.png"
    kBackgroundTextureCount
  };
  unsigned int GetBackgroundTexture(int which) const {
    return which >= 0 && which < kBackgroundTextureCount ? m_textures[which] : 0;
  }
  // Any non-empty text asks the next frame to read the picture back; rect
  // ("x", "y", "width", "height"; 0 = the window's) may be null. The
  // frame posts message 4000 with argument 1 (read) or 0 (no buffer).
  int RequestScreenCapture(const _zerva_vi::CVString& request, const _zerva_vi::CVBundle* rect);
  // RGBA rows of the last capture, bottom row first; null before one.
  const unsigned char* GetScreenCapturePixels() const { return m_capturePixels; }
  int GetScreenCaptureWidth() const { return m_captureWidthRead; }
  int GetScreenCaptureHeight() const { return m_captureHeightRead; }
  // A GL matrix in which one unit is one pixel, and back.
  void ApplyCamera(const CMapStatus& status);
  void RestoreCamera();
  // The layers in the order of the draw list, with each entry's argument.
  struct DrawElement {
    int (CBaseLayer::*draw)(CMapStatus&, int);
    CBaseLayer* layer;
    int arg;
  };
  std::vector<DrawElement> GetDrawList();
  std::vector<CBaseLayer*> GetLayerList();
  _zerva_vi::CVHttpClient* GetHttpClient() const { return m_httpClient; }
  _zerva_vi::CVMutex& LayerListMutex() { return m_layerListMutex; }
  _zerva_vi::CVMutex& RenderMutex() { return m_renderMutex; }
  _zerva_vi::CVMutex& ResourceMutex() { return m_resourceMutex; }

 private:
  static int ObtainSharedEngines();
  static _zerva_vi::ComponentCreator LayerCreator(const _zerva_vi::CVString& name);
  // The listed controls. The list changes only on the main thread, so the
  // main thread reads it without the list mutex.
  static const std::vector<CVMapControl*>& ControlList();
  static void* DataThreadProc(void* arg);
  // One control's part of a data pass; 1 when the control was idle.
  int DataPass();
  int PostRender(int code, unsigned long arg);
  int CommonRenderRule(unsigned long value);
  // Index in the layer list, or -1 (caller holds a lock).
  int IndexOf(CBaseLayer* layer) const;
  CBaseLayer* ListedOrPoi(CBaseLayer* layer) const;
  void MarkForUpdate(CBaseLayer* layer);
  void MarkTileLayers(int withBaseMap);
  void RequestRenderStart();
  void ForgetLayer(CBaseLayer* layer);
  int CommandOrZero(int code, void* in, void* out);
  CBaseLayer* GroundLayerFrom(_zerva_vi::CVBundle& ground);
  bool OtherControlAnimating();

  CMapStatusOps m_status{this};
  // The five cached layers and the tile layer; read without a lock by the
  // message handler, hence atomics.
  std::atomic<CBaseLayer*> m_mapLayer{nullptr};
  std::atomic<CBaseLayer*> m_poiLayer{nullptr};
  std::atomic<CBaseLayer*> m_trafficLayer{nullptr};
  std::atomic<CBaseLayer*> m_trafficEventLayer{nullptr};
  std::atomic<CBaseLayer*> m_heatMapLayer{nullptr};
  std::atomic<CBaseLayer*> m_tileLayer{nullptr};
  std::vector<CBaseLayer*> m_layers;
  std::vector<DrawElement> m_drawList;
  _zerva_vi::CVMutex m_renderMutex;
  _zerva_vi::CVMutex m_layerListMutex;
  _zerva_vi::CVMutex m_resourceMutex;
  std::atomic<int> m_paused{1};
  std::atomic<int> m_dataPassResult{0};
  std::atomic<int> m_drawPending{0};
  _zerva_vi::CVRefCount m_refs;
  std::atomic<uint32_t> m_lastRenderTick{0};
  std::atomic<int> m_stopPosted{0};
  std::atomic<uint32_t> m_frameStartTick{0};
  std::atomic<uint32_t> m_frameEndTick{0};
  IVCommonMemCacheInterface* m_commonParams = nullptr;
  _zerva_vi::CVHttpClient* m_httpClient = nullptr;
  IVHttpClientPoolInterface* m_pool = nullptr;
  std::atomic<int> m_initialized{0};
  std::atomic<int> m_showBuildings{1};
  std::atomic<int> m_layerMapMode{1};
  std::atomic<int> m_renderStarted{0};
  _zerva_vi::CVThreadGate m_renderLatch;
  std::atomic<int> m_styleReload{0};
  // A style reload left GL resources made from the old styles; the next
  // frame clears them (the view's context is current only there).
  std::atomic<int> m_glClearPending{0};
  int m_heatMapKind = 0;

  // GL frame state (main thread). The sky textures are never loaded here
  // but are cleared with the others.
  unsigned int m_textures[kBackgroundTextureCount] = {};
  unsigned int m_skyTextures[2] = {};
  int m_skyTextureHeight = 0;
  _zerva_vi::CVString m_captureRequest;
  _zerva_vi::CVMutex m_captureMutex;
  int m_captureRect[4] = {};  // x, y, width, height
  unsigned char* m_capturePixels = nullptr;  // CVMem block
  int m_captureWidthRead = 0;
  int m_captureHeightRead = 0;
  void LoadBackgroundTextures();
  // Reads the frame back when a capture was asked for; 1 when it read.
  int CaptureFrame(const CMapStatus& status);
};

}  // namespace _zerva_framework
