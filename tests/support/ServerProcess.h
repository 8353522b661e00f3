#pragma once
// Starts the standalone test server as a child process and reads the port
// it prints on its first line (start it with "--port 0" or none for a free
// one); stops it with StopServerProcess. Every wait on the child is
// bounded: a child that does not print its port or end in time is killed
// (SIGKILL) and reaped, so that a caller never waits for ever.
#include <poll.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

// The child's pid with its standard output (and its errors too with
// withErrors) on a pipe (*out: the read end); -1 when it could not be
// started.
inline pid_t SpawnServerProcess(const char* binary, const std::vector<std::string>& args, int* out,
                                bool withErrors = false) {
  *out = -1;
  int fds[2];
  if (pipe(fds) != 0) return -1;
  std::vector<char*> argv{const_cast<char*>(binary)};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], 1);
    if (withErrors) dup2(fds[1], 2);
    close(fds[0]);
    close(fds[1]);
    execv(binary, argv.data());
    _exit(127);
  }
  close(fds[1]);
  if (pid < 0) {
    close(fds[0]);
    return -1;
  }
  *out = fds[0];
  return pid;
}

// Waits up to timeoutMs for pid to end: true, with its wait status in
// *status, when it did; false while it still runs.
inline bool WaitServerProcess(pid_t pid, int timeoutMs, int* status = nullptr) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  int st = 0;
  for (;;) {
    const pid_t r = waitpid(pid, &st, WNOHANG);
    if (r == pid || (r < 0 && errno != EINTR)) {
      if (status) *status = st;
      return r == pid;
    }
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// Sends sig and waits up to timeoutMs for the end; a child still running
// then is killed and reaped. True when it ended of itself in time, with its
// wait status in *status.
inline bool StopServerProcess(pid_t pid, int timeoutMs = 10000, int* status = nullptr, int sig = SIGTERM) {
  if (pid <= 0) return false;
  kill(pid, sig);
  if (WaitServerProcess(pid, timeoutMs, status)) return true;
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  return false;
}

// The child's pid, with *port its port; -1 when it could not be started or
// printed no port within timeoutMs (then it is killed and reaped).
inline pid_t StartServerProcess(const char* binary, const std::vector<std::string>& args, int* port,
                                int timeoutMs = 60000) {
  *port = 0;
  int out = -1;
  const pid_t pid = SpawnServerProcess(binary, args, &out);
  if (pid < 0) return -1;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  char line[32] = {};
  size_t n = 0;
  while (n + 1 < sizeof line) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    pollfd p{out, POLLIN, 0};
    if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    if (read(out, line + n, 1) != 1 || line[n] == '\n') break;
    ++n;
  }
  close(out);
  line[n] = '\0';
  *port = std::atoi(line);
  if (*port > 0) return pid;
  StopServerProcess(pid, 0, nullptr, SIGKILL);
  return -1;
}
