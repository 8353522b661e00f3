#pragma once
// Recursive mutex with a timed lock. Constructed empty; usable after Create.
#include <pthread.h>

#include <atomic>

namespace _zerva_vi {

class CVMutex {
 public:
  CVMutex();
  virtual ~CVMutex();
  CVMutex(const CVMutex&) = delete;
  CVMutex& operator=(const CVMutex&) = delete;

  // Initialises the mutex as recursive; the name only documents the lock.
  // Returns 0 on success. A mutex that exists already is left as it is (0).
  int Create(const unsigned short* name = nullptr);
  int Create(const char16_t* name) { return Create(reinterpret_cast<const unsigned short*>(name)); }
  // 1 locked, 0 not locked within timeoutMs. 0xFFFFFFFF waits without limit;
  // otherwise 1 + timeoutMs / 10 tries, 10 ms apart on Clock::Current().
  int Lock(unsigned int timeoutMs = 0xFFFFFFFF);
  int Unlock();
  int IsCreated() const;

 private:
  pthread_mutex_t m_mutex;
  std::atomic<bool> m_created{false};
};

// Locks for the lifetime of the object (without limit).
class CVMutexLock {
 public:
  explicit CVMutexLock(CVMutex& m) : m_mutex(m) { m_mutex.Lock(); }
  ~CVMutexLock() { m_mutex.Unlock(); }
  CVMutexLock(const CVMutexLock&) = delete;
  CVMutexLock& operator=(const CVMutexLock&) = delete;

 private:
  CVMutex& m_mutex;
};

}  // namespace _zerva_vi
