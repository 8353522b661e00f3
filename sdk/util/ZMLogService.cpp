#include "sdk/util/ZMLogService.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "platform/foundation/AtomicFile.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Settings.h"

ZMLogText::ZMLogText(Now now) : now_(now ? std::move(now) : Now([] { return std::time(nullptr); })) {}

std::string ZMLogText::format(const char* pattern) const {
  const std::time_t t = now_();
  std::tm local{};
  localtime_r(&t, &local);
  char buf[64];
  const size_t n = std::strftime(buf, sizeof buf, pattern, &local);
  return std::string(buf, n);
}

void ZMLogText::log(const std::string& message) {
  SystemLog::Write(message);
  text_ += format("%H:%M:%S") + " " + message + "\n";
}

std::string ZMLogText::save() {
  const std::string folder = Settings::Get().documentsPath + "/ZWLog";
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  const std::string path = folder + "/" + format("%Y-%m-%d_%H-%M-%S") + ".txt";
  if (ec || !WriteFileAtomically(path, text_, 0644)) {
    log("文件保存失败");
    return std::string();
  }
  clear();
  log("文件保存成功,路径:" + path);
  return path;
}

std::shared_ptr<ZMLogService> ZMLogService::sharedInstance() { return nullptr; }
