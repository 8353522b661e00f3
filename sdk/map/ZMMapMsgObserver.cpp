/*
 * Reposts selected engine messages to the map views as one notification. The constructor and
 * destructor attach and detach this object for each id in kMessageIds, and Update wraps a matching
 * message in a ZMKMsgParam.
 */
#include "sdk/map/ZMMapMsgObserver.h"

#include "engine/vi/vsi/ZMKNotificationCenter.h"

ZMMapMsgObserver::ZMMapMsgObserver() {
  for (unsigned int id : kMessageIds) _zerva_vi::CVMsg::AttachMsgObserver(id, this);
}

ZMMapMsgObserver::~ZMMapMsgObserver() {
  for (unsigned int id : kMessageIds) _zerva_vi::CVMsg::DetachMsgObserver(id, this);
}

int ZMMapMsgObserver::Update(void* data, unsigned int msgId, int code, unsigned long arg) {
  bool ours = false;
  for (unsigned int id : kMessageIds) ours |= id == msgId;
  // Ids outside the list return 0 and post nothing.
  if (!ours) return 0;
  // Only the low 32 bits of arg are kept, read as signed, so an arg of 0xFFFFFFFF arrives as -1.
  const ZMKMsgParam record{data, msgId, static_cast<uint32_t>(code), static_cast<int32_t>(static_cast<uint32_t>(arg))};
  ZMKNotificationCenter::sharedInstance()->defaultCenter()->postNotification(ZMKBasemapEngineMessage, record);
  return msgId == 65289 ? 0 : 1;
}
