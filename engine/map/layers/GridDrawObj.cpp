/*
 * Builds and frees the drawable data of one tile layer. The constructor sets growth steps for the
 * arrays. BuildImages copies a tile's decoded images into power-of-two texture buffers and
 * registers each one under its own key with the owner's texture cache. SetBufferKeys names the
 * three vertex buffers after the tile identifier. Clear gives every texture and buffer reference
 * back to the owner before emptying the arrays. The owner pointer is read at each release, so
 * references are returned only while an owner is set.
 */
#include "engine/map/layers/GridDrawObj.h"

#include <cstring>

#include "engine/map/core/style/VStyle.h"
#include "engine/map/data/ZVDBEntity.h"
#include "engine/map/data/ZVDBGeoObj.h"
#include "engine/map/data/ZVDBID.h"
#include "engine/vi/vos/VMem.h"

namespace _zerva_framework {

using _zerva_vi::CVArray;
using _zerva_vi::CVMem;
using _zerva_vi::CVString;

namespace {

constexpr int kGeometryGrowth = 1024;
constexpr int kItemGrowth = 20;

// Gives back both texture references of every item, skipping empty keys, then empties the list.
// With no owner the list is still emptied and nothing is released.
void ReleaseItems(CBaseLayer* owner, CVArray<tagDrawKey>& items) {
  if (owner)
    for (int i = 0; i < items.GetSize(); ++i) {
      if (!items[i].textureKey.IsEmpty()) owner->ReleaseTexture(items[i].textureKey);
      if (!items[i].secondTextureKey.IsEmpty()) owner->ReleaseTexture(items[i].secondTextureKey);
    }
  items.RemoveAll();
}

}  // namespace

void tagDrawKey::SetColor(uint32_t word) {
  // Byte i of the word, counted from the low end, becomes channel i in the range 0..1: 0xFF0080FF
  // gives 1.0, about 0.502, 0 and 1.0.
  for (int i = 0; i < 4; ++i) color[i] = static_cast<float>((word >> (8 * i)) & 0xFF) / 255.0f;
}

uint32_t GridTextureSide(uint32_t v) {
  // Above 2^31 the doubling would overflow, so 0 is returned; 0x80000000 itself still gives 2^31.
  // Otherwise 300 doubles up to 512, and 0 or 1 gives 1.
  if (v > 0x80000000u) return 0;
  uint32_t side = 1;
  while (side < v) side <<= 1;
  return side;
}

GridDrawObj::GridDrawObj() {
  // All arrays start empty; the second argument is the number of entries each growth adds, 1024
  // for geometry and 20 for draw item lists.
  m_vertices.SetSize(0, kGeometryGrowth);
  m_indices.SetSize(0, kGeometryGrowth);
  m_wallVertices.SetSize(0, kGeometryGrowth);
  m_wallColors.SetSize(0, kGeometryGrowth);
  m_roadVertices.SetSize(0, kGeometryGrowth);
  m_roadTexCoords.SetSize(0, kGeometryGrowth);
  m_roadIndices.SetSize(0, kGeometryGrowth);
  m_regionItems.SetSize(0, kItemGrowth);
  m_lineItems.SetSize(0, kItemGrowth);
  m_roadFillItems.SetSize(0, kItemGrowth);
  m_roadCasingItems.SetSize(0, kItemGrowth);
  m_arrowItems.SetSize(0, kItemGrowth);
}

GridDrawObj::~GridDrawObj() { Clear(); }

void GridDrawObj::Release(const CVString& key) {
  if (m_owner && !key.IsEmpty()) m_owner->ReleaseTexture(key);
}

tagStyleItem* GridDrawObj::Style(uint32_t styleId, int level, int kind, int styleMode) const {
  IVStyleInterface* style = m_owner ? m_owner->GetStyleEngine() : nullptr;
  if (style == nullptr) return nullptr;
  tagStyleItem* item = style->GetStyle(styleId, static_cast<unsigned int>(level), kind, static_cast<unsigned int>(styleMode));
  // A record of another kind under this id is no answer.
  return item && item->type == static_cast<unsigned int>(kind) ? item : nullptr;
}

void GridDrawObj::Clear() {
  m_vertices.RemoveAll();
  m_indices.RemoveAll();
  m_wallVertices.RemoveAll();
  m_wallColors.RemoveAll();
  m_roadVertices.RemoveAll();
  m_roadTexCoords.RemoveAll();
  m_roadIndices.RemoveAll();
  for (int i = 0; i < m_images.GetSize(); ++i) {
    tagGridImage* image = m_images[i];
    if (image == nullptr) continue;
    Release(image->textureKey);
    _zerva_vi::VDelete(image);
  }
  m_images.RemoveAll();
  ReleaseItems(m_owner, m_regionItems);
  ReleaseItems(m_owner, m_roadFillItems);
  ReleaseItems(m_owner, m_roadCasingItems);
  ReleaseItems(m_owner, m_buildingItems);
  ReleaseItems(m_owner, m_arrowItems);
  // Each buffer reference is given back once: the key is emptied after release, so a second Clear,
  // such as the one the destructor runs, skips it.
  for (CVString* key : {&m_roadVertexKey, &m_roadTexCoordKey, &m_vertexKey}) {
    if (key->IsEmpty()) continue;
    if (m_owner) m_owner->ReleaseVertexBuffer(*key);
    key->Empty();
  }
}

void GridDrawObj::SetBufferKeys(const CZVDBID& id, int index) {
  // The three keys share the same fields (view, request and coordinate level, the index, data type
  // and bound) and differ only in their suffix. The road vertex, road texture-coordinate and short
  // vertex buffers of one tile therefore never share a key.
  static const char16_t* const kFormats[3] = {u"%d_%d_%d_%d_%d_%d_%d_%d_%d_F3", u"%d_%d_%d_%d_%d_%d_%d_%d_%d_Tex",
                                              u"%d_%d_%d_%d_%d_%d_%d_%d_%d_S3"};
  CVString* keys[3] = {&m_roadVertexKey, &m_roadTexCoordKey, &m_vertexKey};
  // The two texts are appended only when both are set; one alone leaves the keys as formatted.
  const bool texts = !id.m_strText3.IsEmpty() && !id.m_strText4.IsEmpty();
  for (int i = 0; i < 3; ++i) {
    keys[i]->Format(kFormats[i], static_cast<int>(id.m_nViewLevel), static_cast<int>(id.m_nReqLevel),
                    static_cast<int>(id.m_nCoordLevel), index, static_cast<int>(id.m_nDataType), id.m_rcBound.left,
                    id.m_rcBound.right, id.m_rcBound.top, id.m_rcBound.bottom);
    if (texts) {
      *keys[i] += id.m_strText3;
      *keys[i] += id.m_strText4;
    }
  }
}

void GridDrawObj::BuildImages(const CZVDBID& id, const CZVDBGeoLayer* layer) {
  if (layer == nullptr) return;
  CVString tileKey;
  // The base texture key names the tile by coordinate level, data type and bound only, without
  // view or request level.
  tileKey.Format(u"%d_%d_%d_%d_%d_%d", static_cast<int>(id.m_nCoordLevel), static_cast<int>(id.m_nDataType),
                 id.m_rcBound.left, id.m_rcBound.right, id.m_rcBound.top, id.m_rcBound.bottom);
  const CVArray<CZVDBGeoObjSet*>& sets = layer->GetSets();
  for (int s = 0; s < sets.GetSize(); ++s) {
    if (sets[s] == nullptr) continue;
    const CVArray<CZVDBGeoObj*>& objs = sets[s]->GetData();
    for (int o = 0; o < objs.GetSize(); ++o) {
      // Only image objects are taken; other objects of the layer are skipped here.
      const auto* object = dynamic_cast<const CZVDBGeoImage*>(objs[o]);
      if (object == nullptr) continue;
      uint32_t w = 0, h = 0, bpp = 0;
      const uint8_t* pixels = object->GetImage(&w, &h, &bpp);
      if (pixels == nullptr) continue;
      // Sizes a decoder could not have produced are a failed decode: they
      // would pass the texture limit, overflow the buffer size or read past
      // the decoded pixels.
      const uint64_t pixelBytes = bpp / 8;
      const uint64_t tw = GridTextureSide(w), th = GridTextureSide(h);
      if (w == 0 || h == 0 || pixelBytes == 0 || tw > kGridMaxTextureSide || th > kGridMaxTextureSide) continue;
      const uint64_t rowBytes = w * pixelBytes;
      const uint64_t bytes = tw * th * pixelBytes;
      if (bytes > 0xFFFFFFFFull || object->m_nPixelBytes < rowBytes * h) continue;

      tagGridImage* image = _zerva_vi::VNew<tagGridImage>(1, __FILE__, __LINE__);
      if (image == nullptr) continue;
      image->x = static_cast<int16_t>(object->m_nWordA);
      image->y = static_cast<int16_t>(object->m_nWordB);
      image->pixels = static_cast<unsigned char*>(CVMem::Allocate(static_cast<unsigned int>(bytes), __FILE__, __LINE__));
      if (image->pixels) {
        image->width = w;
        image->height = h;
        image->texWidth = static_cast<uint32_t>(tw);
        image->texHeight = static_cast<uint32_t>(th);
        image->bitsPerPixel = bpp;
        // An image already of power-of-two size is copied whole. Otherwise each row goes to the
        // start of a texture row, 2048 bytes apart in the example above, and the padding beyond w
        // and h is not written here.
        if (tw == w && th == h) {
          std::memcpy(image->pixels, pixels, static_cast<size_t>(bytes));
        } else {
          const uint64_t stride = tw * pixelBytes;
          for (uint32_t row = 0; row < h; ++row)
            std::memcpy(image->pixels + row * stride, pixels + row * rowBytes, static_cast<size_t>(rowBytes));
        }
      }
      // One key per image: a later image under the first one's key would be
      // drawn with the first one's picture.
      image->textureKey = tileKey;
      if (m_images.GetSize() > 0) {
        CVString suffix;
        // The suffix is the number of images already held: the first gets the bare tile key, the
        // next ones _1, _2 and so on, counted across all sets of the layer.
        suffix.Format(u"_%d", m_images.GetSize());
        image->textureKey += suffix;
      }
      if (m_owner) {
        const tagTextureSize size{image->width, image->height, image->texWidth, image->texHeight};
        // The owner's cache gets both the image size and the padded texture size. Without an owner
        // the image is still kept but not registered.
        m_owner->AddTexture(image->textureKey, &size);
      }
      m_images.Add(image);
    }
  }
}

}  // namespace _zerva_framework
