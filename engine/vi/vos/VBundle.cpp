/*
 * Keeps a keyed set of typed values, each map entry owning a heap CVBundleValue whose payload is
 * freed according to its type tag, and converts bundles to and from JSON. Loading walks a cJSON
 * object, turns each member into a value, and drops members it cannot represent: empty keys, mixed
 * or empty arrays, nulls, and levels past kJsonMaxDepth. Saving either builds a cJSON tree and
 * prints GBK text, or uses Utf8JsonWriter to write UTF-8 directly. The direct writer hands over to
 * the tree path when a string cannot be converted directly. Put always removes the old value
 * before storing the new one, so a key holds at most one value.
 */
#include "engine/vi/vos/VBundle.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <string>
#include <utility>

#include "engine/vi/vos/VCMMap.h"
#include "engine/vi/vos/VMem.h"
#include "engine/vi/vos/VSaturate.h"
#include "engine/vi/vos/cJSON.h"

namespace _zerva_vi {

// ---------------------------------------------------------------- values

namespace {

// The type tag is the only record of what p points to, so it must be the tag the payload was made
// under; bool payloads are ints.
void DestroyPayload(int type, void* p) {
  if (!p) return;
  switch (type) {
    case BUNDLE_TYPE_BOOL: VDelete(static_cast<int*>(p)); break;
    case BUNDLE_TYPE_NUMBER: VDelete(static_cast<double*>(p)); break;
    case BUNDLE_TYPE_STRING: VDelete(static_cast<CVString*>(p)); break;
    case BUNDLE_TYPE_BUNDLE: VDelete(static_cast<CVBundle*>(p)); break;
    case BUNDLE_TYPE_DOUBLE_ARRAY: VDelete(static_cast<CVDoubleArray*>(p)); break;
    case BUNDLE_TYPE_STRING_ARRAY: VDelete(static_cast<CVStringArray*>(p)); break;
    case BUNDLE_TYPE_BUNDLE_ARRAY: VDelete(static_cast<CVBundleArray*>(p)); break;
    default: break;
  }
}

// A new value of type with the payload p (taken over); null and p freed when
// memory ran out.
CVBundleValue* MakeValue(int type, void* p) {
  // A failed payload allocation arrives here as null, so it comes out as a null value, and Put
  // then only removes the key.
  if (!p) return nullptr;
  CVBundleValue* v = VNew<CVBundleValue>(1, __FILE__, __LINE__);
  if (!v) {
    DestroyPayload(type, p);
    return nullptr;
  }
  v->m_nType = type;
  v->m_pValue = p;
  return v;
}

// The map ignores null keys; an empty key is a key like any other.
const unsigned short* KeyOf(const CVString& key) {
  static const unsigned short kEmpty[1] = {0};
  return key.GetData() ? key.GetData() : kEmpty;
}

// Numbers keep their 64 bits as they are: a handle is a raw word, not a double.
double* CopyNumber(const void* src) {
  double* d = VNew<double>(1, __FILE__, __LINE__);
  if (d) std::memcpy(d, src, sizeof(double));
  return d;
}

}  // namespace

// The value owns its payload; a bundle payload's destructor in turn clears everything nested under
// it.
CVBundleValue::~CVBundleValue() { DestroyPayload(m_nType, m_pValue); }

// Deep copy by type: numbers go through CopyNumber so handle bits are copied byte for byte. An
// unknown tag or a failed allocation gives null, which callers treat as "leave this key out".
CVBundleValue* CVBundleValue::Clone() const {
  void* p = nullptr;
  switch (m_nType) {
    case BUNDLE_TYPE_BOOL: p = CreatValueTempl(*static_cast<const int*>(m_pValue)); break;
    case BUNDLE_TYPE_NUMBER: p = CopyNumber(m_pValue); break;
    case BUNDLE_TYPE_STRING: p = CreatValueTempl(*static_cast<const CVString*>(m_pValue)); break;
    case BUNDLE_TYPE_BUNDLE: p = CreatValueTempl(*static_cast<const CVBundle*>(m_pValue)); break;
    case BUNDLE_TYPE_DOUBLE_ARRAY: p = CreatValueTempl(*static_cast<const CVDoubleArray*>(m_pValue)); break;
    case BUNDLE_TYPE_STRING_ARRAY: p = CreatValueTempl(*static_cast<const CVStringArray*>(m_pValue)); break;
    case BUNDLE_TYPE_BUNDLE_ARRAY: p = CreatValueTempl(*static_cast<const CVBundleArray*>(m_pValue)); break;
    default: return nullptr;
  }
  return MakeValue(m_nType, p);
}

// ---------------------------------------------------------------- structure

CVBundle::CVBundle() : m_map(10) {}

// The map is built empty first, so the Clear inside operator= has nothing to free.
CVBundle::CVBundle(const CVBundle& other) : m_map(10) { *this = other; }

// other is left holding this object's empty map, so its destructor frees none of the moved values.
CVBundle::CVBundle(CVBundle&& other) noexcept : m_map(10) {
  // The map changes hands whole: same buckets, same order, nothing copied.
  m_map.Swap(other.m_map);
}

// Without the self check, Clear would delete the very values about to be cloned. Keys whose clone
// fails are skipped, so the copy can end up with fewer keys than other.
CVBundle& CVBundle::operator=(const CVBundle& other) {
  if (this == &other) return *this;
  Clear();
  VPOSITION pos = other.m_map.GetStartPosition();
  while (pos) {
    const CVString* key = nullptr;
    void* p = nullptr;
    other.m_map.GetNextAssoc(pos, key, p);
    CVBundleValue* copy = p ? static_cast<CVBundleValue*>(p)->Clone() : nullptr;
    if (copy) m_map.SetAt(KeyOf(*key), copy);
  }
  return *this;
}

CVBundle::~CVBundle() { Clear(); }

// The bundle owns every stored value, so each one is deleted while walking the map, and only then
// are the entries dropped.
void CVBundle::Clear() {
  VPOSITION pos = m_map.GetStartPosition();
  while (pos) {
    const CVString* key = nullptr;
    void* p = nullptr;
    m_map.GetNextAssoc(pos, key, p);
    VDelete(static_cast<CVBundleValue*>(p));
  }
  m_map.RemoveAll();
}

// The lookup fetches the pointer before the entry goes; the value is deleted only after it is out
// of the map.
void CVBundle::Remove(const CVString& key) {
  void* p = nullptr;
  if (m_map.Lookup(KeyOf(key), p)) {
    m_map.RemoveKey(KeyOf(key));
    VDelete(static_cast<CVBundleValue*>(p));
  }
}

int CVBundle::ContainsKey(const CVString& key) const {
  void* p = nullptr;
  return m_map.Lookup(KeyOf(key), p) ? 1 : 0;
}

// Keys are appended after whatever keys already holds. For example, 2 existing entries and 3 map
// keys give size 5, filled at indexes 2 to 4. If SetSize fails, nothing is added.
void CVBundle::GetKeys(CVStringArray& keys) const {
  // Made at their number first: each key is copied once, in place.
  int at = keys.GetSize();
  if (!keys.SetSize(at + m_map.GetCount())) return;
  VPOSITION pos = m_map.GetStartPosition();
  while (pos) {
    const CVString* key = nullptr;
    void* p = nullptr;
    m_map.GetNextAssoc(pos, key, p);
    if (key) keys[at++] = *key;
  }
}

// A missing key and a null entry both read as BUNDLE_TYPE_NONE.
int CVBundle::GetType(const CVString& key) const {
  void* p = nullptr;
  if (!m_map.Lookup(KeyOf(key), p) || !p) return BUNDLE_TYPE_NONE;
  return static_cast<CVBundleValue*>(p)->m_nType;
}

// A type mismatch counts as absent, so reading a string key with GetDouble gives 0.0, not a
// conversion.
CVBundleValue* CVBundle::Find(const CVString& key, int type) const {
  void* p = nullptr;
  if (!m_map.Lookup(KeyOf(key), p) || !p) return nullptr;
  CVBundleValue* v = static_cast<CVBundleValue*>(p);
  return v->m_nType == type ? v : nullptr;
}

// The bundle takes ownership of value. A null value leaves the key removed and nothing stored.
void CVBundle::Put(const CVString& key, CVBundleValue* value) {
  Remove(key);
  if (value) m_map.SetAt(KeyOf(key), value);
}

// The copy is made before the old value goes: payload may live inside it.
template <class T>
void CVBundle::SetPayload(const CVString& key, int type, const T& payload) {
  // If allocation fails, MakeValue returns null, so the old value is gone and the key ends up
  // absent.
  Put(key, MakeValue(type, CVBundleValue::CreatValueTempl(payload)));
}

// ---------------------------------------------------------------- typed access

void CVBundle::SetBool(const CVString& key, int value) { SetPayload(key, BUNDLE_TYPE_BOOL, value); }

// A missing key or a non-bool value gives 0.
int CVBundle::GetBool(const CVString& key) const {
  CVBundleValue* v = Find(key, BUNDLE_TYPE_BOOL);
  return v ? *static_cast<int*>(v->m_pValue) : 0;
}

// Ints share the number type with doubles, so GetDouble on this key returns the int exactly.
void CVBundle::SetInt(const CVString& key, int value) { SetDouble(key, static_cast<double>(value)); }

int CVBundle::GetInt(const CVString& key) const { return SaturateCast<int>(GetDouble(key)); }

void CVBundle::SetFloat(const CVString& key, float value) { SetDouble(key, static_cast<double>(value)); }

// Values beyond float range map to plus or minus infinity instead of an out-of-range cast; for
// example, 1e39 gives HUGE_VALF. NaN fails both tests and stays NaN.
float CVBundle::GetFloat(const CVString& key) const {
  double d = GetDouble(key);
  if (d > FLT_MAX) return HUGE_VALF;
  if (d < -FLT_MAX) return -HUGE_VALF;
  return static_cast<float>(d);
}

void CVBundle::SetDouble(const CVString& key, double value) { SetPayload(key, BUNDLE_TYPE_NUMBER, value); }

// memcpy reads the stored word the same way CopyNumber wrote it.
double CVBundle::GetDouble(const CVString& key) const {
  CVBundleValue* v = Find(key, BUNDLE_TYPE_NUMBER);
  double d = 0.0;
  if (v) std::memcpy(&d, v->m_pValue, sizeof(d));
  return d;
}

// The handle's bit pattern is stored under the number type. GetDouble on this key therefore
// returns those bits read as a double, and JSON output prints that double.
void CVBundle::SetHandle(const CVString& key, unsigned long value) {
  static_assert(sizeof(unsigned long) == sizeof(double), "a handle is one 64-bit word");
  double bits;
  std::memcpy(&bits, &value, sizeof(bits));
  Put(key, MakeValue(BUNDLE_TYPE_NUMBER, CopyNumber(&bits)));
}

unsigned long CVBundle::GetHandle(const CVString& key) const {
  CVBundleValue* v = Find(key, BUNDLE_TYPE_NUMBER);
  unsigned long w = 0;
  if (v) std::memcpy(&w, v->m_pValue, sizeof(w));
  return w;
}

void CVBundle::SetString(const CVString& key, const CVString& value) { SetPayload(key, BUNDLE_TYPE_STRING, value); }

// If the allocation fails, value is not moved from and the key is removed.
void CVBundle::SetString(const CVString& key, CVString&& value) {
  CVString* s = VNew<CVString>(1, __FILE__, __LINE__);
  if (s) *s = std::move(value);
  Put(key, MakeValue(BUNDLE_TYPE_STRING, s));
}

const CVString* CVBundle::GetString(const CVString& key) const {
  CVBundleValue* v = Find(key, BUNDLE_TYPE_STRING);
  return v ? static_cast<const CVString*>(v->m_pValue) : nullptr;
}

void CVBundle::SetBundle(const CVString& key, const CVBundle& value) { SetPayload(key, BUNDLE_TYPE_BUNDLE, value); }

// Only the map moves; value keeps b's empty map afterwards.
void CVBundle::SetBundle(const CVString& key, CVBundle&& value) {
  CVBundle* b = VNew<CVBundle>(1, __FILE__, __LINE__);
  if (b) b->m_map.Swap(value.m_map);
  Put(key, MakeValue(BUNDLE_TYPE_BUNDLE, b));
}

// The pointer refers into a value this bundle owns. It stays valid until that key is replaced or
// removed, or the bundle is cleared.
CVBundle* CVBundle::GetBundle(const CVString& key) {
  CVBundleValue* v = Find(key, BUNDLE_TYPE_BUNDLE);
  return v ? static_cast<CVBundle*>(v->m_pValue) : nullptr;
}

// The const_cast only shares the lookup; the result is handed back as const.
const CVBundle* CVBundle::GetBundle(const CVString& key) const { return const_cast<CVBundle*>(this)->GetBundle(key); }

void CVBundle::SetDoubleArray(const CVString& key, const CVDoubleArray& value) {
  SetPayload(key, BUNDLE_TYPE_DOUBLE_ARRAY, value);
}

CVDoubleArray* CVBundle::GetDoubleArray(const CVString& key) {
  CVBundleValue* v = Find(key, BUNDLE_TYPE_DOUBLE_ARRAY);
  return v ? static_cast<CVDoubleArray*>(v->m_pValue) : nullptr;
}

const CVDoubleArray* CVBundle::GetDoubleArray(const CVString& key) const {
  return const_cast<CVBundle*>(this)->GetDoubleArray(key);
}

void CVBundle::SetStringArray(const CVString& key, const CVStringArray& value) {
  SetPayload(key, BUNDLE_TYPE_STRING_ARRAY, value);
}

CVStringArray* CVBundle::GetStringArray(const CVString& key) {
  CVBundleValue* v = Find(key, BUNDLE_TYPE_STRING_ARRAY);
  return v ? static_cast<CVStringArray*>(v->m_pValue) : nullptr;
}

const CVStringArray* CVBundle::GetStringArray(const CVString& key) const {
  return const_cast<CVBundle*>(this)->GetStringArray(key);
}

void CVBundle::SetBundleArray(const CVString& key, const CVBundleArray& value) {
  SetPayload(key, BUNDLE_TYPE_BUNDLE_ARRAY, value);
}

// Swap leaves value holding the new array's empty contents; on allocation failure value is
// untouched and the key is removed.
void CVBundle::SetBundleArray(const CVString& key, CVBundleArray&& value) {
  CVBundleArray* a = VNew<CVBundleArray>(1, __FILE__, __LINE__);
  if (a) a->Swap(value);
  Put(key, MakeValue(BUNDLE_TYPE_BUNDLE_ARRAY, a));
}

CVBundleArray* CVBundle::GetBundleArray(const CVString& key) {
  CVBundleValue* v = Find(key, BUNDLE_TYPE_BUNDLE_ARRAY);
  return v ? static_cast<CVBundleArray*>(v->m_pValue) : nullptr;
}

const CVBundleArray* CVBundle::GetBundleArray(const CVString& key) const {
  return const_cast<CVBundle*>(this)->GetBundleArray(key);
}

// ---------------------------------------------------------------- JSON

struct BundleJson {
  // ---- reading

