/*
 * Reads tiles from one offline vector package file at a time. OpenFile parses the fixed header,
 * then each layer's grid divisions and its stage-0 table. FindTiles and FindOne turn a level and
 * rectangle into tile ids on that layer's four-stage grid. WalkIndex follows an id's addresses
 * through the stage 1, 2 and 3 tables, reading each from the file on first use into the index
 * cache. DecodeAt reads the tile record through a sliding window or directly and unpacks it with
 * zlib. Asking for another file resets everything, and a count of bytes served is kept in the
 * system configuration.
 */
#include "engine/map/data/ZVMDFrame.h"

#include <zlib.h>

#include <cstring>

#include "engine/map/core/CVSysConfig.h"
#include "engine/map/data/ZVDCFileUtil.h"
#include "engine/map/data/ZVMDDataTMP.h"
#include "engine/vi/vsi/VComponent.h"

using _zerva_vi::CVArray;
using _zerva_vi::CVBuffer;
using _zerva_vi::CVFile;
using _zerva_vi::CVRect;
using _zerva_vi::CVString;

namespace _zerva_framework {

namespace {

// Both the file header (offset 56) and every tile record (offset 4) must carry this format value.
constexpr uint32_t kFormat = 1000;
// The read window spans 1 MB before and 1 MB after the requested offset.
constexpr uint32_t kWindowMargin = 0x100000;
constexpr int kMaxIds = 500;
// The saved-bytes counter is written at most this often (and at reset).
constexpr uint32_t kSaveEveryMs = 1000;

uint32_t U32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint16_t U16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

// Cell sizes of a layer over the bound: stage 0, 1, 2 cells, then the tile.
struct Cells {
  int64_t w[4];
  int64_t h[4];
};

// Integer division truncates, so cells can fall short of the bound: a width of 1000 with m_div[0]
// 3 gives cells of 333 and leaves 1 unit uncovered. Stage k divides x by m_div[2k] and y by
// m_div[2k+1].
Cells CellsOf(const CZVMDLayer& l, const CVRect& b) {
  Cells c;
  c.w[0] = (int64_t(b.right) - b.left) / l.m_div[0];
  c.h[0] = (int64_t(b.top) - b.bottom) / l.m_div[1];
  for (int k = 1; k < 4; ++k) {
    c.w[k] = c.w[k - 1] / l.m_div[2 * k];
    c.h[k] = c.h[k - 1] / l.m_div[2 * k + 1];
  }
  return c;
}

// Floors v onto the grid, also left of origin where division truncates toward zero: v -5, origin
// 0, step 4 gives q -1, then -2, so -8; v 5 gives 4.
int64_t SnapDown(int64_t v, int64_t origin, int64_t step) {
  const int64_t d = v - origin;
  int64_t q = d / step;
  if (d % step != 0 && d < 0) --q;
  return origin + q * step;
}

// Lists up to limit tiles of the layer's grid over bound that meet rect.
int WalkGrid(const CZVMDLayer& layer, int index, const tagZVMDLayerEntry& entry, const CVRect& bound, int level,
             const CVRect& rect, CVArray<CZVDBID>& ids, int limit) {
  // Edges that only touch still count as meeting; rect is then clipped to bound.
  if (rect.left > bound.right || rect.right < bound.left || rect.bottom > bound.top || rect.top < bound.bottom)
    return 0;
  const int64_t left = rect.left < bound.left ? bound.left : rect.left;
  const int64_t right = rect.right > bound.right ? bound.right : rect.right;
  const int64_t bottom = rect.bottom < bound.bottom ? bound.bottom : rect.bottom;
  const int64_t top = rect.top > bound.top ? bound.top : rect.top;
  const Cells c = CellsOf(layer, bound);
  const int64_t tw = c.w[3], th = c.h[3];
  if (tw < 1 || th < 1) return 0;
  const int64_t startX = SnapDown(left, bound.left, tw), startY = SnapDown(bottom, bound.bottom, th);
  if (startY >= top || startX >= right) return 0;
  // Tiles must start below top and left of right, so a rect equal to one tile's bound yields that
  // tile alone; the loops stop once limit ids are held.
  for (int64_t y = startY; y < top && ids.GetSize() < limit; y += th) {
    for (int64_t x = startX; x < right && ids.GetSize() < limit; x += tw) {
      const int64_t dx = x - bound.left, dy = y - bound.bottom;
      // With a width of 1000 and every x division 2, cells are 500, 250, 125 and 62 wide, so dx
      // 700 gives i of 1, 0, 1, 1.
      const int64_t i[4] = {dx / c.w[0], (dx % c.w[0]) / c.w[1], (dx % c.w[1]) / c.w[2], (dx % c.w[2]) / tw};
      const int64_t j[4] = {dy / c.h[0], (dy % c.h[0]) / c.h[1], (dy % c.h[1]) / c.h[2], (dy % c.h[2]) / th};
      // A bound not divisible by the grid leaves a strip without tiles.
      if (i[0] >= layer.m_div[0] || j[0] >= layer.m_div[1]) continue;
      CZVDBID id;
      id.m_nDataType = kZVDataVector;
      id.m_nFormat = 4;
      id.m_nGroup = static_cast<int8_t>(index);
      id.m_nBaseLevel = static_cast<int8_t>(entry.baseLevel);
      id.m_nCoordLevel = static_cast<int8_t>(entry.firstLevel);
      id.m_nLevel = static_cast<int8_t>(level);
      id.m_nReqLevel = static_cast<int8_t>(level);
      // Each stage address is row-major within that stage's grid, m_div[2k] cells per row.
      for (int k = 0; k < 4; ++k) id.m_nAddr[k] = static_cast<int32_t>(j[k] * layer.m_div[2 * k] + i[k]);
      // The tile runs from x to x + tw across and from y to y + th up, with top above bottom as in
      // the bound.
      id.m_rcBound.SetRect(static_cast<int>(x), static_cast<int>(y + th), static_cast<int>(x + tw),
                           static_cast<int>(y));
      ids.Add(id);
    }
  }
  return ids.GetSize() > 0 ? 1 : 0;
}

// The system configuration, reached through the registry for each use.
class SysConfig {
 public:
  // Registers the component before each instance is made; m_p stays null if creation fails, so
  // callers test the object first.
  SysConfig() {
    _zerva_vi::CVComponentRegistry::Register(CVString(kSysConfigComponent), &CVSysConfig::CreateComponent);
    IVInterface* p = nullptr;
    if (_zerva_vi::CVComponentRegistry::CreateInstance(CVString(kSysConfigComponent), CVString(kSysConfigInterface),
                                                       &p) == 0)
      m_p = static_cast<IVSysConfigInterface*>(p);
  }
  ~SysConfig() {
    if (m_p) m_p->Release();
  }
  IVSysConfigInterface* operator->() const { return m_p; }
  explicit operator bool() const { return m_p != nullptr; }

