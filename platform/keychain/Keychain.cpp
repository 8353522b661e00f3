/*
 * Keeps string items in one JSON file under the settings' private path. Each item is keyed by the
 * hex of its access group and identifier joined by a line feed, and its value is stored as hex.
 * Every read, write and remove reloads the whole file under one process-wide mutex and looks up or
 * edits an in-memory map; write, and a remove that deletes an item, save the whole map back
 * atomically. A store that exists but cannot be read or parsed reads as empty and blocks writes
 * and removals.
 */
#include "platform/keychain/Keychain.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/foundation/AtomicFile.h"
#include "platform/foundation/Settings.h"

namespace {

using Items = std::map<std::string, std::string>;  // hex of the item key -> value

std::mutex& StoreMutex() {
  static std::mutex m;
  return m;
}

std::string ItemKey(const std::string& identifier, const std::string& group) {
  return group + "\n" + identifier;
}

// Two lowercase digits per byte, high nibble first: byte 0x7F becomes 7f.
std::string ToHex(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

// Accepts either case. An odd length or any non-hex digit fails and leaves *out unchanged.
bool FromHex(const std::string& hex, std::string* out) {
  if (hex.size() % 2) return false;
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string bytes;
  for (size_t i = 0; i < hex.size(); i += 2) {
    const int hi = nibble(hex[i]), lo = nibble(hex[i + 1]);
    if (hi < 0 || lo < 0) return false;
    bytes.push_back(static_cast<char>(hi * 16 + lo));
  }
  *out = std::move(bytes);
  return true;
}

// Reads the whole file, retrying reads interrupted by signals. When open fails, errno is left from
// open for Load's ENOENT test.
bool ReadAll(const std::string& path, std::string* text) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::string buf;
  char chunk[4096];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    buf.append(chunk, static_cast<size_t>(n));
  }
  ::close(fd);
  *text = std::move(buf);
  return true;
}

// A missing store is empty; an unreadable or damaged one as well, but then
// writing is refused so that items of another form are not lost.
bool Load(const std::string& path, Items* items, bool* damaged) {
  *damaged = false;
  std::string text;
  // Only a missing file counts as an empty store; any other read failure refuses, with damaged
  // left false.
  if (!ReadAll(path, &text)) return errno == ENOENT;
  nlohmann::json root = nlohmann::json::parse(text, nullptr, false);
  // With exceptions off, parse returns a discarded value on bad JSON instead of throwing.
  if (root.is_discarded() || !root.is_object() || !root.contains("items") || !root["items"].is_object()) {
    *damaged = true;
    return false;
  }
  for (auto it = root["items"].begin(); it != root["items"].end(); ++it) {
    std::string value;
    // Entries whose value is not a hex string are skipped, so the next save leaves them out.
    if (it.value().is_string() && FromHex(it.value().get<std::string>(), &value)) (*items)[it.key()] = value;
  }
  return true;
}

bool Save(const std::string& path, const Items& items) {
  nlohmann::json root = nlohmann::json::object();
  root["items"] = nlohmann::json::object();
  // Keys are hex already (identifiers and groups may hold any bytes).
  for (const auto& [key, value] : items) root["items"][key] = ToHex(value);
  const std::string text = root.dump();

  const std::filesystem::path dir = std::filesystem::path(path).parent_path();
  std::error_code ec;
  // Errors creating the directory are ignored here; the directory is then limited to its owner
  // before the file is written with mode 0600.
  std::filesystem::create_directories(dir, ec);
  ::chmod(dir.c_str(), 0700);

  return WriteFileAtomically(path, text, 0600);
}

}  // namespace

std::string Keychain::storePath() { return Settings::Get().privatePath + "/keychain.json"; }

std::string Keychain::read(const std::string& identifier, const std::string& accessGroup) {
  std::lock_guard<std::mutex> lock(StoreMutex());
  Items items;
  bool damaged = false;
  // An unloadable store and a missing item both read as an empty string, the same as a stored
  // empty value.
  if (!Load(storePath(), &items, &damaged)) return std::string();
  auto it = items.find(ToHex(ItemKey(identifier, accessGroup)));
  return it == items.end() ? std::string() : it->second;
}

bool Keychain::write(const std::string& identifier, const std::string& accessGroup, const std::string& value) {
  std::lock_guard<std::mutex> lock(StoreMutex());
  const std::string path = storePath();
  Items items;
  bool damaged = false;
  if (!Load(path, &items, &damaged)) return false;
  items[ToHex(ItemKey(identifier, accessGroup))] = value;
  return Save(path, items);
}

bool Keychain::remove(const std::string& identifier, const std::string& accessGroup) {
  std::lock_guard<std::mutex> lock(StoreMutex());
  const std::string path = storePath();
  Items items;
  bool damaged = false;
  if (!Load(path, &items, &damaged)) return false;
  // Removing an absent item succeeds without rewriting the file.
  if (items.erase(ToHex(ItemKey(identifier, accessGroup))) == 0) return true;
  return Save(path, items);
}
