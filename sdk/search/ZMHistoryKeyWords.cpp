#include "sdk/search/ZMHistoryKeyWords.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "engine/vi/vsi/VDeviceAPI.h"
#include "engine/vi/vsi/VFile.h"
#include "sdk/search/ZMSerail.h"

namespace {

using _zerva_vi::CVFile;
using _zerva_vi::CVString;

constexpr unsigned kPayloadSizeOffset = 4;
constexpr unsigned kMarkOffset = 8;
constexpr unsigned char kMagic[4] = {0x02, 0x06, 0x00, 0x62};

uint32_t GetU32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}
void PutU32(unsigned char* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

bool SameUnits(const CVString& a, const CVString& b) {
  const int n = a.GetLength();
  return n == b.GetLength() && (n == 0 || std::memcmp(a.GetData(), b.GetData(), static_cast<size_t>(n) * 2) == 0);
}

bool StartsWith(const CVString& text, const CVString& prefix) {
  const int n = prefix.GetLength();
  return n <= text.GetLength() &&
         (n == 0 || std::memcmp(text.GetData(), prefix.GetData(), static_cast<size_t>(n) * 2) == 0);
}

// A string of count units read little-endian from p (0 units included).
CVString FromUnits(const unsigned char* p, int count) {
  CVString s;
  if (count <= 0 || !s.AllocBuffer(count)) return s;
  unsigned short* out = s.GetBuffer();
  for (int i = 0; i < count; ++i)
    out[i] = static_cast<unsigned short>(p[2 * i] | p[2 * i + 1] << 8);
  return s;
}

std::string Utf8Path(const CVString& path) { return ZMSerail::ToUtf8(path); }

// Writes head and then the bytes of source from offset tailFrom on into a
// temporary file beside path, checks that all of it reached the disk and
// renames it over path. The old file stays whole until the rename.
bool ReplaceFile(const CVString& path, const std::vector<unsigned char>& head, CVFile* source, unsigned tailFrom,
                 unsigned sourceLength) {
  const CVString temp = path + ".tmp";
  const std::string tempUtf8 = Utf8Path(temp);
  bool ok = false;
  unsigned expected = static_cast<unsigned>(head.size());
  {
    CVFile out;
    if (out.Open(temp, _zerva_vi::kVFileUpdate | _zerva_vi::kVFileCreate)) {
      ok = head.empty() || out.Write(head.data(), static_cast<unsigned>(head.size())) == head.size();
      if (ok && source && sourceLength > tailFrom) {
        expected += sourceLength - tailFrom;
        source->Seek(static_cast<int>(tailFrom), 0);
        unsigned char buf[16384];
        for (unsigned left = sourceLength - tailFrom; ok && left > 0;) {
          const unsigned want = left < sizeof buf ? left : static_cast<unsigned>(sizeof buf);
          ok = source->Read(buf, want) == want && out.Write(buf, want) == want;
          left -= want;
        }
      }
      out.Close();
    }
  }
  // A full disk shows only once the buffered bytes are flushed: read the
  // length back and make it durable before it replaces the file.
  if (ok) {
    CVFile check;
    ok = check.Open(temp, _zerva_vi::kVFileRead) && check.GetLength() == expected;
  }
  if (ok) {
    const int fd = ::open(tempUtf8.c_str(), O_RDONLY | O_CLOEXEC);
    ok = fd >= 0 && ::fsync(fd) == 0;
    if (fd >= 0) ::close(fd);
  }
  if (ok) ok = std::rename(tempUtf8.c_str(), Utf8Path(path).c_str()) == 0;
  if (!ok) std::remove(tempUtf8.c_str());
  return ok;
}

}  // namespace

ZMHistoryKeyWords::ZMHistoryKeyWords() {
  _zerva_vi::CVDeviceAPI::GetDocumentsPath(m_historyKeyWordsFilePath);
  m_historyKeyWordsFilePath += u"hotkey.dat";
}

ZMHistoryKeyWords::~ZMHistoryKeyWords() { m_arrHotKeywords.SetSize(0); }