 private:
  IVSysConfigInterface* m_p = nullptr;
};

const CVString& SavedKey() {
  static const CVString key(u"flaxsave");
  return key;
}

}  // namespace

// ------------------------------------------------------------ read window

void CVFileBuf::Empty() {
  m_buffer.Release();
  m_nStart = 0;
  m_nEnd = 0;
}

int CVFileBuf::Read(CVFile& file, uint32_t offset, const uint8_t** out, uint32_t* length) {
  if (!out || !length) return 0;
  // A miss empties the window first, so a failed refill leaves no range that a later read could
  // match.
  if (!(m_nStart <= offset && offset < m_nEnd)) {
    m_nStart = 0;
    m_nEnd = 0;
    const uint32_t fileLength = file.GetLength();
    // Offset 0x50000 with 1 MB margins gives start 0 and end 0x200000, cut to the file length;
    // *length is what remains in the window after offset, which may be less than the caller needs.
    const uint32_t start = offset > m_nBack ? offset - m_nBack : 0;
    uint64_t end = uint64_t(start) + m_nBack + m_nAhead;
    if (end > fileLength) end = fileLength;
    if (end <= start || offset >= end) return 0;
    const uint32_t size = uint32_t(end - start);
    if (file.Seek(static_cast<int>(start), SEEK_SET) != start) return 0;
    unsigned char* buf = m_buffer.Allocate(size);
    if (!buf) return 0;
    ++m_nRefills;
    if (file.Read(buf, size) != size) return 0;
    m_nStart = start;
    m_nEnd = uint32_t(end);
  }
  *out = m_buffer.GetData() + (offset - m_nStart);
  *length = m_nEnd - offset;
  return 1;
}

// ---------------------------------------------------------------- index

uint32_t CZVMDIdxObj::Entry(uint32_t index) const {
  // Entries are little-endian 32-bit values at index * 4; an index out of range or a table never
  // loaded gives kFrameNoEntry.
  if (index >= Count() || !m_table.GetData()) return kFrameNoEntry;
  return U32(m_table.GetData() + size_t(index) * 4);
}

void CZVMDInfo::Clear() {
  m_nCityId = 0;
  m_nFormat = 0;
  m_nDataVersion = 0;
  m_rcArea.SetRectEmpty();
  m_rcBound.SetRectEmpty();
  m_nLowest = 0;
  m_nHighest = 0;
  m_entries.RemoveAll();
}

// ---------------------------------------------------------------- frame

CZVMDFrame::CZVMDFrame() {
  m_window.m_nBack = kWindowMargin;
  m_window.m_nAhead = kWindowMargin;
}

CZVMDFrame::~CZVMDFrame() { Reset(); }

int CZVMDFrame::Init(const CVString& folder, int indexBudget, CVBuffer* buffer, CZVDCConfig* aggregator) {
  if (folder.IsEmpty() || indexBudget < 0 || !buffer) return 0;
  Reset();
  m_strFolder = folder;
  m_pBuffer = buffer;
  m_index.SetCapacity(indexBudget);
  // Reset has already flushed the previous count; the stored counter is loaded when present, and
  // m_nSavedWritten is set equal so nothing is written until tiles are read.
  SysConfig config;
  int saved = 0;
  if (config && config->GetInt(SavedKey(), saved)) m_nSaved = static_cast<uint32_t>(saved);
  m_nSavedWritten = m_nSaved;
  m_pAggregator = aggregator;
  return 1;
}

void CZVMDFrame::Reset() {
  // Reset is one of the two places the counter is written; clearing the name below makes the next
  // OpenFile reopen even the same file.
  FlushSaved();
  m_strName.Empty();
  m_nMode = 0;
  m_file.Close();
  m_nFileLength = 0;
  m_index.Clear();
  // Tables the index cache refused, one per stage, are owned here.
  for (CZVMDIdxObj*& loose : m_pLoose) {
    _zerva_vi::VDelete(loose);
    loose = nullptr;
  }
  m_info.Clear();
  for (int i = 0; i < m_layers.GetSize(); ++i) _zerva_vi::VDelete(m_layers[i]);
  m_layers.RemoveAll();
  m_window.Empty();
}

void CZVMDFrame::FlushSaved() {
  if (m_nSaved == m_nSavedWritten) return;
  SysConfig config;
  // m_nSavedWritten moves only on a successful write, but the tick moves either way, so a failing
  // write is retried a second later at the earliest.
  if (config && config->SetUInt(SavedKey(), m_nSaved)) m_nSavedWritten = m_nSaved;
  m_nLastSaveTick = _zerva_vi::GetTickCount();
}

void CZVMDFrame::AddSaved(uint32_t bytes) {
  m_nSaved += bytes;
  // A write per tile read costs more than the read itself: at most one a
  // second, the rest at reset.
  if (_zerva_vi::TickDiff(_zerva_vi::GetTickCount(), m_nLastSaveTick) >= kSaveEveryMs) FlushSaved();
}

// Little-endian layout: city id 52, format 56, data version 60, "ZERVA" with its terminator at 64,
// area and bound as left, bottom, right, top from 96 and 112, lowest and highest level 128 and
// 130, layer count 132, then 8-byte entries from 136.
int CZVMDFrame::ParseHeader(const uint8_t* b, CZVMDInfo& info) {
  info.Clear();
  if (!b) return 0;
  info.m_nCityId = U32(b + 52);
  info.m_nFormat = U32(b + 56);
  info.m_nDataVersion = U32(b + 60);
  if (info.m_nFormat != kFormat) return 0;
  if (std::memcmp(b + 64, "ZERVA", 6) != 0) return 0;
  info.m_rcArea.left = int32_t(U32(b + 96));
  info.m_rcArea.bottom = int32_t(U32(b + 100));
  info.m_rcArea.right = int32_t(U32(b + 104));
  info.m_rcArea.top = int32_t(U32(b + 108));
  CVRect& r = info.m_rcBound;
  r.left = int32_t(U32(b + 112));
  r.bottom = int32_t(U32(b + 116));
  r.right = int32_t(U32(b + 120));
  r.top = int32_t(U32(b + 124));
  info.m_nLowest = U16(b + 128);
  info.m_nHighest = U16(b + 130);
  const uint32_t layers = U32(b + 132);
  if (r.left >= r.right || r.bottom >= r.top || info.m_nLowest > info.m_nHighest) return 0;
  if (layers > uint32_t(info.m_nHighest) || layers > uint32_t(kFrameMaxLayers)) return 0;
  info.m_entries.SetSize(int(layers));
  int first = info.m_nLowest;
  // Levels are handed out from the last entry back: with lowest 5 and counts 2, 3, 4 for entries
  // 0, 1, 2, entry 2 covers 5 to 8, entry 1 9 to 11 and entry 0 12 to 13.
  for (int i = int(layers) - 1; i >= 0; --i) {
    tagZVMDLayerEntry& e = info.m_entries[i];
    e.offset = U32(b + 136 + 8 * i);
    e.baseLevel = U16(b + 140 + 8 * i);
    e.levelCount = U16(b + 142 + 8 * i);
    if (e.levelCount == 0) return 0;
    e.firstLevel = first;
    first += e.levelCount;
  }
  return 1;
}

int CZVMDFrame::ReadAt(uint32_t offset, void* out, uint32_t length) {
  // The sum is taken in 64 bits so that an offset near 4 GB cannot wrap past the length check.
  if (uint64_t(offset) + length > m_nFileLength) return 0;
  if (m_file.Seek(static_cast<int>(offset), SEEK_SET) != offset) return 0;
  ++m_nDirectReads;
  return m_file.Read(out, length) == length ? 1 : 0;
}

int CZVMDFrame::OpenFile(const CVString& name, int mode) {
  // The same name returns whether that file is open, so a file refused earlier fails at once,
  // whatever mode is now passed.
  if (!m_strName.IsEmpty() && name == m_strName) return m_file.IsOpened();
  Reset();
  // Name and mode are recorded before the checks, so a disabled frame or a refused name is not
  // retried either.
  m_strName = name;
  m_nMode = mode;
  if (m_bEnabled != 1 || !ZVDCIsSafeFileName(name)) return 0;
  if (!m_file.Open(ZVDCJoin(m_strFolder, name + u".dat"), _zerva_vi::kVFileRead)) return 0;
  m_nFileLength = m_file.GetLength();
  unsigned char* head = m_scratch.Allocate(kFrameHeaderSize);
  if (!head || !ReadAt(0, head, kFrameHeaderSize) || !ParseHeader(head, m_info) || !LoadLayers()) {
    const CVString keep = m_strName;
    Reset();
    // A refused file is not tried again until another one is asked for.
    m_strName = keep;
    m_nMode = mode;
    return 0;
  }
  return 1;
}

int CZVMDFrame::LoadLayers() {
  const CVRect& bound = m_info.m_rcBound;
  for (int i = 0; i < m_info.m_entries.GetSize(); ++i) {
    uint8_t rec[kFrameLayerSize];
    if (!ReadAt(m_info.m_entries[i].offset, rec, kFrameLayerSize)) return 0;
    CZVMDLayer* layer = _zerva_vi::VNew<CZVMDLayer>(1, __FILE__, __LINE__);
    if (!layer) return 0;
    // Added before its checks so that a failing layer is freed by the caller's Reset.
    m_layers.Add(layer);
    for (int k = 0; k < 8; ++k) layer->m_div[k] = static_cast<int8_t>(rec[k]);
    // Divisions are signed bytes: zero or negative ones would divide by
    // zero or walk backwards.
    for (int k = 0; k < 8; ++k)
      if (layer->m_div[k] <= 0) return 0;
    // Stages 1 to 3 are each read as one table of 4 bytes per cell, so their grid sizes bound the
    // reads.
    for (int k = 1; k < 4; ++k)
      if (uint32_t(layer->m_div[2 * k]) * uint32_t(layer->m_div[2 * k + 1]) * 4u > kFrameMaxTable) return 0;
    const Cells c = CellsOf(*layer, bound);
    if (c.w[3] < 1 || c.h[3] < 1) return 0;
    layer->m_nValue = U32(rec + 8);
    if (layer->m_nValue == 0) layer->m_nValue = 0xFFFFFFFFu;
    layer->m_nCount = U32(rec + 12);
    layer->m_nTable = U32(rec + 16);
    // The stage-0 table is sized by its own count, not by the stage-0 divisions; the product is
    // checked in 64 bits.
    if (uint64_t(layer->m_nCount) * 4 > kFrameMaxStage0) return 0;
    layer->m_nTableSize = layer->m_nCount * 4;
    layer->m_stage0.m_nSize = uint16_t(layer->m_nTableSize);
    if (layer->m_nTableSize > 0) {
      unsigned char* t = layer->m_stage0.m_table.Allocate(layer->m_nTableSize);
      if (!t || !ReadAt(layer->m_nTable, t, layer->m_nTableSize)) return 0;
    }
  }
  return 1;
}

int CZVMDFrame::FindTiles(int level, const CVRect* rect, CVArray<CZVDBID>& ids) {
  return FindTiles(level, rect, ids, kMaxIds);
}

int CZVMDFrame::FindTiles(int level, const CVRect* rect, CVArray<CZVDBID>& ids, int limit) {
  // Emptied on every call, so a 0 result leaves the array empty.
  ids.SetSize(0, limit);
  if (!rect || rect->IsRectEmpty() || m_layers.GetSize() == 0) return 0;
  if (level < m_info.m_nLowest) level = m_info.m_nLowest;
  if (level > m_info.m_nHighest) level = m_info.m_nHighest;
  // Levels are clamped to the file's range, then the first layer from the last back whose range
  // holds the level is walked; a level in no range gives 0.
  for (int i = m_layers.GetSize() - 1; i >= 0; --i) {
    const tagZVMDLayerEntry& e = m_info.m_entries[i];
    if (level < e.firstLevel || level >= e.firstLevel + e.levelCount) continue;
    return WalkGrid(*m_layers[i], i, e, m_info.m_rcBound, level, *rect, ids, limit);
  }
  return 0;
}

int CZVMDFrame::FindOne(int level, const CVRect& rect, CZVDBID& id) {
  // Two are enough to know that rect is not one tile.
  CVArray<CZVDBID> ids;
  if (!FindTiles(level, &rect, ids, 2) || ids.GetSize() != 1) return 0;
  id = ids[0];
  return 1;
}

// Stage k tables are keyed by group and the first k addresses, so every tile under one stage-1
// cell shares that stage-1 table.
CZVDBID CZVMDFrame::IndexKey(int tag, const CZVDBID& id) {
  CZVDBID key;
  key.m_nFormat = static_cast<uint8_t>(tag);
  key.m_nGroup = id.m_nGroup;
  for (int k = 0; k < tag; ++k) key.m_nAddr[k] = id.m_nAddr[k];
  return key;
}

CZVMDIdxObj* CZVMDFrame::LoadTable(int stage, const CZVDBID& id, uint32_t parentEntry) {
  if (parentEntry == kFrameNoEntry) return nullptr;
  const CZVMDLayer& layer = *m_layers[id.m_nGroup];
  // One 4-byte entry per cell of this stage's grid, read from the file offset given by the parent
  // stage.
  const uint32_t size = uint32_t(layer.m_div[2 * stage]) * uint32_t(layer.m_div[2 * stage + 1]) * 4u;
  CZVMDIdxObj* obj = nullptr;
  switch (stage) {
    case 1: obj = _zerva_vi::VNew<CZVMDIdxBlockSet>(1, __FILE__, __LINE__); break;
    case 2: obj = _zerva_vi::VNew<CZVMDIdxBlock>(1, __FILE__, __LINE__); break;
    default: obj = _zerva_vi::VNew<CZVMDIdxParcel>(1, __FILE__, __LINE__); break;
  }
  if (!obj) return nullptr;
  obj->m_nSize = uint16_t(size);
  unsigned char* t = obj->m_table.Allocate(size);
  if (!t || !ReadAt(parentEntry, t, size)) {
    _zerva_vi::VDelete(obj);
    return nullptr;
  }
  // A table the index cache refuses goes into its stage's loose slot, freeing the one there; the
  // returned pointer lasts until the next refused table of that stage or Reset.
  if (!m_index.Add(IndexKey(stage, id), obj)) {
    _zerva_vi::VDelete(m_pLoose[stage - 1]);
    m_pLoose[stage - 1] = obj;
  }
  return obj;
}

int CZVMDFrame::WalkIndex(const CZVDBID& id, uint32_t* entry) {
  if (id.m_nGroup < 0 || id.m_nGroup >= m_layers.GetSize()) return 0;
  const CZVMDLayer& layer = *m_layers[id.m_nGroup];
  // Addresses are read as unsigned, so a negative one fails the range check of Entry.
  const uint32_t* c = reinterpret_cast<const uint32_t*>(id.m_nAddr);
  // The deepest cached stage is tried first, so a cached stage-3 table needs no file read; each
  // missing stage is loaded from its parent's entry.
  CZVMDIdxObj* s3 = static_cast<CZVMDIdxObj*>(m_index.Find(IndexKey(3, id)));
  if (!s3) {
    CZVMDIdxObj* s2 = static_cast<CZVMDIdxObj*>(m_index.Find(IndexKey(2, id)));
    if (!s2) {
      CZVMDIdxObj* s1 = static_cast<CZVMDIdxObj*>(m_index.Find(IndexKey(1, id)));
      if (!s1) {
        s1 = LoadTable(1, id, layer.m_stage0.Entry(c[0]));
        if (!s1) return 0;
      }
      s2 = LoadTable(2, id, s1->Entry(c[1]));
      if (!s2) return 0;
    }
    s3 = LoadTable(3, id, s2->Entry(c[2]));
    if (!s3) return 0;
  }
  if (c[3] >= s3->Count()) return 0;
  *entry = s3->Entry(c[3]);
  return 1;
}

int CZVMDFrame::HasTile(const CVString& name, int mode, int level, const CVRect& rect, CZVDBID* id) {
  if (!OpenFile(name, mode)) return 0;
  CZVDBID local;
  uint32_t entry = 0;
  if (!FindOne(level, rect, local) || !WalkIndex(local, &entry)) return 0;
  // An empty tile counts as absent here, although ReadTile returns an empty entity for it.
  if (entry == 0 || entry == kFrameNoEntry) return 0;
  if (id) *id = local;
  return 1;
}

CZVDBEntiy* CZVMDFrame::ReadTile(const CVString& name, int mode, int level, const CVRect& rect) {
  if (!OpenFile(name, mode)) return nullptr;
  CZVDBID local;
  uint32_t entry = 0;
  if (!FindOne(level, rect, local) || !WalkIndex(local, &entry)) return nullptr;
  return DecodeAt(local, entry);
}

CZVDBEntiy* CZVMDFrame::DecodeAt(const CZVDBID& id, uint32_t e) {
  if (e == kFrameNoEntry) return nullptr;
  if (e == 0) {
    CZVDBEntiy* empty = _zerva_vi::VNew<CZVDBEntiy>(1, __FILE__, __LINE__);
    if (!empty) return nullptr;
    empty->SetID(id);
    empty->m_nEmpty = 1;
    return empty;
  }
  // Records start with 16 bytes: format at 4, unpacked size u at 8, and packed size p at 12, where
  // p 0 means stored as is. A nonzero p must be below u.
  auto sound = [](const uint8_t* h) {
    const uint32_t u = U32(h + 8), p = U32(h + 12);
    // A damaged size must not size the unpack buffer.
    return U32(h + 4) == kFormat && u != 0 && !(p >= u && p != 0) && u <= kVectorMaxUnpacked;
  };
  const uint8_t* header = nullptr;
  const uint8_t* payload = nullptr;
  uint32_t u = 0, p = 0;
  const uint8_t* window = nullptr;
  uint32_t available = 0;
  // A record wholly inside the window is used in place; a damaged header there fails at once,
  // without a direct read.
  if (m_window.Read(m_file, e, &window, &available) && available >= 16) {
    if (!sound(window)) return nullptr;
    header = window;
    u = U32(header + 8);
    p = U32(header + 12);
    const uint32_t need = p != 0 ? p : u;
    if (uint64_t(available) >= 16ull + need) payload = window + 16;
  }
  // Otherwise the header and payload are read directly, the payload into m_scratch, which OpenFile
  // also uses.
  if (!payload) {
    uint8_t head[16];
    if (!ReadAt(e, head, 16) || !sound(head)) return nullptr;
    u = U32(head + 8);
    p = U32(head + 12);
    const uint32_t need = p != 0 ? p : u;
    unsigned char* buf = m_scratch.Allocate(need);
    if (!buf || !ReadAt(e + 16, buf, need)) return nullptr;
    payload = buf;
  }
  const uint8_t* body = payload;
  if (p != 0) {
    // The unpack buffer is reused while its capacity suffices and grows only for a larger tile.
    unsigned char* out = m_unpacked.GetCapacity() >= u ? m_unpacked.GetData() : m_unpacked.Allocate(u);
    if (!out) return nullptr;
    uLongf outLen = u;
    if (uncompress(out, &outLen, payload, p) != Z_OK || outLen != u) return nullptr;
    body = out;
  }
  CZVDBEntiy* entity = _zerva_vi::VNew<CZVDBEntiy>(1, __FILE__, __LINE__);
  if (!entity) return nullptr;
  entity->SetID(id);
  if (entity->Read(body, u, kFormat) != u) {
    _zerva_vi::VDelete(entity);
    return nullptr;
  }
  // Adds the bytes stored in the file: a tile packed to 3000 of 8000 bytes adds 3000.
  AddSaved(p != 0 ? p : u);
  return entity;
}

}  // namespace _zerva_framework