  static bool AllOfType(const cJSON* first, int type) {
    // An empty list counts as all of type; one mismatch drops the whole array.
    for (const cJSON* c = first; c; c = c->next)
      if (c->type != type) return false;
    return true;
  }

  // Members with no name, or whose CVString form is empty, are skipped. A duplicate JSON key
  // replaces the earlier one through Put.
  static void LoadMembers(CVBundle& b, const cJSON* object, int depth) {
    for (const cJSON* c = object->child; c; c = c->next) {
      if (!c->string || !c->string[0]) continue;
      CVString key(c->string);
      if (key.IsEmpty()) continue;
      CVBundleValue* v = LoadValue(c, depth);
      if (v) b.Put(key, v);
    }
  }

  // The bundle value of one JSON value, or null when it is dropped.
  static CVBundleValue* LoadValue(const cJSON* c, int depth) {
    // JSON null and any other type fall to the default and are dropped.
    switch (c->type) {
      case cJSON_False:
      case cJSON_True:
        return MakeValue(BUNDLE_TYPE_BOOL, CVBundleValue::CreatValueTempl(c->type == cJSON_True ? 1 : 0));
      case cJSON_Number:
        return MakeValue(BUNDLE_TYPE_NUMBER, CVBundleValue::CreatValueTempl(c->valuedouble));
      case cJSON_String: {
        // A string item with no text still becomes an empty CVString value.
        CVString* s = VNew<CVString>(1, __FILE__, __LINE__);
        if (s && c->valuestring) *s = c->valuestring;
        return MakeValue(BUNDLE_TYPE_STRING, s);
      }
      case cJSON_Object: {
        // LoadFromJsonObject starts at depth 1 and each nested object adds one; an object reached
        // at kJsonMaxDepth is dropped, together with everything under it.
        if (depth >= kJsonMaxDepth) return nullptr;
        CVBundle* b = VNew<CVBundle>(1, __FILE__, __LINE__);
        if (b) LoadMembers(*b, c, depth + 1);
        return MakeValue(BUNDLE_TYPE_BUNDLE, b);
      }
      case cJSON_Array:
        return LoadArray(c, depth);
      default:
        return nullptr;
    }
  }