bool ZMHistoryKeyWords::LoadKeyWordsHisMan() {
  CVFile file;
  if (!file.Open(m_historyKeyWordsFilePath, _zerva_vi::kVFileRead)) {
    // An existing file that cannot be read is left alone, not emptied.
    if (!CVFile::IsFileExist(m_historyKeyWordsFilePath.GetData())) {
      std::vector<unsigned char> header(kHeaderSize, 0);
      std::memcpy(header.data(), kMagic, sizeof kMagic);
      PutU32(&header[kMarkOffset], kCompleteMark);
      ReplaceFile(m_historyKeyWordsFilePath, header, nullptr, 0, 0);
    }
    return true;
  }
  unsigned char header[kHeaderSize];
  if (file.Read(header, kHeaderSize) != kHeaderSize || GetU32(header + kMarkOffset) != kCompleteMark) return false;
  const uint32_t size = GetU32(header + kPayloadSizeOffset);
  if (size == 0) return true;
  // A recorded size past the end of the file is damage: nothing is read or
  // allocated for it.
  const uint64_t length = file.GetLength();
  if (kHeaderSize + static_cast<uint64_t>(size) > length) return false;
  if (file.Seek(static_cast<int>(kHeaderSize), 0) != kHeaderSize) return false;
  std::vector<unsigned char> payload(size);
  if (file.Read(payload.data(), size) != size) return false;

  // An entry that runs past the payload ends the walk; those before it count.
  size_t pos = 0;
  while (pos + 2 <= payload.size()) {
    const size_t units = static_cast<size_t>(payload[pos] | payload[pos + 1] << 8);
    if (pos + 2 + 2 * units > payload.size()) break;
    CVString entry = FromUnits(&payload[pos + 2], static_cast<int>(units));
    m_arrHotKeywords.Add(entry);
    pos += 2 + 2 * units;
  }
  return true;
}

bool ZMHistoryKeyWords::SaveKeyWordsHisMan() {
  // Opened for update only to learn that the file exists and may be written;
  // the new bytes go through a temporary copy.
  CVFile file;
  if (!file.Open(m_historyKeyWordsFilePath, _zerva_vi::kVFileUpdate)) return false;
  const unsigned oldLength = file.GetLength();

  std::vector<unsigned char> image(kHeaderSize, 0);
  file.SeekToBegin();
  file.Read(image.data(), oldLength < kHeaderSize ? oldLength : kHeaderSize);
  uint32_t payload = 0;
  for (int i = 0; i < m_arrHotKeywords.GetSize(); ++i) {
    const CVString& s = m_arrHotKeywords[i];
    const unsigned units = static_cast<unsigned>(s.GetLength()) & 0xFFFF;
    image.push_back(static_cast<unsigned char>(units));
    image.push_back(static_cast<unsigned char>(units >> 8));
    const unsigned short* p = s.GetData();
    for (unsigned u = 0; u < units; ++u) {
      image.push_back(static_cast<unsigned char>(p[u]));
      image.push_back(static_cast<unsigned char>(p[u] >> 8));
    }
    payload += 2 + 2 * units;
  }
  PutU32(&image[kPayloadSizeOffset], payload);
  PutU32(&image[kMarkOffset], kCompleteMark);
  // Bytes of an older, longer payload stay where they were.
  const bool ok = ReplaceFile(m_historyKeyWordsFilePath, image, &file, static_cast<unsigned>(image.size()), oldLength);
  file.Close();
  return ok;
}

bool ZMHistoryKeyWords::AddHotKeywords(const std::optional<std::string>& keyword) {
  if (!keyword) return false;
  CVString text = ZMSerail::ToCVString(keyword);
  if (text.IsEmpty()) return false;
  text.TrimLeft();
  text.TrimRight();
  if (text.GetLength() > kMaxKeywordUnits) text = text.Left(kMaxKeywordUnits);
  for (int i = m_arrHotKeywords.GetSize() - 1; i >= 0; --i)
    if (SameUnits(m_arrHotKeywords[i], text)) m_arrHotKeywords.RemoveAt(i);
  if (m_arrHotKeywords.GetSize() == kMaxKeywords) m_arrHotKeywords.RemoveAt(kMaxKeywords - 1);
  m_arrHotKeywords.InsertAt(0, text);
  SaveKeyWordsHisMan();
  return true;
}

bool ZMHistoryKeyWords::CleanHotKeywords() {
  m_arrHotKeywords.SetSize(0);
  return SaveKeyWordsHisMan();
}

int ZMHistoryKeyWords::GetHotKeywords(const std::optional<std::string>& prefix, std::vector<std::string>* out) const {
  if (!prefix || !out) return -1;
  const CVString start = ZMSerail::ToCVString(prefix);
  out->clear();
  for (int i = 0; i < m_arrHotKeywords.GetSize() && out->size() < static_cast<size_t>(kMaxMatches); ++i)
    if (StartsWith(m_arrHotKeywords[i], start)) out->push_back(ZMSerail::ToUtf8(m_arrHotKeywords[i]));
  return static_cast<int>(out->size());
}
