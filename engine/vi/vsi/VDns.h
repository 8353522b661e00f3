#pragma once
// Host-name resolution off the socket thread: the resolver thread
// "Zidor-Dns" takes queued host names and stores their IPv4 addresses in a
// process-wide cache that the socket thread reads without blocking.
#include "engine/vi/vos/VMapHash.h"
#include "engine/vi/vos/VString.h"
#include "engine/vi/vos/VTempl.h"
#include "engine/vi/vsi/VMutex.h"
#include "engine/vi/vsi/VThread.h"

namespace _zerva_vi {

// One queued lookup.
struct tag_DomainParam {
  char host[128];  // multibyte, 0-terminated
  int port;        // the asker's port, network byte order in the low 16 bits
};

class CVDNSParser {
 public:
  static CVDNSParser* GetInstance();

  // Queues a host unless it is pending already or cached; starts the thread
  // when it does not run and wakes it (gate 200).
  void Enqueue(const tag_DomainParam* item);
  // Lets the thread end; a later Enqueue starts it again.
  void Stop();

  // Lookups the thread has carried out for host (for tests and statistics).
  int GetLookupCount(const CVString& host) const;
  // Hosts queued or being resolved.
  int GetQueueLength() const;
  int IsRunning() const;

 private:
  CVDNSParser();
  static void* ThreadProc(void* arg);
  void Run();

  CVArray<tag_DomainParam, const tag_DomainParam&> m_queue;
  CVMapStringToString m_pending;
  int m_bStop = 0;
  int m_bRunning = 0;
  CVMapStringToPtr m_lookups;  // host -> lookups so far
  CVThread m_thread;
  mutable CVMutex m_lock;  // "dnsparse_mutex": queue, pending, flags
};

class CVDNSCache {
 public:
  static CVDNSCache* GetInstance();

  // 0 for an empty host; else stores or replaces the entry; 1.
  int Store(const CVString& host, unsigned int address, int port);
  // 1 and the entry's address and port (network byte order) when known.
  int Lookup(const CVString& host, unsigned int* address, int* port);
  // Forgets every entry (tests).
  void RemoveAll();

 private:
  CVDNSCache();

  CVMapStringToPtr m_index;  // host -> entry number
  CVArray<int, int> m_addresses;
  CVArray<int, int> m_ports;
  CVMutex m_lock;
};

}  // namespace _zerva_vi
