#pragma once
// The bridge between the public cloud search (ZMKCloudSearch) and the cloud
// engine's control (engine/map/cloud/). One CloudSearcher per process, made
// on first use; it owns ZMCloudEngine, which owns the control and turns its
// engine message 131072 into the package notification
// "ZMKNotificationCloudSearchEngine". On that notification the searcher
// fetches the answer text from the control and hands it to every registered
// observer.
//
// Main thread only, except creation of the single instance, which is locked.
// Observers are held weakly (an observer that goes away simply drops out)
// and are called over a copy of the list, so one may unregister, or
// register another, from inside its callback.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/map/cloud/CloudControl.h"
#include "engine/vi/vsi/VMsg.h"
#include "platform/foundation/NotificationCenter.h"
#include "sdk/search/ZMKCloudSearchInfo.h"

// What the searcher's observers implement.
class CloudSearcherDelegate {
 public:
  enum Selector { kGetCloudSearchResult, kOnCloudSearchResult, kOnCloudSearchDetailResult };
  virtual ~CloudSearcherDelegate() = default;
  virtual void onGetExceptionInfo(int64_t error) = 0;
  virtual void getCloudSearchResult() {}
  virtual void onCloudSearchResult(const std::string&) {}
  virtual void onCloudSearchDetailResult(const std::string&) {}
  virtual bool responds(Selector) const { return false; }
};

// Engine-side observer of the cloud engine's message; owns the control.
class ZMCloudEngine : public _zerva_vi::CVMsgObserver {
 public:
  // Creates the control "zerva_map_cloud_0"; control() stays null when that fails.
  ZMCloudEngine();
  ~ZMCloudEngine() override;
  ZMCloudEngine(const ZMCloudEngine&) = delete;
  ZMCloudEngine& operator=(const ZMCloudEngine&) = delete;

  // Message 131072 of its own control becomes the notification (returns 1);
  // others 0. Its control is known by its sender serial: a message of a
  // control released before this one was made is not its own.
  int Update(void* data, unsigned int msgId, int code, unsigned long arg) override;
  int UpdateFrom(uint64_t sender, void* data, unsigned int msgId, int code, unsigned long arg) override;

  _zerva_framework::CCloudInterface* control() const { return _control; }

 private:
  _zerva_framework::CCloudInterface* _control = nullptr;
};

class CloudSearcher {
 public:
  static std::shared_ptr<CloudSearcher> getCloudSearchInstance();
  // The instance when there is one, without making it.
  static std::shared_ptr<CloudSearcher> existingInstance();
  static void releaseCloudSearchInstance();

  ~CloudSearcher();  // unInitCloudSearch
  CloudSearcher(const CloudSearcher&) = delete;
  CloudSearcher& operator=(const CloudSearcher&) = delete;

  void cancelCloudSearch();
  bool addObserver(const std::shared_ptr<CloudSearcherDelegate>& observer);
  // Removes every registration of the observer.
  bool removeObserver(const CloudSearcherDelegate* observer);
  size_t observerCount() const;

  // Yes when the request was sent; no when the info gives no URL, there is
  // no control or the engine did not send it.
  bool localSearchWithSearchInfo(const ZMKCloudLocalSearchInfo* info);
  bool nearbySearchWithSearchInfo(const ZMKCloudNearbySearchInfo* info);
  bool boundSearchWithSearchInfo(const ZMKCloudBoundSearchInfo* info);
  bool detailSearchWithSearchInfo(const ZMKCloudDetailSearchInfo* info);

  void onEngineMessage(const Notification& notification);
  void onMsgProc(unsigned int msgId, int resultType, int errorType);
  int onAppDataOK(int kind, int errorType);
  void getCloudSearchResult();
  void getCloudSearchDetailResult();
  void onHandleExceptionMsg(int error);
  void sendExceptionMessageToObserver(int64_t error);

  // The answer's \uXXXX escapes (surrogate pairs joined) as characters and
  // each literal backslash-r-backslash-n as a newline. Escapes that would
  // change the JSON's structure (quote, backslash, control characters) and
  // malformed or lone ones are kept as written.
  static std::string replaceUnicode(const std::string& text);

  int curReqPriority() const { return _curReqPriority; }
  ZMCloudEngine* engine() const { return _engine.get(); }

 private:
  CloudSearcher();  // initCloudSearch
  bool search(const std::optional<std::string>& url, bool detail);
  void deliver(const std::string& text, bool detail);
  std::vector<std::shared_ptr<CloudSearcherDelegate>> liveObservers() const;

  struct Entry {
    const CloudSearcherDelegate* key;
    std::weak_ptr<CloudSearcherDelegate> observer;
  };
  std::vector<Entry> _delegateList;
  int _curReqPriority = 0;
  std::unique_ptr<ZMCloudEngine> _engine;
};
