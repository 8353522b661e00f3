/*
 * Imports offline map archives from the documents folder. The folder is scanned for .zip files,
 * the UI is asked whether to import, and the thread waits on threadState, which LocalMap's answer
 * methods set. Archives whose entries suit the screen scale are then unpacked, smallest first,
 * while disk space allows. Progress goes out as data message code 3 with phase << 16 | value.
 * handOver then tells the map control, and if any archive failed it waits for a delete-or-keep
 * answer. Hooks replace the folder, scale, space, posting and control lookups; current() fills in
 * defaults for any left unset.
 */
#include "sdk/offline/LocalMapImport.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <thread>

#include "engine/map/core/MapDataEngine.h"
#include "engine/map/core/VMapControl.h"
#include "engine/vi/com/util/VZip.h"
#include "engine/vi/vos/VCMMap.h"
#include "engine/vi/vsi/VMsg.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Settings.h"
#include "sdk/offline/LocalMap.h"
#include "sdk/util/ZMSDKDeviceInfo.h"

namespace fs = std::filesystem;
using namespace _zerva_vi;

namespace {

// Polling interval (half a second) for waiting on the UI's answers.
constexpr auto kPoll = std::chrono::microseconds(500000);
// Margin required on top of each archive's unpacked size before it is extracted.
constexpr uint64_t kSpareBytes = 0x500000;
// Size of each read from an entry, and of the buffer it reads into.
constexpr unsigned int kBufferBytes = 204800;
constexpr unsigned long kNameBytes = 256;

// Exact, case-sensitive match on the text after the last dot. For example, "a.zip" passes, while
// "a.ZIP", "a.zipx", "a." and "zip" do not.
bool HasZipExtension(const std::string& name) {
  const size_t dot = name.rfind('.');
  return dot != std::string::npos && dot + 1 < name.size() && name.compare(dot + 1, std::string::npos, "zip") == 0;
}

// Entry names are GBK bytes; the file system here speaks UTF-8.
std::string EntryNameToUtf8(const char* name) {
  const size_t n = std::strlen(name);
  bool ascii = true;
  // Pure ASCII names are returned unchanged, without conversion.
  for (size_t i = 0; i < n && ascii; ++i) ascii = static_cast<unsigned char>(name[i]) < 0x80;
  if (ascii) return std::string(name, n);
  std::vector<unsigned short> wide(n + 1, 0);
  const int units = CVCMMap::MultiByteToWideChar(0, name, int(n), wide.data(), int(n));
  // A name that cannot be converted becomes empty, and WriteCurrentEntry then skips it as a folder
  // entry.
  if (units <= 0) return std::string();
  // Four bytes per UTF-16 unit leaves room for the worst case, with trailing zeros trimmed
  // afterwards.
  std::string out(size_t(units) * 4 + 1, '\0');
  const int bytes = CVCMMap::UnicodeToUtf8(wide.data(), units, out.data(), int(out.size()));
  out.resize(bytes > 0 ? size_t(bytes) : 0);
  while (!out.empty() && out.back() == '\0') out.pop_back();
  return out;
}

// A name that would lead out of the target folder.
bool EscapesTarget(const std::string& name) {
  if (name.empty()) return false;
  // Both separators count. For example, "a/../b" and "\x" escape, while "a..b/c" does not.
  if (name[0] == '/' || name[0] == '\\') return true;
  size_t start = 0;
  while (start <= name.size()) {
    const size_t end = name.find_first_of("/\\", start);
    const std::string part = name.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (part == "..") return true;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return false;
}

// Errors are ignored; an existing folder is fine.
void MakeFolder(const std::string& path) {
  std::error_code ec;
  fs::create_directories(path, ec);
}

// Writes the current entry below target (which ends in '/').
bool WriteCurrentEntry(unzFile zip, const std::string& target, std::vector<char>& buffer) {
  char rawName[kNameBytes];
  std::memset(rawName, 0, sizeof rawName);
  unz_file_info64 info{};
  if (unzGetCurrentFileInfo64(zip, &info, rawName, kNameBytes, nullptr, 0, nullptr, 0) != UNZ_OK) return false;
  const std::string name = EntryNameToUtf8(rawName);
  // Escaping names fail the whole archive in unzipFile, not just this entry.
  if (EscapesTarget(name)) return false;
  if (unzOpenCurrentFile(zip) != UNZ_OK) return false;

  std::string path = target;
  size_t start = 0;
  // Folders are made for each '/'-separated component; backslashes are left in the file name.
  for (size_t slash = name.find('/'); slash != std::string::npos; slash = name.find('/', start)) {
    path += name.substr(start, slash - start);
    path += '/';
    MakeFolder(path);
    start = slash + 1;
  }
  const std::string last = name.substr(start);
  if (last.empty()) {  // a folder entry
    unzCloseCurrentFile(zip);
    return true;
  }
  path += last;
  std::error_code ec;
  // A tmp.dat in the target folder is deleted before each file entry is written.
  fs::remove(target + "tmp.dat", ec);

  FILE* out = std::fopen(path.c_str(), "wb");
  if (!out) {
    unzCloseCurrentFile(zip);
    return false;
  }
  bool ok = true;
  for (;;) {
    // A negative result is a read error; zero ends the entry.
    const int got = unzReadCurrentFile(zip, buffer.data(), kBufferBytes);
    if (got < 0) {
      ok = false;
      break;
    }
    if (got == 0) break;
    if (std::fwrite(buffer.data(), 1, size_t(got), out) != size_t(got)) {
      ok = false;
      break;
    }
  }
  // A failed close means the data may not have reached the disk.
  if (std::fclose(out) != 0) ok = false;
  // A truncated or corrupt entry is a failed one, not a short file.
  if (unzCloseCurrentFile(zip) != UNZ_OK) ok = false;
  return ok;
}

}  // namespace

void LocalMapImport::setHooks(Hooks hooks) {
  std::lock_guard<std::mutex> lock(mutex_);
  hooks_ = std::move(hooks);
}

// Hooks are copied under the lock and defaults are filled in on the copy. A hook set during an
// import takes effect at the next call to current().
LocalMapImport::Hooks LocalMapImport::current() {
  Hooks h;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    h = hooks_;
  }
  if (!h.documents) h.documents = [] { return Settings::Get().documentsPath; };
  if (!h.screenScale) h.screenScale = [] { return ZMSDKDeviceInfo::retinaScreenScale(); };
  if (!h.freeSpace) h.freeSpace = [] { return LocalMap::freeDiskSpace(); };
  if (!h.post)
    h.post = [](int arg) { CVMsg::PostMessage(_zerva_framework::kMapDataMsgId, 3, static_cast<unsigned int>(arg), nullptr); };
  if (!h.control) h.control = [] { return LocalMap::mapControl(); };
  return h;
}

