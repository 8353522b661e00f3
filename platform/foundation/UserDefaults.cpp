/*
 * Converts property list files to JSON and back through libplist, and keeps an NSUserDefaults
 * store as one JSON object under a mutex. Construction reads the file through
 * ReadPropertyListDictionary, which checks size and NUL text before libplist parses it. A file
 * that fails is renamed aside and the store starts empty. Each change marks the store dirty and
 * posts at most one save to the main run loop. synchronize writes the whole object as a binary
 * list through an atomic file write, and the destructor writes whatever is still unsaved.
 */
#include "platform/foundation/UserDefaults.h"

#include <plist/plist.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/foundation/AtomicFile.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Settings.h"

namespace {

constexpr int kMaxDepth = 64;
constexpr size_t kMaxFileBytes = 16u << 20;

struct PlistHolder {
  plist_t node = nullptr;
  ~PlistHolder() {
    if (node) plist_free(node);
  }
};

// Bytes that are not UTF-8 become U+FFFD: a string kept must be one the
// property list writer can write again.
std::string repairUtf8(const char* p) {
  std::string out;
  if (!p) return out;
  const auto* s = reinterpret_cast<const unsigned char*>(p);
  while (*s) {
    const unsigned char c = *s;
    // n is the number of continuation bytes the lead byte announces, or -1 for a byte that cannot
    // start a character, such as a lone continuation byte.
    int n = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
    bool ok = n >= 0;
    uint32_t cp = n == 0 ? c : n == 1 ? (c & 0x1F) : n == 2 ? (c & 0x0F) : (c & 0x07);
    for (int i = 1; ok && i <= n; ++i) {
      if ((s[i] & 0xC0) != 0x80) ok = false;
      else cp = (cp << 6) | (s[i] & 0x3F);
    }
    // No overlong forms, surrogates or values past U+10FFFF.
    if (ok && ((n == 1 && cp < 0x80) || (n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000) || cp > 0x10FFFF ||
               (cp >= 0xD800 && cp <= 0xDFFF)))
      ok = false;
    if (ok) {
      out.append(reinterpret_cast<const char*>(s), size_t(n) + 1);
      s += n + 1;
    } else {
      out += "\xEF\xBF\xBD";
      ++s;
    }
  }
  return out;
}

bool toJson(plist_t node, int depth, nlohmann::json* out) {
  // Depth counts nesting from the root dictionary at 0, so a deeper tree fails the whole read
  // instead of recursing without bound.
  if (depth > kMaxDepth) return false;
  switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
      uint8_t b = 0;
      plist_get_bool_val(node, &b);
      *out = b != 0;
      return true;
    }
    case PLIST_UINT: {
      uint64_t v = 0;
      plist_get_uint_val(node, &v);
      // Negative integers come back as their two's complement.
      *out = static_cast<int64_t>(v);
      return true;
    }
    case PLIST_REAL: {
      double v = 0;
      plist_get_real_val(node, &v);
      *out = v;
      return true;
    }
    case PLIST_STRING:
    case PLIST_KEY: {
      char* s = nullptr;
      if (plist_get_node_type(node) == PLIST_STRING)
        plist_get_string_val(node, &s);
      else
        plist_get_key_val(node, &s);
      *out = repairUtf8(s);
      std::free(s);
      return true;
    }
    case PLIST_DATA: {
      char* d = nullptr;
      uint64_t n = 0;
      plist_get_data_val(node, &d, &n);
      nlohmann::json bytes = nlohmann::json::array();
      // Data becomes an array of byte values from 0 to 255; written back, it is an array of
      // integers, not data.
      for (uint64_t i = 0; d && i < n; ++i) bytes.push_back(static_cast<uint8_t>(d[i]));
      std::free(d);
      *out = std::move(bytes);
      return true;
    }
    case PLIST_DATE: {
      int32_t sec = 0, usec = 0;
      plist_get_date_val(node, &sec, &usec);
      *out = double(sec) + double(usec) / 1e6;
      return true;
    }
    case PLIST_UID: {
      uint64_t v = 0;
      plist_get_uid_val(node, &v);
      *out = static_cast<int64_t>(v);
      return true;
    }
    case PLIST_ARRAY: {
      nlohmann::json a = nlohmann::json::array();
      const uint32_t n = plist_array_get_size(node);
      for (uint32_t i = 0; i < n; ++i) {
        nlohmann::json item;
        plist_t child = plist_array_get_item(node, i);
        if (!child || !toJson(child, depth + 1, &item)) return false;
        a.push_back(std::move(item));
      }
      *out = std::move(a);
      return true;
    }
    case PLIST_DICT: {
      nlohmann::json d = nlohmann::json::object();
      plist_dict_iter it = nullptr;
      plist_dict_new_iter(node, &it);
      bool ok = true;
      // Iteration ends when the iterator yields no child; a missing key or an unreadable child
      // fails the whole dictionary.
      while (ok && it) {
        char* key = nullptr;
        plist_t child = nullptr;
        plist_dict_next_item(node, it, &key, &child);
        if (!child) {
          std::free(key);
          break;
        }
        nlohmann::json item;
        ok = key && toJson(child, depth + 1, &item);
        if (ok) d[repairUtf8(key)] = std::move(item);
        std::free(key);
      }
      std::free(it);
      if (!ok) return false;
      *out = std::move(d);
      return true;
    }
    default:
      return false;
  }
}

