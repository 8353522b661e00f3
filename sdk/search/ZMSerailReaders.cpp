// The serialiser's readers of suggestion, background-place and module-update
// answers. Caller's thread (the main thread).
#include <cctype>
#include <climits>
#include <cstdint>

#include "sdk/search/ZMPoiBkgData.h"
#include "sdk/search/ZMSerail.h"
#include "sdk/search/ZMSuggestionModels.h"

namespace {

using _zerva_vi::BUNDLE_TYPE_STRING;
using _zerva_vi::CVBundle;
using _zerva_vi::CVBundleArray;
using _zerva_vi::CVString;
using _zerva_vi::CVStringArray;

// Gives nullopt for a missing or non-string key, distinct from "".
std::optional<std::string> Text(const CVBundle& b, const char16_t* key) {
  const CVString* s = b.GetString(CVString(key));
  if (!s) return std::nullopt;
  return ZMSerail::ToUtf8(*s);
}

// A missing column gives nullopt for every row. The caller has already checked that i is within
// the list's size.
std::optional<std::string> At(const CVStringArray* list, int i) {
  if (!list) return std::nullopt;
  return ZMSerail::ToUtf8((*list)[i]);
}

// The answer's 32-bit product, as the service's readers computed it.
double Times100(int v) { return static_cast<double>(static_cast<int32_t>(static_cast<uint32_t>(v) * 100u)); }

// The integer at the start of a text: white space skipped, a sign, decimal
// digits; 0 when the text starts otherwise. Out of range it stops at the
// int bounds.
int LeadingInt(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  int64_t v = 0;
  for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
    v = v * 10 + (text[i] - '0');
    // Stops reading once the value passes INT_MAX + 1, so the int64 accumulator cannot overflow.
    // That bound still lets "-2147483648" come out as INT_MIN exactly, while "99999999999" clamps
    // to INT_MAX.
    if (v > static_cast<int64_t>(INT_MAX) + 1) break;
  }
  if (negative) v = -v;
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return static_cast<int>(v);
}

}  // namespace

bool ZMSerail::parseSuggestionResult(const std::optional<std::string>& text, SuggestionResult* r) {
  // Unlike the geocode parsers, an empty text is rejected here as well.
  if (!text || text->empty() || !r) return false;
  CVBundle b;
  LoadJson(*text, &b);
  // The keyword is assigned only when present, so an earlier value survives an answer without one.
  if (auto keyword = Text(b, u"keyword")) r->suggestionKeyWord = keyword;

  const CVStringArray* names = b.GetStringArray(CVString(u"poiname"));
  if (names) {
    const CVStringArray* addrs = b.GetStringArray(CVString(u"poiaddr"));
    const CVStringArray* cities = b.GetStringArray(CVString(u"cityname"));
    const CVStringArray* districts = b.GetStringArray(CVString(u"districtname"));
    const CVStringArray* roads = b.GetStringArray(CVString(u"roadname"));
    const CVStringArray* ids = b.GetStringArray(CVString(u"cityid"));
    const int n = names->GetSize();
    // Each other column must be absent or exactly as long as "poiname". On a mismatch this returns
    // false, though the keyword may already be stored.
    for (const CVStringArray* list : {addrs, cities, districts, roads, ids})
      if (list && list->GetSize() != n) return false;
    for (int i = 0; i < n; ++i) {
      SuggestionData d;
      d.poiName = At(names, i);
      d.poiAddr = At(addrs, i);
      d.cityName = At(cities, i);
      d.districtName = At(districts, i);
      d.roadName = At(roads, i);
      d.cityID = At(ids, i);
      // Appends to whatever the array already holds.
      r->suggestionDataArray.push_back(std::move(d));
    }
  }
  // Only a value of 1 counts as pinyin.
  r->bPinYin = b.GetBool(CVString(u"ispinyin")) == 1;
  r->type = b.GetInt(CVString(u"type"));
  return true;
}

