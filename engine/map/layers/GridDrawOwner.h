#pragma once
// What a draw object uses of the layer that owns it: the style engine and the
// layer's reference-counted texture and vertex-buffer caches. The caches lock
// the layer's own mutex; the draw object only takes and gives back references.
#include <cstdint>

#include "engine/vi/vos/VString.h"
#include "engine/vi/vos/VTempl.h"

namespace _zerva_framework {

class IVStyleInterface;
struct tagStyleItem;

// One entry of a layer's texture cache.
struct tagLayerResource {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t texWidth = 0;
  uint32_t texHeight = 0;
  uint32_t glName = 0;
  _zerva_vi::CVArray<unsigned short, unsigned short> values;
  int32_t refCount = 0;
};

struct tagTextureSize {
  uint32_t width;
  uint32_t height;
  uint32_t texWidth;
  uint32_t texHeight;
};

class GridDrawOwner {
 public:
  virtual ~GridDrawOwner() = default;
  virtual IVStyleInterface* GetStyleEngine() const = 0;
  virtual tagLayerResource* AddTexture(const _zerva_vi::CVString& key, const tagTextureSize* size) = 0;
  virtual tagLayerResource* AddStyleTexture(const _zerva_vi::CVString& key, tagStyleItem* item,
                                            const unsigned short* text) = 0;
  virtual void ReleaseTexture(const _zerva_vi::CVString& key) = 0;
  virtual void ReleaseVertexBuffer(const _zerva_vi::CVString& key) = 0;
};

}  // namespace _zerva_framework