plist_t fromJson(const nlohmann::json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::boolean: return plist_new_bool(v.get<bool>() ? 1 : 0);
    // Negative integers are stored as their two's complement in an unsigned node.
    case nlohmann::json::value_t::number_integer: return plist_new_uint(static_cast<uint64_t>(v.get<int64_t>()));
    case nlohmann::json::value_t::number_unsigned: return plist_new_uint(v.get<uint64_t>());
    case nlohmann::json::value_t::number_float: return plist_new_real(v.get<double>());
    case nlohmann::json::value_t::string: return plist_new_string(v.get_ref<const std::string&>().c_str());
    case nlohmann::json::value_t::array: {
      plist_t a = plist_new_array();
      for (const auto& item : v)
        if (plist_t p = fromJson(item)) plist_array_append_item(a, p);
      return a;
    }
    case nlohmann::json::value_t::object: {
      plist_t d = plist_new_dict();
      for (auto it = v.begin(); it != v.end(); ++it)
        if (plist_t p = fromJson(it.value())) plist_dict_set_item(d, it.key().c_str(), p);
      return d;
    }
    default: return nullptr;
  }
}

std::string standardPath() {
  PlatformSettings s = Settings::Get();
  // Kept under <dataRoot>/Library/Preferences and named after the bundle identifier, both read
  // from the settings in force when the standard store is made.
  return s.dataRoot + "/Library/Preferences/" + s.bundleIdentifier + ".plist";
}

std::unique_ptr<NSUserDefaults>& standardSlot() {
  static std::unique_ptr<NSUserDefaults> slot;
  return slot;
}
std::mutex& standardMutex() {
  static std::mutex m;
  return m;
}

uint64_t readBE(const uint8_t* p, size_t n) {
  uint64_t v = 0;
  for (size_t i = 0; i < n; ++i) v = (v << 8) | p[i];
  return v;
}

// libplist aborts the process on a string or key holding a NUL character, so
// such files are refused before it reads them. Binary lists: every string
// object of the object table is looked at; XML: a NUL byte or a character
// reference to 0 anywhere.
bool holdsNulText(const uint8_t* d, size_t size) {
  static const char kMagic[] = "bplist00";
  // Anything that does not start with the binary header is treated as text.
  if (size < 8 || std::memcmp(d, kMagic, 8) != 0) {
    if (std::memchr(d, 0, size)) return true;
    const std::string text(reinterpret_cast<const char*>(d), size);
    // Example: "&#x0;" and "&#00;" match, since only zeros lie between the prefix and the
    // semicolon; "&#10;" does not.
    for (size_t at = text.find("&#"); at != std::string::npos; at = text.find("&#", at + 2)) {
      size_t i = at + 2;
      const bool hex = i < text.size() && (text[i] == 'x' || text[i] == 'X');
      if (hex) ++i;
      const size_t digits = i;
      while (i < text.size() && text[i] == '0') ++i;
      if (i > digits && i < text.size() && text[i] == ';') return true;
    }
    return false;
  }
  if (size < 8 + 32) return false;  // the reader refuses it
  // The last 32 bytes give offSize, count and table; values out of range end the scan with false
  // and leave the file to the reader.
  const uint8_t* t = d + size - 32;
  const size_t offSize = t[6];
  const uint64_t count = readBE(t + 8, 8), table = readBE(t + 24, 8);
  if (offSize < 1 || offSize > 8 || table >= size || count > (size - table) / offSize) return false;
  for (uint64_t i = 0; i < count; ++i) {
    const uint64_t off = readBE(d + table + i * offSize, offSize);
    if (off >= size) continue;
    const uint8_t type = d[off] >> 4;
    if (type != 5 && type != 6 && type != 7) continue;
    uint64_t len = d[off] & 0x0F;
    size_t pos = size_t(off) + 1;
    if (len == 0x0F) {
      if (pos >= size || (d[pos] >> 4) != 1) continue;
      const size_t n = size_t(1) << (d[pos] & 0x03);
      if (pos + 1 + n > size) continue;
      len = readBE(d + pos + 1, n);
      pos += 1 + n;
    }
    // Type 6 counts two-byte units, so its byte span is twice len and a NUL there is a zero pair.
    const uint64_t bytes = type == 6 ? len * 2 : len;
    if (len > size || pos + bytes > size) continue;
    if (type == 6) {
      for (uint64_t k = 0; k < len; ++k)
        if (d[pos + 2 * k] == 0 && d[pos + 2 * k + 1] == 0) return true;
    } else if (std::memchr(d + pos, 0, size_t(bytes))) {
      return true;
    }
  }
  return false;
}

}  // namespace