  // The first element decides the array kind. n sizes the array up front, and the fill loop walks
  // the same sibling list.
  static CVBundleValue* LoadArray(const cJSON* array, int depth) {
    const cJSON* first = array->child;
    if (!first) return nullptr;
    const int n = cJSON_GetArraySize(array);
    switch (first->type) {
      case cJSON_Number: {
        if (!AllOfType(first, cJSON_Number)) return nullptr;
        CVDoubleArray* a = VNew<CVDoubleArray>(1, __FILE__, __LINE__);
        if (!a) return nullptr;
        if (!a->SetSize(n)) {
          VDelete(a);
          return nullptr;
        }
        int i = 0;
        for (const cJSON* c = first; c; c = c->next) (*a)[i++] = c->valuedouble;
        return MakeValue(BUNDLE_TYPE_DOUBLE_ARRAY, a);
      }
      case cJSON_String: {
        if (!AllOfType(first, cJSON_String)) return nullptr;
        CVStringArray* a = VNew<CVStringArray>(1, __FILE__, __LINE__);
        if (!a) return nullptr;
        if (!a->SetSize(n)) {
          VDelete(a);
          return nullptr;
        }
        int i = 0;
        for (const cJSON* c = first; c; c = c->next) {
          // A null text leaves that slot empty, but i still advances so the positions match the
          // JSON.
          if (c->valuestring) (*a)[i] = c->valuestring;
          ++i;
        }
        return MakeValue(BUNDLE_TYPE_STRING_ARRAY, a);
      }
      case cJSON_Object: {
        // The elements are loaded in place into the default bundles made by SetSize, one level
        // deeper than the array.
        if (!AllOfType(first, cJSON_Object) || depth >= kJsonMaxDepth) return nullptr;
        CVBundleArray* a = VNew<CVBundleArray>(1, __FILE__, __LINE__);
        if (!a) return nullptr;
        if (!a->SetSize(n)) {
          VDelete(a);
          return nullptr;
        }
        int i = 0;
        for (const cJSON* c = first; c; c = c->next) LoadMembers((*a)[i++], c, depth + 1);
        return MakeValue(BUNDLE_TYPE_BUNDLE_ARRAY, a);
      }
      default:
        return nullptr;
    }
  }

