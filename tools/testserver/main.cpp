// Standalone loopback server: serves the files under a folder, with byte
// ranges, on 127.0.0.1 until interrupted. Prints the port it listens on.
//
//   testserver [--port N] [--root DIR] [--gzip] [--verbose]
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <unistd.h>

#include "tools/testserver/TestServer.h"

namespace {

volatile std::sig_atomic_t g_stop = 0;
void OnSignal(int) { g_stop = 1; }

// Maps a request path to a file under root; refuses anything that would
// leave the folder.
bool FileFor(const std::filesystem::path& root, const std::string& path, std::filesystem::path* out) {
  if (path.empty() || path[0] != '/') return false;
  std::filesystem::path rel = std::filesystem::path(path.substr(1)).lexically_normal();
  for (const auto& part : rel)
    if (part == "..") return false;
  std::filesystem::path full = root / rel;
  if (!std::filesystem::is_regular_file(full)) return false;
  *out = full;
  return true;
}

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

  std::filesystem::path rootPath = std::filesystem::absolute(root);
  testserver::TestServer server;
  server.SetVerbose(verbose);
  server.SetFallback([rootPath, gzip](const testserver::Request& req) {
    testserver::Route r;
    std::filesystem::path file;
    if (!FileFor(rootPath, req.path, &file)) {
      if (req.path == "/rchksdk.dat") {
        // The range probe's answer when the folder has no file of that name.
        r.body = "{\"result\":{\"err_no\":0}}";
        r.ranges = true;
        return r;
      }
      r.status = 404;
      r.body = "not found";
      return r;
    }
    std::ifstream in(file, std::ios::binary);
    r.body.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    r.ranges = true;
    r.gzip = gzip && req.Header("Accept-Encoding").find("gzip") != std::string::npos;
    return r;
  });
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
