#pragma once
// A TLS listener on 127.0.0.1 in front of a plain loopback server: each
// accepted connection is decrypted with the given certificate and key and
// relayed byte for byte to the backend port, so every route, fault and log
// of the backend TestServer works over HTTPS unchanged.
//
// Threads: one accept thread plus one thread per connection, all owned here
// and joined by Stop(). Start/Stop from one thread.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

typedef struct ssl_ctx_st SSL_CTX;

namespace testserver {

class TlsFront {
 public:
  TlsFront() = default;
  ~TlsFront();
  TlsFront(const TlsFront&) = delete;
  TlsFront& operator=(const TlsFront&) = delete;

  // Listens on 127.0.0.1:port (0 = ephemeral). False with *error on failure
  // (unreadable certificate or key, port taken).
  bool Start(uint16_t backendPort, const std::string& certFile, const std::string& keyFile, uint16_t port,
             std::string* error);
  void Stop();
  uint16_t Port() const { return port_; }
  // "https://127.0.0.1:PORT"
  std::string BaseUrl() const;

 private:
  void AcceptLoop();
  void Relay(int clientFd);

  SSL_CTX* ctx_ = nullptr;
  int listenFd_ = -1;
  uint16_t port_ = 0;
  uint16_t backendPort_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread acceptThread_;
  std::mutex mu_;  // workers_
  std::vector<std::thread> workers_;
};

}  // namespace testserver
