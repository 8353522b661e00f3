// The layer base's textures made from style items.
#include "engine/map/core/BaseLayer.h"
#include "engine/map/core/DpiScale.h"
#include "engine/map/core/TextureMaker.h"
#include "engine/map/core/style/VStyle.h"
#include "engine/vi/vos/VSaturate.h"

namespace _zerva_framework {

using _zerva_vi::CVString;

namespace {
int Length(const unsigned short* s) {
  int n = 0;
  while (s[n]) ++n;
  return n;
}

// Makes the entry's texture from an image; a name it had is given back first.
tagLayerResource* MakeImageTexture(tagLayerResource* entry, const tagImageRes& image) {
  entry->width = image.width;
  entry->height = image.height;
  entry->texWidth = image.texWidth;
  entry->texHeight = image.texHeight;
  GLuint name = entry->glName;
  DeleteTexture(&name);
  CreateTextureFromPixels(&name, static_cast<GLsizei>(image.texWidth), static_cast<GLsizei>(image.texHeight),
                          static_cast<int>(image.bitsPerPixel), image.pixels);
  entry->glName = name;
  return name ? entry : nullptr;
}
}  // namespace

tagLayerResource* CBaseLayer::AddStyleTexture(const CVString& key, tagStyleItem* item, const unsigned short* text) {
  if (key.IsEmpty() || !m_layerMutex.Lock()) return nullptr;
  const std::u16string k = Key(key);
  auto it = m_textures.find(k);
  tagLayerResource* entry = it != m_textures.end() ? it->second : nullptr;
  tagLayerResource* result = entry;
  if (entry && entry->refCount >= 1) {
    ++entry->refCount;
  } else if (item && item->type == 4) {
    if (!entry) entry = m_textures[k] = new tagLayerResource();
    if (entry->glName == 0) {
      const unsigned short* src = text ? text : key.GetData();
      const int length = text ? Length(text) : key.GetLength();
      CBaseLayer::EstimateLabelSize(src, length, static_cast<tagTextStyleItem*>(item)->fontSize, &entry->width,
                                    &entry->height);
    }
    entry->refCount = 1;
    result = entry;
  } else if (item && (item->type == 0 || item->type == 5)) {
    if (!m_style || !m_style->LoadStyleImage(item)) {
      result = nullptr;
    } else {
      if (!entry) entry = m_textures[k] = new tagLayerResource();
      const tagImageRes& image = static_cast<tagImageStyleBase*>(item)->image;
      entry->width = image.width;
      entry->height = image.height;
      entry->texWidth = image.texWidth;
      entry->texHeight = image.texHeight;
      entry->refCount = 1;
      result = entry;
    }
  }
  m_layerMutex.Unlock();
  return result;
}

tagLayerResource* CBaseLayer::CreateStyleTexture(const CVString& key, tagStyleItem* item, const unsigned short* text) {
  if (key.IsEmpty() || !item || !m_layerMutex.Lock()) return nullptr;
  auto it = m_textures.find(Key(key));
  tagLayerResource* entry = it != m_textures.end() ? it->second : nullptr;
  if (item->type == 4) {
    if (entry) {
      const auto* style = static_cast<const tagTextStyleItem*>(item);
      const float scale = GetDpiScale();
      int w = 0, h = 0, tw = 0, th = 0;
      GLuint name = entry->glName;
      DeleteTexture(&name);
      TextToTexture(&name, text ? text : key.GetData(), _zerva_vi::SaturateCast<int>(scale * style->fontSize), 0, &w,
                    &h, &tw, &th, style->textColor, style->haloColor, style->backgroundColor, style->haloWidth);
      entry->glName = name;
      if (name) {
        entry->width = _zerva_vi::SaturateCast<uint32_t>(w / scale);
        entry->height = _zerva_vi::SaturateCast<uint32_t>(h / scale);
        entry->texWidth = _zerva_vi::SaturateCast<uint32_t>(tw / scale);
        entry->texHeight = _zerva_vi::SaturateCast<uint32_t>(th / scale);
      } else {
        entry = nullptr;
      }
    }
  } else if (item->type == 0 || item->type == 5) {
    if (entry && m_style && m_style->LoadStyleImage(item))
      entry = MakeImageTexture(entry, static_cast<tagImageStyleBase*>(item)->image);
  }
  m_layerMutex.Unlock();
  return entry;
}

tagLayerResource* CBaseLayer::AttachTextureImage(const CVString& key, const tagImageRes* image) {
  if (key.IsEmpty() || !image || !image->pixels || !m_layerMutex.Lock()) return nullptr;
  auto it = m_textures.find(Key(key));
  tagLayerResource* entry = it != m_textures.end() ? MakeImageTexture(it->second, *image) : nullptr;
  m_layerMutex.Unlock();
  return entry;
}

}  // namespace _zerva_framework
