// The map control's frame: background textures, the draw list, the screen
// capture and the release of GL resources. Main thread, with the map view's
// GL context current; GL goes through the dispatch table.
#include <cstdint>

#include "engine/map/core/DpiScale.h"
#include "engine/map/core/TextureMaker.h"
#include "engine/map/core/VMapControl.h"
#include "engine/map/core/style/VStyle.h"
#include "engine/vi/vos/VMem.h"
#include "platform/gl/GLDispatch.h"

namespace _zerva_framework {

using _zerva_vi::CVMutexLock;
using _zerva_vi::CVString;

namespace {

constexpr unsigned int kRenderMsg = 39;
constexpr unsigned int kCaptureMsg = 4000;
// Larger read-backs are refused like a failed allocation.
constexpr int64_t kMaxCapturePixels = int64_t(16384) * 16384;

const char16_t* const kBackgroundImages[CVMapControl::kBackgroundTextureCount] = {
    u"background_grid.png", u"road.png", u"roadhalo.png", u"roadhat.png", u"roadhalohat.png"};

}  // namespace

void CVMapControl::LoadBackgroundTextures() {
  IVStyleInterface* style = GetStyleEngine();
  if (!style) return;
  for (int i = 0; i < kBackgroundTextureCount; ++i) {
    if (m_textures[i]) continue;
    tagImageStyleBase item;
    item.type = kStyleImage;
    item.name = CVString(kBackgroundImages[i]);
    // A failed load leaves the name 0; the next frame tries again.
    if (!style->LoadStyleImage(&item)) continue;
    // The image's rows are texWidth long; the stacked levels fill texHeight.
    CreateTextureFromMipChain(&m_textures[i], static_cast<int>(item.image.texWidth),
                              static_cast<int>(item.image.texHeight), static_cast<int>(item.image.bitsPerPixel),
                              item.image.pixels);
    item.image.Release();
  }
}

int CVMapControl::CaptureFrame(const CMapStatus& status) {
  int width = 0, height = 0;
  {
    CVMutexLock lock(m_captureMutex);
    width = m_captureRect[2];
    height = m_captureRect[3];
    for (int& v : m_captureRect) v = 0;
  }
  if (width == 0) width = status.winRound.Width();
  if (height == 0) height = status.winRound.Height();
  if (m_capturePixels) _zerva_vi::CVMem::Deallocate(m_capturePixels);
  m_capturePixels = nullptr;
  m_captureWidthRead = m_captureHeightRead = 0;
  // The size is checked before it is multiplied: a negative or huge rect
  // from the caller must not turn into a small or wrapped allocation.
  const bool sane = width > 0 && height > 0 && int64_t(width) * height <= kMaxCapturePixels;
  if (sane)
    m_capturePixels = static_cast<unsigned char*>(
        _zerva_vi::CVMem::Allocate(static_cast<unsigned int>(int64_t(width) * height * 4), __FILE__, __LINE__));
  m_captureRequest = CVString();
  void* self = static_cast<IVMapbaseInterface*>(this);
  if (!m_capturePixels) {
    _zerva_vi::CVMsg::PostMessage(kCaptureMsg, 0, 0, self);
    return 0;
  }
  GL().PixelStorei(GL_PACK_ALIGNMENT, 4);
  GL().ReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, m_capturePixels);
  m_captureWidthRead = width;
  m_captureHeightRead = height;
  _zerva_vi::CVMsg::PostMessage(kCaptureMsg, 0, 1, self);
  return 1;
}

int CVMapControl::Draw() {
  OnRenderRequest(kRenderMsg, 3, 1);
  const bool gl = GL().HasContext();
  if (m_glClearPending.exchange(0)) ClearGLResources();
  if (gl) LoadBackgroundTextures();
  int r = 0;
  {
    CVMutexLock lock(m_renderMutex);
    const CMapStatus& current = m_status.CurrentStatus();
    const float dpi = GetDpiScale() > 0 ? GetDpiScale() : 1.0f;
    if (gl) GL().Translatef(current.centerXoffset / dpi, current.centerYoffset / dpi, 0);
    if (m_status.Animator().IsRunning()) m_status.Animator().Step(m_status.CurrentStatus());
    m_status.LayOut();
    CMapStatus status = m_status.GetMapStatus();
    for (const DrawElement& e : m_drawList) {
      if (!e.layer->IsShow()) continue;
      if (gl) GL().PushMatrix();
      r |= (e.layer->*e.draw)(status, e.arg);
      if (gl) GL().PopMatrix();
    }
    // A captured frame asks for no more and skips the frame's end.
    if (!m_captureRequest.IsEmpty() && CaptureFrame(status)) return 1;
    m_drawPending.store(r);
  }
  const int more = OnRenderRequest(kRenderMsg, 3, 0);
  if (m_paused.load()) return 0;
  const int mode = m_layerMapMode.load();
  return (mode == 1 || mode == 4) ? (more != 0 ? 1 : 0) : 1;
}

void CVMapControl::ClearGLResources() {
  m_glClearPending.store(0);
  CVMutexLock l1(m_layerListMutex);
  CVMutexLock l2(m_renderMutex);
  CVMutexLock l3(m_resourceMutex);
  for (unsigned int& t : m_textures) DeleteTexture(&t);
  for (unsigned int& t : m_skyTextures) DeleteTexture(&t);
  m_skyTextureHeight = 0;
  for (CBaseLayer* layer : m_layers) {
    const CVString name = layer->GetName();
    if (name.Compare(u"map") == 0 || name.Compare(u"heatmap") == 0) layer->ClearData();
    if (layer == m_tileLayer.load()) {
      // A style reload leaves the tiles alone once; a lost context clears them.
      if (m_styleReload.exchange(0) == 1) continue;
      if (auto* tiles = dynamic_cast<IVTileClearLayer*>(layer)) tiles->ClearTiles();
      continue;
    }
    layer->ClearUnusedRes();
    layer->ResetGLResources();
    layer->SetUpdateCode(1);
  }
}

int CVMapControl::RequestScreenCapture(const CVString& request, const _zerva_vi::CVBundle* rect) {
  m_captureRequest = request;
  if (rect) {
    CVMutexLock lock(m_captureMutex);
    m_captureRect[0] = rect->GetInt(CVString(u"x"));
    m_captureRect[1] = rect->GetInt(CVString(u"y"));
    m_captureRect[2] = rect->GetInt(CVString(u"width"));
    m_captureRect[3] = rect->GetInt(CVString(u"height"));
  }
  return OnRenderRequest(kRenderMsg, 103, 0);
}

void CVMapControl::ApplyCamera(const CMapStatus& status) {
  (void)status;
  m_status.Camera().PushScreenMatrix();
}

void CVMapControl::RestoreCamera() { m_status.Camera().PopMatrix(); }

}  // namespace _zerva_framework
