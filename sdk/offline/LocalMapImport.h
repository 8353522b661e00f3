#pragma once
// Import of offline city packages that the user put into Documents as zip
// archives. The importer lists the archives, asks the user (engine message
// 65289, code 3, phase 1) and waits for the answer in threadState, unpacks
// the archives that hold packages for the screen's density class below
// Documents, has the data engine take the unpacked packages over and
// finally waits for the delete-or-keep answer when archives failed.
//
// Threads: importLocalMap runs on a thread of its own (startDetached); the
// answer methods of LocalMap write threadState from the main thread and the
// import thread polls it every half second on the replaceable clock.
// Everything posted reaches the user on the main thread.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace _zerva_framework {
class IVMapbaseInterface;
}

// One accepted archive.
class LocalMapImportElemInfo {
 public:
  std::string zipName;
  uint64_t zipSize = 0;    // packed sizes of its entries
  uint64_t unZipSize = 0;  // unpacked sizes
};

class LocalMapImport : public std::enable_shared_from_this<LocalMapImport> {
 public:
  // Where the importer meets the device; empty members take the defaults
  // (the Documents setting, the device's screen scale, LocalMap's free-disk
  // source, engine message 65289 code 3, LocalMap's map control).
  struct Hooks {
    std::function<std::string()> documents;
    std::function<double()> screenScale;
    std::function<int64_t()> freeSpace;
    std::function<void(int arg)> post;
    std::function<_zerva_framework::IVMapbaseInterface*()> control;
  };
  // Set before a scan starts; a running scan keeps the hooks it began with.
  void setHooks(Hooks hooks);

  // 0 idle, 1 running, 2 waiting for the import question; answers: 3
  // import, 4 do not, 5 delete the archives that failed, 6 keep them.
  std::atomic<int> threadState{0};
  std::atomic<int> errUnzipfileCount{0};
  std::atomic<int> zipFilesCount{0};

  // The thread body.
  void importLocalMap();
  // Runs importLocalMap on a detached thread that keeps the importer alive.
  void startDetached();
  // Blocks until no thread started by startDetached runs (tests, teardown).
  void waitForImports();

  // Asks whether to import count archives; true on answer 3.
  bool waitUICommon(int count);
  // Scans, unpacks and hands over. names are file names in documents.
  void uncompressLocalMapZipData(const std::string& documents, int count, const std::vector<std::string>& names);

  // Unpacks every entry of archive below target. Entries whose path would
  // leave target (a "..", or a leading "/" or "\") fail the archive before
  // anything of that entry is written.
  static bool unzipFile(const std::string& archive, const std::string& target);

 private:
  Hooks current();
  void post(const Hooks& h, int phase, int value);
  void waitForAnswer(int a, int b);
  void handOver(const Hooks& h, const std::string& documents, const std::vector<std::string>& names);

  std::mutex mutex_;
  std::condition_variable idle_;
  Hooks hooks_;
  int running_ = 0;
  std::vector<std::string> zipFilesNameArray_;
};