// For example, phase 2 with value 3 posts 0x20003; LocalMap unpacks it with >> 16 and & 0xFF.
void LocalMapImport::post(const Hooks& h, int phase, int value) { h.post(int((unsigned(phase) << 16) | unsigned(value))); }

void LocalMapImport::startDetached() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Counted before the thread starts, so a waitForImports right after this call already sees it.
    ++running_;
  }
  // The thread's copy keeps the importer alive after the caller drops it; the object must already
  // be owned by a shared_ptr.
  std::shared_ptr<LocalMapImport> self = shared_from_this();
  std::thread([self] {
    self->importLocalMap();
    std::lock_guard<std::mutex> lock(self->mutex_);
    --self->running_;
    // Waiters re-check running_ under the same mutex.
    self->idle_.notify_all();
  }).detach();
}

void LocalMapImport::waitForImports() {
  std::unique_lock<std::mutex> lock(mutex_);
  idle_.wait(lock, [this] { return running_ == 0; });
}

void LocalMapImport::importLocalMap() {
  // Resetting first means a state left over from an earlier import is not taken as an answer.
  threadState = 0;
  const Hooks h = current();
  std::string documents = h.documents();
  while (documents.size() > 1 && documents.back() == '/') documents.pop_back();

  zipFilesCount = 0;
  std::vector<std::string> names;
  for (const std::string& n : NSFileManager::defaultManager().contentsOfDirectoryAtPath(documents)) {
    if (!HasZipExtension(n)) continue;
    bool isDir = false;
    // Directories whose names end in .zip are left out.
    if (NSFileManager::defaultManager().fileExistsAtPath(documents + "/" + n, &isDir) && isDir) continue;
    names.push_back(n);
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Published under the mutex for the length of this scan and cleared at the end.
    zipFilesNameArray_ = names;
  }
  zipFilesCount = int(names.size());
  // With nothing found, phase 0 reports a count of zero and no question is asked.
  if (names.empty()) {
    post(h, 0, 0);
  } else if (waitUICommon(int(names.size()))) {
    uncompressLocalMapZipData(documents, int(names.size()), names);
  }
  std::lock_guard<std::mutex> lock(mutex_);
  zipFilesNameArray_.clear();
}

