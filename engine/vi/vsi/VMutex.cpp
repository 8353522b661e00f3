#include "engine/vi/vsi/VMutex.h"

#include <cstdint>
#include <cstring>

#include "platform/foundation/Clock.h"

namespace _zerva_vi {

CVMutex::CVMutex() { std::memset(&m_mutex, 0, sizeof(m_mutex)); }

CVMutex::~CVMutex() {
  if (m_created.load()) pthread_mutex_destroy(&m_mutex);
}

int CVMutex::Create(const unsigned short* /*name*/) {
  // Re-initialising a mutex that someone may hold would corrupt it.
  if (m_created.load()) return 0;
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  const int rc = pthread_mutex_init(&m_mutex, &attr);
  pthread_mutexattr_destroy(&attr);
  if (rc == 0) m_created.store(true);
  return rc;
}

int CVMutex::Lock(unsigned int timeoutMs) {
  if (pthread_mutex_trylock(&m_mutex) == 0) return 1;
  if (timeoutMs == 0xFFFFFFFFu) {
    // Same outcome as polling every 10 ms, without the latency.
    return pthread_mutex_lock(&m_mutex) == 0 ? 1 : 0;
  }
  Clock& clock = Clock::Current();
  // Signed, as the time-out was: a value with the top bit set is negative
  // and gets one try. Wide enough that counting down never overflows.
  for (int64_t remaining = static_cast<int32_t>(timeoutMs);;) {
    remaining -= 10;
    if (remaining < 0) return 0;
    clock.SleepMs(10);
    if (pthread_mutex_trylock(&m_mutex) == 0) return 1;
  }
}

int CVMutex::Unlock() {
  pthread_mutex_unlock(&m_mutex);
  return 1;
}

int CVMutex::IsCreated() const { return m_created.load() ? 1 : 0; }

}  // namespace _zerva_vi
