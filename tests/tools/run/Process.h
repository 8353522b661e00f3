#pragma once
// A child program for tests of the tools: started in a process group of its
// own with extra environment, its output (stdout and stderr together) kept
// in a file, waited for with a deadline and stopped with its children.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

class ChildProcess {
 public:
  ChildProcess() = default;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess() { stop(); }

  // argv[0] is the program's path; env holds "NAME=value" additions.
  bool start(const std::vector<std::string>& argv, const std::vector<std::string>& env,
             const std::string& outputFile) {
    output_ = outputFile;
    pid_ = fork();
    if (pid_ < 0) return false;
    if (pid_ == 0) {
      setpgid(0, 0);
      const int fd = open(outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (fd >= 0) {
        dup2(fd, 1);
        dup2(fd, 2);
        close(fd);
      }
      for (const std::string& e : env) putenv(strdup(e.c_str()));
      std::vector<char*> args;
      for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      execv(args[0], args.data());
      _exit(127);
    }
    setpgid(pid_, pid_);
    return true;
  }

  pid_t pid() const { return pid_; }
  bool running() {
    reap(false);
    return pid_ > 0;
  }
  // The exit code, -1 while running or when it died by a signal.
  int exitCode() const { return code_; }

  // Waits up to `seconds` for the exit; false when it still runs.
  bool wait(double seconds) {
    return until(seconds, [this] { return !running(); });
  }

  // Polls cond every 100 ms for up to `seconds`.
  static bool until(double seconds, const std::function<bool()>& cond) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
      if (cond()) return true;
      if (std::chrono::steady_clock::now() >= end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }

  // Sends sig to the whole group.
  void signal(int sig) {
    if (pid_ > 0) kill(-pid_, sig);
  }

  // TERM to the group, then KILL after a grace period.
  void stop() {
    if (pid_ <= 0) return;
    signal(SIGTERM);
    if (!wait(10)) {
      signal(SIGKILL);
      reap(true);
    }
  }

  std::string output() const {
    std::ifstream in(output_);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

 private:
  void reap(bool block) {
    if (pid_ <= 0) return;
    int status = 0;
    const pid_t r = waitpid(pid_, &status, block ? 0 : WNOHANG);
    if (r == pid_) {
      code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      pid_ = -1;
    }
  }

  pid_t pid_ = -1;
  int code_ = -1;
  std::string output_;
};
