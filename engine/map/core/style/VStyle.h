#pragma once
// The style engine: the component through which map controls and layers get
// drawing styles, style images and the empty-tile images. One per process.
//
// It owns two style data: the current one that everybody reads, and one that
// its loader thread "Zidor-MapStyle" fills after a style update arrived
// (message 65289, code 13, data = the reload id). The loader announces a
// finished load with (65289, 13, 1) for reload id 1 or (65289, 14, 1) for
// reload id 2; the map control then calls SwapStyleData under its own locks.
//
// Threads: the main thread (set-up, messages, image loads, the swap), the
// map data thread (GetStyle from layer passes) and the loader. The recursive
// mutex guards both style data slots and every call into them; the loader
// works on its new style data without it until it publishes the result. An
// update that arrives while a load runs or waits for its swap is kept and
// loaded after the swap.
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>

#include "engine/map/core/style/StyleData.h"
#include "engine/vi/vsi/VComponent.h"
#include "engine/vi/vsi/VMsg.h"
#include "engine/vi/vsi/VMutex.h"
#include "engine/vi/vsi/VThread.h"

namespace _zerva_framework {

constexpr unsigned int kStyleMsgId = 65289;
constexpr int kStyleReloadCode = 13;

class IVStyleInterface : public IVInterface {
 public:
  virtual int SetReloadId(unsigned int id) = 0;
  virtual int Init(const _zerva_vi::CVString& folder, const char* packName) = 0;
  virtual int SetStyleParams(const _zerva_vi::CVString& styleFolder, int dpi, int styleSetIndex, float scale) = 0;
  virtual int SwapStyleData() = 0;
  virtual int ClearStyles() = 0;
  virtual tagStyleItem* GetStyle(unsigned int styleId, unsigned int level, int itemType, unsigned int fileIndex) = 0;
  virtual void GetBackgroundColor(int fileIndex, float out[4]) = 0;
  virtual int GetHeatMapEmptyImage(void** data, unsigned int* size) = 0;
  virtual int GetSatelliteEmptyImage(void** data, unsigned int* size) = 0;
  virtual int GetTextureSize(unsigned int w, unsigned int h, unsigned int* tw, unsigned int* th) = 0;
  virtual int LoadStyleImage(tagStyleItem* item) = 0;
  virtual int LoadStyleBitmap(tagStyleItem* item) = 0;
  virtual int LoadCustomStyles() = 0;
  virtual int ClearImages() = 0;
  virtual tagStyleItem* GetPointImage(int index) = 0;
  virtual const tagLineStyle* GetLineStyle(int id) = 0;
  virtual const tagSurfaceStyle* GetSurfaceStyle(int id) = 0;
  virtual const tagTextStyle* GetTextStyle(int id) = 0;

 protected:
  ~IVStyleInterface() = default;
};

class CVStyle : public IVStyleInterface, public _zerva_vi::CVMsgObserver {
 public:
  static const char16_t kComponentName[];  // "zerva_map_style_0"
  static const char16_t kInterfaceName[];  // "zerva_map_style_engine"

  CVStyle();
  ~CVStyle() override;

  int QueryInterface(const _zerva_vi::CVString& iid, void** out) override;
  int Release() override;
  int AddRef() override;

  int SetReloadId(unsigned int id) override;
  int Init(const _zerva_vi::CVString& folder, const char* packName) override;
  int SetStyleParams(const _zerva_vi::CVString& styleFolder, int dpi, int styleSetIndex, float scale) override;
  int SwapStyleData() override;
  int ClearStyles() override;
  tagStyleItem* GetStyle(unsigned int styleId, unsigned int level, int itemType, unsigned int fileIndex) override;
  void GetBackgroundColor(int fileIndex, float out[4]) override;
  int GetHeatMapEmptyImage(void** data, unsigned int* size) override;
  int GetSatelliteEmptyImage(void** data, unsigned int* size) override;
  int GetTextureSize(unsigned int w, unsigned int h, unsigned int* tw, unsigned int* th) override;
  int LoadStyleImage(tagStyleItem* item) override;
  int LoadStyleBitmap(tagStyleItem* item) override;
  int LoadCustomStyles() override;
  int ClearImages() override;
  tagStyleItem* GetPointImage(int index) override;
  const tagLineStyle* GetLineStyle(int id) override;
  const tagSurfaceStyle* GetSurfaceStyle(int id) override;
  const tagTextStyle* GetTextStyle(int id) override;

  // Main thread: the reload message. 1 when handled.
  int Update(void* data, unsigned int msgId, int code, unsigned long arg) override;

  // For tests and hosts: 1 while the loader runs; whether loaded data waits
  // for its swap.
  int IsLoading() const { return m_loadingFlag.load(); }
  bool HasLoadedData();
  // For tests: runs on each loader thread after its load is published, just
  // before the loader lets go of the engine. Set before any reload.
  void SetLoaderEndHook(std::function<void()> hook) { m_loaderEndHook = std::move(hook); }

  // Registers the component under kComponentName (0, or 0x8000FFFF when the
  // name is taken).
  static int Register();
  static int Create(const _zerva_vi::CVString& iid, IVInterface** out);

 private:
  static void* LoaderProc(void* arg);
  void RunLoader();
  bool CurrentLocked();  // mutex held; creates current when missing
  // Mutex held, no load running: merges the pack update and starts a load.
  void StartReload();

  CStyleData* m_current = nullptr;
  CStyleData* m_loading = nullptr;
  int m_dpi = 0;
  int m_styleSetIndex = 0;
  float m_scale = 1.0f;
  _zerva_vi::CVString m_folder;
  _zerva_vi::CVThread m_thread;
  std::atomic<int> m_loadingFlag{0};
  _zerva_vi::CVMutex m_mutex;
  _zerva_vi::CVRefCount m_refs;
  unsigned int m_reloadId = 0;
  // An update arrived while a load ran or waited for its swap.
  bool m_reloadPending = false;
  // Loader threads started and not yet done with the engine. A count, not a
  // flag: a swap can start the next load before the loader that posted it
  // has ended. The destructor waits for none to be left, so the engine is
  // never destroyed on a loader thread or under its feet.
  std::mutex m_loaderMutex;
  std::condition_variable m_loaderDone;
  int m_loadersRunning = 0;
  std::function<void()> m_loaderEndHook;
};

}  // namespace _zerva_framework
