// The search control's event handler on any answer: the first byte picks the
// channel, whether its request was made first (so that it expects its result
// type) and which ending event follows; the second the chunk size; the rest
// is the body, handed over in data events of that size.
#include <cstddef>
#include <cstdint>

#include "engine/map/search/SearchControl.h"
#include "engine/vi/com/util/VCommonMemCache.h"
#include "engine/vi/com/util/VDataStorage.h"
#include "engine/vi/vsi/VGlobal.h"
#include "platform/foundation/RunLoop.h"

using namespace _zerva_framework;
using _zerva_vi::CVComponentRegistry;

namespace {

int Setup() {
  _zerva_vi::VosGlobalInit();
  CVComponentRegistry::Init();
  CVComponentRegistry::Register(CVString(CVHttpClientPool::ComponentName()), &CVHttpClientPool::CreateComponent);
  CVComponentRegistry::Register(CVString(kDataStorageComponent), &CVDataStorage::CreateInstance);
  CVComponentRegistry::Register(CVString(kCommonMemCacheComponent), &CVCommonMemCacheEngine::CreateComponent);
  CVComponentRegistry::Register(CVString(kSearchComponent), &CSearchControl::CreateComponent);
  return 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const int init = Setup();
  (void)init;
  if (size < 2 || size > 1 << 20) return 0;
  IVInterface* out = nullptr;
  if (CVComponentRegistry::CreateInstance(CVString(kSearchComponent), CVString(kSearchInterface), &out)) return 0;
  auto* control = static_cast<CSearchControl*>(static_cast<CSearchInterface*>(out));

  static const int kTypes[] = {0, kTypeGeocode, kTypeReverseGeocode, kTypeSuggestion};
  const int channel = data[0] & 3;
  const bool request = (data[0] & 4) != 0;
  unsigned int id = 0;
  if (request) {
    // The HTTP service is not running: nothing is sent, but the channel now
    // expects its type and its request number moved on.
    CVBundle params;
    params.SetString(CVString("keyword"), CVString("a"));
    params.SetString(CVString("cityid"), CVString("131"));
    switch (channel) {
      case 0: control->PlaceDetailSearch(CVString("uid")); break;
      case 1: control->GeoCodeSearch(CVString("a"), CVString("b")), id = 1; break;
      case 2: control->ReverseGeoCodeSearch(_zerva_vi::_VPoint{1, 2}, params), id = 1; break;
      default: control->SuggestionSearch(params), id = 1; break;
    }
  }
  CVHttpClient* client = control->ChannelClient(kTypes[channel]);
  _zerva_vi::tagHttpEventInfo info{0, 0, id};
  const size_t chunk = 1 + data[1];
  uint8_t* body = const_cast<uint8_t*>(data + 2);
  const size_t length = size - 2;
  size_t at = 0;
  while (length - at > chunk) {
    control->OnHttpEvent(client, CVHttpClient::kEvData, body + at, static_cast<unsigned int>(chunk), &info);
    at += chunk;
  }
  static const int kEndings[] = {CVHttpClient::kEvFinished, CVHttpClient::kEvFinished, CVHttpClient::kEvRedirect,
                                 CVHttpClient::kEvFailed};
  const int ending = kEndings[(data[0] >> 3) & 3];
  control->OnHttpEvent(client, ending, length > at ? body + at : nullptr, static_cast<unsigned int>(length - at), &info);
  if (ending != CVHttpClient::kEvFinished)
    control->OnHttpEvent(client, CVHttpClient::kEvFinished, nullptr, 0, &info);
  control->Release();
  // Delivered, not discarded: a message record is freed by its delivery.
  while (RunLoop::Main().PendingTasks() > 0) RunLoop::Main().RunPending();
  return 0;
}