bool ZMSerail::parsePoiBkgDataResult(const std::optional<std::string>& text, ZMPoiBkgData* r) {
  if (!text || text->empty() || !r) return false;
  CVBundle b;
  LoadJson(*text, &b);
  r->poiBkgDataCount = b.GetInt(CVString(u"count"));
  if (auto wd = Text(b, u"wd")) r->keyWord = wd;
  const CVBundleArray* elems = b.GetBundleArray(CVString(u"dataelem"));
  // Without "dataelem" the count and keyword are set and the list keeps its earlier contents.
  if (!elems) return true;
  std::vector<ZMPoiBkgDataElem> list;
  for (int i = 0; i < elems->GetSize(); ++i) {
    const CVBundleArray* data = (*elems)[i].GetBundleArray(CVString(u"data"));
    if (!data) continue;
    for (int j = 0; j < data->GetSize(); ++j) {
      const CVBundle& o = (*data)[j];
      ZMPoiBkgDataElem e;
      e.uid = Text(o, u"uid");
      // Entries without a uid are skipped, so the list can be shorter than poiBkgDataCount.
      if (!e.uid) continue;
      e.name = Text(o, u"name");
      e.tel = Text(o, u"tel");
      e.address = Text(o, u"addr");
      // The integer x and y are multiplied by 100 with 32-bit wrap-around; for example, 123456
      // becomes 12345600.
      e.point = ZMPoint{Times100(o.GetInt(CVString(u"x"))), Times100(o.GetInt(CVString(u"y")))};
      if (const CVBundle* place = o.GetBundle(CVString(u"place"))) {
        std::map<std::string, std::string> info;
        CVStringArray keys;
        place->GetKeys(keys);
        for (int k = 0; k < keys.GetSize(); ++k) {
          // A non-string value in "place" still gets its key, mapped to "".
          const CVString* value = place->GetType(keys[k]) == BUNDLE_TYPE_STRING ? place->GetString(keys[k]) : nullptr;
          info[ToUtf8(keys[k])] = value ? ToUtf8(*value) : std::string();
        }
        e.placeInfo = std::move(info);
      }
      list.push_back(std::move(e));
    }
  }
  // Replaces the list rather than appending to it.
  r->poiBkgDataList = std::move(list);
  return true;
}

bool ZMSerail::parseOnlineResult(const std::optional<std::string>& text, std::vector<ZMOnlineUpData>* out) {
  if (!text || text->empty() || !out) return false;
  CVBundle b;
  LoadJson(*text, &b);
  const CVBundleArray* data = b.GetBundleArray(CVString(u"data"));
  // Without a "data" array nothing is appended.
  if (!data) return false;
  for (int i = 0; i < data->GetSize(); ++i) {
    const CVBundle& m = (*data)[i];
    ZMOnlineUpData d;
    if (auto name = Text(m, u"module")) d.moduleName = name;
    d.resultCode = m.GetInt(CVString(u"result"));
    if (const CVBundle* u = m.GetBundle(CVString(u"upgrade"))) {
      ZMUpDataInfo& info = d.upgradeInfo;
      info.compressName = Text(*u, u"compress");
      info.contentMD5 = Text(*u, u"content_md5");
      info.rootDIR = Text(*u, u"root_dir");
      info.modulVersion = Text(*u, u"new_version");
      info.upURL = Text(*u, u"up_addr");
      // Only the leading integer of up_mode is kept, so "2abc" gives 2. A missing up_mode leaves
      // upMode at its default.
      if (auto mode = Text(*u, u"up_mode")) info.upMode = LeadingInt(*mode);
      info.deleteFiles = Text(*u, u"del_files");
      info.alterFiles = Text(*u, u"alter_files");
      info.modulFiles = Text(*u, u"new_files");
      info.fullpathFile = Text(*u, u"fullpath_file");
    }
    out->push_back(std::move(d));
  }
  // Returns false even after appending records; callers read out instead of this result.
  return false;
}
