/*
 * Loads map style data from two sources: binary style files in a style folder, and members of a
 * CResPack resource pack such as JSON custom-style lists and images. Style files load lazily.
 * SetStyleParams clears everything and stores the scale, dpi and style set. The first GetStyle for
 * a file index then parses that file into per-level maps from style id to candidate item ids, plus
 * one map from item id to a typed style item. Images are decoded from the pack on demand, either
 * into padded textures or into bitmaps. OpenPack and MergePackUpdate swap a merged pack file in
 * for the one in use.
 */
#include "engine/map/core/style/StyleData.h"

#include <cstring>

#include "engine/vi/com/gdi/VImageDecode.h"
#include "engine/vi/vos/VMem.h"
#include "engine/vi/vos/VSaturate.h"
#include "engine/vi/vos/cJSON.h"
#include "engine/vi/vsi/VFile.h"

using namespace _zerva_vi;

namespace _zerva_framework {

namespace {

// Number of record tables turned into items. A table's position in the file is passed to MakeItem
// as its item type, and tables past this count are skipped.
constexpr unsigned int kTableCount = 6;
// Upper bound of 64 MiB on a pack member or style file read whole into memory; LoadStyleImage
// allows four times this for a padded texture.
constexpr unsigned int kMaxMemberBytes = 64u << 20;

// Little-endian reads: bytes 0x34 0x12 give 0x1234.
uint16_t U16At(const unsigned char* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t U32At(const unsigned char* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Keys of the pointer-keyed maps. Those maps hash a pointer by its bits above
// the lowest four, so small numbers are shifted up to spread over the buckets.
void* KeyOf(uint32_t v) { return reinterpret_cast<void*>(static_cast<uintptr_t>(v) << 4); }

// Bounded cursor over a file image: every read checks the remaining bytes.
class Cursor {
 public:
  Cursor(const unsigned char* data, uint32_t size) : m_data(data), m_size(size) {}
  // Seeking to exactly the end is allowed; any read after it then fails.
  bool Seek(uint64_t pos) {
    if (pos > m_size) return false;
    m_pos = static_cast<uint32_t>(pos);
    return true;
  }
  // Sums in 64 bits, so a large n cannot wrap past the size check.
  bool Has(uint64_t n) const { return uint64_t(m_pos) + n <= m_size; }
  bool U8(uint8_t* v) {
    if (!Has(1)) return false;
    *v = m_data[m_pos++];
    return true;
  }
  bool U16(uint16_t* v) {
    if (!Has(2)) return false;
    *v = U16At(m_data + m_pos);
    m_pos += 2;
    return true;
  }
  bool U32(uint32_t* v) {
    if (!Has(4)) return false;
    *v = U32At(m_data + m_pos);
    m_pos += 4;
    return true;
  }
  const unsigned char* Here() const { return m_data + m_pos; }
  uint32_t Pos() const { return m_pos; }

 private:
  const unsigned char* m_data;
  uint32_t m_size;
  uint32_t m_pos = 0;
};

// The NUL-terminated text at rec[from], ending by rec[last] at the latest.
CVString NameAt(const unsigned char* rec, unsigned int from, unsigned int last) {
  // Copying stops at the first zero byte or at last. The widest span callers pass, 3 to 26, gives
  // 24 characters plus the terminator.
  char buf[256];
  unsigned int n = 0;
  for (unsigned int i = from; i <= last && rec[i]; ++i) buf[n++] = static_cast<char>(rec[i]);
  buf[n] = 0;
  return CVString(buf);
}

// Picks the pack folder of a file's images: indexes 1 and 2 have their own folders, and every
// other index, including 0 and 3, uses MapRes/.
const char* FolderOf(int fileIndex) {
  switch (fileIndex) {
    case 1: return "TrafficRes/";
    case 2: return "SatelliteRes/";
    default: return "MapRes/";
  }
}

// Builds an image's member name as folder, name, then an extension chosen by the format byte (0
// png, 1 gif, anything else none). For example, name "bus", file 1, format 0 gives
// "TrafficRes/bus.png". An empty name stays empty rather than becoming a bare folder.
CVString CompleteName(const CVString& name, int fileIndex, uint8_t format) {
  if (name.IsEmpty()) return name;
  CVString full(FolderOf(fileIndex));
  full += name;
  if (format == 0) full += ".png";
  else if (format == 1) full += ".gif";
  return full;
}

// Builds one item from a record of the given type; record bytes past the
// record's size read as 0.
tagStyleItem* MakeItem(unsigned int type, const unsigned char* rec, unsigned int recSize, int fileIndex,
                       float scale, unsigned int dpi) {
  // Each case reads at fixed offsets. ParseStyleFile passes a zeroed 256-byte copy, so offsets
  // past recSize read zeros instead of the next record.
  switch (type) {
    case kStyleIcon: {
      auto* it = VNew<tagIconStyleItem>();
      if (!it) return nullptr;
      it->type = kStyleIcon;
      // For records of 28 bytes or more the name spans bytes 3 to 26; otherwise it runs to the
      // record's last byte, e.g. bytes 3 to 19 for recSize 20. Records of 3 bytes or fewer have no
      // name. Byte 2 is the format.
      const unsigned int last = recSize >= 28 ? 26 : (recSize > 3 ? recSize - 1 : 2);
      it->name = CompleteName(recSize > 3 ? NameAt(rec, 3, last) : CVString(), fileIndex, rec[2]);
      // Bytes 28 to 31 lie past a 28-byte record and so read as zero there.
      if (recSize >= 28 && !it->name.IsEmpty()) {
        it->flag = rec[27] & 1;
        it->value = U32At(rec + 28);
      }
      it->scale = scale;
      return it;
    }
    case kStyleLine: {
      auto* it = VNew<tagLineStyleItem>();
      if (!it) return nullptr;
      it->type = kStyleLine;
      it->secondColor = U32At(rec + 2);
      it->color = U32At(rec + 6);
      it->byteA = rec[10];
      it->width = rec[11];
      it->secondWidth = rec[12];
      it->byteB = rec[13];
      it->byteC = rec[14];
      it->textureName = NameAt(rec, 15, 24);
      it->secondTextureName = NameAt(rec, 26, 35);
      // A width of 1 stays 1 at any scale, and then the second width is not scaled either. Other
      // widths scale, e.g. 4 at scale 1.5 becomes 6, and only the low 8 bits are stored.
      if (it->width != 1) {
        it->width = static_cast<uint8_t>(SaturateCast<uint32_t>(float(it->width) * scale) & 0xFF);
        it->secondWidth = static_cast<uint8_t>(SaturateCast<uint32_t>(float(it->secondWidth) * scale) & 0xFF);
      }
      return it;
    }
    case kStyleRegion: {
      auto* it = VNew<tagRegionStyleItem>();
      if (!it) return nullptr;
      it->type = kStyleRegion;
      it->color = U32At(rec + 2);
      // Records under 7 bytes leave extra and value unset here.
      if (recSize >= 7) {
        it->extra = rec[6];
        it->value = U32At(rec + 7);
      }
      return it;
    }
    case kStyleBuilding: {
      auto* it = VNew<tagBuildingStyleItem>();
      if (!it) return nullptr;
      it->type = kStyleBuilding;
      it->minHeight = U16At(rec + 2);
      // Stored in hundredths: 150 gives 1.5.
      it->heightFactor = static_cast<float>(U16At(rec + 4) / 100.0);
      it->byte0 = rec[6];
      it->byte1 = rec[7];
      it->outlineColor = U32At(rec + 8);
      it->roofColor = U32At(rec + 12);
      it->wallColor = U32At(rec + 16);
      return it;
    }
    case kStyleText: {
      auto* it = VNew<tagTextStyleItem>();
      if (!it) return nullptr;
      it->type = kStyleText;
      it->textColor = U32At(rec + 2);
      it->haloColor = U32At(rec + 6);
      it->backgroundColor = U32At(rec + 10);
      // The font size is scaled twice: by the scale, then by 1.2 below 181 dpi and by 1.3 from 181
      // up. Size 12 at scale 2 and dpi 160 gives 24, then 28.8 before the cast to a byte.
      const float f = dpi < 181 ? 1.2f : 1.3f;
      const int32_t scaled = SaturateCast<int32_t>(scale * float(rec[14]));
      it->fontSize = static_cast<uint8_t>(SaturateCast<int32_t>(float(scaled) * f) & 0xFF);
      it->byte0 = rec[15];
      it->byte1 = rec[16];
      it->haloWidth = rec[17];
      return it;
    }
    case kStyleImage: {
      auto* it = VNew<tagImageStyleItem>();
      if (!it) return nullptr;
      it->type = kStyleImage;
      // The name spans byte 3 to byte 26 at most, and value takes bytes 27 to 30.
      it->name = CompleteName(recSize > 3 ? NameAt(rec, 3, recSize - 1 < 26 ? recSize - 1 : 26) : CVString(),
                              fileIndex, rec[2]);
      it->value = U32At(rec + 27);
      it->scale = scale;
      return it;
    }
    default:
      return nullptr;
  }
}

// Each value is a candidate id array built by ParseStyleFile; they are freed first, then the map
// itself.
void DeleteLevelMap(CVMapPtrToPtr* map) {
  if (!map) return;
  VPOSITION pos = map->GetStartPosition();
  while (pos) {
    void* key = nullptr;
    void* value = nullptr;
    map->GetNextAssoc(pos, key, value);
    VDelete(static_cast<CVArray<unsigned short>*>(value));
  }
  VDelete(map);
}

// Leaves the map empty so it can be refilled.
void DeleteItems(CVMapPtrToPtr& items) {
  VPOSITION pos = items.GetStartPosition();
  while (pos) {
    void* key = nullptr;
    void* value = nullptr;
    items.GetNextAssoc(pos, key, value);
    DeleteStyleItem(static_cast<tagStyleItem*>(value));
  }
  items.RemoveAll();
}

// A JSON array parsed from a member's text, or null.
cJSON* ParseArray(const unsigned char* text) {
  cJSON* root = cJSON_Parse(reinterpret_cast<const char*>(text));
  if (root && root->type != cJSON_Array) {
    cJSON_Delete(root);
    return nullptr;
  }
  return root;
}

// Sets *v from a number member; a missing or non-number member keeps it.
template <class T>
void ReadInt(const cJSON* obj, const char* key, T* v) {
  const cJSON* item = cJSON_GetObjectItem(obj, key);
  if (item && item->type == cJSON_Number) *v = static_cast<T>(item->valueint);
}

}  // namespace

void tagImageRes::Release() {
  // Clearing both image forms and the sizes makes LoadStyleImage and LoadStyleBitmap decode again
  // on their next call.
  if (pixels) CVMem::Deallocate(pixels);
  pixels = nullptr;
  bitmap.Destroy();
  width = height = texWidth = texHeight = bitsPerPixel = 0;
}

void DeleteStyleItem(tagStyleItem* item) {
  if (!item) return;
  // Items are deleted through the derived type named by type, matching how MakeItem and
  // LoadCustomStyles create them.
  switch (item->type) {
    case kStyleIcon: VDelete(static_cast<tagIconStyleItem*>(item)); break;
    case kStyleLine: VDelete(static_cast<tagLineStyleItem*>(item)); break;
    case kStyleRegion: VDelete(static_cast<tagRegionStyleItem*>(item)); break;
    case kStyleBuilding: VDelete(static_cast<tagBuildingStyleItem*>(item)); break;
    case kStyleText: VDelete(static_cast<tagTextStyleItem*>(item)); break;
    case kStyleImage: VDelete(static_cast<tagImageStyleItem*>(item)); break;
    default: break;
  }
}

unsigned int CStyleData::NextPowerOfTwo(unsigned int v) {
  // Smears the highest set bit into all lower bits, then adds one. For 100, the decrement gives
  // 99, which smears to 127, so the result is 128. A power of two such as 128 maps to itself, and
  // 0 gives 0.
  v -= 1;
  v |= v >> 1;
  v |= v >> 2;
  v |= v >> 4;
  v |= v >> 8;
  v |= v >> 16;
  return v + 1;
}

CStyleData::CStyleData() {
  // This order fixes the file index used by GetStyle, FolderOf and m_background.
  m_fileNames[0] = "mapstyle.sty";
  m_fileNames[1] = "trafficstyle.sty";
  m_fileNames[2] = "satellitestyle.sty";
  m_fileNames[3] = "street.sty";
}

CStyleData::~CStyleData() {
  m_fileCount = 4;  // so that ClearStyles frees what a lookup loaded
  ClearStyles();
  ClearImages();
}

// --- pack ------------------------------------------------------------------

int CStyleData::OpenPack(const CVString& folder, const char* packName) {
  m_resFolder = folder;
  const CVString full = folder + packName;
  const CVString fresh = folder + "ResPack.rs_new";
  const CVString svc = folder + "ResPack.rs_svc";
  // While a partial pack is waiting, any new pack is deleted without a check, so the pack in place
  // is the one opened. The partial pack is kept for MergePackUpdate.
  if (CVFile::IsFileExist(svc.GetData())) CVFile::Remove(fresh.GetData());
  if (CVFile::IsFileExist(fresh.GetData())) {
    // Only a whole, well-formed new pack replaces the one in place (a merge
    // cut short by the end of the process leaves a damaged one behind).
    CResPack check;
    // A nonzero skipped count means some member's bytes lie past the file's end.
    if (check.Open(fresh) == CResPack::kOpenOk && check.GetSkippedCount() == 0) {
      CVFile::Remove(full.GetData());
      CVFile::Rename(fresh.GetData(), full.GetData());
    } else {
      CVFile::Remove(fresh.GetData());
    }
  }
  // Runs even when the swap was skipped; returns 1 only when the reader holds an index.
  return m_pack.Open(full) == CResPack::kOpenOk ? 1 : 0;
}

int CStyleData::OpenNewPack(const CVString& folder) {
  m_resFolder = folder;
  // Reads the new pack without replacing the pack in place. MergePackUpdate later moves this
  // reader before that file is rewritten.
  return m_pack.Open(folder + "ResPack.rs_new") == CResPack::kOpenOk ? 1 : 0;
}

int CStyleData::OpenPackInPlace(const CVString& folder, const char* packName) {
  m_resFolder = folder;
  return m_pack.Open(folder + packName) == CResPack::kOpenOk ? 1 : 0;
}

int CStyleData::MergePackUpdate() {
  const CVString full = m_resFolder + "ResPack.rs";
  const CVString fresh = m_resFolder + "ResPack.rs_new";
  const CVString svc = m_resFolder + "ResPack.rs_svc";
  // Without a partial pack there is nothing to merge. The full pack name here is fixed, whatever
  // name OpenPack was given.
  if (!CVFile::IsFileExist(svc.GetData())) return 0;
  if (m_pack.GetPath() == fresh) {
    // This data reads the pack the merge writes: move the reader to a copy
    // under the full pack's name first (its bytes and index are the same).
    CVFile::Remove(full.GetData());
    // If the rename fails the merge is not run, so the reader is never left on the file being
    // written.
    if (!CVFile::Rename(fresh.GetData(), full.GetData())) return 0;
    m_pack.SetPath(full);
  }
  // The output takes the new-pack name; the next OpenPack checks it and swaps it in.
  return CResPack::MergeUpdate(full, svc, fresh) ? 1 : 0;
}

unsigned char* CStyleData::ReadMember(const CVString& name, unsigned int* size) {
  const int len = m_pack.GetFileLength(name);
  // Unknown members (length -1), empty members and members over 64 MiB give null. *size is written
  // only on success.
  if (len < 1 || static_cast<unsigned int>(len) > kMaxMemberBytes) return nullptr;
  // One spare zeroed byte ends the data with a NUL, so text members can be parsed in place. The
  // caller frees the buffer with CVMem::Deallocate.
  auto* buf = static_cast<unsigned char*>(CVMem::Allocate(static_cast<unsigned int>(len) + 1, __FILE__, __LINE__));
  if (!buf) return nullptr;
  std::memset(buf, 0, static_cast<size_t>(len) + 1);
  if (!m_pack.ReadFile(name, buf, len)) {
    CVMem::Deallocate(buf);
    return nullptr;
  }
  *size = static_cast<unsigned int>(len);
  return buf;
}

// Ownership of the buffer passes to the caller; *data and *size are untouched on failure.
int CStyleData::GetMember(const char* name, void** data, unsigned int* size) {
  if (!data || !size) return 0;
  unsigned int n = 0;
  unsigned char* buf = ReadMember(CVString(name), &n);
  if (!buf) return 0;
  *data = buf;
  *size = n;
  return 1;
}

int CStyleData::GetHeatMapEmptyImage(void** data, unsigned int* size) { return GetMember("EmptyHeatMap.png", data, size); }

int CStyleData::GetSatelliteEmptyImage(void** data, unsigned int* size) {
  return GetMember("SatEmptyMap.jpeg", data, size);
}

// --- style files -------------------------------------------------------------

int CStyleData::SetStyleParams(const CVString& styleFolder, int dpi, int styleSetIndex, float scale) {
  // Every file is dropped and marked not loaded, so each one reloads on its first GetStyle with
  // the new dpi, set and scale.
  ClearStyles();
  m_fileCount = kFileCount;
  m_dpi = static_cast<unsigned int>(dpi);
  m_styleSetIndex = static_cast<unsigned int>(styleSetIndex);
  m_scale = scale;
  m_styleFolder = styleFolder;
  return 1;
}

void CStyleData::ClearFile(int i) {
  // Also runs on a file never loaded, whose containers are empty.
  for (int l = 0; l < m_levels[i].GetSize(); ++l) DeleteLevelMap(m_levels[i][l]);
  m_levels[i].RemoveAll();
  DeleteItems(m_items[i]);
}

void CStyleData::ClearStyles() {
  // States are reset even when nothing was loaded. A zero file count makes GetStyle refuse all
  // lookups until SetStyleParams.
  for (int i = 0; i < kFileCount; ++i) m_fileState[i] = 0;
  if (m_fileCount == 0) return;
  for (int i = 0; i < kFileCount; ++i) ClearFile(i);
  m_fileCount = 0;
}

int CStyleData::LoadStyleFile(int i) {
  if (i < 0 || i >= kFileCount) return 0;
  ClearFile(i);
  // State 2 marks a load already tried. It is set before any failure, so GetStyle does not retry a
  // failing file until the states are reset.
  m_fileState[i] = 2;
  CVFile f;
  if (!f.Open(m_styleFolder + m_fileNames[i], kVFileRead)) return 0;
  const unsigned int size = f.GetLength();
  if (size == 0 || size > kMaxMemberBytes) return 0;
  auto* data = static_cast<unsigned char*>(CVMem::Allocate(size, __FILE__, __LINE__));
  if (!data) return 0;
  // Only a complete read is parsed. The buffer is freed either way, since items copy what they
  // need.
  const bool ok = f.Read(data, size) == size && ParseStyleFile(i, data, size);
  CVMem::Deallocate(data);
  f.Close();
  if (!ok) {
    // A parse that failed partway leaves partly filled maps, which are dropped here.
    ClearFile(i);
    return 0;
  }
  m_fileState[i] = 1;
  return 1;
}

bool CStyleData::ParseStyleFile(int i, const unsigned char* data, uint32_t size) {
  Cursor c(data, size);
  uint8_t setCount = 0;
  // Byte 72 holds the style set count, followed by one 32-bit offset per set. At least one set is
  // required, and an out-of-range index falls back to set 0.
  if (!c.Seek(72) || !c.U8(&setCount) || setCount == 0 || !c.Has(4u * setCount)) return false;
  const unsigned int set = m_styleSetIndex < setCount ? m_styleSetIndex : 0;
  // Lies in bounds, because the Has check above covered every set offset after byte 72.
  const uint32_t setOffset = U32At(data + 73 + 4 * set);

  uint8_t rgba[4], levelCount = 0;
  uint32_t itemsOffset = 0;
  if (!c.Seek(setOffset) || !c.Has(4)) return false;
  for (unsigned char& b : rgba) c.U8(&b);
  if (!c.U8(&levelCount) || !c.U32(&itemsOffset)) return false;
  // Colour bytes become 0 to 1, e.g. 255 gives 1.0.
  for (int k = 0; k < 4; ++k) m_background[i][k] = static_cast<float>(rgba[k] / 255.0);

  for (unsigned int g = 0; g < levelCount; ++g) {
    uint8_t classes = 0;
    // Each level starts with a class count and one 16-bit entry count per class; all the counts
    // are bounds-checked before any is read.
    if (!c.U8(&classes) || !c.Has(2u * classes)) return false;
    uint16_t counts[256];
    uint32_t entries = 0;
    for (unsigned int k = 0; k < classes; ++k) {
      c.U16(&counts[k]);
      entries += counts[k];
    }
    // There is one map per level, and GetStyle reads it at position level - 1.
    auto* map = VNew<CVMapPtrToPtr>(1, __FILE__, __LINE__, 10);
    if (!map) return false;
    m_levels[i].Add(map);
    // The hash table is sized to about 1.25 times the entries: 100 entries give 126.
    if (entries) map->InitHashTable(entries + entries / 4 + 1);
    for (unsigned int k = 0; k < classes; ++k) {
      // Entries of class k list k + 1 candidate ids after their style id, so each takes 2 * (k +
      // 2) bytes: 4 bytes in class 0, 8 in class 2.
      const unsigned int cands = k + 1;
      if (!c.Has(uint64_t(counts[k]) * 2u * (1 + cands))) return false;
      for (unsigned int e = 0; e < counts[k]; ++e) {
        uint16_t id = 0;
        c.U16(&id);
        auto* list = VNew<CVArray<unsigned short>>();
        if (!list || !list->SetSize(static_cast<int>(cands))) {
          VDelete(list);
          return false;
        }
        for (unsigned int n = 0; n < cands; ++n) c.U16(&(*list)[static_cast<int>(n)]);
        void* old = nullptr;
        // A repeated style id within a level replaces the earlier list, which is freed.
        if (map->Lookup(KeyOf(id), old)) VDelete(static_cast<CVArray<unsigned short>*>(old));
        map->SetAt(KeyOf(id), list);
      }
    }
  }

  uint8_t tableCount = 0;
  // The table count is followed by a 16-bit record count and an 8-bit record size per table; the
  // records follow, table after table.
  if (!c.Seek(itemsOffset) || !c.U8(&tableCount) || !c.Has(3u * tableCount)) return false;
  uint16_t recCount[256];
  uint8_t recSize[256];
  for (unsigned int k = 0; k < tableCount; ++k) {
    c.U16(&recCount[k]);
    c.U8(&recSize[k]);
  }
  uint64_t at = c.Pos();
  uint32_t itemCount = 0;
  for (unsigned int k = 0; k < tableCount && k < kTableCount; ++k) itemCount += recCount[k];
  if (itemCount) m_items[i].InitHashTable(itemCount + itemCount / 4 + 1);
  const unsigned int readTables = tableCount < kTableCount ? tableCount : kTableCount;
  for (unsigned int k = 0; k < readTables; ++k) {
    const uint64_t bytes = uint64_t(recCount[k]) * recSize[k];
    // The check runs even for tables that are skipped, so each step of at stays within the file.
    if (at + bytes > size) return false;
    // Records under 2 bytes have no item id and are not parsed, but their bytes are still stepped
    // over.
    if (recSize[k] >= 2) {
      for (unsigned int r = 0; r < recCount[k]; ++r) {
        unsigned char rec[256] = {};
        std::memcpy(rec, data + at + uint64_t(r) * recSize[k], recSize[k]);
        // A table whose position has no case in MakeItem, or a failed allocation, fails the whole
        // file.
        tagStyleItem* item = MakeItem(k, rec, recSize[k], i, m_scale, m_dpi);
        if (!item) return false;
        void* old = nullptr;
        // The item id is the record's first two bytes; a repeated id replaces and frees the
        // earlier item.
        if (m_items[i].Lookup(KeyOf(U16At(rec)), old)) DeleteStyleItem(static_cast<tagStyleItem*>(old));
        m_items[i].SetAt(KeyOf(U16At(rec)), item);
      }
    }
    at += bytes;
  }
  return true;
}

tagStyleItem* CStyleData::GetStyle(unsigned int styleId, unsigned int level, int itemType, unsigned int i) {
  if (i >= m_fileCount || i >= kFileCount) return nullptr;
  if (m_fileState[i] == 0) LoadStyleFile(static_cast<int>(i));
  if (m_fileState[i] != 1) return nullptr;
  // Levels are 1-based: level 1 uses the first map, and 0 or a level past the last gives null.
  if (level == 0 || level > static_cast<unsigned int>(m_levels[i].GetSize())) return nullptr;
  void* value = nullptr;
  if (!m_levels[i][static_cast<int>(level - 1)]->Lookup(KeyOf(styleId), value)) return nullptr;
  const auto* list = static_cast<const CVArray<unsigned short>*>(value);
  // Candidates are tried in file order, and the first existing item of the asked type wins. With
  // candidates 7 and 9, where 7 is a line and 9 a text, a text lookup returns item 9.
  for (int n = 0; n < list->GetSize(); ++n) {
    void* item = nullptr;
    if (m_items[i].Lookup(KeyOf((*list)[n]), item) &&
        static_cast<tagStyleItem*>(item)->type == static_cast<unsigned int>(itemType))
      return static_cast<tagStyleItem*>(item);
  }
  return nullptr;
}

void CStyleData::GetBackgroundColor(int fileIndex, float out[4]) const {
  // Indexes out of range give all zeros.
  for (int k = 0; k < 4; ++k) out[k] = (fileIndex >= 0 && fileIndex < kFileCount) ? m_background[fileIndex][k] : 0.0f;
}

// --- custom styles and images -------------------------------------------------

int CStyleData::LoadCustomStyles() {
  // The three members are read in order. A missing or malformed one returns 0 and keeps whatever
  // the earlier members already added.
  ClearImages();
  unsigned int size = 0;

  unsigned char* text = ReadMember(CVString("point.sty"), &size);
  cJSON* root = text ? ParseArray(text) : nullptr;
  if (text) CVMem::Deallocate(text);
  if (!root) return 0;
  // ps, like ls, r, g, b and id below, is reused across objects, so a key missing from one object
  // keeps the previous object's value.
  tagPointStyle ps;
  for (int n = 0; n < cJSON_GetArraySize(root); ++n) {
    const cJSON* obj = cJSON_GetArrayItem(root, static_cast<unsigned int>(n));
    ReadInt(obj, "id", &ps.id);
    ReadInt(obj, "srcID", &ps.srcID);
    ReadInt(obj, "width", &ps.width);
    ReadInt(obj, "height", &ps.height);
    m_pointStyles.Add(ps);
  }
  cJSON_Delete(root);

  text = ReadMember(CVString("line.sty"), &size);
  root = text ? ParseArray(text) : nullptr;
  if (text) CVMem::Deallocate(text);
  if (!root) return 0;
  int32_t r = 0, g = 0, b = 0;
  tagLineStyle ls;
  for (int n = 0; n < cJSON_GetArraySize(root); ++n) {
    const cJSON* obj = cJSON_GetArrayItem(root, static_cast<unsigned int>(n));
    ReadInt(obj, "id", &ls.id);
    ReadInt(obj, "r", &r);
    ReadInt(obj, "g", &g);
    ReadInt(obj, "b", &b);
    ReadInt(obj, "weight", &ls.weight);
    ReadInt(obj, "endcap", &ls.endcap);
    const cJSON* op = cJSON_GetObjectItem(obj, "opacity");
    if (op && op->type == cJSON_Number) ls.opacity = static_cast<float>(op->valuedouble);
    ReadInt(obj, "startArrow", &ls.startArrow);
    ReadInt(obj, "endArrow", &ls.endArrow);
    ReadInt(obj, "dashstyle", &ls.dashstyle);
    const uint32_t alpha = static_cast<uint32_t>(SaturateCast<int32_t>(ls.opacity * 255.0f));
    // Red goes in the low byte and alpha from opacity in the top byte; opacity 0.5 gives 127.5
    // before the cast.
    ls.color = static_cast<uint32_t>(r) | static_cast<uint32_t>(g) << 8 | static_cast<uint32_t>(b) << 16 | alpha << 24;
    m_lineStyles.Add(ls);
  }
  cJSON_Delete(root);

  text = ReadMember(CVString("imgres.cfg"), &size);
  root = text ? ParseArray(text) : nullptr;
  if (text) CVMem::Deallocate(text);
  if (!root) return 0;
  uint32_t id = 0;
  for (int n = 0; n < cJSON_GetArraySize(root); ++n) {
    const cJSON* obj = cJSON_GetArrayItem(root, static_cast<unsigned int>(n));
    ReadInt(obj, "id", &id);
    auto* item = VNew<tagIconStyleItem>();
    if (!item) {
      cJSON_Delete(root);
      return 0;
    }
    item->type = kStyleIcon;
    const cJSON* src = cJSON_GetObjectItem(obj, "src");
    if (src && src->type == cJSON_String && src->valuestring && src->valuestring[0])
      item->name = CVString(src->valuestring + 1);
    void* old = nullptr;
    // A repeated id replaces and frees the earlier item.
    if (m_imageRes.Lookup(KeyOf(id), old)) DeleteStyleItem(static_cast<tagStyleItem*>(old));
    m_imageRes.SetAt(KeyOf(id), item);
  }
  cJSON_Delete(root);
  return 1;
}

void CStyleData::ClearImages() {
  m_pointStyles.RemoveAll();
  m_lineStyles.RemoveAll();
  m_surfaceStyles.RemoveAll();
  m_textStyles.RemoveAll();
  // Only m_imageRes holds heap items; the other lists hold values.
  DeleteItems(m_imageRes);
}

tagStyleItem* CStyleData::GetPointImage(int index) {
  // index is 1-based into the point styles; the style's srcID picks an entry loaded from
  // imgres.cfg.
  if (index < 1 || index > m_pointStyles.GetSize()) return nullptr;
  void* item = nullptr;
  if (!m_imageRes.Lookup(KeyOf(m_pointStyles[index - 1].srcID), item)) return nullptr;
  return static_cast<tagStyleItem*>(item);
}

int CStyleData::LoadStyleImage(tagStyleItem* item) {
  if (!item || (item->type != kStyleIcon && item->type != kStyleImage)) return 0;
  auto* img = static_cast<tagImageStyleBase*>(item);
  // pixels also marks the texture form as loaded; the bitmap form is loaded separately by
  // LoadStyleBitmap.
  if (img->image.pixels) return 1;
  unsigned int size = 0;
  unsigned char* png = ReadMember(img->name, &size);
  if (!png) return 0;
  unsigned int bytes = size, w = 0, h = 0, bpp = 0;
  unsigned char* pixels = DecodePngToPixels(png, &bytes, &w, &h, &bpp);
  CVMem::Deallocate(png);
  if (!pixels) return 0;
  // Only 24 or 32 bits per pixel pass, since the padding below copies whole bytes per pixel.
  if (w == 0 || h == 0 || (bpp != 24 && bpp != 32)) {
    CVMem::Deallocate(pixels);
    return 0;
  }
  const unsigned int tw = NextPowerOfTwo(w), th = NextPowerOfTwo(h);
  // A side that is not a power of two is padded: the image is copied into the top left of a zeroed
  // texture. 100 x 60 at 32 bpp gives 128 x 64, with 400-byte rows copied into 512-byte rows.
  if (tw != w || th != h) {
    const uint64_t texBytes = uint64_t(tw) * th * (bpp / 8);
    // Capped at 256 MiB, which also keeps the size within unsigned int.
    auto* tex = texBytes <= kMaxMemberBytes * 4ull
                    ? static_cast<unsigned char*>(CVMem::Allocate(static_cast<unsigned int>(texBytes), __FILE__, __LINE__))
                    : nullptr;
    if (!tex) {
      CVMem::Deallocate(pixels);
      return 0;
    }
    std::memset(tex, 0, static_cast<size_t>(texBytes));
    const size_t row = size_t(w) * (bpp / 8), texRow = size_t(tw) * (bpp / 8);
    for (unsigned int y = 0; y < h; ++y) std::memcpy(tex + y * texRow, pixels + y * row, row);
    CVMem::Deallocate(pixels);
    pixels = tex;
  }
  // width and height keep the image's size; texWidth and texHeight keep the padded buffer's.
  img->image.width = w;
  img->image.height = h;
  img->image.texWidth = tw;
  img->image.texHeight = th;
  img->image.bitsPerPixel = bpp;
  img->image.pixels = pixels;
  return 1;
}

int CStyleData::LoadStyleBitmap(tagStyleItem* item) {
  if (!item || (item->type != kStyleIcon && item->type != kStyleImage)) return 0;
  auto* img = static_cast<tagImageStyleBase*>(item);
  if (img->image.bitmap.m_pBitmap) return 1;
  unsigned int size = 0;
  unsigned char* png = ReadMember(img->name, &size);
  if (!png) return 0;
  // A null m_pBitmap afterwards means decoding failed.
  img->image.bitmap.CreateFromPngBuffer(png, size);
  CVMem::Deallocate(png);
  const tagGDIBitmap* bmp = img->image.bitmap.m_pBitmap;
  if (!bmp) return 0;
  img->image.width = bmp->width;
  img->image.height = bmp->height;
  img->image.bitsPerPixel = bmp->bitsPerPixel;
  // Zero texture sizes mark this form as unpadded.
  img->image.texWidth = img->image.texHeight = 0;
  return 1;
}

}  // namespace _zerva_framework
