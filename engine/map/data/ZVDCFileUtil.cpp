/*
 * Stateless helpers that the configuration and download code build on: joining paths and checking
 * file names, reading whole files or bytes at an offset, creating and writing a file, a sampled
 * MD5 of a file's content, GBK conversion for JSON text, typed lookups in a parsed cJSON object,
 * and decimal formatting. The read helpers share one contract: they return 1 only when every
 * requested byte arrived, so callers can chain them with && and stop at the first short read.
 * ZVDCReadStoredFile builds on ZVDCReadAll, and ZVDCSampledDigest and ZVDCReadU32At build on
 * ZVDCReadAt.
 */
#include "engine/map/data/ZVDCFileUtil.h"

#include <cstdio>
#include <cstring>

#include "engine/vi/vos/VCMMap.h"
#include "engine/vi/vos/VMD5.h"
#include "engine/vi/vos/VSaturate.h"

namespace _zerva_framework {

using _zerva_vi::cJSON;
using _zerva_vi::CVFile;
using _zerva_vi::CVString;

namespace {

// Contents up to this many bytes are digested whole. Larger ones are digested as three samples of
// kSampleBytes each.
constexpr unsigned int kWholeDigestLimit = 1048576;
constexpr unsigned int kSampleBytes = 204800;

}  // namespace

CVString ZVDCJoin(const CVString& folder, const CVString& name) {
  CVString path(folder);
  const int n = folder.GetLength();
  // An empty folder gets no separator, so joining "" and "a" gives "a". Joining "data" and "x.cfg"
  // gives "data/x.cfg", while a folder ending in "/" or "\" is used as it stands.
  if (n > 0 && folder.GetAt(n - 1) != '/' && folder.GetAt(n - 1) != '\\') path += u"/";
  path += name;
  return path;
}

int ZVDCIsSafeFileName(const CVString& name) {
  const int n = name.GetLength();
  // One leading-dot test rejects ".", ".." and hidden names alike.
  if (n == 0 || name.GetAt(0) == '.') return 0;
  for (int i = 0; i < n; ++i) {
    const unsigned short c = name.GetAt(i);
    if (c < 0x20 || c == 0x7F || c == '/' || c == '\\') return 0;
    // Any pair of dots is refused, not only a whole "..", so "a..b" fails too.
    if (c == '.' && i + 1 < n && name.GetAt(i + 1) == '.') return 0;
  }
  return 1;
}

int ZVDCReadAll(CVFile& file, std::vector<char>& out) {
  const unsigned int length = file.GetLength();
  // The buffer is one byte longer than the file and zero-filled, so it ends in a 0 even when the
  // read fills it. Callers pass size() - 1 as the text length.
  out.assign(static_cast<size_t>(length) + 1, 0);
  file.SeekToBegin();
  // An empty file reads nothing and still returns 1, with out holding only the single 0.
  if (length > 0 && file.Read(out.data(), length) != length) return 0;
  return 1;
}

int ZVDCReadStoredFile(const CVString& path, std::vector<char>& out) {
  CVFile file;
  if (!file.Open(path, _zerva_vi::kVFileRead)) return -1;
  // A length of 0 or 1 counts as empty because such a file holds no usable text. The file is
  // deleted and 0 returned, which keeps -1 for a missing file only.
  if (file.GetLength() <= 1) {
    file.Close();
    CVFile::Remove(path);
    return 0;
  }
  if (!ZVDCReadAll(file, out)) return 0;
  file.Close();
  return 1;
}

int ZVDCReadAt(CVFile& file, unsigned int offset, void* buf, unsigned int length) {
  // Seek takes an int, so offsets above the int range are refused before the cast.
  if (offset > 0x7FFFFFFFu) return 0;
  // A seek that lands anywhere but the asked offset is treated like a short read.
  if (file.Seek(static_cast<int>(offset), 0) != offset) return 0;
  return file.Read(buf, length) == length ? 1 : 0;
}

int ZVDCReadU32At(CVFile& file, unsigned int offset, uint32_t* value) {
  unsigned char b[4];
  if (!ZVDCReadAt(file, offset, b, 4)) return 0;
  *value = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
  return 1;
}

int ZVDCWriteFile(const CVString& path, const void* data, unsigned int length) {
  CVFile file;
  if (!file.Open(path, _zerva_vi::kVFileCreate | _zerva_vi::kVFileReadWrite)) return 0;
  // Zero bytes skip Write, so an empty write leaves a created, empty file and returns 1.
  const unsigned int written = length ? file.Write(data, length) : 0;
  file.Flush();
  file.Close();
  return written == length ? 1 : 0;
}

int ZVDCSampledDigest(CVFile& file, unsigned int start, char out[33]) {
  const unsigned int length = file.GetLength();
  if (length <= start) return 0;
  const unsigned int content = length - start;
  std::vector<unsigned char> input;
  if (content > kWholeDigestLimit) {
    input.resize(3 * kSampleBytes);
    // The middle and end offsets come from the whole length, not from start. For example, a
    // 2000000-byte file with start 32 is sampled at 32, 1000000 and 1795200.
    const unsigned int offsets[3] = {start, length / 2, length - kSampleBytes};
    for (int i = 0; i < 3; ++i)
      if (!ZVDCReadAt(file, offsets[i], input.data() + i * kSampleBytes, kSampleBytes)) return 0;
  } else {
    input.resize(content);
    if (!ZVDCReadAt(file, start, input.data(), content)) return 0;
  }
  // out is cleared first, so a digest call that writes nothing fails the length test below instead
  // of leaving older text in place.
  out[0] = 0;
  _zerva_vi::MD5().HexDigest(out, input.data(), static_cast<unsigned int>(input.size()));
  return std::strlen(out) == 32 ? 1 : 0;
}

std::string ZVDCToGbk(const CVString& text) {
  const int n = text.GetLength();
  if (n == 0) return std::string();
  // The first call passes no buffer, and its result is used as the byte count. The second call
  // converts into a buffer of that size.
  const int bytes = _zerva_vi::CVCMMap::WideCharToMultiByte(0, text.GetData(), n, nullptr);
  if (bytes <= 0) return std::string();
  std::string out(static_cast<size_t>(bytes), '\0');
  const int written = _zerva_vi::CVCMMap::WideCharToMultiByte(0, text.GetData(), n, &out[0], bytes);
  // A failed second conversion leaves an empty string rather than a run of 0 bytes.
  out.resize(written > 0 ? static_cast<size_t>(written) : 0);
  return out;
}

std::string ZVDCJsonGbk(const CVString& text) {
  // Escaped before the conversion: a GBK trail byte may equal '\', an
  // escape must only ever follow a character of its own.
  CVString escaped;
  for (int i = 0; i < text.GetLength(); ++i) {
    const unsigned short c = text.GetAt(i);
    // For example, the text a"b becomes a\"b before the conversion.
    if (c == '"' || c == '\\') escaped += static_cast<unsigned short>('\\');
    escaped += c;
  }
  return ZVDCToGbk(escaped);
}

const cJSON* ZVDCMember(const cJSON* object, const char* key, int type) {
  // Anything but an object, arrays included, gives null, so no lookup runs on the wrong kind of
  // item.
  if (!object || object->type != _zerva_vi::cJSON_Object) return nullptr;
  const cJSON* item = _zerva_vi::cJSON_GetObjectItem(object, key);
  return item && item->type == type ? item : nullptr;
}

int ZVDCNumber(const cJSON* object, const char* key, int* out) {
  const cJSON* item = ZVDCMember(object, key, _zerva_vi::cJSON_Number);
  if (!item) return 0;
  *out = item->valueint;
  return 1;
}

int ZVDCNumberU32(const cJSON* object, const char* key, uint32_t* out) {
  const cJSON* item = ZVDCMember(object, key, _zerva_vi::cJSON_Number);
  if (!item) return 0;
  // Ids and versions above 2^31 stay whole; negative ones wrap as in 32 bits.
  const double v = item->valuedouble;
  *out = v < 0 ? static_cast<uint32_t>(_zerva_vi::SaturateCast<int32_t>(v))
               : _zerva_vi::SaturateCast<uint32_t>(v);
  return 1;
}

int ZVDCText(const cJSON* object, const char* key, CVString& out) {
  const cJSON* item = ZVDCMember(object, key, _zerva_vi::cJSON_String);
  if (!item) return 0;
  // A string item whose value is null yields an empty text and still counts as found.
  out = item->valuestring ? CVString(item->valuestring) : CVString();
  return 1;
}

CVString ZVDCDecimal(long long value) {
  // 24 bytes hold any long long: up to 19 digits, a sign and the terminating 0.
  char buf[24];
  std::snprintf(buf, sizeof buf, "%lld", value);
  return CVString(buf);
}

}  // namespace _zerva_framework
