#include "sdk/util/ZMLogService.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "platform/foundation/Log.h"
#include "platform/foundation/Settings.h"

namespace {

bool WriteAtomically(const std::string& path, const std::string& text) {
  const std::string tmp = path + ".tmp";
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool ok = true;
  size_t done = 0;
  while (ok && done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) ok = false;
    else done += static_cast<size_t>(n);
  }
  ok = ::close(fd) == 0 && ok;
  if (ok) ok = ::rename(tmp.c_str(), path.c_str()) == 0;
  if (!ok) ::unlink(tmp.c_str());
  return ok;
}

}  // namespace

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
  if (ec || !WriteAtomically(path, text_)) {
    log("文件保存失败");
    return std::string();
  }
  clear();
  log("文件保存成功,路径:" + path);
  return path;
}

std::shared_ptr<ZMLogService> ZMLogService::sharedInstance() { return nullptr; }
