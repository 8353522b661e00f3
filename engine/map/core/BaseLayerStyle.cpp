// The layer base's textures made from style items.
#include "engine/map/core/BaseLayer.h"
#include "engine/map/core/style/VStyle.h"

namespace _zerva_framework {

using _zerva_vi::CVString;

namespace {
int Length(const unsigned short* s) {
  int n = 0;
  while (s[n]) ++n;
  return n;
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

}  // namespace _zerva_framework
