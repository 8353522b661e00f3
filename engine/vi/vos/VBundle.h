#pragma once
#include <string>
// The engine's key-value tree: named, typed values that carry parameters,
// configuration and parsed JSON between components. Copies are deep.
#include "engine/vi/vos/VMapHash.h"
#include "engine/vi/vos/VString.h"
#include "engine/vi/vos/VTempl.h"

namespace _zerva_vi {

struct cJSON;
class CVBundle;

enum {
  BUNDLE_TYPE_NONE = 0,
  BUNDLE_TYPE_BOOL = 1,
  BUNDLE_TYPE_NUMBER = 2,
  BUNDLE_TYPE_STRING = 3,
  BUNDLE_TYPE_BUNDLE = 4,
  BUNDLE_TYPE_DOUBLE_ARRAY = 5,
  BUNDLE_TYPE_STRING_ARRAY = 6,
  BUNDLE_TYPE_BUNDLE_ARRAY = 7,
};

using CVDoubleArray = CVArray<double, double&>;
using CVStringArray = CVArray<CVString, CVString&>;
using CVBundleArray = CVArray<CVBundle, CVBundle&>;

// One typed value; the payload is a counted allocation destroyed by type.
class CVBundleValue {
 public:
  CVBundleValue() = default;
  CVBundleValue(const CVBundleValue&) = delete;
  CVBundleValue& operator=(const CVBundleValue&) = delete;
  virtual ~CVBundleValue();

  // A deep copy, or null when memory ran out.
  CVBundleValue* Clone() const;
  // A counted copy of one payload, or null.
  template <class T>
  static T* CreatValueTempl(const T& src);

  int m_nType = BUNDLE_TYPE_NONE;
  void* m_pValue = nullptr;
};

class CVBundle {
 public:
  CVBundle();
  CVBundle(const CVBundle& other);
  // Takes the other's members over in their order; the other is left empty.
  CVBundle(CVBundle&& other) noexcept;
  CVBundle& operator=(const CVBundle& other);
  ~CVBundle();

  void Clear();
  void Remove(const CVString& key);
  int ContainsKey(const CVString& key) const;
  // Appends every key in iteration order.
  void GetKeys(CVStringArray& keys) const;
  int GetType(const CVString& key) const;

  // Every setter first removes the key's old value, so a key may change type.
  // A getter gives 0, 0.0 or null when the key is absent or holds another type.
  void SetBool(const CVString& key, int value);
  int GetBool(const CVString& key) const;
  void SetInt(const CVString& key, int value);
  int GetInt(const CVString& key) const;
  void SetFloat(const CVString& key, float value);
  float GetFloat(const CVString& key) const;
  void SetDouble(const CVString& key, double value);
  double GetDouble(const CVString& key) const;
  // The raw 64-bit word (image data, a layer), stored as a number.
  void SetHandle(const CVString& key, unsigned long value);
  unsigned long GetHandle(const CVString& key) const;
  void SetString(const CVString& key, const CVString& value);
  // Takes the text over instead of copying it (answers are read into
  // bundles value by value).
  void SetString(const CVString& key, CVString&& value);
  const CVString* GetString(const CVString& key) const;
  void SetBundle(const CVString& key, const CVBundle& value);
  // Take the value over instead of copying it; value is left empty.
  void SetBundle(const CVString& key, CVBundle&& value);
  CVBundle* GetBundle(const CVString& key);
  const CVBundle* GetBundle(const CVString& key) const;
  void SetDoubleArray(const CVString& key, const CVDoubleArray& value);
  CVDoubleArray* GetDoubleArray(const CVString& key);
  const CVDoubleArray* GetDoubleArray(const CVString& key) const;
  void SetStringArray(const CVString& key, const CVStringArray& value);
  CVStringArray* GetStringArray(const CVString& key);
  const CVStringArray* GetStringArray(const CVString& key) const;
  void SetBundleArray(const CVString& key, const CVBundleArray& value);
  void SetBundleArray(const CVString& key, CVBundleArray&& value);
  CVBundleArray* GetBundleArray(const CVString& key);
  const CVBundleArray* GetBundleArray(const CVString& key) const;

  // JSON text in GBK. Loading adds the members of a top-level object (without
  // clearing first): 1, or 0 when the text is empty, does not parse or is not
  // an object. Saving leaves out what cannot be written (empty arrays), and
  // fails (0) for a bundle nested past the JSON nesting cap; out is unchanged
  // on failure.
  int LoadFromJsonString(const CVString& text);
  // The same from UTF-8 text (what LoadFromJsonString reads after its
  // conversion to UTF-16), without the wide string between.
  int LoadFromJsonUtf8(const char* text, int length);
  int LoadFromJsonObject(const cJSON* object);
  int SaveToJsonString(CVString& out) const;
  // The same text as UTF-8 (what SaveToJsonString's text converts to),
  // without the wide string between.
  int SaveToJsonUtf8(std::string& out) const;
  // The same through the printed GBK text: the road the one above takes
  // for characters whose GBK bytes do not read back on their own.
  int SaveToJsonUtf8ThroughGbk(std::string& out) const;

 private:
  friend struct BundleJson;
  friend class Utf8JsonWriter;
  CVBundleValue* Find(const CVString& key, int type) const;
  // Stores value under key (taking it over) after removing any old value.
  void Put(const CVString& key, CVBundleValue* value);
  template <class T>
  void SetPayload(const CVString& key, int type, const T& payload);

  CVMapStringToPtr m_map;
};

template <class T>
T* CVBundleValue::CreatValueTempl(const T& src) {
  T* p = VNew<T>(1, __FILE__, __LINE__);
  if (p) *p = src;
  return p;
}

}  // namespace _zerva_vi
