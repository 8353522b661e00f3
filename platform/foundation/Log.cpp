/*
 * Sends log lines to a replaceable sink or, when none is set, to standard error; one mutex guards
 * the sink.
 */
#include "platform/foundation/Log.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <vector>

namespace {
std::mutex& LogMutex() {
  static std::mutex m;
  return m;
}
SystemLog::Sink& CurrentSink() {
  static SystemLog::Sink sink;
  return sink;
}
}  // namespace

void SystemLog::Write(const std::string& line) {
  Sink sink;
  {
    std::lock_guard<std::mutex> lock(LogMutex());
    // The sink is copied under the lock and called outside it, so a sink may log or replace the
    // sink without deadlock. Standard error is written under the lock so lines do not interleave.
    sink = CurrentSink();
    if (!sink) {
      std::fprintf(stderr, "%s\n", line.c_str());
      return;
    }
  }
  sink(line);
}

void SystemLog::Writef(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list copy;
  // The first vsnprintf only measures and uses up a copy, since a va_list cannot be reused; a
  // negative result leaves the line empty.
  va_copy(copy, args);
  const int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string line;
  if (n > 0) {
    std::vector<char> buf(static_cast<size_t>(n) + 1);
    std::vsnprintf(buf.data(), buf.size(), format, args);
    line.assign(buf.data(), static_cast<size_t>(n));
  }
  va_end(args);
  Write(line);
}

SystemLog::Sink SystemLog::SetSink(Sink sink) {
  std::lock_guard<std::mutex> lock(LogMutex());
  Sink old = std::move(CurrentSink());
  CurrentSink() = std::move(sink);
  return old;
}