  // ---- writing

  // New 0-terminated GBK bytes of s (CVMem block), or null.
  static char* ToGbk(const CVString& s) {
    // One pass into room for the most it can take: two bytes a unit.
    const unsigned short* u = s.GetData();
    // Room is two bytes per UTF-16 unit plus the terminator: 3 units take 7 bytes, of which the
    // converter may use 6. An empty or null string gives a one-byte block holding only the
    // terminator.
    const int n = u ? s.GetLength() : 0;
    char* out = static_cast<char*>(CVMem::Allocate(2 * static_cast<unsigned>(n) + 1, __FILE__, __LINE__));
    if (!out) return nullptr;
    int w = n ? CVCMMap::WideCharToMultiByte(0, u, n, out, 2 * n) : 0;
    // A negative count from the converter leaves an empty string rather than an unterminated one.
    out[w < 0 ? 0 : w] = 0;
    return out;
  }

  // The item is created without text, and the GBK block is then attached directly, so the text is
  // not copied a second time.
  static cJSON* StringItem(const CVString& s) {
    char* bytes = ToGbk(s);
    if (!bytes) return nullptr;
    cJSON* item = cJSON_CreateString(nullptr);
    if (!item) {
      CVMem::Deallocate(bytes);
      return nullptr;
    }
    item->valuestring = bytes;
    return item;
  }

