/*
 * Starts the base library once per process and forwards error reports to an optional sink. The
 * init counter is incremented under a mutex made on first use, and only the first caller runs the
 * setup steps. The sink is an atomic function pointer.
 */
#include "engine/vi/vsi/VGlobal.h"

#include <atomic>

#include "engine/vi/vos/VCMMap.h"
#include "engine/vi/vos/VMem.h"
#include "engine/vi/vsi/VMsg.h"
#include "engine/vi/vsi/VMutex.h"
#include "engine/vi/vsi/VThread.h"

namespace _zerva_vi {

namespace {
std::atomic<int> g_initCount{0};
std::atomic<CVErrorInfo::ReportSink> g_sink{nullptr};

CVMutex& VosLock() {
  // Made once even when the first calls race.
  static CVMutex* lock = [] {
    CVMutex* m = new CVMutex;
    m->Create(u"vos_lock");
    return m;
  }();
  return *lock;
}
}  // namespace

void VosGlobalInit() {
  CVMutex& lock = VosLock();
  lock.Lock();
  // Only the caller that sees 1 runs setup. Later callers return at once, without waiting for that
  // setup to finish.
  const int count = ++g_initCount;
  lock.Unlock();
  if (count != 1) return;

  CVErrorInfo::GetInstance();
  if (!CVCMMap::Init()) return;
  if (!CVMsg::Init()) return;
  CVThreadGateTable::GetInstance();
}

int VosGlobalInitCount() { return g_initCount.load(); }

CVErrorInfo* CVErrorInfo::GetInstance() {
  static CVErrorInfo* info = new CVErrorInfo;  // never destroyed
  return info;
}

void CVErrorInfo::ReportError(const CVString& message, const char* category, const char* sourceFile,
                              int line) {
  // The sink is loaded once, so a concurrent SetReportSink(nullptr) cannot lead to a null call.
  if (ReportSink sink = g_sink.load()) sink(message, category, sourceFile, line);
}

void CVErrorInfo::SetReportSink(ReportSink sink) { g_sink.store(sink); }

}  // namespace _zerva_vi
