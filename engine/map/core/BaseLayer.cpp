/*
 * Implements the layer base: the three-slot data exchange between the data thread and drawing, the
 * reference-counted texture and vertex-buffer caches under the layer mutex, the update decision
 * and a label size estimate. The data thread publishes with SwapBuffers, which sets the pending
 * flag and asks the owner for a frame. GetDrawData on the drawing side then swaps ready and
 * current under the exchange mutex. The retired data calls its layer's ClearUnusedRes, which frees
 * entries whose count fell below 1, together with their GL objects. Releases only decrement
 * counts.
 */
#include "engine/map/core/BaseLayer.h"

#include "engine/map/core/VMapControl.h"
#include "engine/vi/vos/VTypes.h"
#include "platform/gl/GLDispatch.h"

namespace _zerva_framework {

using _zerva_vi::CVString;
using _zerva_vi::GetTickCount;

namespace {
// GL calls only while a context is current (without one they would do
// nothing on the phone either).
bool HasGL() { return GL().HasContext(); }
}  // namespace

// ---------------------------------------------------------- CBaseLayerData

void CBaseLayerData::MergeFrom(CBaseLayerData*, const CMapStatus&) {}

void CBaseLayerData::OnRetired() {
  if (m_owner) m_owner->ClearUnusedRes();
}

// ------------------------------------------------------------ CDataControl

CDataControl::CDataControl() { m_mutex.Create(); }

// Only the slot pointers are cleared; the data objects belong to the layer and are not deleted
// here.
CDataControl::~CDataControl() {
  m_current = m_ready = m_spare = nullptr;
  m_pending.store(0);
}

void CDataControl::InitDataControl(CBaseLayerData* current, CBaseLayerData* ready, CBaseLayerData* spare) {
  m_current = current;
  m_ready = ready;
  m_spare = spare;
}

CBaseLayerData* CDataControl::GetBufferData(int index) const {
  switch (index) {
    case 0: return m_current;
    case 1: return m_ready;
    case 2: return m_spare;
    default: return nullptr;
  }
}

void CDataControl::SwapBuffers() {
  // With no spare slot no swap happens, since the ready data was built in place. A failed lock
  // also skips the swap but still marks the data pending.
  if (m_spare && m_mutex.Lock()) {
    std::swap(m_ready, m_spare);
    m_mutex.Unlock();
  }
  // Pending is set after the swap, so the drawing side does not see pending before the new ready
  // pointer is in place.
  m_pending.store(1);
  if (IVMapbaseInterface* owner = m_owner.load()) owner->OnRenderRequest(39, 1000, 0);
}

void CDataControl::SwapDrawData(const CMapStatus& status, int wait) {
  if (!m_pending.load()) return;
  // A non-zero wait passes the largest timeout value instead of 0.
  if (!m_mutex.Lock(wait ? 0xFFFFFFFFu : 0)) {
    if (IVMapbaseInterface* owner = m_owner.load()) owner->OnRenderRequest(39, 102, 0);
    return;
  }
  // MergeFrom sees the outgoing data before the pointers move, so state can be carried over from
  // the frame still shown.
  if (m_ready) m_ready->MergeFrom(m_current, status);
  CBaseLayerData* old = m_current;
  m_current = m_ready;
  // Example with A current, B ready and C spare: the data thread fills C, SwapBuffers makes C
  // ready and B spare, and this swap makes C current and A ready.
  m_ready = old;
  // Runs with the exchange mutex still held, so resource freeing happens inside it.
  if (old) old->OnRetired();
  m_pending.store(0);
  m_mutex.Unlock();
}

CBaseLayerData* CDataControl::GetDrawData(const CMapStatus& status, int* wait) {
  SwapDrawData(status, wait ? *wait : 0);
  // *wait becomes 1 when the try-lock missed and the data stays pending. The returned current data
  // may be null.
  if (wait) *wait = m_pending.load();
  return m_current;
}

// -------------------------------------------------------------- CBaseLayer

CBaseLayer::CBaseLayer() { m_layerMutex.Create(); }

CBaseLayer::~CBaseLayer() {
  // The caches are freed without GL calls, so GL objects still named in them are not deleted here.
  _zerva_vi::CVMutexLock lock(m_layerMutex);
  FreeMap(m_textures);
  FreeMap(m_retiredTextures);
  FreeMap(m_vertexBuffers);
}

int CBaseLayer::QueryInterface(const CVString&, void**) { return _zerva_vi::kVNoInterface; }

void CBaseLayer::SetOwner(IVMapbaseInterface* owner) {
  m_owner = owner;
  m_dataControl.SetOwner(owner);
}

int CBaseLayer::CheckUpdate(CMapStatus& status) {
  // A hidden layer returns the stored code unchanged and moves neither the timer nor the last
  // status.
  if (!m_show.load()) return m_updateCode.load();
  // A swap still waiting blocks new loads; 16 tells the caller that data is pending.
  if (m_dataControl.IsSwapPending()) return kUpdateSwapPending;
  const uint32_t now = GetTickCount();
  int code = m_updateCode.load();
  // A forced code restarts the shared settle and periodic timer.
  if (code == kUpdateForced) {
    if (m_updateMask & (kUpdateBoundSettled | kUpdatePeriodic)) m_timerStart = now;
  } else if (code == 0) {
    // Settle example with interval 500: a move makes the bounds differ, so the timer starts and
    // the status is kept. Once a later call sees equal bounds more than 500 ms on, the timer is
    // zeroed and 4 is returned once.
    const bool equal = CMapStatus::IsEqualMapBound(status, m_lastStatus) != 0;
    if ((m_updateMask & kUpdateBoundChanged) && !equal) {
      if (m_updateMask & kUpdateBoundSettled) m_timerStart = now;
      code = kUpdateBoundChanged;
    } else {
      if (m_updateMask & kUpdateBoundSettled) {
        if (equal) {
          // A timer of 0 means no settle is waiting, so equal bounds alone never fire.
          if (m_timerStart != 0 && _zerva_vi::TickDiff(now, m_timerStart) > m_updateInterval) {
            m_timerStart = 0;
            code = kUpdateBoundSettled;
          }
        } else {
          m_timerStart = now;
          m_lastStatus = status;
        }
      }
      // Periodic loads share the settle timer, so with both bits set every settle restart
      // postpones the periodic load.
      if (code == 0 && (m_updateMask & kUpdatePeriodic) && _zerva_vi::TickDiff(now, m_timerStart) > m_updateInterval) {
        m_timerStart = now;
        code = kUpdatePeriodic;
      }
    }
    // A forced load set meanwhile by the main thread wins.
    int expected = 0;
    // A successful exchange leaves the reason stored, so later calls return it unchanged until it
    // is reset to 0.
    if (code != 0 && !m_updateCode.compare_exchange_strong(expected, code)) code = expected;
  }
  // Updated on every visible call, so bounds are always compared with the previous call.
  m_lastStatus = status;
  return code;
}

std::u16string CBaseLayer::Key(const CVString& key) {
  const unsigned short* d = key.GetData();
  // A null data pointer gives an empty key. The length comes from GetLength, not from a
  // terminator.
  return d ? std::u16string(reinterpret_cast<const char16_t*>(d), static_cast<size_t>(key.GetLength()))
           : std::u16string();
}

void CBaseLayer::FreeMap(ResourceMap& map) {
  for (auto& kv : map) delete kv.second;
  map.clear();
}

tagLayerResource* CBaseLayer::AddTexture(const CVString& key, const tagTextureSize* size) {
  if (key.IsEmpty() || !size) return nullptr;
  if (!m_layerMutex.Lock()) return nullptr;
  tagLayerResource*& entry = m_textures[Key(key)];
  // A live entry only gains a reference and keeps its sizes. A new or fully released entry is
  // refilled with count 1 and keeps any old GL name.
  if (entry && entry->refCount >= 1) {
    ++entry->refCount;
  } else {
    if (!entry) entry = new tagLayerResource();
    entry->width = size->width;
    entry->height = size->height;
    entry->texWidth = size->texWidth;
    entry->texHeight = size->texHeight;
    entry->refCount = 1;
  }
  tagLayerResource* result = entry;
  m_layerMutex.Unlock();
  return result;
}

tagLayerResource* CBaseLayer::GetTexture(const CVString& key) {
  if (key.IsEmpty() || !m_layerMutex.Lock()) return nullptr;
  auto it = m_textures.find(Key(key));
  // Entries with count 0 stay in the map until the sweep but are reported as absent.
  tagLayerResource* result = (it != m_textures.end() && it->second->refCount >= 1) ? it->second : nullptr;
  m_layerMutex.Unlock();
  return result;
}

void CBaseLayer::ReleaseTexture(const CVString& key) {
  if (key.IsEmpty() || !m_layerMutex.Lock()) return;
  auto it = m_textures.find(Key(key));
  // The count never drops below 0 here; the entry waits for ClearUnusedRes.
  if (it != m_textures.end() && it->second->refCount >= 1) --it->second->refCount;
  m_layerMutex.Unlock();
}

uint32_t CBaseLayer::AddVertexBuffer(const CVString& key, const void* data, uint32_t size) {
  if (key.IsEmpty() || size == 0) return 0;
  if (!m_layerMutex.Lock()) return 0;
  tagLayerResource*& entry = m_vertexBuffers[Key(key)];
  if (!entry) entry = new tagLayerResource();
  uint32_t name = 0;
  // Reuse needs both a live count and a GL name, so an entry zeroed by ResetGLResources gets a new
  // buffer made from data.
  if (entry->refCount >= 1 && entry->glName != 0) {
    ++entry->refCount;
    name = entry->glName;
  } else {
    // Without a current context the entry gets name 0 and count 1, and 0 is returned.
    if (HasGL()) {
      GLuint b = 0;
      GL().GenBuffers(1, &b);
      GL().BindBuffer(GL_ARRAY_BUFFER, b);
      GL().BufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(size), data, GL_STATIC_DRAW);
      name = b;
    }
    entry->glName = name;
    entry->refCount = 1;
  }
  m_layerMutex.Unlock();
  return name;
}