  // The sibling chain is linked by hand, with the caller keeping tail, so each append takes
  // constant time instead of walking to the end.
  static void Append(cJSON* parent, cJSON*& tail, cJSON* item) {
    if (tail) {
      tail->next = item;
      item->prev = tail;
    } else {
      parent->child = item;
    }
    tail = item;
  }

  // Sets *tooDeep when a level lies past the nesting cap: such a bundle has
  // no JSON text, and leaving the level out would lose it without a word.
  static cJSON* SaveBundle(const CVBundle& b, int depth, bool* tooDeep) {
    // The cap is checked before anything is allocated, so a bundle that is too deep costs no tree.
    if (depth >= kJsonMaxDepth) {
      *tooDeep = true;
      return nullptr;
    }
    cJSON* object = cJSON_CreateObject();
    if (!object) return nullptr;
    cJSON* tail = nullptr;
    VPOSITION pos = b.m_map.GetStartPosition();
    while (pos) {
      const CVString* key = nullptr;
      void* p = nullptr;
      b.m_map.GetNextAssoc(pos, key, p);
      if (!p || !key) continue;
      cJSON* item = SaveValue(*static_cast<const CVBundleValue*>(p), depth, tooDeep);
      // A too-deep level anywhere aborts the whole tree; callers then see null and return 0.
      if (*tooDeep) {
        cJSON_Delete(object);
        return nullptr;
      }
      if (!item) continue;
      // An item whose key cannot be converted is freed and skipped, not written without a name.
      item->string = ToGbk(*key);
      if (!item->string) {
        cJSON_Delete(item);
        continue;
      }
      Append(object, tail, item);
    }
    return object;
  }

