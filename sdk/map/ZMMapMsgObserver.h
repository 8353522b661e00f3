#pragma once
// The bridge from engine messages to the internal map views: the map
// messages (render requests 39, status changes 41, heat-map cleaning 999,
// data and style events 65289, 65299) are reposted as the notification
// "zmk_basemap_engine_message" on the package's private notification centre,
// with a ZMKMsgParam as object; each view picks out the messages of its own
// map control by the data pointer. Delivery ends at the bridge for every id
// but 65289, which later observers still need.
//
// One per process, made by the map view manager with the first map control.
// Engine messages arrive on the main thread; the notification is delivered
// synchronously inside Update.
#include "engine/vi/vsi/VMsg.h"

class ZMMapMsgObserver : public _zerva_vi::CVMsgObserver {
 public:
  // Registers for 39, 65289, 65299, 41 and 999, in this order.
  ZMMapMsgObserver();
  ~ZMMapMsgObserver() override;
  ZMMapMsgObserver(const ZMMapMsgObserver&) = delete;
  ZMMapMsgObserver& operator=(const ZMMapMsgObserver&) = delete;

  int Update(void* data, unsigned int msgId, int code, unsigned long arg) override;

  static constexpr unsigned int kMessageIds[5] = {39, 65289, 65299, 41, 999};
};
