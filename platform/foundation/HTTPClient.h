#pragma once
// The app's HTTP client for its JSON downloads, over libcurl.
//
// Only http and https URLs are taken (redirects too, at most 5); https
// certificates and host names are always verified. Each request has a
// time-out on Clock::Current(), so tests move a ManualClock instead of
// waiting. A reply counts as a success when its status is 2xx and, where the
// client names acceptable content types, its Content-Type is one of them;
// a body beyond maxBytes fails the request.
//
// Threads: requests run on one worker thread of the client (a curl multi
// handle); every completion is posted to the main run loop and runs there,
// never after the client has gone. Start and cancel from any thread.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

struct HTTPResponse {
  std::string url;          // the last URL after redirects
  int statusCode = 0;       // 0: no answer came
  std::string contentType;  // media type without parameters, lower case
  std::string body;
  // The body as text, for the app's "失败%@" lines and its own parsing.
  const std::string& text() const { return body; }
};

enum class HTTPError {
  None,
  BadURL,       // not an http or https URL
  Network,      // no connection, TLS or certificate failure, broken reply
  TimedOut,
  Status,       // an answer outside 200..299
  ContentType,  // an answer of a type the client does not accept
  TooLarge,
  Cancelled
};

struct HTTPResult {
  HTTPError error = HTTPError::None;
  std::string message;  // why it failed; empty on success
  HTTPResponse response;
  bool ok() const { return error == HTTPError::None; }
};

class HTTPClient {
 public:
  struct Options {
    double timeoutSeconds = 30;
    // Empty: any type. JSONTypes(): what the app's JSON downloads accept.
    std::vector<std::string> acceptableContentTypes;
    size_t maxBytes = 32u << 20;
    // A CA bundle in place of the system's (tests with their own CA).
    std::string caFile;
  };
  static std::vector<std::string> JSONTypes() { return {"application/json", "text/json", "text/javascript"}; }

  using Completion = std::function<void(const HTTPResult&)>;
  using RequestId = uint64_t;

  explicit HTTPClient(Options options);
  HTTPClient() : HTTPClient(Options()) {}
  // Cancels what runs; no completion comes after this.
  ~HTTPClient();
  HTTPClient(const HTTPClient&) = delete;
  HTTPClient& operator=(const HTTPClient&) = delete;

  // Starts a GET; the completion runs on the main loop. A URL that is not
  // http(s) fails there too (BadURL) without touching the network.
  RequestId GET(const std::string& url, Completion completion);
  // The completion then comes with Cancelled (unless it already ran).
  void cancel(RequestId id);
  size_t running() const;

  static bool isHTTPURL(const std::string& url);

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};