std::optional<nlohmann::json> ReadPropertyListDictionary(const uint8_t* data, size_t size, std::string* error) {
  auto fail = [&](const char* why) -> std::optional<nlohmann::json> {
    if (error) *error = why;
    return std::nullopt;
  };
  // Each check names its failure in *error, which load() writes to the system log.
  if (size == 0) return fail("empty file");
  if (size > kMaxFileBytes) return fail("file too large");
  if (holdsNulText(data, size)) return fail("text holding a NUL character");
  PlistHolder root;
  plist_from_memory(reinterpret_cast<const char*>(data), static_cast<uint32_t>(size), &root.node);
  if (!root.node) return fail("not a property list");
  if (plist_get_node_type(root.node) != PLIST_DICT) return fail("root is not a dictionary");
  nlohmann::json out;
  if (!toJson(root.node, 0, &out)) return fail("unreadable or too deeply nested value");
  return out;
}

std::string WritePropertyListBinary(const nlohmann::json& root) {
  PlistHolder p;
  // Any root that is not an object is written as an empty dictionary.
  p.node = fromJson(root.is_object() ? root : nlohmann::json::object());
  char* bin = nullptr;
  uint32_t n = 0;
  plist_to_bin(p.node, &bin, &n);
  std::string out(bin ? bin : "", bin ? n : 0);
  if (bin) plist_to_bin_free(bin);
  return out;
}

// ---- defaults ----

NSUserDefaults& NSUserDefaults::standardUserDefaults() {
  // The mutex makes concurrent first uses create a single store; the reference stays usable until
  // resetStandardUserDefaults().
  std::lock_guard<std::mutex> lock(standardMutex());
  auto& slot = standardSlot();
  if (!slot) slot = std::make_unique<NSUserDefaults>(standardPath());
  return *slot;
}

void NSUserDefaults::resetStandardUserDefaults() {
  std::lock_guard<std::mutex> lock(standardMutex());
  // Destroys the store, which writes unsaved changes; the next standardUserDefaults() reads the
  // file again from the path then in force.
  standardSlot().reset();
}

NSUserDefaults::NSUserDefaults(std::string path) : path_(std::move(path)) { load(); }

NSUserDefaults::~NSUserDefaults() {
  *alive_ = false;
  std::lock_guard<std::mutex> lock(mutex_);
  if (dirty_) writeLocked();
}

void NSUserDefaults::load() {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (!fs::exists(path_, ec)) return;
  std::ifstream in(path_, std::ios::binary);
  std::string bytes;
  if (in) {
    in.seekg(0, std::ios::end);
    const std::streamoff n = in.tellg();
    in.seekg(0);
    if (n > 0 && size_t(n) <= kMaxFileBytes) {
      bytes.resize(size_t(n));
      in.read(bytes.data(), n);
      if (!in) bytes.clear();
    } else if (n > 0) {
      // Filled past the limit so ReadPropertyListDictionary refuses it as too large, and the file
      // is moved aside like any other bad one.
      bytes.assign(kMaxFileBytes + 1, '\0');  // too large: judged damaged below
    }
  }
  std::string why = "unreadable file";
  // An empty file reaches the reader and fails as empty; a failed open or read keeps why as
  // unreadable file.
  if (in || !bytes.empty()) {
    auto values = ReadPropertyListDictionary(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &why);
    if (values) {
      values_ = std::move(*values);
      return;
    }
  }
  // Put the damaged file aside under a name not yet taken.
  std::string aside = path_ + ".damaged";
  // Example: with .damaged and .damaged.1 taken, the file becomes .damaged.2.
  for (int i = 1; fs::exists(aside, ec); ++i) aside = path_ + ".damaged." + std::to_string(i);
  fs::rename(path_, aside, ec);
  if (ec) {
    SystemLog::Write("user defaults: " + why + " in " + path_ + "; it could not be moved aside, defaults are empty and will not be saved");
    // An empty path makes every later write fail, so the bad file is never overwritten.
    path_.clear();
    return;
  }
  damagedCopy_ = aside;
  SystemLog::Write("user defaults: " + why + " in " + path_ + "; kept as " + aside + ", starting empty");
}

