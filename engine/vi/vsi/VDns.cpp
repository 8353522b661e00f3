#include "engine/vi/vsi/VDns.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <cstdint>
#include <cstring>

namespace _zerva_vi {

namespace {
const int kDnsGate = 200;
}

// ---------------------------------------------------------------- resolver

CVDNSParser::CVDNSParser() : m_pending(10), m_lookups(10) { m_lock.Create(u"dnsparse_mutex"); }

CVDNSParser* CVDNSParser::GetInstance() {
  // Kept for the life of the process: a resolver thread that is still
  // inside a lookup must never find its objects gone.
  static CVDNSParser* instance = new CVDNSParser();
  return instance;
}

void CVDNSParser::Enqueue(const tag_DomainParam* item) {
  if (!item) return;
  tag_DomainParam copy = *item;
  copy.host[sizeof copy.host - 1] = '\0';
  CVString host(copy.host);
  CVMutexLock guard(m_lock);
  m_bStop = 0;
  if (!m_bRunning) {
    m_bRunning = 1;
    if (!m_thread.CreateThread(&CVDNSParser::ThreadProc, this)) m_bRunning = 0;
  }
  CVString dummy;
  if (host.IsEmpty() || m_pending.Lookup(host.GetData(), dummy)) return;
  // The asker looked in the cache before it took this lock; the lookup may
  // have ended since. The thread stores a name before it stops being
  // pending, so seen here it is known.
  if (CVDNSCache::GetInstance()->Lookup(host, nullptr, nullptr)) return;
  m_pending.SetAt(host.GetData(), host);
  m_queue.Add(copy);
  CVThreadGateTable::GetInstance()->Signal(kDnsGate, 0);
}

void CVDNSParser::Stop() {
  {
    CVMutexLock guard(m_lock);
    m_bStop = 1;
  }
  CVThreadGateTable::GetInstance()->Signal(kDnsGate, 0);
}

int CVDNSParser::GetLookupCount(const CVString& host) const {
  CVMutexLock guard(m_lock);
  void* n = nullptr;
  return m_lookups.Lookup(host.GetData(), n) ? static_cast<int>(reinterpret_cast<intptr_t>(n)) : 0;
}

int CVDNSParser::GetQueueLength() const {
  CVMutexLock guard(m_lock);
  return m_queue.GetSize();
}

int CVDNSParser::IsRunning() const {
  CVMutexLock guard(m_lock);
  return m_bRunning;
}

void* CVDNSParser::ThreadProc(void* arg) {
  CVThread::SetThreadName("Zidor-Dns");
  static_cast<CVDNSParser*>(arg)->Run();
  return nullptr;
}

void CVDNSParser::Run() {
  CVThreadGateTable* gates = CVThreadGateTable::GetInstance();
  gates->Wait(kDnsGate);
  for (;;) {
    tag_DomainParam item;
    bool have = false;
    {
      CVMutexLock guard(m_lock);
      // The decision to leave is taken under the lock that Enqueue takes, so
      // a host queued meanwhile always finds a running thread.
      if (m_bStop) {
        // What is still queued is asked again by the sockets that need it.
        m_queue.RemoveAll();
        m_pending.RemoveAll();
        m_bRunning = 0;
        m_thread.CloseHandle();
        return;
      }
      if (m_queue.GetSize() == 0) {
        gates->Arm(kDnsGate);
      } else {
        item = m_queue[0];
        have = true;
      }
    }
    if (have) {
      bool resolved = false;
      unsigned int address = 0;
      if (item.host[0]) {
        addrinfo hints;
        std::memset(&hints, 0, sizeof hints);
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* res = nullptr;
        if (getaddrinfo(item.host, nullptr, &hints, &res) == 0) {
          for (addrinfo* a = res; a; a = a->ai_next) {
            if (a->ai_family == AF_INET && a->ai_addr) {
              address = reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr.s_addr;
              resolved = true;
              break;
            }
          }
          freeaddrinfo(res);
        }
      }
      CVString host(item.host);
      if (resolved) CVDNSCache::GetInstance()->Store(host, address, item.port);
      CVMutexLock guard(m_lock);
      void* n = nullptr;
      m_lookups.Lookup(host.GetData(), n);
      m_lookups.SetAt(host.GetData(), reinterpret_cast<void*>(reinterpret_cast<intptr_t>(n) + 1));
      if (m_queue.GetSize() > 0) m_queue.RemoveAt(0);
      m_pending.RemoveKey(host.GetData());
      if (m_bStop) continue;  // leaves at the top, under the lock
    }
    gates->Wait(kDnsGate);
  }
}

// ---------------------------------------------------------------- cache

CVDNSCache::CVDNSCache() : m_index(10) { m_lock.Create(u"dns_cache"); }

CVDNSCache* CVDNSCache::GetInstance() {
  static CVDNSCache* instance = new CVDNSCache();
  return instance;
}

int CVDNSCache::Store(const CVString& host, unsigned int address, int port) {
  if (host.IsEmpty()) return 0;
  CVMutexLock guard(m_lock);
  void* p = nullptr;
  if (m_index.Lookup(host.GetData(), p)) {
    const intptr_t n = reinterpret_cast<intptr_t>(p);
    if (n >= 0 && n < m_addresses.GetSize() && n < m_ports.GetSize()) {
      m_addresses[static_cast<int>(n)] = static_cast<int>(address);
      m_ports[static_cast<int>(n)] = port;
      return 1;
    }
    m_index.RemoveKey(host.GetData());
  }
  const intptr_t n = m_addresses.Add(static_cast<int>(address));
  m_ports.SetAtGrow(static_cast<int>(n), port);
  m_index.SetAt(host.GetData(), reinterpret_cast<void*>(n));
  return 1;
}

int CVDNSCache::Lookup(const CVString& host, unsigned int* address, int* port) {
  if (host.IsEmpty()) return 0;
  CVMutexLock guard(m_lock);
  void* p = nullptr;
  if (!m_index.Lookup(host.GetData(), p)) return 0;
  const intptr_t n = reinterpret_cast<intptr_t>(p);
  if (n < 0 || n >= m_addresses.GetSize() || n >= m_ports.GetSize()) {
    m_index.RemoveKey(host.GetData());
    return 0;
  }
  if (address) *address = static_cast<unsigned int>(m_addresses[static_cast<int>(n)]);
  if (port) *port = m_ports[static_cast<int>(n)];
  return 1;
}

void CVDNSCache::RemoveAll() {
  CVMutexLock guard(m_lock);
  m_index.RemoveAll();
  m_addresses.RemoveAll();
  m_ports.RemoveAll();
}

}  // namespace _zerva_vi
