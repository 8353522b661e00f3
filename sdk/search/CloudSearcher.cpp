/*
 * Runs cloud searches through the engine's cloud control and hands the answers to registered
 * observers. A process-wide CloudSearcher owns a ZMCloudEngine, which creates the control and,
 * attached as a message observer, reposts the control's search message as a notification. The
 * searcher's own notification observer routes it through onMsgProc either to error delivery or to
 * fetching the list or detail answer. Answers are converted to UTF-8, their escapes unfolded by
 * replaceUnicode, and passed to each live observer that responds to the matching selector.
 */
#include "sdk/search/CloudSearcher.h"

#include <any>
#include <cstring>

#include "engine/vi/vos/VBundle.h"
#include "engine/vi/vos/VCMMap.h"
#include "engine/vi/vsi/VComponent.h"
#include "engine/vi/vsi/ZMKNotificationCenter.h"

namespace {

using _zerva_framework::CCloudControl;
using _zerva_framework::CCloudInterface;
using _zerva_framework::kCloudDetailSearch;
using _zerva_framework::kCloudListSearch;
using _zerva_framework::kCloudSearchMessage;
using _zerva_vi::CVBundle;
using _zerva_vi::CVCMMap;
using _zerva_vi::CVString;

// Error code given to observers when the control has no answer or the answer converts to empty
// text.
constexpr int kNoAnswerError = 11;

// Function-local statics, built on first use, hold the single instance and the lock that guards
// it.
std::mutex& InstanceLock() {
  static std::mutex m;
  return m;
}
std::shared_ptr<CloudSearcher>& Instance() {
  static std::shared_ptr<CloudSearcher> instance;
  return instance;
}

std::string Utf8(const CVString& s) {
  return CVCMMap::ToUtf8String(s);
}

// The stored answer (GBK, ending at its first 0 byte) as UTF-8. ASCII is
// the same in both, and the service escapes everything else, so an answer
// is mostly copied as it is rather than widened and narrowed again.
std::string StoredAsUtf8(const std::string& stored) {
  // The stored text ends at its first 0 byte: "ab", a 0 byte, then "cd" yields "ab".
  const size_t end = std::strlen(stored.c_str());
  for (size_t i = 0; i < end; ++i)
    if (static_cast<unsigned char>(stored[i]) >= 0x80) return Utf8(CVString(stored.c_str()));
  return stored.substr(0, end);
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The code unit of a "\uXXXX" at s[i], or -1.
long EscapeAt(const std::string& s, size_t i) {
  if (i + 6 > s.size() || s[i] != '\\' || (s[i + 1] != 'u' && s[i + 1] != 'U')) return -1;
  long v = 0;
  for (size_t k = 2; k < 6; ++k) {
    const int d = HexDigit(s[i + k]);
    if (d < 0) return -1;
    v = v * 16 + d;
  }
  return v;
}

void AppendUtf8(std::string& out, uint32_t cp) {
  char d[4];
  size_t n = 1;
  if (cp < 0x80) {
    d[0] = static_cast<char>(cp);
  } else if (cp < 0x800) {
    // Two-byte form: 0xE9 becomes 0xC0|3 = 0xC3 followed by 0x80|0x29 = 0xA9.
    d[0] = static_cast<char>(0xC0 | (cp >> 6));
    d[1] = static_cast<char>(0x80 | (cp & 0x3F));
    n = 2;
  } else if (cp < 0x10000) {
    d[0] = static_cast<char>(0xE0 | (cp >> 12));
    d[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    d[2] = static_cast<char>(0x80 | (cp & 0x3F));
    n = 3;
  } else {
    d[0] = static_cast<char>(0xF0 | (cp >> 18));
    d[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    d[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    d[3] = static_cast<char>(0x80 | (cp & 0x3F));
    n = 4;
  }
  out.append(d, n);
}

}  // namespace

// ---- ZMCloudEngine ----

ZMCloudEngine::ZMCloudEngine() {
  using _zerva_vi::CVComponentRegistry;
  // The factory is registered before CreateInstance asks for it; on a nonzero result or null
  // output _control stays null, and every caller checks it.
  CVComponentRegistry::Register(CVString(_zerva_framework::kCloudControlComponent), &CCloudControl::CreateComponent);
  _zerva_vi::IVInterface* out = nullptr;
  if (CVComponentRegistry::CreateInstance(CVString(_zerva_framework::kCloudControlComponent),
                                          CVString(_zerva_framework::kCloudControlInterface), &out) == 0 &&
      out)
    _control = static_cast<CCloudInterface*>(out);
}

ZMCloudEngine::~ZMCloudEngine() {
  // Detaches from the message system before releasing the control, so no Update runs against a
  // released control.
  _zerva_vi::CVMsg::DetachAllMsgsObserver(this);
  if (_control) _control->Release();
}

int ZMCloudEngine::Update(void* data, unsigned int msgId, int code, unsigned long arg) {
  // Without a sender this passes 0, which is accepted only if the control's own sender is also 0.
  return UpdateFrom(0, data, msgId, code, arg);
}

int ZMCloudEngine::UpdateFrom(uint64_t sender, void* data, unsigned int msgId, int code, unsigned long arg) {
  if (msgId != kCloudSearchMessage || !_control || sender != _control->MsgSender()) return 0;
  // arg is cut to 32 bits and read as signed: 0xFFFFFFFF arrives as -1.
  ZMKMsgParam param{data, msgId, static_cast<uint32_t>(code), static_cast<int32_t>(static_cast<uint32_t>(arg)),
                    sender};
  ZMKNotificationCenter::sharedInstance()->defaultCenter()->postNotification(ZMKNotificationCloudSearchEngine,
                                                                             std::any(param));
  return 1;
}

// ---- CloudSearcher ----

std::shared_ptr<CloudSearcher> CloudSearcher::getCloudSearchInstance() {
  std::lock_guard<std::mutex> lock(InstanceLock());
  if (!Instance()) Instance().reset(new CloudSearcher());
  return Instance();
}

std::shared_ptr<CloudSearcher> CloudSearcher::existingInstance() {
  std::lock_guard<std::mutex> lock(InstanceLock());
  return Instance();
}

void CloudSearcher::releaseCloudSearchInstance() {
  std::shared_ptr<CloudSearcher> old;
  {
    std::lock_guard<std::mutex> lock(InstanceLock());
    // The old instance is swapped out under the lock but destroyed after it is released, so the
    // destructor's teardown runs without holding the lock.
    old.swap(Instance());
  }
}

CloudSearcher::CloudSearcher() {
  // The lambda captures this raw, which is why the destructor must remove this observer before the
  // searcher goes.
  ZMKNotificationCenter::sharedInstance()->defaultCenter()->addObserver(
      this, [this](const Notification& n) { onEngineMessage(n); }, ZMKNotificationCloudSearchEngine);
  _engine = std::make_unique<ZMCloudEngine>();
  _zerva_vi::CVMsg::AttachAllMsgsObserver(_engine.get());
}

CloudSearcher::~CloudSearcher() {
  _delegateList.clear();
  // Removed before the engine is reset, so no notification reaches a searcher that is partly torn
  // down.
  ZMKNotificationCenter::sharedInstance()->defaultCenter()->removeObserver(this, ZMKNotificationCloudSearchEngine);
  _engine.reset();
}

void CloudSearcher::cancelCloudSearch() {
  if (_engine && _engine->control()) _engine->control()->CancelSearch();
}

bool CloudSearcher::addObserver(const std::shared_ptr<CloudSearcherDelegate>& observer) {
  // A null observer is ignored but still reports true; registering the same observer twice adds
  // two entries.
  if (observer) _delegateList.push_back({observer.get(), observer});
  return true;
}

bool CloudSearcher::removeObserver(const CloudSearcherDelegate* observer) {
  for (auto it = _delegateList.begin(); it != _delegateList.end();)
    it = it->key == observer ? _delegateList.erase(it) : it + 1;
  return true;
}

size_t CloudSearcher::observerCount() const { return _delegateList.size(); }

std::vector<std::shared_ptr<CloudSearcherDelegate>> CloudSearcher::liveObservers() const {
  std::vector<std::shared_ptr<CloudSearcherDelegate>> out;
  for (const Entry& e : _delegateList)
    if (auto o = e.observer.lock()) out.push_back(std::move(o));
  return out;
}

bool CloudSearcher::search(const std::optional<std::string>& url, bool detail) {
  if (!url || url->empty()) return false;
  CCloudInterface* control = _engine ? _engine->control() : nullptr;
  if (!control) return false;
  CVBundle params;
  // The UTF-8 URL is widened and stored under the key "url"; a nonzero engine return counts as
  // sent.
  params.SetString(CVString(u"url"), CVCMMap::Utf8ToUnicode(url->data(), static_cast<int>(url->size())));
  return (detail ? control->DetailSearch(params) : control->ListSearch(params)) != 0;
}

bool CloudSearcher::localSearchWithSearchInfo(const ZMKCloudLocalSearchInfo* info) {
  return info && search(info->getUrlString(), false);
}
bool CloudSearcher::nearbySearchWithSearchInfo(const ZMKCloudNearbySearchInfo* info) {
  return info && search(info->getUrlString(), false);
}
bool CloudSearcher::boundSearchWithSearchInfo(const ZMKCloudBoundSearchInfo* info) {
  return info && search(info->getUrlString(), false);
}
bool CloudSearcher::detailSearchWithSearchInfo(const ZMKCloudDetailSearchInfo* info) {
  return info && search(info->getUrlString(), true);
}

void CloudSearcher::onEngineMessage(const Notification& notification) {
  // A notification whose object is not a ZMKMsgParam is ignored.
  const ZMKMsgParam* param = std::any_cast<ZMKMsgParam>(&notification.object);
  if (!param) return;
  onMsgProc(param->msgId, static_cast<int>(param->code), param->arg);
}

void CloudSearcher::onMsgProc(unsigned int msgId, int resultType, int errorType) {
  if (msgId != kCloudSearchMessage) return;
  // The message's code is the result kind and its arg the error; any nonzero error goes to
  // observers instead of fetching.
  if (errorType != 0)
    onHandleExceptionMsg(errorType);
  else
    onAppDataOK(resultType, errorType);
}

int CloudSearcher::onAppDataOK(int kind, int) {
  // Kinds other than list and detail are ignored, and 1 is returned either way.
  if (kind == kCloudListSearch) getCloudSearchResult();
  else if (kind == kCloudDetailSearch) getCloudSearchDetailResult();
  return 1;
}

void CloudSearcher::getCloudSearchResult() {
  CCloudInterface* control = _engine ? _engine->control() : nullptr;
  // No control and no answer take the same path: observers get kNoAnswerError.
  _zerva_framework::CloudAnswer answer = control ? control->GetSearchResult(kCloudListSearch) : nullptr;
  if (!answer) {
    onHandleExceptionMsg(kNoAnswerError);
    return;
  }
  deliver(*answer, false);
}

void CloudSearcher::getCloudSearchDetailResult() {
  CCloudInterface* control = _engine ? _engine->control() : nullptr;
  _zerva_framework::CloudAnswer answer = control ? control->GetSearchResult(kCloudDetailSearch) : nullptr;
  if (!answer) {
    onHandleExceptionMsg(kNoAnswerError);
    return;
  }
  deliver(*answer, true);
}

void CloudSearcher::deliver(const std::string& stored, bool detail) {
  // The engine keeps the answer in its own code page: read it back from
  // there, so that raw non-ASCII answers arrive as well as escaped ones.
  const std::string text = replaceUnicode(StoredAsUtf8(stored));
  if (text.empty()) {
    onHandleExceptionMsg(kNoAnswerError);
    return;
  }
  for (const auto& o : liveObservers()) {
    if (detail) {
      if (o->responds(CloudSearcherDelegate::kOnCloudSearchDetailResult)) o->onCloudSearchDetailResult(text);
    } else if (o->responds(CloudSearcherDelegate::kOnCloudSearchResult)) {
      o->onCloudSearchResult(text);
    }
  }
}

void CloudSearcher::onHandleExceptionMsg(int error) { sendExceptionMessageToObserver(error); }

void CloudSearcher::sendExceptionMessageToObserver(int64_t error) {
  // Every live observer gets the error; there is no responds check here.
  for (const auto& o : liveObservers()) o->onGetExceptionInfo(error);
}

std::string CloudSearcher::replaceUnicode(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    // Everything up to the next backslash is taken whole.
    const void* hit = std::memchr(s.data() + i, '\\', s.size() - i);
    const size_t at = hit ? static_cast<size_t>(static_cast<const char*>(hit) - s.data()) : s.size();
    out.append(s, i, at - i);
    i = at;
    if (i >= s.size()) break;
    const char next = i + 1 < s.size() ? s[i + 1] : '\0';
    if (next == '\\') {  // an escaped backslash stays as it is
      out.append(s, i, 2);
      i += 2;
      continue;
    }
    // The four literal characters of backslash-r-backslash-n become one newline.
    if (next == 'r' && i + 3 < s.size() && s[i + 2] == '\\' && s[i + 3] == 'n') {
      out += '\n';
      i += 4;
      continue;
    }
    const long unit = EscapeAt(s, i);
    if (unit < 0) {
      // A backslash that starts no escape is copied alone and scanning resumes after it.
      out += s[i++];
      continue;
    }
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      const long low = EscapeAt(s, i + 6);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        AppendUtf8(out, 0x10000 + ((static_cast<uint32_t>(unit) - 0xD800) << 10) + (static_cast<uint32_t>(low) - 0xDC00));
        i += 12;
        continue;
      }
    }
    // Lone surrogates, control characters, quotes and backslashes keep their six-character escape,
    // since writing them raw could break the JSON.
    const bool keep = (unit >= 0xD800 && unit <= 0xDFFF) || unit < 0x20 || unit == '"' || unit == '\\';
    if (keep) {
      out.append(s, i, 6);
    } else {
      AppendUtf8(out, static_cast<uint32_t>(unit));
    }
    i += 6;
  }
  return out;
}
