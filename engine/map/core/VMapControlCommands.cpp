// The map control's hit test, the offline and city commands it forwards to
// the data engine, and the usage-statistics request.
#include <cmath>

#include "engine/map/core/VMapControl.h"
#include "platform/foundation/Settings.h"

namespace _zerva_framework {

using _zerva_vi::CVBundle;
using _zerva_vi::CVBundleArray;
using _zerva_vi::CVString;

namespace {
// Wraps a UTF-16 literal in a CVString so bundle keys can be written inline; each call builds a
// new string.
const CVString K(const char16_t* s) { return CVString(s); }
}  // namespace

// Finds what lies under a screen point. The point goes to world coordinates, then one layer is
// asked, or every layer is asked. In the all-layers case, the bundle kept is the one holding the
// smallest "dis". Returns 0 while another control animates, on a null argument, or when either
// lock is not had within 1000.
int CVMapControl::HitTest(CBaseLayer* layer, const _zerva_vi::CVPoint* point, CVBundle* result, int radius) {
  if (OtherControlAnimating() || !point || !result) return 0;
  double world[2] = {0, 0};
  // A zero result only cuts the all-layers search short; the single-layer path still queries with
  // whatever mapPoint holds.
  const int known = m_status.ScreenToWorld(*point, world);
  const _zerva_vi::CVPoint mapPoint(static_cast<int>(world[0]), static_cast<int>(world[1]));

  // Locks are taken render first, then resource, the same relative order ClearGLResources uses. If
  // the second lock times out, the first is released so no mutex stays held.
  if (!m_renderMutex.Lock(1000)) return 0;
  if (!m_resourceMutex.Lock(1000)) {
    m_renderMutex.Unlock();
    return 0;
  }
  int answer = 0;
  // The caller's layer is trusted only if it is in m_layers; an unknown pointer falls through to
  // searching all layers.
  if (layer != AllLayersHandle() && IndexOf(layer) >= 0) {
    answer = layer->HitTest(result, mapPoint, radius);
  } else {
    // Because the test is "<=", a tie goes to the later layer. If layers A and B both report dis
    // 12, result ends as B's bundle. A negative dis casts to a very large unsigned value and ranks
    // last.
    uint32_t best = 0xFFFFFFFFu;
    CVBundle scratch;
    for (CBaseLayer* l : m_layers) {
      if (!known) break;
      // Cleared each pass so one layer's dataset cannot be mistaken for the next layer's.
      scratch.Clear();
      if (!l->HitTest(&scratch, mapPoint, radius)) continue;
      const CVBundleArray* set = scratch.GetBundleArray(K(u"dataset"));
      if (!set) continue;
      bool took = false;
      for (int i = 0; i < set->GetSize(); ++i) {
        const uint32_t dis = static_cast<uint32_t>((*set)[i].GetInt(K(u"dis")));
        if (dis <= best) {
          best = dis;
          took = true;
        }
      }
      // The whole scratch bundle is copied, with every item of that layer, not just the nearest
      // one.
      if (took) *result = scratch;
    }
    // Reports a hit only if some item's distance fell below the starting sentinel.
    answer = best < 0xFFFFFFFFu ? 1 : 0;
  }
  m_resourceMutex.Unlock();
  m_renderMutex.Unlock();
  return answer;
}

// Returns 0 when no data engine exists, otherwise whatever the engine's Command returns.
int CVMapControl::CommandOrZero(int code, void* in, void* out) {
  IVMapDataengineInterface* engine = GetDataEngine();
  return engine ? engine->Command(code, in, out) : 0;
}

// Returns 1 whenever an engine exists; the command's own result is not looked at.
int CVMapControl::AddOfflineCity(int cityId) {
  if (!GetDataEngine()) return 0;
  CommandOrZero(202, &cityId, nullptr);
  return 1;
}

// Only an engine result of exactly 1 counts; any other value, or no engine, gives 0.
int CVMapControl::CheckOfflineCity(int cityId) {
  return CommandOrZero(215, &cityId, nullptr) == 1 ? 1 : 0;
}

// With all nonzero, the pair {value, cityId} is sent; otherwise only the id is sent, under a
// different code.
int CVMapControl::StartOfflineCity(int cityId, int all, int value) {
  if (!GetDataEngine()) return 0;
  if (all) {
    tagMapCityPair pair{value, cityId};
    CommandOrZero(213, &pair, nullptr);
  } else {
    CommandOrZero(204, &cityId, nullptr);
  }
  return 1;
}

int CVMapControl::StopOfflineCity(int cityId, int all, int value) {
  if (!GetDataEngine()) return 0;
  if (all) {
    tagMapCityPair pair{value, cityId};
    CommandOrZero(214, &pair, nullptr);
  } else {
    CommandOrZero(206, &cityId, nullptr);
  }
  return 1;
}

int CVMapControl::UpdateOfflineCity(int cityId, int all) {
  if (!GetDataEngine()) return 0;
  if (all) {
    // The same pair and code as StartOfflineCity(cityId, 1, 1) sends.
    tagMapCityPair pair{1, cityId};
    CommandOrZero(213, &pair, nullptr);
  } else {
    CommandOrZero(205, &cityId, nullptr);
  }
  return 1;
}

int CVMapControl::RemoveOfflineCity(int cityId, int all) {
  if (!GetDataEngine()) return 0;
  CommandOrZero(all ? 209 : 207, &cityId, nullptr);
  return 1;
}

// The engine writes a pointer to its record array into records. A null or empty array returns 0
// and leaves out untouched.
int CVMapControl::GetOfflineCityList(CVBundle* out) {
  if (!GetDataEngine() || !out) return 0;
  int zero = 0;
  CMapDownloadRecordArray* records = nullptr;
  CommandOrZero(200, &zero, &records);
  if (!records || records->GetSize() == 0) return 0;
  CVBundleArray cities;
  for (int i = 0; i < records->GetSize(); ++i) {
    const tagMapDownloadRecord& r = (*records)[i];
    CVBundle city;
    city.SetInt(K(u"id"), r.id);
    city.SetString(K(u"name"), r.name);
    city.SetString(K(u"pinyin"), r.pinyin);
    city.SetInt(K(u"size"), r.size);
    city.SetInt(K(u"ratio"), r.ratio);
    city.SetInt(K(u"status"), r.status);
    city.SetInt(K(u"x"), r.x);
    city.SetInt(K(u"y"), r.y);
    // cty is always 2 here, whatever the record holds.
    city.SetInt(K(u"cty"), 2);
    city.SetInt(K(u"up"), r.update);
    city.SetInt(K(u"lev"), r.level);
    // svr_size is present only for records whose update flag is nonzero.
    if (r.update != 0) city.SetInt(K(u"svr_size"), r.serverSize);
    cities.Add(city);
  }
  out->SetBundleArray(K(u"dataset"), cities);
  return 1;
}

// Same mapping as one list entry, plus headchar and ver, but without svr_size; a null record
// returns 0.
int CVMapControl::GetOfflineCityInfo(int cityId, CVBundle* out) {
  if (!GetDataEngine() || !out) return 0;
  tagMapDownloadRecord* r = nullptr;
  CommandOrZero(201, &cityId, &r);
  if (!r) return 0;
  out->SetInt(K(u"id"), r->id);
  out->SetString(K(u"name"), r->name);
  out->SetString(K(u"pinyin"), r->pinyin);
  out->SetString(K(u"headchar"), r->headChar);
  out->SetInt(K(u"ver"), r->version);
  out->SetInt(K(u"size"), r->size);
  out->SetInt(K(u"ratio"), r->ratio);
  out->SetInt(K(u"status"), r->status);
  out->SetInt(K(u"x"), r->x);
  out->SetInt(K(u"y"), r->y);
  out->SetInt(K(u"cty"), 2);
  out->SetInt(K(u"lev"), r->level);
  out->SetInt(K(u"up"), r->update);
  return 1;
}

int CVMapControl::OnRecordImport(int cityId, int value) {
  if (!GetDataEngine()) return 0;
  tagMapCityPair pair{value, cityId};
  int* idOut = nullptr;
  // Returns 1 whenever an engine exists, whatever the command does.
  CommandOrZero(210, &pair, &idOut);
  return 1;
}

int CVMapControl::GetHotCityList(CVBundle* out) {
  if (!GetDataEngine() || !out) return 0;
  CMapCityRecordArray* records = nullptr;
  CommandOrZero(101, nullptr, &records);
  // Unlike GetCityList, an empty array still returns 1 with an empty dataset.
  if (!records) return 0;
  CVBundleArray cities;
  for (int i = 0; i < records->GetSize(); ++i) {
    const tagMapCityRecord& r = (*records)[i];
    CVBundle city;
    city.SetInt(K(u"id"), r.id);
    city.SetString(K(u"name"), r.name);
    city.SetInt(K(u"size"), r.size);
    city.SetInt(K(u"cty"), r.cityType);
    cities.Add(city);
  }
  out->SetBundleArray(K(u"dataset"), cities);
  return 1;
}

// key may be null and is passed to the engine as is. The const_cast only fits the engine's void*
// signature.
int CVMapControl::GetCityList(const CVString* key, CVBundle* out) {
  if (!GetDataEngine() || !out) return 0;
  CMapCityRecordArray* records = nullptr;
  CommandOrZero(100, const_cast<CVString*>(key), &records);
  if (!records || records->GetSize() == 0) return 0;
  auto fill = [](CVBundle& city, const tagMapCityRecord& r) {
    city.SetInt(K(u"id"), r.id);
    city.SetString(K(u"name"), r.name);
    city.SetString(K(u"pinyin"), r.pinyin);
    city.SetInt(K(u"size"), r.size);
    city.SetInt(K(u"cty"), r.cityType);
  };
  CVBundleArray cities;
  for (int i = 0; i < records->GetSize(); ++i) {
    const tagMapCityRecord& r = (*records)[i];
    CVBundle city;
    fill(city, r);
    // Only records of type 1 get a "child" array. It holds the same five fields per child, and
    // null child slots are skipped.
    if (r.cityType == 1 && r.childCount > 0 && r.children) {
      CVBundleArray children;
      for (int c = 0; c < r.childCount; ++c) {
        if (!r.children[c]) continue;
        CVBundle child;
        fill(child, *r.children[c]);
        children.Add(child);
      }
      city.SetBundleArray(K(u"child"), children);
    }
    cities.Add(city);
  }
  out->SetBundleArray(K(u"dataset"), cities);
  return 1;
}

int CVMapControl::SendCityCommand(int cityId) { return CommandOrZero(102, &cityId, nullptr); }

// Kinds 1, 2, 3 and 6 each send one command; any other kind sends nothing yet still returns 1.
int CVMapControl::SendKindCommand(int kind) {
  if (!GetDataEngine()) return 0;
  switch (kind) {
    case 1: CommandOrZero(302, nullptr, nullptr); break;
    case 2: CommandOrZero(501, nullptr, nullptr); break;
    case 3: CommandOrZero(401, nullptr, nullptr); break;
    case 6: CommandOrZero(801, nullptr, nullptr); break;
    default: break;
  }
  return 1;
}

// Returns the engine's answer for a known kind, 0 for any other kind or without an engine.
int CVMapControl::SendKindQueryCommand(int kind) {
  switch (kind) {
    case 1: return CommandOrZero(301, nullptr, nullptr);
    case 2: return CommandOrZero(500, nullptr, nullptr);
    case 3: return CommandOrZero(400, nullptr, nullptr);
    case 6: return CommandOrZero(800, nullptr, nullptr);
    default: return 0;
  }
}

int CVMapControl::SendAllKindsCommand() {
  if (!GetDataEngine()) return 0;
  int r = 0;
  // Nonzero if any of the four commands returned a nonzero value.
  for (int code : {303, 502, 405, 802}) r |= CommandOrZero(code, nullptr, nullptr);
  return r;
}

int CVMapControl::NotifyQueries() {
  IVMapDataengineInterface* engine = GetDataEngine();
  if (!engine) return 0;
  // Each of the three queries that exists is notified; null ones are skipped.
  for (IVMapQueryMember* q : {engine->GetMapQuery(), engine->GetSatelliteQuery(), engine->GetTrafficQuery()})
    if (q) q->Notify();
  return 1;
}

int CVMapControl::PollQueries() {
  IVMapDataengineInterface* engine = GetDataEngine();
  if (!engine) return 0;
  int r = 0;
  for (IVMapQueryMember* q : {engine->GetMapQuery(), engine->GetSatelliteQuery(), engine->GetTrafficQuery()})
    if (q) r |= q->Poll();
  return r;
}

// querytype selects map (1), sat (256) or its (16). Any other value sets rst -1 and returns 0.
// Later failures still return 1 and report only through rst: -1 for no directory or no records, 0
// for no matching record, 1 for a match.
int CVMapControl::QueryCityData(CVBundle* bundle) {
  if (!GetDataEngine() || !bundle) return 0;
  const CVString* type = bundle->GetString(K(u"querytype"));
  int kind = 0;
  if (type && type->Compare(u"map") == 0) kind = 1;
  else if (type && type->Compare(u"sat") == 0) kind = 256;
  else if (type && type->Compare(u"its") == 0) kind = 16;
  if (!kind) {
    bundle->SetInt(K(u"rst"), -1);
    return 0;
  }
  IVMapDirectory* directory = nullptr;
  CommandOrZero(109, nullptr, &directory);
  const CMapStatus status = m_status.GetMapStatus();
  // A 1000-unit square around the center, with the top edge at the larger y. A center at (10000,
  // 20000) gives (9500, 20500, 10500, 19500).
  const _zerva_vi::CVRect rect(static_cast<int>(status.ptCenter.x - 500), static_cast<int>(status.ptCenter.y + 500),
                               static_cast<int>(status.ptCenter.x + 500), static_cast<int>(status.ptCenter.y - 500));
  CMapDirectoryRecordArray records;
  if (!directory || !directory->Search(kind, static_cast<int>(status.fLevel), rect, records) ||
      records.GetSize() == 0) {
    bundle->SetInt(K(u"rst"), -1);
    return 1;
  }
  const tagMapDirectoryRecord* found = nullptr;
  for (int i = 0; i < records.GetSize() && !found; ++i) {
    const tagMapDirectoryRecord& r = records[i];
    // Map takes the first record; its needs bit 0 of flags; sat needs a nonzero satellite field.
    if (kind == 1 || (kind == 16 && (r.flags & 1u)) || (kind == 256 && r.satellite != 0)) found = &r;
  }
  if (!found) {
    bundle->SetInt(K(u"rst"), 0);
    return 1;
  }
  bundle->SetInt(K(u"code"), found->code);
  bundle->SetString(K(u"name"), found->name);
  // level is written only for map queries.
  if (kind == 1) bundle->SetInt(K(u"level"), found->level);
  bundle->SetInt(K(u"rst"), 1);
  return 1;
}

void CVMapControl::UploadStatistics() {
  // Nothing is sent without common params, and nothing is requested without an HTTP client.
  if (!m_commonParams) return;
  CVString url(Settings::Get().mapServiceHost.c_str());
  url += u"/imap/sdk/tj?qt=vmap";
  CVString tail;
  m_commonParams->GetUrlParams(tail, 1, 0);
  url += tail;
  if (m_httpClient) m_httpClient->RequestGet(url, 0, 1, 1);
}

}  // namespace _zerva_framework
