/*
 * Fetches the app config from the data site and mirrors three of its keys into the user defaults.
 * ReadConfig accepts only a JSON object. getConfig builds a client limited to JSON content types,
 * with the data site's CA file. The completion holds a shared pointer to the object, so the fetch
 * outlives its caller's reference.
 */
#include "app/MemoryClass.h"

#include "platform/foundation/HTTPClient.h"
#include "platform/foundation/JSONSerialization.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Settings.h"
#include "platform/foundation/UserDefaults.h"

using nlohmann::json;

std::optional<json> ReadConfig(const std::string& text) {
  std::optional<json> parsed = NSJSONSerialization::JSONObjectWithString(text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  return parsed;
}

MemoryClass::MemoryClass() : webHost_(Settings::Get().dataSiteHost), ud_(&NSUserDefaults::standardUserDefaults()) {}

MemoryClass::~MemoryClass() = default;

void MemoryClass::getConfig() {
  HTTPClient::Options options;
  options.acceptableContentTypes = HTTPClient::JSONTypes();
  options.caFile = Settings::Get().dataSiteCaFile;
  client_ = std::make_unique<HTTPClient>(options);
  std::shared_ptr<MemoryClass> self = shared_from_this();
  client_->GET(webHost_ + "/index.json", [self](const HTTPResult& result) {
    // Keeps itself (and its client) until this completion has returned.
    RunLoop::Main().Post([self] { self->client_.reset(); });
    if (!result.ok()) {
      SystemLog::Writef("失败%s", result.response.text().c_str());
      return;
    }
    const std::optional<json> config = ReadConfig(result.response.text());
    if (!config) {
      SystemLog::Writef("失败%s", result.response.text().c_str());
      return;
    }
    SystemLog::Writef("获取到的数据为：%s", config->dump().c_str());
    // A key that is absent or null in the answer is removed: an answer of only {"appid":"a"}
    // stores appid and removes banbenhao and download.
    for (const char* key : {"appid", "banbenhao", "download"}) {
      const json& v = JSONMember(*config, key);
      if (v.is_null()) self->ud_->removeObjectForKey(key);
      else self->ud_->setObject(v, key);
    }
  });
}
