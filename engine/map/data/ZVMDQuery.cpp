/*
 * Turns a view quadrangle into vector tile identifiers and gathers tile contents for drawing and
 * labels. QueryIDs lists the tiles of the quadrangle's bounding rectangle and sorts them by
 * distance from a point pushed in the panning direction. It remembers that list for an identical
 * next call and asks the dataset for missing tiles. QueryData replaces wanted tiles with available
 * coarser ones through SubstitutePass. Collect and QueryLabels build entities in the member sets
 * m_set and m_labels; each of these calls first releases them through ResetSet, and the set they
 * hand out is m_set itself.
 */
#include "engine/map/data/ZVMDQuery.h"

#include <cstdlib>
#include <memory>
#include <vector>

#include "engine/map/core/geometry/QSorter.h"

using _zerva_vi::CVArray;
using _zerva_vi::CVBuffer;
using _zerva_vi::CVPoint;
using _zerva_vi::CVRect;
using _zerva_vi::CVString;
using _zerva_vi::tagQuadrangle;

namespace _zerva_framework {

namespace {

struct SortItem {
  int64_t distance;
  int index;
};

// Ascending distance, in the C-style form the QSorter call takes.
int CompareItems(const void* a, const void* b, void*) {
  const SortItem* x = static_cast<const SortItem*>(a);
  const SortItem* y = static_cast<const SortItem*>(b);
  return x->distance < y->distance ? -1 : (x->distance > y->distance ? 1 : 0);
}

// Strict overlap with y up: rectangles that only share an edge do not overlap.
bool Overlaps(const CVRect& o, const CVRect& f) {
  return o.right > f.left && o.left < f.right && o.top > f.bottom && o.bottom < f.top;
}

}  // namespace

int CZVMDQuery::Init(const CVString& cfgDataRoot, const CVString& vmpDataRoot, const CVString& tmpDataRoot,
                     const CVString& tmpDataPast, const CVString& importRoot, CZVDCConfig* aggregator,
                     CVBuffer* buffer, int packageBudget, int cacheBudget, int memCount, int fileCount, int tmpMax) {
  // Empty roots, null pointers or negative budgets fail before any state is reset.
  if (cfgDataRoot.IsEmpty() || vmpDataRoot.IsEmpty() || tmpDataRoot.IsEmpty() || !aggregator || !buffer ||
      packageBudget < 0 || cacheBudget < 0)
    return 0;
  Reset();
  m_pAggregator = aggregator;
  m_pBuffer = buffer;
  return m_dataset.Init(cfgDataRoot, vmpDataRoot, tmpDataRoot, tmpDataPast, importRoot, aggregator, buffer,
                        packageBudget, cacheBudget, memCount, fileCount, tmpMax);
}

void CZVMDQuery::Reset() {
  m_pAggregator = nullptr;
  m_pBuffer = nullptr;
  m_nLastLevel = 0;
  m_rcLast.SetRectEmpty();
  m_arrLast.SetSize(0, 16);
  ResetSet();
  m_dataset.Reset();
}

void CZVMDQuery::ResetSet() {
  m_set.Release();
  m_labels.Release();
}

int CZVMDQuery::QueryIDs(int level, const tagQuadrangle* quad, CVArray<CZVDBID>& ids, int load, int margin,
                         CVRect* outBound) {
  // ids must come in empty, and results are copied into it.
  if (!quad || ids.GetSize() != 0) return 0;
  const CVRect bound = quad->GetBoundRect();
  if (bound.IsRectEmpty()) return 0;
  // An identical level and bound reuses the remembered list. If that list is empty because the
  // last enumeration found nothing, the call fails without enumerating again.
  if (level == m_nLastLevel && bound == m_rcLast) {
    if (m_arrLast.GetSize() == 0) return 0;
    ids.Copy(m_arrLast);
  } else {
    int left = margin, right = margin, top = margin, bottom = margin;
    // The sort point starts from the previous view's center, also after a level change.
    CVPoint sort = m_rcLast.CenterPoint();
    // On the same level, a center shift beyond a tenth of the last width or height counts as
    // panning. The sort point moves half a view ahead so tiles in that direction sort first, and
    // with no margin asked one extra tile is listed on that side. Example: width 1000 and a shift
    // of +150 give fx 0.15, so sort.x += 500 and right = 1.
    if (level == m_nLastLevel) {
      const CVPoint oldC = m_rcLast.CenterPoint(), newC = bound.CenterPoint();
      const int w = m_rcLast.Width(), h = m_rcLast.Height();
      const float fx = w != 0 ? float(newC.x - oldC.x) / float(w) : 0.f;
      const float fy = h != 0 ? float(newC.y - oldC.y) / float(h) : 0.f;
      if (fx > 0.1f) {
        sort.x += w / 2;
        if (margin == 0) right = 1;
      } else if (fx < -0.1f) {
        sort.x -= w / 2;
        if (margin == 0) left = 1;
      }
      if (fy > 0.1f) {
        sort.y += h / 2;
        if (margin == 0) top = 1;
      } else if (fy < -0.1f) {
        sort.y -= h / 2;
        if (margin == 0) bottom = 1;
      }
    }
    // Level and bound are stored before enumerating, so after a failed enumeration the same next
    // call returns 0 from the empty list.
    m_nLastLevel = static_cast<int16_t>(level);
    m_rcLast = bound;
    m_arrLast.SetSize(0, 16);
    const uint32_t margins = PackMargins(left, top, right, bottom);
    CVArray<CZVDBID> found;
    ++m_nEnumerations;
    if (!EnumerateVectorTiles(level, &bound, found, 0, 0, margins, outBound) || found.GetSize() == 0) return 0;
    std::vector<SortItem> items(static_cast<size_t>(found.GetSize()));
    for (int i = 0; i < found.GetSize(); ++i) {
      const CVRect& r = found[i].m_rcBound;
      // Centers are computed in 64 bits, and distance is the Manhattan distance from the sort
      // point.
      const int64_t cx = r.left + ((int64_t(r.right) - r.left) >> 1);
      const int64_t cy = r.bottom + ((int64_t(r.top) - r.bottom) >> 1);
      items[size_t(i)] = {std::llabs(sort.x - cx) + std::llabs(sort.y - cy), i};
    }
    CZVMTQSorter().QSort(items.data(), unsigned(items.size()), sizeof(SortItem), nullptr, &CompareItems);
    const int keep = found.GetSize() < kVectorMaxTiles ? found.GetSize() : kVectorMaxTiles;
    for (int i = 0; i < keep; ++i) m_arrLast.Add(found[items[size_t(i)].index]);
    ids.Copy(m_arrLast);
  }
  // A pass without load still asks once an ask is due: nothing the layer
  // waits for may hold the kind past its pause.
  if (!load && !m_dataset.TempStore().TakeReaskDue()) return 1;
  std::vector<CZVDBID*> missing;
  // Missing tiles are gathered from the end of the sorted list, farthest first, at most 500, and
  // requested in one call.
  for (int i = ids.GetSize() - 1; i >= 0 && int(missing.size()) < kVectorMaxTiles; --i)
    if (!m_dataset.HasData(&ids[i], 1, 0)) missing.push_back(&ids[i]);
  if (!missing.empty()) m_dataset.RequestMissing(missing.data(), int(missing.size()), 1);
  return 1;
}

// 1 only when every identifier has data; an empty list also gives 1.
int CZVMDQuery::IsDataReady(CVArray<CZVDBID>& ids) {
  for (int i = ids.GetSize() - 1; i >= 0; --i)
    if (!m_dataset.HasData(&ids[i], 1, 0)) return 0;
  return 1;
}

int CZVMDQuery::QueryMapData(int level, const tagQuadrangle* quad, CVArray<CZVDBID>& out) {
  if (!quad || quad->GetBoundRect().IsRectEmpty() || out.GetSize() != 0) return 0;
  CVArray<CZVDBID> ids;
  // Lists identifiers without load, so missing tiles are requested only when a re-ask is due.
  if (!QueryIDs(level, quad, ids, 0, 0, nullptr)) return 0;
  return QueryData(level, quad, ids, out);
}

int CZVMDQuery::SubstitutePass(int offset, bool cacheOnly, CZVDBID** wanted, bool* open, int n,
                               CVArray<CZVDBID>& result, int* counted, int limit, bool* endedOnLimit) {
  for (int w = 0; w < n; ++w) {
    if (!open[w]) continue;
    CVArray<CZVDBID> cover;
    // Enumerates the wanted tile's own bound offset rows coarser, without margins. The first
    // listed tile is the one holding its bottom-left corner.
    if (!EnumerateVectorTiles(wanted[w]->m_nReqLevel, &wanted[w]->m_rcBound, cover, offset, 1, 0, nullptr) ||
        cover.GetSize() == 0)
      continue;
    CZVDBID& found = cover[0];
    // The last HasData argument is 1 in cache-only passes.
    if (!m_dataset.HasData(&found, 1, cacheOnly ? 1 : 0)) continue;
    open[w] = false;
    result.Add(found);
    ++*counted;
    // Reaching limit stops at once and sets *endedOnLimit, leaving later wanted tiles open.
    if (*counted >= limit) {
      *endedOnLimit = true;
      return 1;
    }
    // A found tile closes every other open wanted tile it overlaps, so one area gets one
    // substitute.
    for (int o = 0; o < n; ++o)
      if (open[o] && Overlaps(wanted[o]->m_rcBound, found.m_rcBound)) open[o] = false;
  }
  return 0;
}

int CZVMDQuery::QueryData(int level, const tagQuadrangle* quad, const CVArray<CZVDBID>& ids, CVArray<CZVDBID>& out) {
  if (!quad || quad->GetBoundRect().IsRectEmpty()) return 0;
  ResetSet();
  out.SetSize(0, 20);
  if (ids.GetSize() == 0) return 1;
  // Works on copies of the first 500 identifiers, each with its own open flag.
  const int n = ids.GetSize() < kVectorMaxTiles ? ids.GetSize() : kVectorMaxTiles;
  std::vector<CZVDBID*> wanted(static_cast<size_t>(n));
  std::vector<CZVDBID> copies(ids.GetData(), ids.GetData() + n);
  for (int i = 0; i < n; ++i) wanted[size_t(i)] = &copies[size_t(i)];
  std::unique_ptr<bool[]> open(new bool[size_t(n)]);
  for (int i = 0; i < n; ++i) open[size_t(i)] = true;
  CVArray<CZVDBID> r[4];
  for (auto& list : r) list.SetSize(0, 20);
  int counted = 0;
  bool cacheFull = false;
  // Cache-only passes run from offset 0 (the tile itself) up to 3 rows coarser for levels up to
  // 15, and offsets 0 and 1 above that. All passes share one counter capped at 20.
  const int passes = level <= 15 ? 4 : 2;
  for (int p = 0; p < passes && !cacheFull; ++p)
    SubstitutePass(p, true, wanted.data(), open.get(), n, r[p], &counted, 20, &cacheFull);
  bool ended = false;
  // If the cache did not reach 20, offsets 1 to 3 are tried again with loading allowed, and the
  // counter continues toward 20. Offset 0 is never retried this way.
  if (cacheFull) {
    // One more tile from the first full pass at most.
    int extra = 0;
    SubstitutePass(1, false, wanted.data(), open.get(), n, r[1], &extra, 1, &ended);
  } else {
    for (int p = 1; p <= 3 && !ended; ++p)
      SubstitutePass(p, false, wanted.data(), open.get(), n, r[p], &counted, 20, &ended);
  }
  // Coarsest substitutes come first in out and those of offset 0 last.
  for (int p = 3; p >= 0; --p) out.Append(r[p]);
  (void)level;
  return out.GetSize() > 0 ? 1 : 0;
}

int CZVMDQuery::Collect(const CZVDBID* ids, int count, CZVDBEntiySet** out, bool satellite) {
  ResetSet();
  if (!ids || count < 1) return 0;
  for (int i = 0; i < count; ++i) {
    const CZVDBID& id = ids[i];
    // Level and bound of the set grow for every identifier, whether or not its tile is found.
    m_set.SetLevel(static_cast<uint16_t>(id.m_nReqLevel));
    m_set.UnionBound(id.m_rcBound);
    CZVDBEntiy* tile = m_dataset.GetEntity(id, 1);
    // Skips tiles that are unavailable or have neither an empty mark nor layers.
    if (!tile || (tile->m_nEmpty == 0 && tile->GetLayerCount() == 0)) continue;
    // One work entity per tile, owned by the set.
    CZVDBEntiy* shape = m_set.NewOwnedEntity();
    if (!shape) continue;
    shape->m_nEmpty = tile->m_nEmpty;
    shape->SetID(id);
    // Satellite entities get an image layer first, then the tile's arc layers; others get its
    // shape layers.
    if (satellite) {
      CZVDBGeoLayer image;
      image.SetKind(kGeoImage);
      shape->AddLayerCopy(&image);
    }
    CVArray<CZVDBGeoLayer*> layers;
    if (satellite)
      tile->GetArcLayers(layers);
    else
      tile->GetShapeLayers(layers);
    for (int k = 0; k < layers.GetSize(); ++k) shape->AddLayerCopy(layers[k]);
    shape->FilterAndSimplify(m_pBuffer);
    m_set.AddEntity(shape);
  }
  // Fails when no tile yielded an entity; on success *out is m_set.
  if (m_set.GetData().GetSize() < 1) return 0;
  if (out) *out = &m_set;
  return 1;
}

int CZVMDQuery::GetEntiy(const CZVDBID* ids, int count, CZVDBEntiySet** out) { return Collect(ids, count, out, false); }

int CZVMDQuery::GetEntiySatellite(const CZVDBID* ids, int count, CZVDBEntiySet** out) {
  return Collect(ids, count, out, true);
}

int CZVMDQuery::QueryLabels(int part, const CZVDBID* ids, int count, CZVDBEntiySet** out) {
  // part 0 collects point and arc labels, 1 points only, 16 arcs only; other values fail.
  if (part != 0 && part != 1 && part != 16) return 0;
  ResetSet();
  // No identifiers still succeeds, with the emptied set.
  if (!ids || count < 1) {
    if (out) *out = &m_set;
    return 1;
  }
  const bool points = part == 0 || part == 1;
  const bool arcs = part == 0 || part == 16;
  CZVDBEntiy* shape = nullptr;
  CZVDBGeoLayer* pointLayer = nullptr;
  for (int i = 0; i < count; ++i) {
    const CZVDBID& id = ids[i];
    m_set.SetLevel(static_cast<uint16_t>(id.m_nReqLevel));
    m_set.UnionBound(id.m_rcBound);
    // Only tiles already in the cache are used; nothing is loaded here.
    CZVDBEntiy* tile = m_dataset.CacheFind(id);
    if (!tile || (part != 0 && tile->m_nEmpty == 0 && tile->GetLayerCount() == 0)) continue;
    CZVDBGeoLayer* layer = nullptr;
    if (points && tile->GetLayer(kGeoPointLabel, &layer) && layer) {
      // All point labels go into one entity, created at the first tile that has them and carrying
      // that tile's identifier. Each tile's sets are merged from last to first.
      if (!shape) {
        shape = m_set.NewOwnedEntity();
        if (shape) {
          shape->SetID(id);
          CZVDBGeoLayer fresh;
          fresh.SetKind(kGeoPointLabel);
          shape->AddLayerCopy(&fresh);
          shape->GetLayer(kGeoPointLabel, &pointLayer);
        }
      }
      if (pointLayer) {
        const CVArray<CZVDBGeoObjSet*>& sets = layer->GetSets();
        for (int s = sets.GetSize() - 1; s >= 0; --s) pointLayer->MergePointLables(sets[s]);
      }
    }
    if (arcs) {
      // The query's identifier: a cached tile carries only its cache key.
      CZVDBGeoLayer* arcLayer = nullptr;
      if (tile->GetLayer(kGeoArcLabel, &arcLayer) && arcLayer) m_labels.CollectLabels(id, arcLayer, m_pBuffer);
      arcLayer = nullptr;
      if (tile->GetLayer(kGeoArc3DLabel, &arcLayer) && arcLayer) m_labels.CollectLabels(id, arcLayer, m_pBuffer);
    }
  }
  // Arc labels of all tiles are joined into one entity carrying the last identifier. It is added
  // only when BuildJoinedLabels succeeds, and comes before the point-label entity in the set.
  if (arcs && m_labels.GetTables().GetSize() > 0) {
    CZVDBEntiy* joined = m_set.NewOwnedEntity();
    if (joined) {
      joined->SetID(ids[count - 1]);
      if (m_labels.BuildJoinedLabels(joined, m_pBuffer)) m_set.AddEntity(joined);
    }
  }
  // The point entity is filtered and its labels sorted before it is added.
  if (shape && shape->GetLayerCount() > 0) {
    shape->FilterAndSimplify(m_pBuffer);
    shape->SortPointLables();
    m_set.AddEntity(shape);
  }
  // Every accepted part returns 1, even when nothing was found.
  if (out) *out = &m_set;
  return 1;
}

}  // namespace _zerva_framework
