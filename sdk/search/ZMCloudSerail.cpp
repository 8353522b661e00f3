#include "sdk/search/ZMCloudSerail.h"

#include "engine/vi/vos/VCMMap.h"
#include "engine/vi/vos/VSaturate.h"

namespace {

using _zerva_vi::CVBundle;
using _zerva_vi::CVCMMap;
using _zerva_vi::CVString;

CVString Str(const std::string& utf8) { return CVCMMap::Utf8ToUnicode(utf8.data(), static_cast<int>(utf8.size())); }

std::string Utf8(const CVString& s) {
  return CVCMMap::ToUtf8String(s);
}

// A fixed key holding another JSON type than its own is not read: the
// property keeps its default.
bool Number(const CVBundle& b, const char16_t* key, double* out) {
  if (b.GetType(CVString(key)) != _zerva_vi::BUNDLE_TYPE_NUMBER) return false;
  *out = b.GetDouble(CVString(key));
  return true;
}

int IntOf(const CVBundle& b, const char16_t* key) {
  double v = 0;
  return Number(b, key, &v) ? _zerva_vi::SaturateCast<int>(v) : 0;
}

float TruncatedFloat(const CVBundle& b, const char16_t* key) {
  return static_cast<float>(IntOf(b, key));
}

std::string StringOf(const CVBundle& b, const char16_t* key) {
  if (b.GetType(CVString(key)) != _zerva_vi::BUNDLE_TYPE_STRING) return std::string();
  const CVString* s = b.GetString(CVString(key));
  return s ? Utf8(*s) : std::string();
}

float FloatOf(double v) {
  if (v > 3.4028234663852886e38) return 3.4028234663852886e38f;
  if (v < -3.4028234663852886e38) return -3.4028234663852886e38f;
  return static_cast<float>(v);
}

}  // namespace

bool ZMCloudSerail::parseCloudPOIListSearchResult(const std::string* text, ZMKCloudPOIList* result) {
  if (!text || !result) return false;
  CVBundle answer;
  answer.LoadFromJsonString(Str(*text));
  double v = 0;
  result->setStatus(Number(answer, u"status", &v) ? _zerva_vi::SaturateCast<int64_t>(v) : 0);
  result->setTotal(Number(answer, u"total", &v) ? _zerva_vi::SaturateCast<int64_t>(v) : 0);
  result->setSize(Number(answer, u"size", &v) ? _zerva_vi::SaturateCast<int64_t>(v) : 0);
  std::vector<std::shared_ptr<ZMKCloudPOIInfo>> pois;
  parsingCloudPOIListWithBundle(answer.GetBundleArray(CVString(u"contents")), &pois);
  result->setPOIs(std::move(pois));
  return true;
}

void ZMCloudSerail::parsingCloudPOIListWithBundle(const _zerva_vi::CVBundleArray* contents,
                                                  std::vector<std::shared_ptr<ZMKCloudPOIInfo>>* result) {
  if (!contents || !result) return;
  for (int i = 0; i < contents->GetSize(); ++i) {
    auto info = std::make_shared<ZMKCloudPOIInfo>();
    parsingCloudPOIInfoWithBundle((*contents)[i], info.get());
    result->push_back(std::move(info));
  }
}

void ZMCloudSerail::parsingCloudPOIInfoWithJsonString(const std::string& json, ZMKCloudPOIInfo* result) {
  if (!result) return;
  CVBundle record;
  record.LoadFromJsonString(Str(json));
  parsingCloudPOIInfoWithBundle(record, result);
}

void ZMCloudSerail::parsingCloudPOIInfoWithBundle(const CVBundle& b, ZMKCloudPOIInfo* info) {
  if (!info) return;
  info->setUid(IntOf(b, u"uid"));
  info->setGeotableId(IntOf(b, u"geotable_id"));
  info->setTitle(StringOf(b, u"title"));
  info->setAddress(StringOf(b, u"address"));
  info->setProvince(StringOf(b, u"province"));
  info->setCity(StringOf(b, u"city"));
  info->setDistrict(StringOf(b, u"district"));
  if (b.GetType(CVString(u"location")) == _zerva_vi::BUNDLE_TYPE_DOUBLE_ARRAY) {
    const _zerva_vi::CVDoubleArray* loc = b.GetDoubleArray(CVString(u"location"));
    if (loc && loc->GetSize() == 2) {
      info->setLatitude(FloatOf((*loc)[0]));
      info->setLongitude(FloatOf((*loc)[1]));
    }
  }
  info->setTags(StringOf(b, u"tags"));
  info->setDistance(TruncatedFloat(b, u"distance"));
  info->setWeight(TruncatedFloat(b, u"weight"));
  info->setCreattime(IntOf(b, u"create_time"));
  info->setModifytime(IntOf(b, u"modify_time"));
  info->setType(IntOf(b, u"type"));

  // Every other key is a custom column.
  static const char16_t* const kFixed[] = {u"uid",      u"geotable_id", u"title",       u"address",
                                           u"province", u"city",        u"district",    u"location",
                                           u"tags",     u"distance",    u"weight",      u"create_time",
                                           u"modify_time", u"type"};
  _zerva_vi::CVStringArray keys;
  b.GetKeys(keys);
  nlohmann::json custom = nlohmann::json::object();
  bool any = false;
  for (int i = 0; i < keys.GetSize(); ++i) {
    const CVString& key = keys[i];
    bool fixed = false;
    for (const char16_t* f : kFixed)
      if (key.Compare(f) == 0) fixed = true;
    if (fixed) continue;
    any = true;
    const int type = b.GetType(key);
    if (type == _zerva_vi::BUNDLE_TYPE_NUMBER) {
      custom[Utf8(key)] = b.GetDouble(key);
    } else if (type == _zerva_vi::BUNDLE_TYPE_STRING) {
      const CVString* s = b.GetString(key);
      custom[Utf8(key)] = s ? Utf8(*s) : std::string();
    }
  }
  if (any) info->setCustomDict(custom);
}
