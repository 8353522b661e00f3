#include "sdk/search/ZMCloudSerail.h"

#include <cstring>

#include "engine/vi/vos/VCMMap.h"
#include "engine/vi/vos/VMem.h"
#include "engine/vi/vos/VSaturate.h"
#include "engine/vi/vos/cJSON.h"

namespace {

using _zerva_vi::CVBundle;
using _zerva_vi::CVCMMap;
using _zerva_vi::CVString;

// The bundle reads JSON as GBK text. UTF-8 goes there in one pass: the same
// bytes as decoding it to UTF-16 and encoding that, without the wide copy of
// a whole answer in between.
int LoadJson(CVBundle& bundle, const std::string& utf8) {
  int size = 0;
  char* gbk = CVCMMap::Utf8ToAnsi(utf8.data(), static_cast<int>(utf8.size()), &size);
  if (!gbk) return 0;  // nothing before a 0 byte: no text at all
  _zerva_vi::cJSON* root = _zerva_vi::cJSON_Parse(gbk);
  _zerva_vi::VDelete(gbk);
  const int ok = bundle.LoadFromJsonObject(root);
  _zerva_vi::cJSON_Delete(root);
  return ok;
}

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

// The fixed columns of a record; every other key is a custom column.
enum Column {
  kUid, kGeotableId, kTitle, kAddress, kProvince, kCity, kDistrict, kLocation,
  kTags, kDistance, kWeight, kCreateTime, kModifyTime, kType, kCustom
};

Column ColumnOf(const CVString& key) {
  struct Name {
    const char16_t* text;
    int length;
  };
  static const Name kNames[kCustom] = {{u"uid", 3},      {u"geotable_id", 11}, {u"title", 5},       {u"address", 7},
                                       {u"province", 8}, {u"city", 4},         {u"district", 8},    {u"location", 8},
                                       {u"tags", 4},     {u"distance", 8},     {u"weight", 6},      {u"create_time", 11},
                                       {u"modify_time", 11}, {u"type", 4}};
  const int length = key.GetLength();
  const unsigned short* units = key.GetData();
  if (length <= 0 || !units) return kCustom;
  for (int c = 0; c < kCustom; ++c)
    if (kNames[c].length == length && std::memcmp(units, kNames[c].text, sizeof(char16_t) * length) == 0)
      return static_cast<Column>(c);
  return kCustom;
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
  LoadJson(answer, *text);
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
  LoadJson(record, json);
  parsingCloudPOIInfoWithBundle(record, result);
}

void ZMCloudSerail::parsingCloudPOIInfoWithBundle(const CVBundle& b, ZMKCloudPOIInfo* info) {
  if (!info) return;
  // One pass over the keys: a fixed column of another JSON type than its
  // own is not read (the property keeps its default) and is no custom
  // column either.
  int ints[kCustom] = {};
  std::string texts[kCustom];  // the text columns only
  bool located = false;
  float latitude = 0, longitude = 0;
  _zerva_vi::CVStringArray keys;
  b.GetKeys(keys);
  nlohmann::json custom = nlohmann::json::object();
  bool any = false;
  for (int i = 0; i < keys.GetSize(); ++i) {
    const CVString& key = keys[i];
    const Column column = ColumnOf(key);
    // The typed getters give nothing for a value of another type.
    switch (column) {
      case kTitle:
      case kAddress:
      case kProvince:
      case kCity:
      case kDistrict:
      case kTags:
        if (const CVString* s = b.GetString(key)) texts[column] = Utf8(*s);
        break;
      case kLocation:
        if (const _zerva_vi::CVDoubleArray* loc = b.GetDoubleArray(key)) {
          if (loc->GetSize() == 2) {
            located = true;
            latitude = FloatOf((*loc)[0]);
            longitude = FloatOf((*loc)[1]);
          }
        }
        break;
      case kCustom: {
        any = true;
        const int type = b.GetType(key);
        if (type == _zerva_vi::BUNDLE_TYPE_NUMBER) {
          custom[Utf8(key)] = b.GetDouble(key);
        } else if (type == _zerva_vi::BUNDLE_TYPE_STRING) {
          const CVString* s = b.GetString(key);
          custom[Utf8(key)] = s ? Utf8(*s) : std::string();
        }
        break;
      }
      default:  // the whole-number columns
        if (b.GetType(key) == _zerva_vi::BUNDLE_TYPE_NUMBER)
          ints[column] = _zerva_vi::SaturateCast<int>(b.GetDouble(key));
        break;
    }
  }
  info->setUid(ints[kUid]);
  info->setGeotableId(ints[kGeotableId]);
  info->setTitle(texts[kTitle]);
  info->setAddress(texts[kAddress]);
  info->setProvince(texts[kProvince]);
  info->setCity(texts[kCity]);
  info->setDistrict(texts[kDistrict]);
  if (located) {
    info->setLatitude(latitude);
    info->setLongitude(longitude);
  }
  info->setTags(texts[kTags]);
  info->setDistance(static_cast<float>(ints[kDistance]));
  info->setWeight(static_cast<float>(ints[kWeight]));
  info->setCreattime(ints[kCreateTime]);
  info->setModifytime(ints[kModifyTime]);
  info->setType(ints[kType]);
  if (any) info->setCustomDict(custom);
}
