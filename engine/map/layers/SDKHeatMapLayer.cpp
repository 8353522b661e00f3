/*
 * Lists the grid tiles that cover the view on the data thread, and draws them on the main thread
 * from textures that the data callback's pixels fill. Update takes the data control's mutex and
 * then the model lock, copies the tile list into the ready slot and swaps it in. Draw draws each
 * listed tile and fetches a texture only when the cache has none with a GL name. ClearTextures
 * deletes the cached textures when GL is current; otherwise it moves them to a retired map, which
 * the next Draw empties. A clean message is posted once when the cache outgrows the window's
 * budget, and ClearTextures allows the next one.
 */
#include "engine/map/layers/SDKHeatMapLayer.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "engine/map/core/TextureMaker.h"
#include "engine/map/core/style/StyleData.h"
#include "engine/map/layers/MapLayers.h"
#include "engine/map/layers/OverlayImage.h"
#include "engine/vi/vos/VMem.h"
#include "engine/vi/vsi/VMsg.h"
#include "platform/gl/GLDispatch.h"

namespace _zerva_framework {

using _zerva_vi::CVBundle;
using _zerva_vi::CVMutexLock;
using _zerva_vi::CVString;

namespace {
// The world spans -kWorld..kWorld on both axes, and every tile size divides 2^25, so tile edges
// line up with the world's corner.
constexpr int64_t kWorld = int64_t{1} << 25;
}  // namespace

CSDKHeatMapLayer::CSDKHeatMapLayer() {
  m_modelLock.Create(u"data_model_array_lock");
  m_models.reserve(kTileModelCapacity);
  // Every slot needs its owner, but only the first two are handed to the data control below.
  for (CSDKHeatMapLayerData& d : m_data) d.SetOwner(this);
  m_dataControl.InitDataControl(&m_data[0], &m_data[1]);
}

CSDKHeatMapLayer::~CSDKHeatMapLayer() {
  ClearData();
  {
    CVMutexLock lock(m_dataControl.Mutex());
    for (CSDKHeatMapLayerData& d : m_data) d.Clear();
  }
  // Detaches the slots before the member array that holds them is destroyed.
  m_dataControl.InitDataControl(nullptr, nullptr);
  ClearTextures();
  // Retired textures are deleted only when a GL context is current here.
  if (GL().HasContext()) DeleteRetiredTextures();
}

void CSDKHeatMapLayer::SetDataCallback(void* callback) {
  // The callback is copied. Null gives an empty function, which FetchTile treats as no callback.
  m_callback = callback ? *static_cast<const TileDataCallback*>(callback) : TileDataCallback();
}

void CSDKHeatMapLayer::ClearData() {
  CVMutexLock lock(m_modelLock);
  m_models.clear();
  // A forced code makes the next Update list the tiles again, even for an unchanged view.
  SetUpdateCode(kUpdateForced);
}

// ------------------------------------------------------------ tiles

void CSDKHeatMapLayer::EnumerateTiles(int level, int64_t left, int64_t bottom, int64_t right, int64_t top,
                                      std::vector<CSDKHeatMapLayerDataModel>* out) {
  out->clear();
  if (level < 3 || level > 19) return;
  // Level 19 gives 128 units a tile, and level 3 gives 128 << 16 = 2^23.
  const int64_t size = int64_t{128} << (19 - level);
  const int64_t x0 = std::max(left, -kWorld), x1 = std::min(right, kWorld);
  const int64_t y0 = std::max(bottom, -kWorld), y1 = std::min(top, kWorld);
  if (x0 >= x1 || y0 >= y1) return;
  // The grid starts at the world's corner, a multiple of every tile size.
  const int64_t gx = -kWorld + (x0 + kWorld) / size * size;
  const int64_t gy = -kWorld + (y0 + kWorld) / size * size;
  for (int64_t y = gy; y < y1; y += size) {
    for (int64_t x = gx; x < x1; x += size) {
      // A view wider than the list (a low level on a huge window) keeps the
      // first rows from the bottom.
      if (out->size() >= static_cast<size_t>(kTileModelCapacity)) return;
      CSDKHeatMapLayerDataModel m;
      m.level = level;
      m.tileWidth = m.tileHeight = static_cast<int>(size);
      m.left = static_cast<int>(x);
      m.bottom = static_cast<int>(y);
      m.right = static_cast<int>(x + size);
      m.top = static_cast<int>(y + size);
      // The division is exact because x is a multiple of size. Tiles west of 0 get negative
      // numbers, for example -256 / 256 = -1.
      m.tileX = static_cast<int>(x / size);
      m.tileY = static_cast<int>(y / size);
      m.key.Format(u"%d_%d_%d", m.tileX, m.tileY, level);
      out->push_back(m);
    }
  }
}

// Worked example, a 1080 x 1920 window: (4 * 4 + 8) * (7 + 2) = 216 entries.
int CSDKHeatMapLayer::TextureBudget(int w, int h) { return (w / 256 * 4 + 8) * (h / 256 + 2); }

size_t CSDKHeatMapLayer::TextureCount() {
  CVMutexLock lock(m_layerMutex);
  return m_textures.size();
}

// ------------------------------------------------------------ data pass

int CSDKHeatMapLayer::Update(CMapStatus& status) {
  // A CheckUpdate result of 0 means that no new list is needed this pass.
  if (CheckUpdate(status) == 0) return 0;
  SetUpdateCode(0);
  CVMutexLock lock(m_dataControl.Mutex());
  auto* ready = static_cast<CSDKHeatMapLayerData*>(m_dataControl.GetBufferData(1));
  if (!ready) return 0;
  // The ready slot is about to be rewritten, so a swap still pending on it is cancelled first.
  m_dataControl.CancelSwap();
  {
    CVMutexLock models(m_modelLock);
    const _zerva_vi::tagQuadrangle& q = status.mapRound;
    // The axis-aligned bounds of the view's quadrangle, which rotation or tilt can turn away from
    // the axes.
    const int64_t left = std::min({q.lb.x, q.lt.x, q.rt.x, q.rb.x});
    const int64_t right = std::max({q.lb.x, q.lt.x, q.rt.x, q.rb.x});
    const int64_t bottom = std::min({q.lb.y, q.lt.y, q.rt.y, q.rb.y});
    const int64_t top = std::max({q.lb.y, q.lt.y, q.rt.y, q.rb.y});
    // A view off the world keeps the tiles listed before.
    if (left < right && bottom < top && left < kWorld && right > -kWorld && bottom < kWorld && top > -kWorld)
      EnumerateTiles(static_cast<int>(std::lround(status.fLevel)), left, bottom, right, top, &m_models);
    // The ready slot gets a copy of m_models, so a view that is off the world republishes the
    // previous list.
    ready->Clear();
    ready->m_models = m_models;
  }
  m_dataControl.SwapBuffers();
  return 1;
}

// ------------------------------------------------------------ drawing

int CSDKHeatMapLayer::Draw(CMapStatus& status, int) {
  if (!IsShow()) return 0;
  // Draw runs with GL current, so textures retired by a ClearTextures call made without GL are
  // deleted here.
  DeleteRetiredTextures();
  int wait = 0;
  auto* data = static_cast<CSDKHeatMapLayerData*>(m_dataControl.GetDrawData(status, &wait));
  // No draw data yet. The wait flag still tells the caller whether to ask for another frame.
  if (!data) return wait;
  for (const CSDKHeatMapLayerDataModel& m : data->m_models) DrawTile(m, status);
  return wait;
}

tagLayerResource* CSDKHeatMapLayer::FetchTile(const CSDKHeatMapLayerDataModel& model) {
  if (!m_callback) return nullptr;
  CVBundle request;
  request.SetInt(CVString(u"x"), model.tileX);
  request.SetInt(CVString(u"y"), model.tileY);
  request.SetInt(CVString(u"zoom"), model.level);
  CVBundle answer;
  int code = kTileRequestCode;
  // The request code is passed by pointer, as the callback's signature requires.
  const int ok = m_callback(answer, this, &code, request);
  // Handed over with the answer, whatever the answer says.
  auto* pixels = reinterpret_cast<uint8_t*>(answer.GetHandle(CVString(u"image_data")));
  const double w = answer.GetDouble(CVString(u"image_width"));
  const double h = answer.GetDouble(CVString(u"image_height"));
  const CVString bytesKey(u"image_bytes");
  // -1 marks a missing length for the size check.
  const double bytes = answer.ContainsKey(bytesKey) ? answer.GetDouble(bytesKey) : -1.0;
  if (!ok || !pixels || !OverlayImageSizeOk(w, h, bytes)) {
    // The pixel block belongs to the layer after the call, so it is freed on every failure,
    // including when the callback returned 0.
    _zerva_vi::CVMem::Deallocate(pixels);
    return nullptr;
  }
  const int iw = static_cast<int>(w), ih = static_cast<int>(h);
  // The size_t product keeps w * h from overflowing int for large images. The callback hands over
  // premultiplied pixels.
  UnpremultiplyRGBA(pixels, static_cast<size_t>(iw) * static_cast<size_t>(ih));
  tagImageRes image;
  if (!MakeOverlayTexture(pixels, iw, ih, &image)) return nullptr;
  const tagTextureSize size{image.width, image.height, image.texWidth, image.texHeight};
  // The entry is registered first. It counts as usable only once the attached image gives it a GL
  // name.
  if (!AddTexture(model.key, &size)) return nullptr;
  tagLayerResource* entry = AttachTextureImage(model.key, &image);
  return entry && entry->glName ? entry : nullptr;
}

void CSDKHeatMapLayer::DrawTile(const CSDKHeatMapLayerDataModel& model, const CMapStatus& status) {
  tagLayerResource* entry = GetTexture(model.key);
  // A missing tile, or one whose GL name was lost, is fetched again. A failed fetch skips the tile
  // this frame and tries again on the next one.
  if (!entry || entry->glName == 0) {
    entry = FetchTile(model);
    if (!entry) return;
  }
  // The part of the power-of-two texture that holds the image, for example 250 / 256 ≈ 0.977.
  const float u = entry->texWidth ? static_cast<float>(entry->width) / static_cast<float>(entry->texWidth) : 0;
  const float v = entry->texHeight ? static_cast<float>(entry->height) / static_cast<float>(entry->texHeight) : 0;
  const GLfloat coords[8] = {0, v, 0, 0, u, 0, u, v};
  // Level 18 gives 1 unit a pixel and level 17 gives 2. A level-17 tile (512 units) is therefore
  // 256 pixels wide at level 17.
  const double unitsPerPixel = std::pow(2.0, 18.0 - status.fLevel);
  const float w = static_cast<float>(model.tileWidth / unitsPerPixel);
  const float h = static_cast<float>(model.tileHeight / unitsPerPixel);
  // The quad grows from the tile's bottom-left corner, which the translation below places relative
  // to the view's center.
  const GLfloat corners[12] = {0, 0, 0, 0, h, 0, w, h, 0, w, 0, 0};
  GL().PushMatrix();
  GL().Rotatef(status.fOverlooking, 1, 0, 0);
  GL().Rotatef(status.fRotation, 0, 0, 1);
  GL().Translatef(static_cast<float>((model.left - status.ptCenter.x) / unitsPerPixel),
                  static_cast<float>((model.bottom - status.ptCenter.y) / unitsPerPixel), 0);
  DrawTexture(entry->glName, corners, coords, 4, 1.0f);
  GL().PopMatrix();

  // Once until the textures are cleared: the map view clears them all on
  // the first message.
  const int budget = TextureBudget(status.winRound.Width(), status.winRound.Height());
  // The load skips the atomic exchange on most frames. The exchange lets only one caller post,
  // until ClearTextures resets the flag.
  if (!m_cleanPosted.load() && TextureCount() > static_cast<size_t>(budget) && !m_cleanPosted.exchange(true))
    _zerva_vi::CVMsg::PostMessage(kTileCleanMsgId, 0, 0, GetOwner());
}

void CSDKHeatMapLayer::ClearTextures() {
  {
    CVMutexLock lock(m_layerMutex);
    // GL is checked once, and every texture in this call follows the same branch.
    const bool gl = GL().HasContext();
    for (auto& kv : m_textures) {
      if (gl) {
        DeleteTexture(&kv.second->glName);
        delete kv.second;
      } else {
        // Without GL here the names wait for the next frame.
        std::u16string key = kv.first + u"#";
        // The serial keeps retired keys unique when the same tile is retired twice before a Draw
        // deletes the first one.
        for (char c : std::to_string(++m_retireSerial)) key += static_cast<char16_t>(c);
        m_retiredTextures[key] = kv.second;
      }
    }
    m_textures.clear();
  }
  // The flag is reset after the cache is emptied, so the budget check can post again.
  m_cleanPosted.store(false);
}

void CSDKHeatMapLayer::DeleteRetiredTextures() {
  CVMutexLock lock(m_layerMutex);
  for (auto& kv : m_retiredTextures) {
    DeleteTexture(&kv.second->glName);
    delete kv.second;
  }
  m_retiredTextures.clear();
}

}  // namespace _zerva_framework
