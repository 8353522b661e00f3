/*
 * Answers device queries from settings, files and kernel calls. The vendor identifier comes from
 * Settings, or is made once as a random version-4 UUID and kept in a file under the private path.
 * Extended attributes use the "user." namespace through setxattr and getxattr, free memory comes
 * from sysconf, and volume sizes come from statvfs. The identifier path holds a process-wide lock,
 * so first calls that run at the same time read or write the kept file in turn.
 */
#include "platform/foundation/Device.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>

#include "platform/foundation/AtomicFile.h"
#include "platform/foundation/Settings.h"

namespace {

// Fills 16 random bytes, then sets the high nibble of byte 6 to 4 and the top two bits of byte 8
// to 10, the RFC 4122 random-UUID layout. %02X prints upper-case hex, and the 32 digits plus 4
// dashes fit the 37-byte buffer with its terminator.
std::string MakeUuid() {
  std::random_device rd;
  unsigned char b[16];
  for (unsigned char& c : b) c = static_cast<unsigned char>(rd());
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
  char text[37];
  std::snprintf(text, sizeof text, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", b[0],
                b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
  return text;
}

// Accepts 36 characters with dashes at 8, 13, 18 and 23 and hex digits of either case elsewhere,
// so a kept value in lower case still passes.
bool LooksLikeUuid(const std::string& s) {
  if (s.size() != 36) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? s[i] != '-' : !std::isxdigit(static_cast<unsigned char>(s[i]))) return false;
  }
  return true;
}

}  // namespace

std::string Device::identifierForVendor() {
  const PlatformSettings s = Settings::Get();
  // A setting wins over the kept file: "none" means no identifier, and any other non-empty value
  // is returned unchanged.
  if (s.vendorIdentifier == "none") return std::string();
  if (!s.vendorIdentifier.empty()) return s.vendorIdentifier;

  // Serializes read-or-create, so two first calls in this process cannot write two different
  // identifiers.
  static std::mutex m;
  std::lock_guard<std::mutex> lock(m);
  const std::string path = s.privatePath + "/vendor-identifier";
  {
    std::ifstream in(path);
    std::string kept;
    // A missing, empty or malformed file falls through and is replaced by a fresh identifier.
    if (in && std::getline(in, kept) && LooksLikeUuid(kept)) return kept;
  }
  std::error_code ec;
  std::filesystem::create_directories(s.privatePath, ec);
  ::chmod(s.privatePath.c_str(), 0700);
  const std::string made = MakeUuid();
  // A device always has one; when it cannot be kept it changes next run.
  WriteFileAtomically(path, made + "\n", 0600);
  return made;
}

int Device::setExtendedAttribute(const std::string& path, const std::string& name, const std::string& value) {
  const std::string full = "user." + name;
  if (::setxattr(path.c_str(), full.c_str(), value.data(), value.size(), 0) == 0) return 0;
  // If errno is zero after a failed setxattr, EIO is reported instead, so a failure never reads as
  // 0.
  return errno ? errno : EIO;
}

bool Device::getExtendedAttribute(const std::string& path, const std::string& name, std::string* value) {
  const std::string full = "user." + name;
  // A null buffer asks only for the size, and the second call fills a buffer of that size. The
  // resize trims the buffer if the value shrank between the calls. A null value pointer only tests
  // whether the attribute is present.
  const ssize_t n = ::getxattr(path.c_str(), full.c_str(), nullptr, 0);
  if (n < 0) return false;
  std::string buf(static_cast<size_t>(n), '\0');
  const ssize_t got = ::getxattr(path.c_str(), full.c_str(), buf.data(), buf.size());
  if (got < 0) return false;
  buf.resize(static_cast<size_t>(got));
  if (value) *value = buf;
  return true;
}

bool Device::freeMemoryBytes(double* bytes) {
  // sysconf gives -1 when a value is unavailable. The product is formed in double, so page count
  // times page size cannot overflow a long.
  const long pages = ::sysconf(_SC_AVPHYS_PAGES);
  const long pageSize = ::sysconf(_SC_PAGESIZE);
  if (pages < 0 || pageSize <= 0) return false;
  if (bytes) *bytes = static_cast<double>(pages) * static_cast<double>(pageSize);
  return true;
}

bool Device::volumeFreeBytes(const std::string& path, int64_t* bytes) {
  struct statvfs st;
  if (::statvfs(path.c_str(), &st) != 0) return false;
  // f_bavail counts blocks free to unprivileged users, so an f_frsize of 4096 with 1000 such
  // blocks gives 4096000.
  if (bytes) *bytes = static_cast<int64_t>(st.f_frsize) * static_cast<int64_t>(st.f_bavail);
  return true;
}

bool Device::volumeTotalBytes(const std::string& path, double* bytes) {
  struct statvfs st;
  if (::statvfs(path.c_str(), &st) != 0) return false;
  if (bytes) *bytes = static_cast<double>(st.f_frsize) * static_cast<double>(st.f_blocks);
  return true;
}
