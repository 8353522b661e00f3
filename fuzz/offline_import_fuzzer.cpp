// Puts the input into a private Documents folder as the only archive and
// runs the importer's scan and unpacking over it; nothing may appear
// outside Documents.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "sdk/offline/LocalMapImport.h"

namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  struct Root {
    fs::path path;
    Root() {
      char tmpl[] = "/tmp/offline_import_fuzzer.XXXXXX";
      const char* made = mkdtemp(tmpl);
      if (!made) std::abort();
      path = made;
    }
    ~Root() {
      std::error_code ec;
      fs::remove_all(path, ec);
    }
  };
  static const Root rootDir;
  const fs::path& root = rootDir.path;
  const fs::path documents = root / "Documents";
  std::error_code ec;
  fs::remove_all(documents, ec);
  fs::create_directories(documents);
  {
    std::ofstream out(documents / "input.zip", std::ios::binary);
    out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
  }

  auto importer = std::make_shared<LocalMapImport>();
  LocalMapImport::Hooks hooks;
  hooks.screenScale = [] { return 2.0; };
  hooks.freeSpace = [] { return int64_t(-1); };
  hooks.post = [](int) {};
  hooks.control = [] { return nullptr; };
  importer->setHooks(hooks);
  // The keep answer is given in advance so that a failed archive does not
  // leave the importer waiting.
  importer->threadState = 6;
  importer->uncompressLocalMapZipData(documents.string(), 1, {"input.zip"});

  for (const auto& e : fs::directory_iterator(root)) {
    if (e.path() != documents) {
      std::fprintf(stderr, "written outside Documents: %s\n", e.path().c_str());
      std::abort();
    }
  }
  return 0;
}
