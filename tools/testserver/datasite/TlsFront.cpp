/*
 * Terminates TLS on a loopback port and relays the plaintext to a backend port on the same host,
 * with one thread per client. Start loads the certificate chain and key into one SSL_CTX, listens
 * and starts the accept loop. Each accepted socket gets a Relay thread that finishes the
 * handshake, connects to the backend and copies bytes both ways until a side closes or stopping_
 * is set. Stop joins every thread and frees the context; the destructor calls it too.
 */
#include "tools/testserver/datasite/TlsFront.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>

#include <openssl/err.h>
#include <openssl/ssl.h>

namespace testserver {

namespace {

int ListenLoopback(uint16_t port, uint16_t* bound) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  const int one = 1;
  // SO_REUSEADDR lets a restarted front rebind a port whose old connections are still in
  // TIME_WAIT.
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // getsockname reads back the port the kernel chose, so port 0 puts an ephemeral port in bound.
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 64) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    close(fd);
    return -1;
  }
  *bound = ntohs(addr.sin_port);
  return fd;
}

int ConnectLoopback(uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

bool WriteAll(int fd, const char* data, size_t n) {
  while (n > 0) {
    // MSG_NOSIGNAL makes a send to a closed backend return an error instead of raising SIGPIPE.
    // Partial sends advance and retry; a result of 0 or an error gives false.
    const ssize_t w = send(fd, data, n, MSG_NOSIGNAL);
    if (w <= 0) return false;
    data += w;
    n -= size_t(w);
  }
  return true;
}

}  // namespace

TlsFront::~TlsFront() { Stop(); }

bool TlsFront::Start(uint16_t backendPort, const std::string& certFile, const std::string& keyFile, uint16_t port,
                     std::string* error) {
  // OpenSSL writes with write(): a client that hung up (as one refusing the
  // certificate does) must not kill the process.
  std::signal(SIGPIPE, SIG_IGN);
  ctx_ = SSL_CTX_new(TLS_server_method());
  if (!ctx_ || SSL_CTX_use_certificate_chain_file(ctx_, certFile.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(ctx_, keyFile.c_str(), SSL_FILETYPE_PEM) != 1 || SSL_CTX_check_private_key(ctx_) != 1) {
    if (error) *error = "cannot load the certificate " + certFile + " or its key";
    // Stop also frees a half-built context, so a failed Start leaves nothing to release.
    Stop();
    return false;
  }
  listenFd_ = ListenLoopback(port, &port_);
  if (listenFd_ < 0) {
    if (error) *error = "cannot listen on 127.0.0.1:" + std::to_string(port);
    Stop();
    return false;
  }
  backendPort_ = backendPort;
  stopping_ = false;
  acceptThread_ = std::thread([this] { AcceptLoop(); });
  return true;
}

void TlsFront::Stop() {
  stopping_ = true;
  if (listenFd_ >= 0) shutdown(listenFd_, SHUT_RDWR);
  // The accept thread is joined before workers_ is taken, so no thread can be added after the swap
  // and left unjoined.
  if (acceptThread_.joinable()) acceptThread_.join();
  std::vector<std::thread> workers;
  {
    std::lock_guard<std::mutex> lock(mu_);
    workers.swap(workers_);
  }
  for (std::thread& t : workers) t.join();
  if (listenFd_ >= 0) close(listenFd_);
  listenFd_ = -1;
  if (ctx_) SSL_CTX_free(ctx_);
  ctx_ = nullptr;
}

std::string TlsFront::BaseUrl() const { return "https://127.0.0.1:" + std::to_string(port_); }

void TlsFront::AcceptLoop() {
  while (!stopping_) {
    pollfd p{listenFd_, POLLIN, 0};
    // The 100 ms timeout bounds how long stopping_ goes unseen; timeouts and failed polls just go
    // round the loop again.
    if (poll(&p, 1, 100) <= 0) continue;
    const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard<std::mutex> lock(mu_);
    workers_.emplace_back([this, fd] { Relay(fd); });
  }
}

void TlsFront::Relay(int clientFd) {
  SSL* ssl = SSL_new(ctx_);
  SSL_set_fd(ssl, clientFd);
  int backend = -1;
  // A failed handshake leaves backend at -1, so the loop is skipped and the connection is only
  // cleaned up.
  if (SSL_accept(ssl) == 1) backend = ConnectLoopback(backendPort_);
  char buffer[16384];
  while (backend >= 0 && !stopping_) {
    // Bytes already decrypted wait inside the SSL object, not on the socket.
    if (SSL_pending(ssl) == 0) {
      pollfd p[2] = {{clientFd, POLLIN, 0}, {backend, POLLIN, 0}};
      if (poll(p, 2, 100) < 0) break;
      // Backend data is forwarded before client data. recv returning 0 means the backend closed,
      // so close_notify is sent and the relay ends.
      if (p[1].revents & (POLLIN | POLLHUP | POLLERR)) {
        const ssize_t n = recv(backend, buffer, sizeof buffer, 0);
        if (n == 0) SSL_shutdown(ssl);
        if (n <= 0 || SSL_write(ssl, buffer, int(n)) <= 0) break;
        continue;
      }
      if (!(p[0].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    }
    const int n = SSL_read(ssl, buffer, sizeof buffer);
    if (n <= 0) {
      const int why = SSL_get_error(ssl, n);
      // WANT_READ and WANT_WRITE are not failures: the loop goes back to polling instead of
      // closing the connection.
      if (why == SSL_ERROR_WANT_READ || why == SSL_ERROR_WANT_WRITE) continue;
      break;
    }
    if (!WriteAll(backend, buffer, size_t(n))) break;
  }
  if (backend >= 0) close(backend);
  SSL_free(ssl);
  // Clears this thread's OpenSSL error queue so that a failed connection leaves no errors behind.
  ERR_clear_error();
  close(clientFd);
}

}  // namespace testserver
