// Drives the cloud control's answer collection with event sequences: data
// chunks of any size, plain and gzip finishes of any length (around the
// buffer's limit too), failures, stale events and new searches. Whatever
// comes, nothing is written past the buffer and no stored answer is longer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "engine/map/cloud/CloudControl.h"
#include "engine/vi/vsi/VGlobal.h"
#include "platform/foundation/RunLoop.h"

using namespace _zerva_framework;

namespace {

// Builds one cloud control on first use, shared by every input: global and registry setup,
// registration of the control's factory, then an instance asked for by interface name. If creation
// fails, out stays null and the caller aborts.
CCloudControl* Control() {
  static CCloudControl* control = [] {
    _zerva_vi::VosGlobalInit();
    _zerva_vi::CVComponentRegistry::Init();
    _zerva_vi::CVComponentRegistry::Register(CVString(kCloudControlComponent), &CCloudControl::CreateComponent);
    IVInterface* out = nullptr;
    _zerva_vi::CVComponentRegistry::CreateInstance(CVString(kCloudControlComponent), CVString(kCloudControlInterface),
                                                   &out);
    return static_cast<CCloudControl*>(static_cast<CCloudInterface*>(out));
  }();
  return control;
}

// Take(bytes) reads up to that many bytes, little-endian; bytes past the end stay zero. For
// example, {0x34, 0x12} gives 0x1234, and a lone 0x05 gives 5. Bytes(len) shortens len to what is
// left.
struct Reader {
  const uint8_t* p;
  size_t n;
  bool Empty() const { return n == 0; }
  unsigned Take(int bytes) {
    unsigned v = 0;
    for (int i = 0; i < bytes && n > 0; ++i, ++p, --n) v |= static_cast<unsigned>(*p) << (8 * i);
    return v;
  }
  std::string Bytes(size_t len) {
    if (len > n) len = n;
    std::string s(reinterpret_cast<const char*>(p), len);
    p += len;
    n -= len;
    return s;
  }
};

// Both search kinds are checked, and a kind with no stored answer is skipped. An answer longer
// than the buffer aborts the run.
void CheckStored(CCloudControl* control) {
  for (int kind : {kCloudListSearch, kCloudDetailSearch}) {
    CloudAnswer a = control->GetSearchResult(kind);
    if (a && a->size() > kCloudAnswerBufferSize) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CCloudControl* control = Control();
  if (!control) std::abort();
  Reader in{data, size};
  // Lengths taken modulo kMaxBody + 1 run from 0 to 4096 past the buffer limit, so both sides of
  // the limit are reached. The filler is static, so it is built only once.
  const unsigned kMaxBody = kCloudAnswerBufferSize + 4096;
  static const std::string filler(kMaxBody, '7');
  CVBundle params;
  params.SetString(CVString(u"url"), CVString(u"http://127.0.0.1:1/geosearch/v2/local?ak=k"));
  int ops = 0;
  while (!in.Empty() && ops++ < 64) {
    // Read before each operation, so events carry the current request's number; case 6 sends id +
    // 1 to stand for an event from another request.
    const unsigned id = control->RequestCounter();
    switch (in.Take(1) % 7) {
      case 0: {
        const std::string chunk = in.Bytes(in.Take(2));
        control->HandleEvent(1002, false, chunk.data(), static_cast<unsigned>(chunk.size()), id);
        break;
      }
      case 1: {
        // Take(3) can reach 2^24 - 1, and the modulo keeps len within filler's length.
        const unsigned len = in.Take(3) % (kMaxBody + 1);
        control->HandleEvent(1002, false, filler.data(), len, id);
        break;
      }
      case 2:
        control->HandleEvent(1003, false, nullptr, 0, id);
        break;
      case 3: {
        const unsigned len = in.Take(3) % (kMaxBody + 1);
        control->HandleEvent(1003, true, len ? filler.data() : nullptr, len, id);
        break;
      }
      case 4:
        control->HandleEvent(1004 + static_cast<int>(in.Take(1)), false, nullptr, 0, id);
        break;
      case 5:
        if (in.Take(1) & 1) control->DetailSearch(params);
        else control->ListSearch(params);
        break;
      case 6: {
        const std::string chunk = in.Bytes(in.Take(2));
        control->HandleEvent(1002, false, chunk.data(), static_cast<unsigned>(chunk.size()), id + 1);
        break;
      }
    }
    // Checked after every operation, so an overlong answer is caught at the step that made it.
    CheckStored(control);
  }
  // Delivered (to no one), so that each message's record is freed.
  while (RunLoop::Main().PendingTasks() > 0) RunLoop::Main().RunPending();
  return 0;
}