  // The item of one value, or null when it is left out.
  static cJSON* SaveValue(const CVBundleValue& v, int depth, bool* tooDeep) {
    switch (v.m_nType) {
      case BUNDLE_TYPE_BOOL:
        return *static_cast<const int*>(v.m_pValue) ? cJSON_CreateTrue() : cJSON_CreateFalse();
      case BUNDLE_TYPE_NUMBER: {
        double d;
        std::memcpy(&d, v.m_pValue, sizeof(d));
        return cJSON_CreateNumber(d);
      }
      case BUNDLE_TYPE_STRING:
        return StringItem(*static_cast<const CVString*>(v.m_pValue));
      case BUNDLE_TYPE_BUNDLE:
        return SaveBundle(*static_cast<const CVBundle*>(v.m_pValue), depth + 1, tooDeep);
      case BUNDLE_TYPE_DOUBLE_ARRAY: {
        const CVDoubleArray& a = *static_cast<const CVDoubleArray*>(v.m_pValue);
        // Empty arrays give no item, so their keys are absent from the output; Written in the
        // UTF-8 writer mirrors this.
        if (a.GetSize() == 0) return nullptr;
        return cJSON_CreateDoubleArray(a.GetData(), a.GetSize());
      }
      case BUNDLE_TYPE_STRING_ARRAY: {
        const CVStringArray& a = *static_cast<const CVStringArray*>(v.m_pValue);
        if (a.GetSize() == 0) return nullptr;
        cJSON* array = cJSON_CreateArray();
        cJSON* tail = nullptr;
        for (int i = 0; array && i < a.GetSize(); ++i) {
          cJSON* s = StringItem(a[i]);
          if (!s) {
            cJSON_Delete(array);
            return nullptr;
          }
          Append(array, tail, s);
        }
        return array;
      }
      case BUNDLE_TYPE_BUNDLE_ARRAY: {
        const CVBundleArray& a = *static_cast<const CVBundleArray*>(v.m_pValue);
        if (a.GetSize() == 0) return nullptr;
        // Element bundles go two levels down, at depth + 2, so the check is made before the array
        // is created.
        if (depth + 1 >= kJsonMaxDepth) {
          *tooDeep = true;
          return nullptr;
        }
        cJSON* array = cJSON_CreateArray();
        cJSON* tail = nullptr;
        for (int i = 0; array && i < a.GetSize(); ++i) {
          cJSON* o = SaveBundle(a[i], depth + 2, tooDeep);
          if (!o) {
            cJSON_Delete(array);
            return nullptr;
          }
          Append(array, tail, o);
        }
        return array;
      }
      default:
        return nullptr;
    }
  }
};

int CVBundle::LoadFromJsonObject(const cJSON* object) {
  if (!object || object->type != cJSON_Object) return 0;
  // Top-level members start at depth 1, matching the count LoadValue keeps for nested objects.
  BundleJson::LoadMembers(*this, object, 1);
  return 1;
}

int CVBundle::LoadFromJsonString(const CVString& text) {
  if (text.IsEmpty()) return 0;
  // The parser reads GBK text, so the string is converted first. A parse failure gives a null
  // root, which LoadFromJsonObject turns into 0.
  char* bytes = BundleJson::ToGbk(text);
  if (!bytes) return 0;
  cJSON* root = cJSON_Parse(bytes);
  CVMem::Deallocate(bytes);
  int ok = LoadFromJsonObject(root);
  cJSON_Delete(root);
  return ok;
}

int CVBundle::LoadFromJsonUtf8(const char* text, int length) {
  if (!text || length < 1) return 0;
  // Straight to the GBK text the parser reads, through a buffer kept
  // between answers (they come one after the other, up to MBs).
  thread_local std::string gbk;
  // Two bytes per input byte plus the terminator: a length of 10 needs 21 bytes.
  const size_t room = 2 * static_cast<size_t>(length) + 1;
  if (gbk.size() < room) gbk.resize(room);
  const int bytes = CVCMMap::Utf8ToGbk(text, length, &gbk[0]);
  cJSON* root = bytes > 0 ? cJSON_Parse(gbk.c_str()) : nullptr;
  // Past 8 MiB (1 << 23 bytes), the buffer is released so one large answer does not stay allocated
  // for the thread's lifetime.
  if (gbk.size() > (size_t(1) << 23)) std::string().swap(gbk);
  int ok = LoadFromJsonObject(root);
  cJSON_Delete(root);
  return ok;
}

namespace {

// The bundle's JSON text in GBK, a block to free with CVMem::Deallocate;
// null when it cannot be written.
char* PrintJson(const CVBundle& bundle) {
  bool tooDeep = false;
  // tooDeep needs no check here, since SaveBundle then returns a null root.
  cJSON* root = BundleJson::SaveBundle(bundle, 0, &tooDeep);
  if (!root) return nullptr;
  char* text = cJSON_PrintUnformatted(root);
  cJSON_Delete(root);
  return text;
}

}  // namespace

// Writes the bundle's JSON text as UTF-8 straight from the bundle: the bytes
// the printed tree gives after GBK to UTF-8, without the tree, its copies of
// every key and text, and the GBK text between.
class Utf8JsonWriter {
 public:
  // kNeedsGbkText means a string had no direct UTF-8 conversion, so the caller must go through the
  // GBK tree instead.
  enum Result { kDone, kTooDeep, kNeedsGbkText };

