/*
 * Handles the three style downloads and the resource pack: each builds its download mission and
 * checks its finished file before that file replaces the one in use. For a style, Update opens
 * "<name>.sty_svc" and compares the MD5 of bytes 64 to the end with the 32 check characters at its
 * start. It also compares the format word at 68 with the kind's number, and only then replaces
 * "<name>.sty". For the pack, MakeRequest turns a finished "_svc" back into a partial "_seg" and
 * resumes the version that file carries, while Verify checks "_svc" against its sampled digest.
 */
#include "engine/map/data/ZVDCStyleFile.h"

#include <cstring>
#include <vector>

#include "engine/map/data/ZVDCFileUtil.h"
#include "engine/map/data/ZVDCVersion.h"
#include "engine/map/data/ZVDUrlBuilder.h"
#include "engine/vi/vos/VMD5.h"
#include "engine/vi/vos/VMem.h"
#include "engine/vi/vsi/VFile.h"

namespace _zerva_framework {

using _zerva_vi::CVFile;
using _zerva_vi::CVString;

namespace {

// kStyles holds one row for each Kind and is indexed by the enum value, so its rows must follow
// the enum order.
struct StyleInfo {
  const char16_t* name;
  uint32_t mission;
  uint32_t format;
};

const StyleInfo kStyles[] = {
    {u"mapstyle", kMissionMapStyle, 102},
    {u"trafficstyle", kMissionTrafficStyle, 103},
    {u"satellitestyle", kMissionSatelliteStyle, 102},
};

// Check text (32), unread (32), content: its first word, then the format.
constexpr unsigned int kStyleCheckBytes = 32;
// The digest of a style file covers the bytes from this offset to its end.
constexpr unsigned int kStyleContent = 64;
// The format word lies 4 bytes into the digested content.
constexpr unsigned int kStyleFormatAt = 68;
// A download must reach past the format number.
constexpr unsigned int kStyleMinLength = 72;

// Pack layout as read below: a u32 version at 2, a u32 marker at 6 that must be 1, 32 check
// characters at 14, and the digested content from 46.
constexpr unsigned int kPackVersionAt = 2;
constexpr unsigned int kPackMarkerAt = 6;
constexpr unsigned int kPackCheckAt = 14;
constexpr unsigned int kPackContent = 46;

}  // namespace

// ---------------------------------------------------------- pending block

int CZVDCPendingBlock::Set(const void* data, unsigned int length) {
  // A null or empty block is refused, and any block already held stays.
  if (!data || length < 1) return 0;
  // The copy is made outside the lock, so the mutex is held only for the pointer swap. The old
  // buffer is freed after the lock is released.
  auto* copy = static_cast<unsigned char*>(_zerva_vi::CVMem::Allocate(length, __FILE__, __LINE__));
  if (!copy) return 0;
  std::memcpy(copy, data, length);
  unsigned char* old = nullptr;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    old = m_pData;
    m_pData = copy;
    m_nLength = length;
    m_nHeld = 1;
  }
  if (old) _zerva_vi::CVMem::Deallocate(old);
  return 1;
}

void CZVDCPendingBlock::Free() {
  unsigned char* old = nullptr;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    old = m_pData;
    m_pData = nullptr;
    m_nLength = 0;
    m_nHeld = 0;
  }
  if (old) _zerva_vi::CVMem::Deallocate(old);
}

std::vector<unsigned char> CZVDCPendingBlock::Copy() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  // Returns an empty vector when nothing is held.
  if (!m_pData) return {};
  return std::vector<unsigned char>(m_pData, m_pData + m_nLength);
}

// -------------------------------------------------------------- style file

CZVDCStyleFile::CZVDCStyleFile(Kind kind) : m_kind(kind) {}

// m_kind indexes kStyles directly, so it must be one of the three Kind values.
uint32_t CZVDCStyleFile::GetFormatNumber() const { return kStyles[m_kind].format; }

int CZVDCStyleFile::Init(const CVString& folder) {
  if (folder.IsEmpty()) return 0;
  m_strFolder = folder;
  // A new folder also drops any pending block.
  m_pending.Free();
  return 1;
}

int CZVDCStyleFile::MakeRequest(CZVDBMission& out) {
  out.Clear();
  out.m_nType = kStyles[m_kind].mission;
  out.m_strName = kStyles[m_kind].name;
  CZVDUrlBuilder urls;
  switch (m_kind) {
    case kMapStyle: urls.BuildMapStyle(out.m_strUrl, CVString()); break;
    case kTrafficStyle: urls.BuildTrafficStyle(out.m_strUrl, CVString()); break;
    case kSatelliteStyle: urls.BuildSatelliteStyle(out.m_strUrl, CVString()); break;
  }
  return 1;
}