uint32_t CBaseLayer::GetVertexBuffer(const CVString& key) {
  if (key.IsEmpty() || !m_layerMutex.Lock()) return 0;
  auto it = m_vertexBuffers.find(Key(key));
  const uint32_t name = (it != m_vertexBuffers.end() && it->second->refCount >= 1) ? it->second->glName : 0;
  m_layerMutex.Unlock();
  return name;
}

void CBaseLayer::ReleaseVertexBuffer(const CVString& key) {
  if (key.IsEmpty() || !m_layerMutex.Lock()) return;
  auto it = m_vertexBuffers.find(Key(key));
  if (it != m_vertexBuffers.end() && it->second->refCount >= 1) --it->second->refCount;
  m_layerMutex.Unlock();
}

void CBaseLayer::ClearUnusedRes() {
  if (!m_layerMutex.Lock()) return;
  // Checked once. Without a context, unused entries are still deleted and their GL names dropped
  // without deleting the objects.
  const bool gl = HasGL();
  auto sweepTextures = [gl](ResourceMap& map) {
    for (auto it = map.begin(); it != map.end();) {
      tagLayerResource* e = it->second;
      if (e->refCount < 1) {
        if (e->glName != 0 && gl) {
          GLuint n = e->glName;
          GL().DeleteTextures(1, &n);
        }
        e->glName = 0;
        delete e;
        it = map.erase(it);
      } else {
        ++it;
      }
    }
  };
  sweepTextures(m_textures);
  sweepTextures(m_retiredTextures);
  for (auto it = m_vertexBuffers.begin(); it != m_vertexBuffers.end();) {
    tagLayerResource* e = it->second;
    if (e->refCount < 1) {
      if (e->glName != 0 && gl) {
        GLuint n = e->glName;
        GL().DeleteBuffers(1, &n);
      }
      delete e;
      it = m_vertexBuffers.erase(it);
    } else {
      ++it;
    }
  }
  m_layerMutex.Unlock();
}

