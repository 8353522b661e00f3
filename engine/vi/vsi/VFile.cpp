/*
 * Implements CVFile over a buffered C stdio stream, along with static file-system helpers. Each
 * path is converted from UTF-16 to UTF-8 through CVCMMap by ToPlatformPath, which turns "\" into
 * "/" only where asked; ToFolderPath builds on it and adds the trailing "/". Misuse and failed
 * opens are passed to CVErrorInfo::ReportError under this file's category. Rename works by copying
 * and then removing the source, and GetDirFiles shares one template between its two array types.
 */
#include "engine/vi/vsi/VFile.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>

#include "engine/vi/vos/VCMMap.h"
#include "engine/vi/vsi/VGlobal.h"

namespace _zerva_vi {

namespace {

constexpr const char* kCategory = "vi/vos/vsi/VFile";
// The platform path buffer held 256 bytes with the terminating zero and,
// for folders, a "/" appended.
constexpr size_t kMaxPathBytes = 254;

void Report(const char16_t* message, int line) {
  CVErrorInfo::ReportError(CVString(message), kCategory, __FILE__, line);
}

// UTF-8 form of s; "\" becomes "/" when asked. False for null, or a path that
// is too long.
bool ToPlatformPath(const unsigned short* s, bool slashes, std::string* out) {
  if (!s) return false;
  const int len = WideStrLen(s);
  std::string path;
  if (len > 0) {
    const int need = CVCMMap::UnicodeToUtf8(s, len, nullptr, 0);
    if (need <= 0) return false;
    path.resize(static_cast<size_t>(need));
    const int wrote = CVCMMap::UnicodeToUtf8(s, len, &path[0], need);
    if (wrote <= 0) return false;
    // The written count includes a terminating zero, and resizing to wrote - 1 trims it; need
    // already left room for that zero.
    path.resize(static_cast<size_t>(wrote - 1));
  }
  if (slashes)
    for (char& c : path)
      if (c == '\\') c = '/';
  // The limit applies to UTF-8 bytes after conversion. A 100-unit path of three-byte characters
  // comes to 300 bytes and is refused.
  if (path.size() > kMaxPathBytes) return false;
  *out = std::move(path);
  return true;
}

// A folder path as the platform takes it: with "/" at the end.
bool ToFolderPath(const unsigned short* s, std::string* out) {
  // The 256-unit check runs before conversion. An empty path becomes "/", so an empty dir lists
  // the root folder.
  if (!s || WideStrLen(s) > 256) return false;
  if (!ToPlatformPath(s, true, out)) return false;
  if (out->empty() || out->back() != '/') out->push_back('/');
  return true;
}

bool IsDir(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

template <class Names>
int ListFolder(const CVString& dir, const CVString& ext, Names& names) {
  // Because names must start empty, the returned size equals the number of names appended.
  if (dir.GetLength() >= 256 || ext.GetLength() >= 32 || names.GetSize() != 0) {
    Report(u"params illegal", __LINE__);
    return 0;
  }
  std::string folder;
  if (!ToFolderPath(dir.GetLength() ? dir.GetData() : U16(u""), &folder)) return 0;
  std::string filter;
  if (!ext.IsEmpty()) {
    if (!ToPlatformPath(ext.GetData(), false, &filter)) return 0;
    // For example, "txt" becomes ".txt". The match is a case-sensitive suffix test: "a.txt"
    // passes, while a name shorter than the filter, such as "txt", is skipped.
    if (filter[0] != '.') filter.insert(filter.begin(), '.');
  }
  DIR* d = ::opendir(folder.c_str());
  if (!d) return 0;
  while (struct dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    if (!filter.empty() &&
        (name.size() < filter.size() || name.compare(name.size() - filter.size(), filter.size(), filter) != 0))
      continue;
    CVString entry;
    CVCMMap::Utf8ToUnicode(entry, name.data(), static_cast<int>(name.size()));
    names.Add(entry);
  }
  ::closedir(d);
  return names.GetSize();
}

}  // namespace

CVFile::CVFile() : m_hHandle(nullptr), m_nFlags(0) {}

CVFile::~CVFile() { Close(); }

int CVFile::Open(const CVString& path, unsigned int flags) {
  Close();
  const char* mode = nullptr;
  // Only access values 1, 2 and 4 are accepted. A combination such as 3 (read plus read-write)
  // falls to default.
  switch (flags & 7) {
    case 1:
      mode = "rb";
      break;
    case 2:
    case 4:
      // For access 1 the create flag is ignored and "rb" is used. "r+b" fails when the file does
      // not exist.
      mode = (flags & kVFileCreate) ? "w+b" : "r+b";
      break;
    default:
      // Opening as "w+b" here would empty an existing file: refuse instead.
      Report(u"invalid share mode", __LINE__);
      return 0;
  }
  std::string p;
  // The handle is assigned inside the condition. Since the earlier file was already closed, a
  // failed Open leaves the object closed.
  if (path.IsEmpty() || !ToPlatformPath(path.GetData(), true, &p) || !(m_hHandle = std::fopen(p.c_str(), mode))) {
    m_hHandle = nullptr;
    Report(u"m_hHandle is invalid", __LINE__);
    return 0;
  }
  std::fseek(m_hHandle, 0, SEEK_SET);
  // The flags change only after a successful open.
  m_nFlags = flags;
  return 1;
}

void CVFile::Close() {
  // A failed fclose has released the stream all the same.
  if (m_hHandle) std::fclose(m_hHandle);
  m_hHandle = nullptr;
}

unsigned int CVFile::Read(void* buf, unsigned int size) {
  if (!m_hHandle || size == 0) return 0;
  if (!buf) {
    Report(u"pBuffer is null", __LINE__);
    return 0;
  }
  return static_cast<unsigned int>(std::fread(buf, 1, size, m_hHandle));
}

unsigned int CVFile::Write(const void* buf, unsigned int size) {
  if (!m_hHandle || size == 0) return 0;
  if (!buf) {
    Report(u"pBuffer is null", __LINE__);
    return 0;
  }
  return static_cast<unsigned int>(std::fwrite(buf, 1, size, m_hHandle));
}

void CVFile::Flush() {
  if (m_hHandle) std::fflush(m_hHandle);
}

unsigned int CVFile::Seek(int offset, int whence) {
  if (!m_hHandle) return 0xFFFFFFFFu;
  const int w = whence == 1 ? SEEK_CUR : whence == 2 ? SEEK_END : SEEK_SET;
  // The fseek result is not checked. The returned position comes from ftell, whose -1 on error
  // becomes 0xFFFFFFFF.
  std::fseek(m_hHandle, offset, w);
  return static_cast<unsigned int>(std::ftell(m_hHandle));
}

void CVFile::SeekToBegin() {
  if (m_hHandle) std::fseek(m_hHandle, 0, SEEK_SET);
}

unsigned int CVFile::SeekToEnd() {
  if (!m_hHandle) return 0;
  std::fseek(m_hHandle, 0, SEEK_END);
  return static_cast<unsigned int>(std::ftell(m_hHandle));
}

unsigned int CVFile::GetLength() {
  if (!m_hHandle) return 0;
  // The position is saved here and restored below, so the caller's position is unchanged.
  const long here = std::ftell(m_hHandle);
  std::fseek(m_hHandle, 0, SEEK_END);
  const long end = std::ftell(m_hHandle);
  std::fseek(m_hHandle, here, SEEK_SET);
  return static_cast<unsigned int>(end);
}

int CVFile::Rename(const unsigned short* from, const unsigned short* to) {
  namespace fs = std::filesystem;
  std::string src, dst;
  // Unlike Open, this does not turn "\" into "/".
  if (!ToPlatformPath(from, false, &src) || !ToPlatformPath(to, false, &dst) || src.empty() || dst.empty()) return 0;
  std::error_code ec;
  const fs::path target(dst);
  // A failure to create the parent folder is ignored here; it shows up when the copy fails.
  if (target.has_parent_path()) fs::create_directories(target.parent_path(), ec);
  // symlink_status counts a dangling link as present. A status error gives a type other than
  // not_found, which also returns 0.
  if (fs::symlink_status(target, ec).type() != fs::file_type::not_found) return 0;
  // The earlier calls may have left an error in ec, and it must not be read as a copy failure.
  ec.clear();
  if (fs::is_directory(src, ec))
    fs::copy(src, target, fs::copy_options::recursive, ec);
  else
    fs::copy_file(src, target, fs::copy_options::none, ec);
  if (ec) {
    // The copy made the target: a partial one must not block a retry. A
    // target that appeared meanwhile belongs to someone else and stays.
    if (ec != std::errc::file_exists) {
      std::error_code ignored;
      fs::remove_all(target, ignored);
    }
    return 0;
  }
  // Removal errors are ignored, so the result is 1 even when part of the source remains.
  fs::remove_all(src, ec);
  return 1;
}

int CVFile::Remove(const unsigned short* path) {
  std::string p;
  if (!ToPlatformPath(path, false, &p) || p.empty()) return 0;
  return std::remove(p.c_str()) == 0 ? 1 : 0;
}

int CVFile::CreateDirectory(const unsigned short* path) {
  std::string p;
  if (!ToFolderPath(path, &p)) return 0;
  // Every prefix that ends before a "/" (after the first character).
  for (size_t i = 1; i < p.size(); ++i) {
    if (p[i] != '/') continue;
    const std::string prefix = p.substr(0, i);
    // EEXIST is accepted even when the prefix is a file. In that case the final IsDir check
    // returns 0.
    if (::mkdir(prefix.c_str(), 0755) != 0 && errno != EEXIST) return 0;
  }
  return IsDir(p) ? 1 : 0;
}

int CVFile::IsFileExist(const unsigned short* path) {
  std::string p;
  if (!ToPlatformPath(path, false, &p) || p.empty()) return 0;
  return ::access(p.c_str(), F_OK) == 0 ? 1 : 0;
}

int CVFile::IsDirectoryExist(const unsigned short* path) {
  std::string p;
  if (!ToFolderPath(path, &p)) return 0;
  return IsDir(p) ? 1 : 0;
}

int CVFile::GetDirFiles(const CVString& dir, const CVString& ext, CVArray<CVString>& names) {
  return ListFolder(dir, ext, names);
}

int CVFile::GetDirFiles(const CVString& dir, const CVString& ext, CVArray<CVString, CVString&>& names) {
  return ListFolder(dir, ext, names);
}

}  // namespace _zerva_vi