int CZVDCStyleFile::Update() {
  // Without a folder there is nothing to take in, which counts as success.
  if (m_strFolder.IsEmpty()) return 1;
  const CVString target = ZVDCJoin(m_strFolder, CVString(kStyles[m_kind].name) + u".sty");
  const CVString svc = target + u"_svc";
  bool sound = false;
  {
    CVFile file;
    // No "_svc" file means no finished download, so the result is 1.
    if (!file.Open(svc, _zerva_vi::kVFileRead)) return 1;
    const unsigned int length = file.GetLength();
    // A file shorter than 72 bytes cannot hold both the check text and the format word. It is left
    // in place and 0 is returned.
    if (length < kStyleMinLength) return 0;
    char check[kStyleCheckBytes];
    // content holds bytes 64 to the end, so its size is length - 64, which is at least 8.
    std::vector<unsigned char> content(length - kStyleContent);
    if (!ZVDCReadAt(file, 0, check, kStyleCheckBytes) ||
        !ZVDCReadAt(file, kStyleContent, content.data(), static_cast<unsigned int>(content.size())))
      return 0;
    char digest[33] = {0};
    _zerva_vi::MD5().HexDigest(digest, content.data(), static_cast<unsigned int>(content.size()));
    // The format is read little-endian at 68 - 64 = 4 within the content.
    const unsigned char* f = content.data() + (kStyleFormatAt - kStyleContent);
    const uint32_t format = uint32_t(f[0]) | uint32_t(f[1]) << 8 | uint32_t(f[2]) << 16 | uint32_t(f[3]) << 24;
    // All three conditions must hold: a full 32-character digest, equal to the stored check text,
    // and the kind's format number (102 or 103).
    sound = std::strlen(digest) == 32 && std::memcmp(digest, check, 32) == 0 && format == kStyles[m_kind].format;
  }
  // The file was closed at the end of the block above, before it is removed or renamed.
  if (!sound) return 0;
  // The old file is removed first so the rename finds its name free. If the rename then fails, 0
  // is returned and the "_svc" file stays.
  CVFile::Remove(target);
  return CVFile::Rename(svc, target) ? 1 : 0;
}

// ----------------------------------------------------------- resource pack

int CZVDCResPack::Init(const CVString& folder) {
  if (folder.IsEmpty()) return 0;
  m_strFolder = folder;
  return 1;
}

int CZVDCResPack::MakeRequest(CZVDBMission& out, const CZVDCVersion& version) {
  const CVString pack = ZVDCJoin(m_strFolder, CVString(u"ResPack.rs"));
  const CVString seg = pack + u"_seg";
  const CVString svc = pack + u"_svc";
  if (!m_strFolder.IsEmpty() && CVFile::IsFileExist(svc)) {
    // A finished download not yet taken in is resumed as a partial one.
    CVFile::Remove(seg);
    // The old partial file was removed just before, so this rename has a free name.
    CVFile::Rename(svc, seg);
  }
  // By default the request asks for the version the server announced.
  CVString serv = ZVDCDecimal(version.GetAnnounced(kVerResource));
  {
    CVFile file;
    uint32_t loading = 0;
    // A partial file of at least 10 bytes (through the marker word) carries the version it was
    // loading, at offset 2. The request asks for that version again, so the resumed bytes match
    // it.
    if (!m_strFolder.IsEmpty() && file.Open(seg, _zerva_vi::kVFileRead) && file.GetLength() >= 10 &&
        ZVDCReadU32At(file, kPackVersionAt, &loading))
      serv = ZVDCDecimal(loading);
  }
  CVString v;
  // Without an installed pack, the held version is sent as "0". The partial file's version is
  // dropped in favour of the announced one.
  if (!m_strFolder.IsEmpty() && CVFile::IsFileExist(pack)) {
    v = ZVDCDecimal(version.GetHeld(kVerResource));
  } else {
    v = u"0";
    serv = ZVDCDecimal(version.GetAnnounced(kVerResource));
  }
  out.Clear();
  out.m_nType = kMissionResPack;
  out.m_strName = u"ResPack";
  CZVDUrlBuilder urls;
  urls.BuildResource(out.m_strUrl, v, serv);
  return 1;
}

int CZVDCResPack::Verify() {
  // Without a folder there is nothing to check, so the result is 1.
  if (m_strFolder.IsEmpty()) return 1;
  const CVString svc = ZVDCJoin(m_strFolder, CVString(u"ResPack.rs_svc"));
  bool remove = false;
  int result = 0;
  {
    CVFile file;
    if (!file.Open(svc, _zerva_vi::kVFileRead)) return 1;
    // 46 bytes or fewer leave no content after the check text. The result is 0 and the file is
    // kept.
    if (file.GetLength() <= kPackContent) return 0;
    uint32_t marker = 0;
    char check[32];
    char digest[33] = {0};
    // A marker other than 1, or one that cannot be read, leads to deletion.
    if (!ZVDCReadU32At(file, kPackMarkerAt, &marker) || marker != 1) {
      remove = true;
    } else if (!ZVDCReadAt(file, kPackCheckAt, check, 32) || !ZVDCSampledDigest(file, kPackContent, digest)) {
      return 0;
    } else if (std::memcmp(digest, check, 32) == 0) {
      result = 1;
    } else {
      remove = true;
    }
  }
  // The removal comes after the block above has closed the file.
  if (remove) CVFile::Remove(svc);
  return result;
}

}  // namespace _zerva_framework
