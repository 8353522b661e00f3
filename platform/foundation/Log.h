#pragma once
// The system log: diagnostic lines of the app and the engine go to standard
// error, or to a sink that a test installs to read them.
#include <functional>
#include <string>

class SystemLog {
 public:
  using Sink = std::function<void(const std::string& line)>;

  static void Write(const std::string& line);
  // printf-style.
  static void Writef(const char* format, ...) __attribute__((format(printf, 1, 2)));
  // An empty sink puts standard error back. Returns the previous sink.
  static Sink SetSink(Sink sink);
};
