/*
 * Keeps the ground records and their images, and draws each record as a textured quad. AddGround,
 * UpdateGround and RemoveGround change the record list and the image map under the data control's
 * mutex. MakeImage checks a bundle's pixels and turns them into an image, and DropImage destroys
 * an image and moves its texture entry to a retired list. Update copies the records into the ready
 * slot, hands each image's size to AddTexture, and swaps. Draw takes the drawn copy, draws each
 * record in rectangle or centre form, then deletes the retired textures while GL is current.
 */
#include "engine/map/layers/GroundLayer.h"

#include <cmath>
#include <string>

#include "engine/map/core/TextureMaker.h"
#include "engine/map/core/style/StyleData.h"
#include "engine/map/layers/MapLayers.h"
#include "engine/map/layers/OverlayImage.h"
#include "engine/vi/vos/VMem.h"
#include "platform/gl/GLDispatch.h"

namespace _zerva_framework {

using _zerva_vi::CVBundle;
using _zerva_vi::CVMutexLock;
using _zerva_vi::CVString;

namespace {

// The image index as decimal text, for example 42 gives "42"; Update, DrawRecord and DropImage all
// find a texture by this key.
CVString TextureKey(int64_t index) {
  CVString key;
  key.Format(u"%ld", static_cast<long>(index));
  return key;
}

// The pixel byte length when the bundle carries one, else -1.
double ByteLength(const CVBundle& b, const char16_t* key) {
  return b.ContainsKey(CVString(key)) ? b.GetDouble(CVString(key)) : -1.0;
}

}  // namespace

CGroundLayer::CGroundLayer() {
  // Each slot reports to this layer; the data control is given the first two slots.
  for (CGroundData& d : m_data) d.SetOwner(this);
  m_dataControl.InitDataControl(&m_data[0], &m_data[1]);
  m_updateMask = 0;
}

// Records, images and slots go under the data mutex; GL textures, live and retired alike, are
// deleted only when a context exists.
CGroundLayer::~CGroundLayer() {
  {
    CVMutexLock lock(m_dataControl.Mutex());
    for (CGroundData& d : m_data) d.Clear();
    m_records.clear();
    for (auto& kv : m_images) _zerva_vi::VDelete(kv.second);
    m_images.clear();
  }
  m_dataControl.InitDataControl(nullptr, nullptr);
  if (GL().HasContext()) {
    CVMutexLock lock(m_layerMutex);
    for (ResourceMap* map : {&m_textures, &m_retiredTextures})
      for (auto& kv : *map) DeleteTexture(&kv.second->glName);
  }
}

const tagImageRes* CGroundLayer::ImageOf(int64_t index) const {
  auto it = m_images.find(index);
  return it != m_images.end() ? it->second : nullptr;
}

void CGroundLayer::ClearData() {
  CVMutexLock lock(m_dataControl.Mutex());
  for (CGroundData& d : m_data) d.Clear();
}

// ------------------------------------------------------------ records

void CGroundLayer::ReadRecord(const CVBundle& b, tagGroundDrawParam* r) {
  r->level = static_cast<float>(b.GetInt(CVString(u"level")));
  r->x = b.GetDouble(CVString(u"x"));
  r->y = b.GetDouble(CVString(u"y"));
  r->distanceX = b.GetDouble(CVString(u"distancex"));
  r->distanceY = b.GetDouble(CVString(u"distancey"));
  r->center = b.GetBool(CVString(u"center")) ? 1 : 0;
  r->id = b.GetInt(CVString(u"id"));
}

// Refuses an image when its index is 0, when another record already holds the index, when there
// are no pixels, or when the size check fails; the buffer is freed in each of these cases.
tagImageRes* CGroundLayer::MakeImage(const CVBundle& b, int64_t replacing, int64_t* index) {
  // The buffer is ours from here on, whatever happens to the request.
  auto* pixels = reinterpret_cast<uint8_t*>(b.GetHandle(CVString(u"imgdata")));
  *index = b.GetInt(CVString(u"imgindex"));
  const double w = b.GetDouble(CVString(u"w"));
  const double h = b.GetDouble(CVString(u"h"));
  const bool held = m_images.count(*index) != 0 && *index != replacing;
  if (*index == 0 || held || !pixels || !OverlayImageSizeOk(w, h, ByteLength(b, u"imgbytes"))) {
    _zerva_vi::CVMem::Deallocate(pixels);
    return nullptr;
  }
  float alpha = b.GetFloat(CVString(u"alpha"));
  if (!(alpha > 0.0f)) alpha = 0.0f;  // NaN too
  if (alpha > 1.0f) alpha = 1.0f;
  const int iw = static_cast<int>(w), ih = static_cast<int>(h);
  // The pixel count is taken in size_t so the product cannot overflow int; a 100 by 50 image gives
  // 5000 pixels.
  UnpremultiplyRGBA(pixels, static_cast<size_t>(iw) * static_cast<size_t>(ih), alpha);
  tagImageRes* image = _zerva_vi::VNew<tagImageRes>();
  if (!image) {
    _zerva_vi::CVMem::Deallocate(pixels);
    return nullptr;
  }
  if (!MakeOverlayTexture(pixels, iw, ih, image)) {
    _zerva_vi::VDelete(image);
    return nullptr;
  }
  return image;
}

void CGroundLayer::DropImage(int64_t index) {
  auto it = m_images.find(index);
  if (it != m_images.end()) {
    _zerva_vi::VDelete(it->second);
    m_images.erase(it);
  }
  // The texture may be in use by the drawn copy until the next frame: it
  // moves to the retired list, which Draw empties with GL current.
  CVMutexLock lock(m_layerMutex);
  auto t = m_textures.find(Key(TextureKey(index)));
  if (t == m_textures.end()) return;
  tagLayerResource* entry = t->second;
  // A retired key is the live key, "#", and the next serial, so key "42" retired as serial 3
  // becomes "42#3".
  std::u16string key = t->first + u"#";
  m_textures.erase(t);
  // The live map's count on the entry is released, but never below zero.
  if (entry->refCount > 0) --entry->refCount;
  // An index may be dropped again before a frame: each retired entry keeps
  // a key of its own.
  for (char c : std::to_string(++m_retireSerial)) key += static_cast<char16_t>(c);
  m_retiredTextures[key] = entry;
}

int CGroundLayer::AddGround(CVBundle& bundle) {
  CVMutexLock lock(m_dataControl.Mutex());
  tagGroundDrawParam record;
  // Replacing 0 means every index already held is refused, because MakeImage refuses index 0
  // itself.
  tagImageRes* image = MakeImage(bundle, 0, &record.imageIndex);
  if (!image) return 0;
  m_images[record.imageIndex] = image;
  record.image = image;
  ReadRecord(bundle, &record);
  m_records.push_back(record);
  return 1;
}

int CGroundLayer::UpdateGround(CVBundle& bundle) {
  CVMutexLock lock(m_dataControl.Mutex());
  const int id = bundle.GetInt(CVString(u"id"));
  auto it = m_records.begin();
  while (it != m_records.end() && it->id != id) ++it;
  if (it == m_records.end()) {
    // Even with no matching record, the buffer is freed, as it would be on any other refusal.
    _zerva_vi::CVMem::Deallocate(reinterpret_cast<void*>(bundle.GetHandle(CVString(u"imgdata"))));
    return 0;
  }
  tagGroundDrawParam record;
  // Passing the record's own index lets an update keep the same index.
  tagImageRes* image = MakeImage(bundle, it->imageIndex, &record.imageIndex);
  if (!image) return 0;
  // The old image is dropped only after the new one is made, so a refused update leaves the record
  // unchanged. When the index is the same, the drop must come before the store on the next line,
  // or it would delete the new image.
  DropImage(it->imageIndex);
  m_images[record.imageIndex] = image;
  record.image = image;
  ReadRecord(bundle, &record);
  *it = record;
  return 1;
}

int CGroundLayer::RemoveGround(CVBundle& bundle) {
  CVMutexLock lock(m_dataControl.Mutex());
  const int id = bundle.GetInt(CVString(u"id"));
  auto it = m_records.begin();
  while (it != m_records.end() && it->id != id) ++it;
  if (it == m_records.end()) return 0;
  const int64_t index = it->imageIndex;
  // The record is erased before its image is dropped, so no record still points at a destroyed
  // image.
  m_records.erase(it);
  DropImage(index);
  return 1;
}

// ------------------------------------------------------------ data pass

int CGroundLayer::Update(CMapStatus& status) {
  // A zero from CheckUpdate means there is nothing new to copy.
  if (CheckUpdate(status) == 0) return 0;
  SetUpdateCode(0);
  CVMutexLock lock(m_dataControl.Mutex());
  auto* ready = static_cast<CGroundData*>(m_dataControl.GetBufferData(1));
  if (!ready) return 0;
  ready->Clear();
  m_dataControl.CancelSwap();
  // The copy shares image pointers with m_records; the images stay owned by m_images.
  ready->m_records = m_records;
  for (const tagGroundDrawParam& r : m_records) {
    // Records without pixels register no texture; DrawRecord finds nothing for them and skips
    // them.
    if (!r.image || !r.image->pixels) continue;
    const tagTextureSize size{r.image->width, r.image->height, r.image->texWidth, r.image->texHeight};
    AddTexture(TextureKey(r.imageIndex), &size);
  }
  m_dataControl.SwapBuffers();
  return 1;
}

// ------------------------------------------------------------ drawing

int CGroundLayer::Draw(CMapStatus& status, int) {
  // A hidden layer returns before any GL call, so its retired textures wait until it is shown
  // again.
  if (!IsShow()) return 0;
  int wait = 0;
  auto* data = static_cast<CGroundData*>(m_dataControl.GetDrawData(status, &wait));
  if (data && !data->m_records.empty()) {
    GL().PushMatrix();
    GL().Rotatef(status.fOverlooking, 1, 0, 0);
    GL().Rotatef(status.fRotation, 0, 0, 1);
    for (const tagGroundDrawParam& r : data->m_records) DrawRecord(r, status);
    GL().PopMatrix();
  }
  // This runs on every shown frame, with or without records, because GL is current only here.
  DeleteRetiredTextures();
  return wait;
}

void CGroundLayer::DrawRecord(const tagGroundDrawParam& r, const CMapStatus& status) {
  const CVString key = TextureKey(r.imageIndex);
  tagLayerResource* entry = GetTexture(key);
  if (!entry || entry->glName == 0) {
    // The drawn copy may still list a record removed since: only an image
    // that is still held makes a texture.
    auto it = m_images.find(r.imageIndex);
    if (it == m_images.end()) return;
    entry = AttachTextureImage(key, it->second);
    if (!entry || entry->glName == 0) return;
  }
  // This is the share of the padded texture that the image fills; a width of 300 in a 512-wide
  // texture gives 0.586.
  const float u = entry->texWidth ? static_cast<float>(entry->width) / static_cast<float>(entry->texWidth) : 0;
  const float v = entry->texHeight ? static_cast<float>(entry->height) / static_cast<float>(entry->texHeight) : 0;
  const GLfloat coords[8] = {0, v, 0, 0, u, 0, u, v};
  const double L = status.fLevel;
  // Map units per screen pixel: 4 at level 16 and 1 at level 18.
  const double unitsPerPixel = std::pow(2.0, 18.0 - L);
  GLfloat vertices[12] = {};
  GL().PushMatrix();
  // Rectangle form: the corners are map-unit offsets from the view centre, scaled to pixels. For
  // example, a distanceX of 400 at level 16 becomes 100 pixels.
  if (r.center == 0) {
    const float x0 = static_cast<float>(r.x - status.ptCenter.x);
    const float y0 = static_cast<float>(r.y - status.ptCenter.y);
    const float x1 = x0 + static_cast<float>(r.distanceX);
    const float y1 = y0 + static_cast<float>(r.distanceY);
    const GLfloat quad[12] = {x0, y0, 0, x0, y1, 0, x1, y1, 0, x1, y0, 0};
    std::copy(quad, quad + 12, vertices);
    const float s = static_cast<float>(1.0 / unitsPerPixel);
    GL().Scalef(s, s, s);
  } else {
    // Centre form: the image's own pixels are scaled by 2^(L − level), so a 256-pixel image with
    // level 15 drawn at level 16 spans 512.
    const float f = static_cast<float>(std::pow(2.0, L - r.level));
    const float w = f * static_cast<float>(entry->width), h = f * static_cast<float>(entry->height);
    const GLfloat quad[12] = {0, 0, 0, 0, h, 0, w, h, 0, w, 0, 0};
    std::copy(quad, quad + 12, vertices);
    // In double: a float centre is whole units off at city coordinates,
    // pixels at the highest levels.
    GL().Translatef(static_cast<float>((r.x - status.ptCenter.x) / unitsPerPixel),
                    static_cast<float>((r.y - status.ptCenter.y) / unitsPerPixel), 0);
  }
  DrawTexture(entry->glName, vertices, coords, 4, 1.0f);
  GL().PopMatrix();
}

// Runs under the layer mutex, which DropImage also takes while it retires entries; each entry's GL
// name is deleted before the entry itself.
void CGroundLayer::DeleteRetiredTextures() {
  CVMutexLock lock(m_layerMutex);
  if (m_retiredTextures.empty()) return;
  for (auto& kv : m_retiredTextures) {
    DeleteTexture(&kv.second->glName);
    delete kv.second;
  }
  m_retiredTextures.clear();
}

}  // namespace _zerva_framework
