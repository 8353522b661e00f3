#pragma once
// A map control whose offline operations are recorded and answered from
// canned bundles.
#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/map/core/VMapControl.h"
#include "engine/vi/vos/VBundle.h"

class FakeControl : public _zerva_framework::CVMapControl {
 public:
  // The test owns the control: references are counted and the threads that
  // give them back recorded, but the count never ends it.
  int AddRef() override { return ++refs; }
  int Release() override {
    std::lock_guard<std::mutex> lock(releaseMutex);
    releaseThreads.push_back(std::this_thread::get_id());
    return --refs;
  }
  int AddOfflineCity(int id) override { return Log("add " + std::to_string(id)); }
  int StartOfflineCity(int id, int all, int mode) override {
    return Log("start " + std::to_string(id) + " " + std::to_string(all) + " " + std::to_string(mode));
  }
  int StopOfflineCity(int id, int all, int mode) override {
    return Log("stop " + std::to_string(id) + " " + std::to_string(all) + " " + std::to_string(mode));
  }
  int UpdateOfflineCity(int id, int all) override {
    return Log("update " + std::to_string(id) + " " + std::to_string(all));
  }
  int RemoveOfflineCity(int id, int all) override {
    return Log("remove " + std::to_string(id) + " " + std::to_string(all));
  }
  int OnRecordImport(int a, int b) override {
    imports += 1;
    lastImport = a * 10 + b;
    if (onImport) onImport();
    return 1;
  }
  int GetOfflineCityList(_zerva_vi::CVBundle* out) override {
    *out = list;
    return 1;
  }
  int GetOfflineCityInfo(int id, _zerva_vi::CVBundle* out) override {
    if (id != recordId) return 0;
    *out = record;
    return 1;
  }
  int GetCityList(const _zerva_vi::CVString*, _zerva_vi::CVBundle* out) override {
    *out = directory;
    return 1;
  }
  int GetHotCityList(_zerva_vi::CVBundle* out) override {
    *out = directory;
    return 1;
  }
  int QueryCityData(_zerva_vi::CVBundle*) override { return -1; }
  int Log(const std::string& s) {
    calls.push_back(s);
    return 1;
  }

  std::vector<std::string> calls;
  _zerva_vi::CVBundle list, record, directory;
  int recordId = -100;
  std::atomic<int> imports{0};
  std::atomic<int> lastImport{0};
  // Runs on the thread that hands packages over (set before it starts).
  std::function<void()> onImport;
  std::atomic<int> refs{0};
  std::mutex releaseMutex;
  std::vector<std::thread::id> releaseThreads;
};

