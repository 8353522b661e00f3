/*
 * Serves layer tests as the map control their layers talk to. OnRenderRequest turns each request
 * into a text entry under a mutex, so layers updating on worker threads can post while the test
 * reads entries back by prefix with Requests. GetShowBuildings, GetMapStatus, GetLastMapStatus and
 * GetCamera answer from public fields that a test sets beforehand. Every other operation does
 * nothing and answers 0 or a null pointer. Reference counting is inert, so the object lives
 * exactly as long as the test keeps it.
 */
#pragma once
// A map control stand-in for layer tests: it logs the render requests its
// layers send ("39/1000", "65289/11/0", ...; from any thread), hands out a
// status, a camera and the buildings switch, and answers every other
// operation with 0.
#include <mutex>
#include <string>
#include <vector>

#include "engine/map/core/MapCamera.h"
#include "engine/map/core/VMapControl.h"

namespace zerva_test {

using namespace _zerva_framework;

class FakeMapOwner : public IVMapbaseInterface {
 public:
  // Offers no interface, so every QueryInterface call fails.
  int QueryInterface(const _zerva_vi::CVString&, void**) override { return _zerva_vi::kVNoInterface; }
  // Release and AddRef always answer 1 and never delete, so layers holding the owner cannot end
  // its life.
  int Release() override { return 1; }
  int AddRef() override { return 1; }

  // Message 39 is logged without its argument, e.g. (39, 1000, 7) becomes "39/1000", while (65289,
  // 11, 0) becomes "65289/11/0"; the answer is always 1.
  int OnRenderRequest(unsigned int msgId, int code, unsigned long arg) override {
    // Layers may post from worker threads, hence the lock around the shared list.
    std::lock_guard<std::mutex> lock(mutex);
    requests.push_back(std::to_string(msgId) + "/" + std::to_string(code) +
                       (msgId == 39 ? "" : "/" + std::to_string(arg)));
    return 1;
  }
  // Backed by showBuildings, which starts at 1.
  int GetShowBuildings() override { return showBuildings; }
  void SetShowBuildings(int show) override { showBuildings = show; }
  // The current and the last status come from the same field, so a test never sees a difference
  // between them.
  CMapStatus GetMapStatus() override { return status; }
  CMapStatus GetLastMapStatus() override { return status; }
  // Points at the member camera, which stays valid as long as this object does.
  CMapCamera* GetCamera() override { return &camera; }

  // The requests with a given prefix ("65289" for the data events).
  std::vector<std::string> Requests(const std::string& prefix) {
    // Copies the matching entries under the lock, so the caller gets a snapshot while threads keep
    // posting.
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<std::string> out;
    for (const std::string& r : requests)
      if (r.compare(0, prefix.size(), prefix) == 0) out.push_back(r);
    return out;
  }

