/*
 * Reads and merges resource packs. A pack is 'RS', then little-endian 32-bit version, kind and
 * index length, then a JSON index whose 'files' items give each member's name n, offset p and
 * length l, then the member bytes, with offsets counted from DataStart(). Open parses header and
 * index once into a name-to-Entry hash map that Find, GetFileLength and ReadFile use; ReadFile
 * reopens the file on each call. MergeUpdate opens a full and a partial pack, extends the partial
 * index with members only the full pack has, and writes everything to a new file.
 */
#include "engine/map/core/style/ResPack.h"

#include <cstring>

#include "engine/vi/vos/VCMMap.h"
#include "engine/vi/vos/VMem.h"
#include "engine/vi/vos/cJSON.h"
#include "engine/vi/vsi/VFile.h"

using namespace _zerva_vi;

namespace _zerva_framework {

namespace {

constexpr unsigned int kMergeBufferSize = 102400;

uint32_t GetU32(const unsigned char* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
void PutU32(unsigned char* p, uint32_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
  p[2] = static_cast<unsigned char>(v >> 16);
  p[3] = static_cast<unsigned char>(v >> 24);
}

// A JSON number that is a whole value in 0 .. 2^32 - 1.
bool ToU32(const cJSON* item, uint32_t* out) {
  if (!item || item->type != cJSON_Number) return false;
  const double d = item->valuedouble;
  // The negated range test also refuses NaN; a fraction is cut toward zero, so 3.7 reads as 3.
  if (!(d >= 0.0 && d <= 4294967295.0)) return false;
  *out = static_cast<uint32_t>(d);
  return true;
}

struct Header {
  uint32_t version = 0;
  uint32_t kind = 0;
  uint32_t indexLength = 0;
};

// Reads the header of an open pack; 0 ok, else an Open code. The index must
// fit inside the file.
int ReadHeader(CVFile& f, Header* h) {
  unsigned char head[14];
  const uint64_t fileLength = f.GetLength();
  f.SeekToBegin();
  if (f.Read(head, 2) != 2 || head[0] != 'R' || head[1] != 'S') return CResPack::kOpenMalformed;
  if (f.Read(head + 2, 12) != 12) return CResPack::kOpenMalformed;
  h->version = GetU32(head + 2);
  h->kind = GetU32(head + 6);
  h->indexLength = GetU32(head + 10);
  // The sum is taken in 64 bits, so a huge index length cannot wrap past the file size check.
  if (uint64_t(CResPack::kHeaderSize) + h->indexLength > fileLength) return CResPack::kOpenMalformed;
  return CResPack::kOpenOk;
}

// The parsed index text of an open pack whose header was read, or null
// (*code set).
cJSON* ReadIndex(CVFile& f, const Header& h, int* code) {
  // One extra byte holds the terminating zero that cJSON_Parse needs to find the end of the text.
  char* text = static_cast<char*>(CVMem::Allocate(h.indexLength + 1, __FILE__, __LINE__));
  if (!text) {
    *code = CResPack::kOpenNoMemory;
    return nullptr;
  }
  f.Seek(static_cast<int>(CResPack::kHeaderSize), 0);
  cJSON* root = nullptr;
  if (f.Read(text, h.indexLength) == h.indexLength) {
    text[h.indexLength] = 0;
    root = cJSON_Parse(text);
  }
  CVMem::Deallocate(text);
  *code = root ? CResPack::kOpenOk : CResPack::kOpenMalformed;
  return root;
}

bool Exists(const CVString& path) { return CVFile::IsFileExist(path.GetData()) != 0; }

// Moves a pack into place; a file already at the target is replaced.
int MovePack(const CVString& from, const CVString& to) {
  // The target is removed first; the result is Rename's, which MergeUpdate passes on as its own.
  if (Exists(to)) CVFile::Remove(to.GetData());
  return CVFile::Rename(from.GetData(), to.GetData());
}

// Copies count bytes from in (at its position) to out through buffer.
bool CopyBytes(CVFile& in, CVFile& out, uint64_t count, unsigned char* buffer) {
  while (count > 0) {
    // Whole buffers of 102400 bytes, then the remainder; e.g. 250000 bytes go as 102400, 102400
    // and 45200.
    const unsigned int n = count > kMergeBufferSize ? kMergeBufferSize : static_cast<unsigned int>(count);
    if (in.Read(buffer, n) != n || out.Write(buffer, n) != n) return false;
    count -= n;
  }
  return true;
}

}  // namespace

CResPack::CResPack() = default;

CResPack::~CResPack() {
  Reset();
  m_path.Empty();
}

void CResPack::Reset() {
  if (m_entries) {
    VDelete(m_entries);
    m_entries = nullptr;
  }
  m_index.RemoveAll();
  m_indexLength = m_updateFlag = m_version = m_kind = 0;
  m_skipped = 0;
}

int CResPack::Open(const CVString& path) {
  // Reset runs before any check, so a failing Open keeps no members of an earlier pack, while
  // m_path still names the new one.
  m_path = path;
  Reset();
  CVFile f;
  if (!f.Open(path, kVFileRead)) return kOpenNoFile;
  const uint64_t fileLength = f.GetLength();
  Header h;
  int code = ReadHeader(f, &h);
  if (code != kOpenOk) return code;
  cJSON* root = ReadIndex(f, h, &code);
  f.Close();
  if (!root) return code;

  const cJSON* ua = cJSON_GetObjectItem(root, "ua");
  const cJSON* files = cJSON_GetObjectItem(root, "files");
  if (!ua || ua->type != cJSON_Number || !files || files->type != cJSON_Array) {
    cJSON_Delete(root);
    return kOpenMalformed;
  }
  const double flag = ua->valuedouble;
  // The value is clamped into 32 bits: -5 becomes 0, 5e9 becomes 0xFFFFFFFF, and 3.9 becomes 3.
  m_updateFlag = flag <= 0.0 ? 0u : flag >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<uint32_t>(flag);
  m_version = h.version;
  m_kind = h.kind;
  m_indexLength = h.indexLength;

  const int count = cJSON_GetArraySize(files);
  if (count > 0) {
    // There is one Entry per array item, in item order; items that fail the checks below keep
    // their slot but never enter the index.
    m_entries = VNew<Entry>(static_cast<unsigned int>(count), __FILE__, __LINE__);
    if (!m_entries) {
      cJSON_Delete(root);
      Reset();
      return kOpenNoMemory;
    }
    m_index.InitHashTable(static_cast<unsigned int>(count) | 1u);
    const uint64_t dataSize = fileLength - DataStart();
    for (int i = 0; i < count; ++i) {
      const cJSON* item = cJSON_GetArrayItem(files, static_cast<unsigned int>(i));
      const cJSON* n = cJSON_GetObjectItem(item, "n");
      uint32_t p = 0, l = 0;
      // A member needs numeric p and l within 32 bits, a string n, and bytes inside the data area:
      // with 100 data bytes, p 90 and l 20 reach 110, so the item is skipped.
      if (!ToU32(cJSON_GetObjectItem(item, "p"), &p) || !ToU32(cJSON_GetObjectItem(item, "l"), &l) || !n ||
          n->type != cJSON_String || !n->valuestring || uint64_t(p) + l > dataSize) {
        ++m_skipped;
        continue;
      }
      m_entries[i].offset = p;
      m_entries[i].length = l;
      // A name seen twice maps to its later item.
      m_index.SetAt(CVString(n->valuestring).GetData(), &m_entries[i]);
    }
  }
  cJSON_Delete(root);
  return kOpenOk;
}

const CResPack::Entry* CResPack::Find(const CVString& name) const {
  void* value = nullptr;
  if (name.IsEmpty() || !m_index.Lookup(name.GetData(), value)) return nullptr;
  return static_cast<const Entry*>(value);
}

int CResPack::GetFileLength(const CVString& name) const {
  const Entry* e = Find(name);
  // Returns -1 for an unknown name and for lengths that do not fit in an int.
  if (!e || e->length > 0x7FFFFFFFu) return -1;
  return static_cast<int>(e->length);
}

int CResPack::ReadFile(const CVString& name, void* buffer, int size) const {
  const Entry* e = Find(name);
  if (!e || !buffer || size < 0) return 0;
  CVFile f;
  if (!f.Open(m_path, kVFileRead)) return 0;
  // At most size bytes are copied: a 300-byte member read into a 100-byte buffer yields its first
  // 100 bytes.
  const uint32_t want = e->length < static_cast<uint32_t>(size) ? e->length : static_cast<uint32_t>(size);
  const uint64_t at = DataStart() + e->offset;
  // The file may have been replaced since Open: its bytes must still be there.
  if (at + want > f.GetLength() || at > 0x7FFFFFFFu) return 0;
  f.Seek(static_cast<int>(at), 0);
  if (want == 0) return 1;
  // Reading through a temporary leaves buffer unchanged when the read fails.
  unsigned char* tmp = static_cast<unsigned char*>(CVMem::Allocate(want, __FILE__, __LINE__));
  if (!tmp) return 0;
  const bool ok = f.Read(tmp, want) == want;
  if (ok) std::memcpy(buffer, tmp, want);
  CVMem::Deallocate(tmp);
  return ok ? 1 : 0;
}

int CResPack::MergeUpdate(const CVString& fullPath, const CVString& partPath, const CVString& outPath) {
  // Returns 1 for a finished merge or an empty update, Rename's result when the partial pack is
  // simply moved, and 0 otherwise.
  if (fullPath.IsEmpty() || partPath.IsEmpty() || outPath.IsEmpty()) return 0;

  CResPack part;
  const int partCode = part.Open(partPath);
  // A missing file or no memory returns 0 and keeps the partial pack on disk.
  if (partCode == kOpenNoFile || partCode == kOpenNoMemory) return 0;
  if (partCode != kOpenOk || part.GetSkippedCount() > 0) {
    // Cut short or damaged: it can never be applied.
    CVFile::Remove(partPath.GetData());
    return 0;
  }

  CResPack full;
  const int fullCode = full.Open(fullPath);
  if (fullCode == kOpenMalformed || fullCode == kOpenNoMemory) return 0;
  // Without a full pack, the partial one becomes the output as it is.
  if (fullCode == kOpenNoFile) return MovePack(partPath, outPath);
  if (full.GetKind() != part.GetKind()) {
    CVFile::Remove(partPath.GetData());
    return 0;
  }
  // With update flag 0, the partial pack is moved to outPath unmerged.
  if (part.GetUpdateFlag() == 0) return MovePack(partPath, outPath);
  // A partial pack that is not newer than the full one is deleted.
  if (full.GetVersion() >= part.GetVersion()) {
    CVFile::Remove(partPath.GetData());
    return 0;
  }
  // With no members to take over, the partial pack is deleted and 1 returned, and outPath is left
  // unwritten.
  if (part.GetMemberCount() == 0) {
    CVFile::Remove(partPath.GetData());
    return 1;
  }

  // The partial pack's index, extended by the members only the full pack has.
  CVFile partFile;
  // Open kept no copy of the JSON, so the partial index is read and parsed again.
  if (!partFile.Open(partPath, kVFileRead)) return 0;
  const uint64_t partLength = partFile.GetLength();
  Header ph;
  int code = ReadHeader(partFile, &ph);
  cJSON* root = code == kOpenOk ? ReadIndex(partFile, ph, &code) : nullptr;
  if (!root) return 0;
  cJSON* files = cJSON_GetObjectItem(root, "files");
  if (!files || files->type != cJSON_Array || full.GetMemberCount() == 0) {
    cJSON_Delete(root);
    return 0;
  }
  const uint64_t dataSize = partLength - (uint64_t(kHeaderSize) + ph.indexLength);

  struct Appended {
    CVString name;
    Entry entry;
  };
  CVArray<Appended*> appended;
  auto freeAppended = [&appended]() {
    for (int i = 0; i < appended.GetSize(); ++i) VDelete(appended[i]);
    appended.RemoveAll();
  };
  // This is the next free offset: with 500 partial data bytes, full-only members of 100 and 40
  // bytes get p 500 and p 600, leaving 640.
  uint64_t running = dataSize;
  bool ok = true;
  VPOSITION pos = full.Index().GetStartPosition();
  while (pos && ok) {
    CVString name;
    void* value = nullptr;
    full.Index().GetNextAssoc(pos, name, value);
    // Members present in both packs come from the partial pack.
    if (part.Find(name)) continue;
    const Entry* e = static_cast<const Entry*>(value);
    // Offsets are stored as 32-bit values, so the merge stops when the running end would pass
    // 0xFFFFFFFF.
    if (running + e->length > 0xFFFFFFFFull) {
      ok = false;
      break;
    }
    char gbk[1024];
    // The name becomes multibyte text in a 1024-byte buffer that keeps room for the zero; a failed
    // conversion yields an empty name.
    const int bytes = CVCMMap::WideCharToMultiByte(0, name.GetData(), name.GetLength(), gbk, sizeof(gbk) - 1);
    gbk[bytes > 0 ? bytes : 0] = 0;
    cJSON* obj = cJSON_CreateObject();
    Appended* a = VNew<Appended>();
    if (!obj || !a) {
      cJSON_Delete(obj);
      VDelete(a);
      ok = false;
      break;
    }
    cJSON_AddItemToObject(obj, "n", cJSON_CreateString(gbk));
    cJSON_AddItemToObject(obj, "p", cJSON_CreateNumber(static_cast<double>(running)));
    cJSON_AddItemToObject(obj, "l", cJSON_CreateNumber(static_cast<double>(e->length)));
    cJSON_AddItemToArray(files, obj);
    a->name = name;
    a->entry = *e;
    appended.Add(a);
    running += e->length;
  }
  char* text = ok ? cJSON_PrintUnformatted(root) : nullptr;
  cJSON_Delete(root);
  if (!text) {
    freeAppended();
    return 0;
  }
  const uint32_t textLength = static_cast<uint32_t>(std::strlen(text));

  CVFile fullFile, out;
  unsigned char* buffer = static_cast<unsigned char*>(CVMem::Allocate(kMergeBufferSize, __FILE__, __LINE__));
  if (!buffer || !fullFile.Open(fullPath, kVFileRead) || !out.Open(outPath, kVFileReadWrite | kVFileCreate)) {
    CVMem::Deallocate(text);
    CVMem::Deallocate(buffer);
    freeAppended();
    return 0;
  }
  unsigned char head[kHeaderSize] = {};
  head[0] = 'R';
  head[1] = 'S';
  PutU32(head + 2, part.GetVersion());
  PutU32(head + 6, part.GetKind());
  PutU32(head + 10, textLength);
  ok = out.Write(head, kHeaderSize) == kHeaderSize && out.Write(text, textLength) == textLength;
  CVMem::Deallocate(text);

  if (ok) {
    // The partial data block is copied unchanged right after the new index, so the offsets in the
    // partial items still point at their members.
    partFile.Seek(static_cast<int>(kHeaderSize + ph.indexLength), 0);
    ok = CopyBytes(partFile, out, dataSize, buffer);
  }
  // appended follows the same order as the index items added above, so each copy lands at the
  // offset written for it.
  for (int i = 0; ok && i < appended.GetSize(); ++i) {
    // Each full-only member is read at its old place in the full pack, and Seek must land exactly
    // on it.
    const uint64_t at = full.DataStart() + appended[i]->entry.offset;
    ok = at <= 0x7FFFFFFFu && fullFile.Seek(static_cast<int>(at), 0) == at &&
         CopyBytes(fullFile, out, appended[i]->entry.length, buffer);
  }
  CVMem::Deallocate(buffer);
  freeAppended();
  out.Close();
  fullFile.Close();
  partFile.Close();
  if (!ok) {
    // A half-written pack must never be taken for the new one.
    CVFile::Remove(outPath.GetData());
    return 0;
  }
  // Only a finished output removes the partial pack; the full pack is never removed here.
  CVFile::Remove(partPath.GetData());
  return 1;
}

}  // namespace _zerva_framework
