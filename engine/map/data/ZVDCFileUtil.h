#pragma once
// Small file and text helpers shared by the data engine's configuration
// files and download missions. No state, no locks.
#include <cstdint>
#include <string>
#include <vector>

#include "engine/vi/vos/VString.h"
#include "engine/vi/vos/VTypes.h"
#include "engine/vi/vos/cJSON.h"
#include "engine/vi/vsi/VFile.h"

namespace _zerva_framework {

// folder + name, with a "/" between them unless the folder ends with one.
_zerva_vi::CVString ZVDCJoin(const _zerva_vi::CVString& folder, const _zerva_vi::CVString& name);

// 1 when the text may stand as one file name inside a data folder: not
// empty, no "/" or "\", no "..", no leading "." and no control character.
// Names and package names come from the map service and must never move a
// write, rename or delete out of the folder.
int ZVDCIsSafeFileName(const _zerva_vi::CVString& name);

// Reads an open file whole from its start, followed by one 0 byte (so that
// the bytes can be parsed as text). 0 when a read falls short.
int ZVDCReadAll(_zerva_vi::CVFile& file, std::vector<char>& out);
// Reads a stored file whole (as ZVDCReadAll does). -1 when there is no such
// file; 0 when it is unreadable, or empty and then removed; 1 when read.
int ZVDCReadStoredFile(const _zerva_vi::CVString& path, std::vector<char>& out);
// Reads length bytes at offset; 0 when fewer are there.
int ZVDCReadAt(_zerva_vi::CVFile& file, unsigned int offset, void* buf, unsigned int length);
// The little-endian u32 at offset; 0 when it cannot be read.
int ZVDCReadU32At(_zerva_vi::CVFile& file, unsigned int offset, uint32_t* value);
// Creates or empties path and writes the bytes; 1 when all were written.
int ZVDCWriteFile(const _zerva_vi::CVString& path, const void* data, unsigned int length);

// MD5 text (32 lower-case digits) of a file's content from offset start.
// Contents above 1048576 bytes are digested by three samples of 204800
// bytes, at start, at the middle of the file and at its end. 0 on failure.
int ZVDCSampledDigest(_zerva_vi::CVFile& file, unsigned int start, char out[33]);

// The text in GBK bytes.
std::string ZVDCToGbk(const _zerva_vi::CVString& text);
// The text as the inside of a JSON string in GBK: '"' and '\' escaped.
std::string ZVDCJsonGbk(const _zerva_vi::CVString& text);

// Members of a parsed object by kind; null when absent or of another kind.
const _zerva_vi::cJSON* ZVDCMember(const _zerva_vi::cJSON* object, const char* key, int type);
// A numeric member into *out; 0 (out unchanged) when absent or not a number.
int ZVDCNumber(const _zerva_vi::cJSON* object, const char* key, int* out);
int ZVDCNumberU32(const _zerva_vi::cJSON* object, const char* key, uint32_t* out);
// A string member (GBK) into out; 0 when absent or not a string.
int ZVDCText(const _zerva_vi::cJSON* object, const char* key, _zerva_vi::CVString& out);

// Bounds overlap with an area between them (touching edges do not count).
// Rectangles have top above bottom.
inline bool ZVDCOverlaps(const _zerva_vi::CVRect& a, const _zerva_vi::CVRect& b) {
  return a.right > b.left && a.left < b.right && a.top > b.bottom && a.bottom < b.top;
}

// Decimal text of a number.
_zerva_vi::CVString ZVDCDecimal(long long value);

// Owns a parsed JSON tree.
class ZVDCJson {
 public:
  explicit ZVDCJson(const char* text) : m_root(text ? _zerva_vi::cJSON_Parse(text) : nullptr) {}
  ~ZVDCJson() {
    if (m_root) _zerva_vi::cJSON_Delete(m_root);
  }
  ZVDCJson(const ZVDCJson&) = delete;
  ZVDCJson& operator=(const ZVDCJson&) = delete;
  const _zerva_vi::cJSON* Root() const { return m_root; }

 private:
  _zerva_vi::cJSON* m_root;
};

}  // namespace _zerva_framework