void CBaseLayer::ResetGLResources() {
  if (!m_layerMutex.Lock()) return;
  for (auto& kv : m_textures) {
    // The names are zeroed without GL calls, and a label's prefix widths are dropped as well.
    kv.second->glName = 0;
    kv.second->values.RemoveAll();
  }
  for (auto& kv : m_vertexBuffers) kv.second->glName = 0;
  m_layerMutex.Unlock();
}

void CBaseLayer::EstimateLabelSize(const unsigned short* text, int length, int fontSize, uint32_t* width,
                                   uint32_t* height) {
  const uint32_t f = static_cast<uint32_t>(fontSize);
  int lines = 1;
  int longest = 0;
  int lastSep = -1;
  for (int i = 0; text && i < length; ++i) {
    if (text[i] != 0x5C) continue;
    // The first line counts its characters, a middle line the distance
    // between its separators (one more than its characters).
    const int segment = lastSep < 0 ? i : i - lastSep;
    if (segment > longest) longest = segment;
    lastSep = i;
    ++lines;
  }
  // Example: "abc" at font 20 gives width 60 and height 20, with no half-font margin.
  if (lines == 1) {
    // A negative length gives width 0.
    if (width) *width = f * static_cast<uint32_t>(length < 0 ? 0 : length);
    if (height) *height = f;
    return;
  }
  // The last line counts too, by its characters.
  const int last = length - lastSep - 1;
  if (last > longest) longest = last;
  // Example: "ab\cde" at font 20 has a separator at 2, a first segment of 2 and a last of 3, two
  // lines: width 10+60=70, height 10+40=50.
  if (width) *width = f / 2 + f * static_cast<uint32_t>(longest);
  if (height) *height = f / 2 + f * static_cast<uint32_t>(lines);
}

// --------------------------------------------------------------- elements

Attribute& Attribute::operator=(const Attribute& other) {
  if (this == &other) return *this;
  uid = other.uid;
  index = other.index;
  direction = other.direction;
  type = other.type;
  value0 = other.value0;
  offset = other.offset;
  value1 = other.value1;
  value2 = other.value2;
  for (int i = 0; i < 3; ++i) value3[i] = other.value3[i];
  text = other.text;
  position = other.position;
  extra = other.extra;
  for (int i = 0; i < 5; ++i) value4[i] = other.value4[i];
  // Appended, not replaced: a target that already holds levels keeps them ahead of the copied
  // ones. The copy constructor starts empty, so copies match their source.
  for (int i = 0; i < other.diffLevels.GetSize(); ++i) diffLevels.Add(other.diffLevels[i]);
  return *this;
}

void tagGeoElementSet::Clear() {
  // Each element's geometry is cleaned before the array drops the elements.
  for (int i = 0; i < elements.GetSize(); ++i) elements[i].geometry.Clean();
  elements.RemoveAll();
}

}  // namespace _zerva_framework
