#pragma once
// What the search tests share: JSON text (UTF-8, as the service sends it)
// turned into the engine's tree, CVString to UTF-8, a recorder of engine
// message 2000, and an engine's parse of one answer.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "engine/vi/vos/VCMMap.h"
#include "engine/vi/vos/VMem.h"
#include "engine/vi/vos/cJSON.h"
#include "engine/vi/vsi/VGlobal.h"
#include "engine/vi/vsi/VMsg.h"
#include "platform/foundation/RunLoop.h"

namespace searchtest {

using namespace _zerva_vi;

// Parses UTF-8 JSON the way the control does: through the double-byte text.
inline cJSON* ParseUtf8(const std::string& text) {
  int size = 0;
  char* gbk = CVCMMap::Utf8ToAnsi(text.data(), static_cast<int>(text.size()), &size);
  if (!gbk) return nullptr;
  cJSON* root = cJSON_Parse(gbk);
  VDelete(gbk);
  return root;
}

inline std::string Utf8(const CVString& s) {
  const int need = CVCMMap::UnicodeToUtf8(s, nullptr, 0);
  if (need <= 1) return std::string();
  std::string out(static_cast<size_t>(need), '\0');
  CVCMMap::UnicodeToUtf8(s, &out[0], need);
  out.resize(static_cast<size_t>(need) - 1);
  return out;
}
inline std::string Utf8(const CVString* s) { return s ? Utf8(*s) : std::string("<absent>"); }

inline CVString Str(const std::string& utf8) { return CVCMMap::Utf8ToUnicode(utf8.data(), static_cast<int>(utf8.size())); }

struct Message {
  int code;
  unsigned long status;
  void* data;
};

// Records every message 2000 (main thread).
struct MessageLog : CVMsgObserver {
  MessageLog() { CVMsg::AttachMsgObserver(2000, this); }
  ~MessageLog() override { CVMsg::DetachAllMsgsObserver(this); }
  int Update(void* data, unsigned int, int code, unsigned long arg) override {
    messages.push_back({code, arg, data});
    return 0;
  }
  // Pumps the main loop until n messages came (false after 10 s).
  bool WaitFor(size_t n) {
    return RunLoop::Main().RunUntil([&] { return messages.size() >= n; }, std::chrono::seconds(10));
  }
  void Deliver() {
    while (RunLoop::Main().PendingTasks() > 0) RunLoop::Main().RunPending();
  }
  std::vector<Message> messages;
};

// Runs the engine's Parse on the answer; the one message it posted (code,
// status).
template <class Engine>
std::pair<int, unsigned long> RunParse(Engine* engine, int type, const std::string& answer) {
  MessageLog log;
  cJSON* root = ParseUtf8(answer);
  int flag = 0;
  engine->Parse(&type, root, &flag);
  if (root) cJSON_Delete(root);
  log.Deliver();
  EXPECT_EQ(log.messages.size(), 1u) << answer;
  return log.messages.empty() ? std::make_pair(-1, 0ul) : std::make_pair(log.messages[0].code, log.messages[0].status);
}

}  // namespace searchtest
