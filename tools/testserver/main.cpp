// Standalone loopback server: serves the files under a folder, with byte
// ranges, on 127.0.0.1 until interrupted. Prints the port it listens on.
//
//   testserver [--port N] [--root DIR] [--gzip] [--verbose]
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include <unistd.h>

#include "tools/testserver/TestServer.h"

namespace {

volatile std::sig_atomic_t g_stop = 0;
void OnSignal(int) { g_stop = 1; }

}  // namespace

int main(int argc, char** argv) {
  int port = 0;
  std::string root = ".";
  bool gzip = false, verbose = false;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--port") && i + 1 < argc) port = std::atoi(argv[++i]);
    else if (!std::strcmp(argv[i], "--root") && i + 1 < argc) root = argv[++i];
    else if (!std::strcmp(argv[i], "--gzip")) gzip = true;
    else if (!std::strcmp(argv[i], "--verbose")) verbose = true;
    else {
      std::fprintf(stderr, "usage: %s [--port N] [--root DIR] [--gzip] [--verbose]\n", argv[0]);
      return 2;
    }
  }
  if (port < 0 || port > 65535) return 2;

  testserver::TestServer server;
  server.SetVerbose(verbose);
  server.ServeFolder(std::filesystem::absolute(root).string(), gzip);
  server.EnableRangeProxy();
  if (!server.Start(static_cast<uint16_t>(port))) {
    std::fprintf(stderr, "testserver: cannot listen on 127.0.0.1:%d\n", port);
    return 1;
  }
  std::printf("%u\n", server.Port());
  std::fflush(stdout);
  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);
  while (!g_stop) pause();
  server.Stop();
  return 0;
}
