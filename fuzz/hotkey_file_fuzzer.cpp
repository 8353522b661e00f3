// The keyword history's loader on any "hotkey.dat": nothing is read outside
// the file, a failed load leaves the list as it was, and what loads saves
// and loads back unchanged.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/vi/vsi/VGlobal.h"
#include "platform/foundation/Settings.h"
#include "sdk/search/ZMHistoryKeyWords.h"
#include "sdk/search/ZMSerail.h"

namespace {

// The Documents folder of the run, removed at exit.
struct Documents {
  Documents() {
    _zerva_vi::VosGlobalInit();
    std::string pattern = (std::filesystem::temp_directory_path() / "hotkey-fuzz-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) std::abort();
    PlatformSettings s = Settings::Get();
    s.documentsPath = pattern;
    Settings::Set(s);
    path = pattern;
  }
  ~Documents() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  std::string path;
};

const std::string& Folder() {
  static const Documents documents;
  return documents.path;
}

std::vector<std::string> List(const ZMHistoryKeyWords& h) {
  std::vector<std::string> out;
  for (int i = 0; i < h.keywords().GetSize(); ++i) out.push_back(ZMSerail::ToUtf8(h.keywords()[i]));
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  const std::string path = Folder() + "/hotkey.dat";
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) std::abort();
  if (size) std::fwrite(data, 1, size, f);
  std::fclose(f);

  ZMHistoryKeyWords h;
  h.AddHotKeywords("before");  // saved over the file: write it again
  f = std::fopen(path.c_str(), "wb");
  if (size) std::fwrite(data, 1, size, f);
  std::fclose(f);
  const bool loaded = h.LoadKeyWordsHisMan();
  const int count = h.keywords().GetSize();
  if (count < 1 || List(h)[0] != "before") std::abort();
  if (!loaded && count != 1) std::abort();
  // Every entry costs at least two payload bytes.
  if (static_cast<size_t>(count - 1) * 2 > size) std::abort();
  if (loaded) {
    if (!h.SaveKeyWordsHisMan()) std::abort();
    ZMHistoryKeyWords again;
    if (!again.LoadKeyWordsHisMan() || List(again) != List(h)) std::abort();
  }
  std::remove(path.c_str());
  return 0;
}