  // From here on every operation is inert: setters ignore their input, and queries answer 0, a
  // default limits object or null.
  int Init(const _zerva_vi::CVBundle&) override { return 0; }
  int Draw() override { return 0; }
  int OnPause() override { return 0; }
  int OnResume() override { return 0; }
  int OnBackground() override { return 0; }
  int OnForeground() override { return 0; }
  void ClearGLResources() override {}
  int GetControlKind() override { return 0; }
  void SetMapStatus(CMapStatus&, int, unsigned int, int) override {}
  void SetMapStatusLimits(const MapStatusLimits&) override {}
  MapStatusLimits GetMapStatusLimits() override { return MapStatusLimits(); }
  void MoveMap(const _zerva_vi::CVPoint&, const _zerva_vi::CVPoint&, unsigned int, unsigned int, int) override {}
  float GetZoomToBound(const _zerva_vi::CVPoint&, const _zerva_vi::CVPoint&) override { return 0; }
  float GetZoomToBoundF(const _zerva_vi::CVPoint&, const _zerva_vi::CVPoint&) override { return 0; }
  float GetZoomToBoundInView(const _zerva_vi::CVPoint&, const _zerva_vi::CVPoint&, int, int) override { return 0; }
  void ShowSatelliteMap(int, int) override {}
  void ShowTrafficMap(int) override {}
  void ShowHotMap(int, int, const _zerva_vi::CVString&) override {}
  int CheckHeatMapSupport(_zerva_vi::CVBundle&) override { return 0; }
  void ShowLayers(CBaseLayer*, int) override {}
  int IsLayerShown(CBaseLayer*) override { return 0; }
  int SetLayerClickable(CBaseLayer*, int) override { return 0; }
  void UpdateLayers(CBaseLayer*) override {}
  void UpdateAllLayers() override {}
  // No layer is ever created, so callers always get a null layer.
  CBaseLayer* AddLayer(void*, unsigned int, unsigned int, const _zerva_vi::CVString&) override { return nullptr; }
  int SwapLayers(CBaseLayer*, CBaseLayer*) override { return 0; }
  int RemoveLayer(CBaseLayer*) override { return 0; }
  void ClearLayerData(CBaseLayer*) override {}
  int GetLayerIndex(CBaseLayer*) override { return 0; }
  CBaseLayer* FindLayer(const _zerva_vi::CVString&) override { return nullptr; }
  int GetLayerIndexByName(const _zerva_vi::CVString&) override { return 0; }
  int HitTest(CBaseLayer*, const _zerva_vi::CVPoint*, _zerva_vi::CVBundle*, int) override { return 0; }
  int NotifyLayers(unsigned long, unsigned long, unsigned long) override { return 0; }
  int LayerCommand(CBaseLayer*, unsigned long, unsigned long, unsigned long) override { return 0; }
  int SetStreetScapeMode(int) override { return 0; }
  int ScreenToWorld(const _zerva_vi::CVPoint&, double*) override { return 0; }
  int WorldToScreen(const _zerva_vi::CVPoint&, int*) override { return 0; }
  int WorldToScreenF(double, double, double*) override { return 0; }
  int ShowPreTraffic(int, int) override { return 0; }
  int AddOfflineCity(int) override { return 0; }
  int CheckOfflineCity(int) override { return 0; }
  int StartOfflineCity(int, int, int) override { return 0; }
  int StopOfflineCity(int, int, int) override { return 0; }
  int UpdateOfflineCity(int, int) override { return 0; }
  int RemoveOfflineCity(int, int) override { return 0; }
  int GetOfflineCityList(_zerva_vi::CVBundle*) override { return 0; }
  int GetOfflineCityInfo(int, _zerva_vi::CVBundle*) override { return 0; }
  int OnRecordImport(int, int) override { return 0; }
  int GetHotCityList(_zerva_vi::CVBundle*) override { return 0; }
  int GetCityList(const _zerva_vi::CVString*, _zerva_vi::CVBundle*) override { return 0; }
  int SendCityCommand(int) override { return 0; }
  int SendKindCommand(int) override { return 0; }
  int NotifyQueries() override { return 0; }
  int PollQueries() override { return 0; }
  int SendKindQueryCommand(int) override { return 0; }
  int SetLayerMapMode(int) override { return 0; }
  int GetLayerMapMode() override { return 0; }
  int QueryCityData(_zerva_vi::CVBundle*) override { return 0; }
  void ClearLayerResources(CBaseLayer*) override {}
  int AddGroundData(_zerva_vi::CVBundle&) override { return 0; }
  int UpdateGroundData(_zerva_vi::CVBundle&) override { return 0; }
  int RemoveGroundData(_zerva_vi::CVBundle&) override { return 0; }
  int IsAnimationRunning() override { return 0; }
  int SetLayerUpdateType(CBaseLayer*, unsigned int, unsigned int) override { return 0; }
  int SendAllKindsCommand() override { return 0; }
  void StopAnimation() override {}
  int GetStreetScapeMode() override { return 0; }
  void UploadStatistics() override {}
  IVMapbaseInterface* CreateMapControl() override { return nullptr; }
  int ClearTileLayer() override { return 0; }
  void SetMapMode(int) override {}

  // Guards requests only; the other fields are read and written without it.
  std::mutex mutex;
  std::vector<std::string> requests;  // under the mutex while threads run
  int showBuildings = 1;
  // Default-constructed until a test assigns it.
  CMapStatus status;
  CMapCamera camera;
};

}  // namespace zerva_test
