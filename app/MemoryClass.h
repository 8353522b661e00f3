#pragma once
// The config fetch: the data site's "/index.json", whose "appid",
// "banbenhao" and "download" go into the user defaults (a key the answer
// lacks is removed). The download address is only kept, never fetched.
//
// getConfig returns at once; the answer is handled on the main loop. The
// object keeps itself alive until then (its owner may drop it at once).
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

class HTTPClient;
class NSUserDefaults;

class MemoryClass : public std::enable_shared_from_this<MemoryClass> {
 public:
  MemoryClass();
  ~MemoryClass();
  void getConfig();

  const std::string& webHost() const { return webHost_; }

 private:
  std::string webHost_;
  NSUserDefaults* ud_;
  std::unique_ptr<HTTPClient> client_;
};

// The index.json reply as an object; nothing for text that is not a JSON
// object.
std::optional<nlohmann::json> ReadConfig(const std::string& text);
