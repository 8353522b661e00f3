/*
 * Runs GET requests on one worker thread that owns a curl multi handle. GET and cancel may be
 * called from any thread; they queue work under the mutex and wake the worker. The worker starts
 * easy handles, drives them, turns each finished transfer into an HTTPResult and posts the
 * completion to the main run loop. Transfers in flight live in active, which only the worker
 * touches. The shared alive flag, cleared first by the destructor, makes completions already
 * posted to the main loop do nothing once the client is gone.
 */
#include "platform/foundation/HTTPClient.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "platform/foundation/Clock.h"
#include "platform/foundation/RunLoop.h"

namespace {

std::string lower(std::string s) {
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

void globalInit() {
  static std::once_flag once;
  // call_once runs curl_global_init a single time for every client in the process.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

bool HTTPClient::isHTTPURL(const std::string& url) {
  const std::string l = lower(url.substr(0, 8));
  const bool http = l.compare(0, 7, "http://") == 0 && url.size() > 7;
  const bool https = l == "https://" && url.size() > 8;
  if (!http && !https) return false;
  // No control characters or blanks: they would change what is requested.
  return std::none_of(url.begin(), url.end(), [](char c) { return static_cast<unsigned char>(c) <= 0x20 || c == 0x7f; });
}

struct HTTPClient::Impl {
  struct Transfer {
    RequestId id = 0;
    std::string url;
    Completion completion;
    CURL* easy = nullptr;
    // Absolute time on Clock::Current(); once it passes, the worker fails the transfer with
    // TimedOut.
    Clock::Duration deadline{};
    HTTPResult result;
    size_t maxBytes = 0;
    bool tooLarge = false;
  };

  Options options;
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::shared_ptr<Transfer>> incoming;
  std::vector<RequestId> cancels;
  std::map<RequestId, std::shared_ptr<Transfer>> active;  // worker only
  // GET increments it and post decrements it, so it counts requests whose completion is still to
  // be posted. It is atomic so running() can read it without the lock.
  std::atomic<size_t> count{0};
  RequestId nextId = 1;
  bool stop = false;
  CURLM* multi = nullptr;
  std::thread worker;
  std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>>(true);

  // Returning fewer bytes than were given makes curl abort with a write error, and tooLarge lets
  // completed report TooLarge instead. With maxBytes 10, a body of 8 and a chunk of 4, the total
  // of 12 exceeds 10 and the transfer stops. A body exactly maxBytes long passes.
  static size_t onData(char* p, size_t size, size_t n, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t bytes = size * n;
    if (t->result.response.body.size() + bytes > t->maxBytes) {
      t->tooLarge = true;
      return 0;
    }
    t->result.response.body.append(p, bytes);
    return bytes;
  }

  // A transfer without a completion still lowers count but posts nothing. The posted task holds
  // only a weak reference to alive, so it neither keeps that flag alive nor runs the completion
  // once the destructor has cleared it.
  void post(const std::shared_ptr<Transfer>& t) {
    --count;
    std::weak_ptr<std::atomic<bool>> weak = alive;
    Completion c = std::move(t->completion);
    HTTPResult r = std::move(t->result);
    if (!c) return;
    RunLoop::Main().Post([weak, c = std::move(c), r = std::move(r)] {
      auto a = weak.lock();
      if (a && *a) c(r);
    });
  }

  // t by value: callers pass the map's own entry, which the erase below frees.
  void finish(std::shared_ptr<Transfer> t, HTTPError error, std::string message) {
    // The easy handle leaves the multi handle before it is freed, and clearing easy keeps a later
    // finish from repeating this.
    if (t->easy) {
      curl_multi_remove_handle(multi, t->easy);
      curl_easy_cleanup(t->easy);
      t->easy = nullptr;
    }
    t->result.error = error;
    t->result.message = std::move(message);
    active.erase(t->id);
    post(t);
  }

  // Limits the first request and every redirect to http and https, and stops after 5 redirects. It
  // verifies certificate and host name, avoids signals on this worker thread, and accepts any
  // encoding curl can decode. The raw Transfer pointer given as write and private data stays valid
  // because active holds the shared pointer until finish.
  void begin(const std::shared_ptr<Transfer>& t) {
    CURL* e = curl_easy_init();
    if (!e) {
      finish(t, HTTPError::Network, "cannot make a transfer");
      return;
    }
    t->easy = e;
    t->maxBytes = options.maxBytes;
    curl_easy_setopt(e, CURLOPT_URL, t->url.c_str());
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(e, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!options.caFile.empty()) curl_easy_setopt(e, CURLOPT_CAINFO, options.caFile.c_str());
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Impl::onData);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, t.get());
    curl_easy_setopt(e, CURLOPT_PRIVATE, t.get());
    // A timeoutSeconds of 30 sets the deadline 30 seconds past Now(), in Clock::Duration units.
    t->deadline = Clock::Current().Now() + std::chrono::duration_cast<Clock::Duration>(
                                               std::chrono::duration<double>(options.timeoutSeconds));
    active[t->id] = t;
    curl_multi_add_handle(multi, e);
  }

  void completed(CURL* e, CURLcode code) {
    Transfer* raw = nullptr;
    // The private pointer serves only to find the id. A transfer no longer in active, because it
    // was already cancelled or timed out, is ignored.
    curl_easy_getinfo(e, CURLINFO_PRIVATE, reinterpret_cast<char**>(&raw));
    auto it = raw ? active.find(raw->id) : active.end();
    if (it == active.end()) return;
    std::shared_ptr<Transfer> t = it->second;
    HTTPResponse& r = t->result.response;
    long status = 0;
    curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
    r.statusCode = int(status);
    char* type = nullptr;
    if (curl_easy_getinfo(e, CURLINFO_CONTENT_TYPE, &type) == CURLE_OK && type) {
      std::string s = type;
      // "application/json; charset=utf-8" becomes "application/json" after the cut at ';', the
      // trim of trailing blanks and lower-casing.
      s = s.substr(0, s.find(';'));
      while (!s.empty() && s.back() == ' ') s.pop_back();
      r.contentType = lower(s);
    }
    char* last = nullptr;
    if (curl_easy_getinfo(e, CURLINFO_EFFECTIVE_URL, &last) == CURLE_OK && last) r.url = last;
    // The checks run in a fixed order. An oversized body comes first, since curl then reports a
    // write error; then transport errors, then any status outside 2xx (a 304 fails as Status),
    // then the content type when a list is set. Status, type and final URL are filled in for every
    // outcome.
    if (t->tooLarge) return finish(t, HTTPError::TooLarge, "reply larger than the client takes");
    if (code != CURLE_OK) return finish(t, HTTPError::Network, curl_easy_strerror(code));
    if (status < 200 || status > 299) return finish(t, HTTPError::Status, "status " + std::to_string(status));
    const auto& ok = options.acceptableContentTypes;
    if (!ok.empty() && std::find(ok.begin(), ok.end(), r.contentType) == ok.end())
      return finish(t, HTTPError::ContentType, "unacceptable content type \"" + r.contentType + "\"");
    finish(t, HTTPError::None, std::string());
  }

  void run() {
    std::unique_lock<std::mutex> lock(mutex);
    while (true) {
      if (stop) break;
      std::deque<std::shared_ptr<Transfer>> fresh;
      fresh.swap(incoming);
      std::vector<RequestId> cancelled;
      cancelled.swap(cancels);
      // Only the swaps happen under the lock. With nothing new and nothing in flight, the worker
      // sleeps on wake until GET, cancel or the destructor notifies it.
      const bool idle = fresh.empty() && cancelled.empty() && active.empty();
      if (idle) {
        wake.wait(lock);
        continue;
      }
      lock.unlock();
      // New transfers start before cancels are applied, so a cancel for a request taken in the
      // same swap finds it in active. Ids that are no longer active are skipped.
      for (auto& t : fresh) begin(t);
      for (RequestId id : cancelled) {
        auto it = active.find(id);
        if (it != active.end()) finish(it->second, HTTPError::Cancelled, "cancelled");
      }
      int running = 0;
      curl_multi_perform(multi, &running);
      int left = 0;
      while (CURLMsg* m = curl_multi_info_read(multi, &left))
        if (m->msg == CURLMSG_DONE) completed(m->easy_handle, m->data.result);
      const Clock::Duration now = Clock::Current().Now();
      // Late transfers are collected first because finish erases from active, which must not
      // change while it is being iterated.
      std::vector<std::shared_ptr<Transfer>> late;
      for (auto& [id, t] : active)
        if (now >= t->deadline) late.push_back(t);
      for (auto& t : late) finish(t, HTTPError::TimedOut, "timed out");
      // Short polls: a ManualClock's time-out is noticed within one.
      if (!active.empty()) curl_multi_poll(multi, nullptr, 0, 20, nullptr);
      lock.lock();
    }
    // After stop, each transfer still active finishes as Cancelled, which frees its easy handle
    // before the multi handle. Their completions do nothing because alive is already false.
    lock.unlock();
    std::vector<std::shared_ptr<Transfer>> left;
    for (auto& [id, t] : active) left.push_back(t);
    for (auto& t : left) finish(t, HTTPError::Cancelled, "cancelled");
  }
};

HTTPClient::HTTPClient(Options options) : impl_(std::make_shared<Impl>()) {
  globalInit();
  impl_->options = std::move(options);
  impl_->multi = curl_multi_init();
  // The worker gets the raw Impl pointer, which stays valid because the destructor joins the
  // thread before impl_ is released.
  Impl* impl = impl_.get();
  impl_->worker = std::thread([impl] { impl->run(); });
}

HTTPClient::~HTTPClient() {
  *impl_->alive = false;
  {
    // stop is set under the mutex so the worker cannot miss it between its check and its wait. The
    // notify wakes a waiting worker, and curl_multi_wakeup breaks a running poll.
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->stop = true;
  }
  impl_->wake.notify_all();
  curl_multi_wakeup(impl_->multi);
  impl_->worker.join();
  // Freed only after the join, when the worker has removed every easy handle.
  curl_multi_cleanup(impl_->multi);
}

HTTPClient::RequestId HTTPClient::GET(const std::string& url, Completion completion) {
  auto t = std::make_shared<Impl::Transfer>();
  t->url = url;
  t->completion = std::move(completion);
  // The requested URL is preset, so a failure before any answer still reports it.
  t->result.response.url = url;
  std::lock_guard<std::mutex> lock(impl_->mutex);
  // Ids are taken under the mutex from 1 upward, each unique within this client.
  t->id = impl_->nextId++;
  ++impl_->count;
  // A rejected URL is answered here, without the worker, but still through the main loop like
  // every other completion.
  if (!isHTTPURL(url)) {
    t->result.error = HTTPError::BadURL;
    t->result.message = "not an http or https URL";
    impl_->post(t);
    return t->id;
  }
  impl_->incoming.push_back(t);
  impl_->wake.notify_all();
  curl_multi_wakeup(impl_->multi);
  return t->id;
}

void HTTPClient::cancel(RequestId id) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  // A request still waiting in incoming is completed here as Cancelled. One already taken by the
  // worker is handed over by id, and the worker skips ids it no longer tracks.
  for (auto it = impl_->incoming.begin(); it != impl_->incoming.end(); ++it)
    if ((*it)->id == id) {
      auto t = *it;
      impl_->incoming.erase(it);
      t->result.error = HTTPError::Cancelled;
      t->result.message = "cancelled";
      impl_->post(t);
      return;
    }
  impl_->cancels.push_back(id);
  impl_->wake.notify_all();
  curl_multi_wakeup(impl_->multi);
}

size_t HTTPClient::running() const { return impl_->count.load(); }