  Result Write(const CVBundle& b) {
    Result r = Bundle(b, 0);
    // Room grows text_ with slack, so the string is trimmed to the bytes actually written; on
    // failure it is left partial and discarded.
    if (r == kDone) text_.resize(len_);
    return r;
  }
  std::string& Text() { return text_; }

 private:
  // Growth at least doubles, with 256 bytes of headroom: from empty, a request for 1 byte gives
  // 257. The pointer returned is valid only until the next Room call, and the caller advances len_
  // itself.
  char* Room(size_t n) {
    if (len_ + n > text_.size()) text_.resize(std::max(2 * text_.size(), len_ + n + 256));
    return &text_[len_];
  }
  void Put(char c) { *Room(1) = c; ++len_; }
  void Put(const char* s, size_t n) {
    std::memcpy(Room(n), s, n);
    len_ += n;
  }
  bool String(const CVString& s) {
    const unsigned short* u = s.GetData();
    const int n = u ? s.GetLength() : 0;
    // Three bytes per unit covers the converted text, plus two for the quotes: 4 units reserve 14
    // bytes. len_ moves only on success.
    char* d = Room(3 * static_cast<size_t>(n) + 2);
    *d = '"';
    const int w = CVCMMap::GbkRoundTripUtf8(u, n, true, d + 1);
    if (w < 0) return false;
    d[1 + w] = '"';
    len_ += static_cast<size_t>(w) + 2;
    return true;
  }
  void Number(double v) {
    char* d = Room(kJsonNumberRoom);
    // kJsonNumberRoom bytes are reserved, and len_ grows by the count the formatter reports.
    len_ += static_cast<size_t>(cJSON_FormatNumber(v, d));
  }

  // What the tree leaves out: empty arrays and types of no JSON form.
  static bool Written(const CVBundleValue& v) {
    // These cases must match what SaveValue leaves out, so commas fall only between members that
    // are actually written.
    switch (v.m_nType) {
      case BUNDLE_TYPE_BOOL:
      case BUNDLE_TYPE_NUMBER:
      case BUNDLE_TYPE_STRING:
      case BUNDLE_TYPE_BUNDLE:
        return true;
      case BUNDLE_TYPE_DOUBLE_ARRAY:
        return static_cast<const CVDoubleArray*>(v.m_pValue)->GetSize() > 0;
      case BUNDLE_TYPE_STRING_ARRAY:
        return static_cast<const CVStringArray*>(v.m_pValue)->GetSize() > 0;
      case BUNDLE_TYPE_BUNDLE_ARRAY:
        return static_cast<const CVBundleArray*>(v.m_pValue)->GetSize() > 0;
      default:
        return false;
    }
  }