// Waits without limit; states 5 and 6 are not answers here. Answer 3 sets state 1 and returns
// true, while answer 4 sets state 0 and returns false.
bool LocalMapImport::waitUICommon(int count) {
  const Hooks h = current();
  // Waiting before the question goes out, so an answer given at once stays.
  threadState = 2;
  post(h, 1, count);
  for (;;) {
    const int s = threadState.load();
    if (s == 3) {
      threadState = 1;
      return true;
    }
    if (s == 4) {
      threadState = 0;
      return false;
    }
    Clock::Current().SleepFor(kPoll);
  }
}

void LocalMapImport::uncompressLocalMapZipData(const std::string& documents, int count,
                                               const std::vector<std::string>& names) {
  if (documents.empty() || names.empty() || count < 1) return;
  const Hooks h = current();
  // Reset before the survey so LocalMap's code 6 sees this import's failures only.
  errUnzipfileCount = 0;
  const double scale = h.screenScale();
  std::vector<LocalMapImportElemInfo> accepted;

  for (int i = 0; i < count && i < int(names.size()); ++i) {
    const std::string path = documents + "/" + names[size_t(i)];
    unzFile zip = unzOpen64(path.c_str());
    // Archives that fail to open or have no entries are skipped, and counted as failures below.
    if (!zip) continue;
    unz_global_info64 global{};
    if (unzGetGlobalInfo64(zip, &global) != UNZ_OK || global.number_entry == 0) {
      unzClose(zip);
      continue;
    }
    bool match = false, broken = false;
    LocalMapImportElemInfo elem;
    for (uint64_t e = 0; e < global.number_entry; ++e) {
      char name[kNameBytes];
      std::memset(name, 0, sizeof name);
      unz_file_info64 info{};
      if (unzGetCurrentFileInfo64(zip, &info, name, kNameBytes, nullptr, 0, nullptr, 0) != UNZ_OK) {
        broken = true;
        break;
      }
      // An archive is accepted when any .dat_svc entry lies under "/h/" on a scale above 1, or
      // under "/l/" otherwise.
      if (std::strstr(name, ".dat_svc") &&
          ((std::strstr(name, "/h/") && scale > 1.0) || (std::strstr(name, "/l/") && scale <= 1.0)))
        match = true;
      // Sizes are summed over all entries, not just the matching ones.
      elem.zipSize += info.compressed_size;
      elem.unZipSize += info.uncompressed_size;
      if (e + 1 < global.number_entry && unzGoToNextFile(zip) != UNZ_OK) {
        broken = true;
        break;
      }
    }
    unzClose(zip);
    if (broken) {
      // A broken archive ends the whole import silently; the importer is
      // idle again so that the next scan is not taken for a running one.
      threadState = 0;
      return;
    }
    if (match) {
      elem.zipName = names[size_t(i)];
      accepted.push_back(elem);
    }
  }
  // For example, 3 archives with 2 accepted give 1 failure.
  errUnzipfileCount = count - int(accepted.size());

  if (accepted.empty()) {
    post(h, 3, 0);
    handOver(h, documents, names);
    return;
  }
  // Smallest unpacked size first, so more archives fit before space runs out; ties keep scan
  // order.
  std::stable_sort(accepted.begin(), accepted.end(),
                   [](const LocalMapImportElemInfo& a, const LocalMapImportElemInfo& b) {
                     return a.unZipSize < b.unZipSize;
                   });
  bool lackOfSpace = false;
  for (size_t k = 0; k < accepted.size(); ++k) {
    const int64_t free = h.freeSpace();
    // A failed query (-1) is taken as room enough.
    if (free >= 0 && uint64_t(free) < accepted[k].unZipSize + kSpareBytes) {
      // Counts every archive not yet extracted, rejected ones included. For example, count 3 with
      // 2 accepted, stopping at k = 0, gives 3.
      errUnzipfileCount = count - int(k);
      lackOfSpace = true;
      break;
    }
    // The index is 1-based.
    post(h, 2, int(k + 1));
    const std::string archive = documents + "/" + accepted[k].zipName;
    // An archive is deleted only after a full extraction; a failure stops the rest.
    if (unzipFile(archive, documents)) {
      std::error_code ec;
      fs::remove(archive, ec);
    } else {
      errUnzipfileCount = count - int(k);
      break;
    }
  }
  // Phase 3 is not posted when space ran out.
  if (!lackOfSpace) post(h, 3, 0);
  handOver(h, documents, names);
}

