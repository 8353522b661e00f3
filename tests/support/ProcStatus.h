#pragma once
// A figure of this process's /proc/self/status, for memory checks of tests
// and benchmarks.
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

// "VmHWM" or "VmRSS" of this process, in KiB; -1 when it cannot be read.
inline long StatusKiB(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const size_t n = std::strlen(key);
  while (std::getline(in, line))
    if (line.compare(0, n, key) == 0 && line.size() > n && line[n] == ':') return std::atol(line.c_str() + n + 1);
  return -1;
}
