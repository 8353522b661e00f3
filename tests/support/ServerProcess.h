#pragma once
// Starts the standalone test server as a child process and reads the port
// it prints on its first line (start it with "--port 0" or none for a free
// one). Stop it with kill and waitpid.
#include <sys/types.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

// The child's pid, with *port its port; -1 when it could not be started or
// printed no port (then the child, if any, is left to its own exit).
inline pid_t StartServerProcess(const char* binary, const std::vector<std::string>& args, int* port) {
  *port = 0;
  int out[2];
  if (pipe(out) != 0) return -1;
  std::vector<char*> argv{const_cast<char*>(binary)};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    close(out[0]);
    execv(binary, argv.data());
    _exit(127);
  }
  close(out[1]);
  char line[32] = {};
  size_t n = 0;
  while (pid > 0 && n + 1 < sizeof line && read(out[0], line + n, 1) == 1 && line[n] != '\n') ++n;
  close(out[0]);
  *port = std::atoi(line);
  return pid > 0 && *port > 0 ? pid : -1;
}