  Result Bundle(const CVBundle& b, int depth) {
    // This cap check mirrors SaveBundle, so both paths refuse the same bundles.
    if (depth >= kJsonMaxDepth) return kTooDeep;
    Put('{');
    bool first = true;
    VPOSITION pos = b.m_map.GetStartPosition();
    while (pos) {
      const CVString* key = nullptr;
      void* p = nullptr;
      b.m_map.GetNextAssoc(pos, key, p);
      if (!p || !key) continue;
      const CVBundleValue& v = *static_cast<const CVBundleValue*>(p);
      if (!Written(v)) continue;
      if (!first) Put(',');
      first = false;
      // A key that cannot be converted aborts the whole write; the fallback then rebuilds
      // everything through the tree.
      if (!String(*key)) return kNeedsGbkText;
      Put(':');
      Result r = Value(v, depth);
      if (r != kDone) return r;
    }
    Put('}');
    return kDone;
  }

  Result Value(const CVBundleValue& v, int depth) {
    switch (v.m_nType) {
      case BUNDLE_TYPE_BOOL:
        if (*static_cast<const int*>(v.m_pValue)) Put("true", 4);
        else Put("false", 5);
        return kDone;
      case BUNDLE_TYPE_NUMBER: {
        double d;
        std::memcpy(&d, v.m_pValue, sizeof(d));
        Number(d);
        return kDone;
      }
      case BUNDLE_TYPE_STRING:
        return String(*static_cast<const CVString*>(v.m_pValue)) ? kDone : kNeedsGbkText;
      case BUNDLE_TYPE_BUNDLE:
        return Bundle(*static_cast<const CVBundle*>(v.m_pValue), depth + 1);
      case BUNDLE_TYPE_DOUBLE_ARRAY: {
        // The printer refuses an array at the cap as the tree's builder
        // refuses a bundle there.
        if (depth + 1 >= kJsonMaxDepth) return kTooDeep;
        const CVDoubleArray& a = *static_cast<const CVDoubleArray*>(v.m_pValue);
        Put('[');
        for (int i = 0; i < a.GetSize(); ++i) {
          if (i) Put(',');
          Number(a.GetData()[i]);
        }
        Put(']');
        return kDone;
      }
      case BUNDLE_TYPE_STRING_ARRAY: {
        if (depth + 1 >= kJsonMaxDepth) return kTooDeep;
        const CVStringArray& a = *static_cast<const CVStringArray*>(v.m_pValue);
        Put('[');
        for (int i = 0; i < a.GetSize(); ++i) {
          if (i) Put(',');
          if (!String(a[i])) return kNeedsGbkText;
        }
        Put(']');
        return kDone;
      }
      case BUNDLE_TYPE_BUNDLE_ARRAY: {
        // Element bundles are written at depth + 2, the same depth SaveValue uses.
        if (depth + 1 >= kJsonMaxDepth) return kTooDeep;
        const CVBundleArray& a = *static_cast<const CVBundleArray*>(v.m_pValue);
        Put('[');
        for (int i = 0; i < a.GetSize(); ++i) {
          if (i) Put(',');
          Result r = Bundle(a[i], depth + 2);
          if (r != kDone) return r;
        }
        Put(']');
        return kDone;
      }
      // Written has already filtered out every other type, so this case never writes anything.
      default:
        return kDone;
    }
  }

  std::string text_;
  size_t len_ = 0;
};

int CVBundle::SaveToJsonUtf8(std::string& out) const {
  Utf8JsonWriter writer;
  switch (writer.Write(*this)) {
    case Utf8JsonWriter::kDone:
      // Swapping hands over the buffer without copying it; out is changed only on success.
      out.swap(writer.Text());
      return 1;
    case Utf8JsonWriter::kTooDeep:
      // No fallback here, because the tree path refuses the same depth.
      return 0;
    case Utf8JsonWriter::kNeedsGbkText:
      break;
  }
  return SaveToJsonUtf8ThroughGbk(out);
}

int CVBundle::SaveToJsonUtf8ThroughGbk(std::string& out) const {
  // This is the slower route: the full cJSON tree, GBK text, and then a conversion of the whole
  // text to UTF-8.
  char* text = PrintJson(*this);
  if (!text) return 0;
  out = CVCMMap::GbkToUtf8String(text, static_cast<int>(std::strlen(text)));
  CVMem::Deallocate(text);
  return 1;
}

int CVBundle::SaveToJsonString(CVString& out) const {
  // out is assigned only when printing succeeds; on 0 it keeps its old contents.
  char* text = PrintJson(*this);
  if (!text) return 0;
  out = text;
  CVMem::Deallocate(text);
  return 1;
}

}  // namespace _zerva_vi