void LocalMapImport::waitForAnswer(int a, int b) {
  for (;;) {
    const int s = threadState.load();
    if (s == a || s == b) return;
    Clock::Current().SleepFor(kPoll);
  }
}

// Always ends with threadState 0, so the importer counts as idle for the next scan.
void LocalMapImport::handOver(const Hooks& h, const std::string& documents, const std::vector<std::string>& names) {
  if (_zerva_framework::IVMapbaseInterface* c = h.control()) c->OnRecordImport(0, 1);
  // The delete-or-keep question is awaited only when something failed.
  if (errUnzipfileCount >= 1) {
    waitForAnswer(5, 6);
    // Answer 5 deletes every archive of this scan, extracted or not. Ones already gone fail
    // quietly through the error_code.
    if (threadState == 5) {
      threadState = 1;
      // Only the archives this scan found: others may have arrived since.
      for (const std::string& n : names) {
        std::error_code ec;
        fs::remove(documents + "/" + n, ec);
      }
    }
  }
  threadState = 0;
}

bool LocalMapImport::unzipFile(const std::string& archive, const std::string& target) {
  unzFile zip = unzOpen64(archive.c_str());
  if (!zip) return false;
  unz_global_info64 global{};
  if (unzGetGlobalInfo64(zip, &global) != UNZ_OK) {
    unzClose(zip);
    return false;
  }
  std::string root = target;
  MakeFolder(root);
  if (root.empty() || root.back() != '/') root += '/';
  std::vector<char> buffer(kBufferBytes);
  // Entries are written in order; a failure returns false and leaves earlier entries on disk. An
  // archive with no entries returns true.
  for (uint64_t e = 0; e < global.number_entry; ++e) {
    if (!WriteCurrentEntry(zip, root, buffer) ||
        (e + 1 < global.number_entry && unzGoToNextFile(zip) != UNZ_OK)) {
      unzClose(zip);
      return false;
    }
  }
  unzClose(zip);
  return true;
}