nlohmann::json NSUserDefaults::objectForKey(const std::string& key) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = values_.find(key);
  return it == values_.end() ? nlohmann::json() : *it;
}

bool NSUserDefaults::hasKey(const std::string& key) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return values_.contains(key);
}

void NSUserDefaults::setObject(const nlohmann::json& value, const std::string& key) {
  if (value.is_null()) {
    removeObjectForKey(key);
    return;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    values_[key] = value;
  }
  changed();
}

void NSUserDefaults::removeObjectForKey(const std::string& key) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Removing an absent key neither marks the store dirty nor schedules a save.
    if (values_.erase(key) == 0) return;
  }
  changed();
}

std::string NSUserDefaults::stringForKey(const std::string& key) const {
  const nlohmann::json v = objectForKey(key);
  if (v.is_string()) return v.get<std::string>();
  // Numbers and booleans come back as their JSON text: true gives "true" and 2.5 gives "2.5".
  if (v.is_number() || v.is_boolean()) return v.dump();
  return std::string();
}

double NSUserDefaults::doubleForKey(const std::string& key) const {
  const nlohmann::json v = objectForKey(key);
  if (v.is_number()) return v.get<double>();
  if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
  if (v.is_string()) return std::strtod(v.get_ref<const std::string&>().c_str(), nullptr);
  return 0;
}

int64_t NSUserDefaults::integerForKey(const std::string& key) const {
  const nlohmann::json v = objectForKey(key);
  if (v.is_number_integer()) return v.get<int64_t>();
  if (v.is_string()) return std::strtoll(v.get_ref<const std::string&>().c_str(), nullptr, 10);
  const double d = doubleForKey(key);
  // Also false for NaN, so values outside the int64 range and non-numbers give 0; 1e20 gives 0.
  if (!(d > -9.2e18 && d < 9.2e18)) return 0;
  return static_cast<int64_t>(d);
}

bool NSUserDefaults::boolForKey(const std::string& key) const {
  const nlohmann::json v = objectForKey(key);
  if (v.is_string()) {
    const std::string& s = v.get_ref<const std::string&>();
    // "no" and "NO" give false through strtol and "2" gives true; only the three listed spellings
    // count as true words.
    return s == "YES" || s == "yes" || s == "true" || std::strtol(s.c_str(), nullptr, 10) != 0;
  }
  // Booleans and numbers are true when not zero; arrays, objects and absent keys give false.
  return doubleForKey(key) != 0;
}

nlohmann::json NSUserDefaults::dictionaryRepresentation() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return values_;
}

void NSUserDefaults::changed() {
  std::lock_guard<std::mutex> lock(mutex_);
  dirty_ = true;
  // savePosted_ stays set until synchronize() runs, so later changes only mark dirty and share the
  // save already posted.
  if (savePosted_) return;
  savePosted_ = true;
  // One save per turn of the main loop, however many changes came.
  std::weak_ptr<bool> alive = alive_;
  RunLoop::Main().Post([this, alive] {
    auto a = alive.lock();
    if (!a || !*a) return;
    synchronize();
  });
}

bool NSUserDefaults::synchronize() {
  std::lock_guard<std::mutex> lock(mutex_);
  savePosted_ = false;
  if (!dirty_) return true;
  return writeLocked();
}

bool NSUserDefaults::writeLocked() {
  if (path_.empty()) return false;
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(path_).parent_path(), ec);
  // The whole object is rewritten each time, passing mode 0600.
  if (!WriteFileAtomically(path_, WritePropertyListBinary(values_), 0600)) {
    SystemLog::Write("user defaults: cannot write " + path_);
    return false;
  }
  // dirty_ stays set after a failed write, so the next synchronize() or the destructor tries
  // again.
  dirty_ = false;
  return true;
}
