/*
 * Keeps a process-wide singly linked list of network-state observers and notifies them when
 * reachability changes. Each node gets an increasing serial, so NotifyObservers can copy
 * (observer, serial) pairs first and then call only those whose node still exists.
 * CVNetworkStatusMonitor::reachabilityChanged is the entry point that triggers the notification.
 */
#include "engine/vi/vsi/VNetState.h"

#include <utility>
#include <vector>

#include "engine/vi/vos/VMem.h"

using _zerva_vi::VDelete;
using _zerva_vi::VNew;

CVNetStateObservable* CVNetStateObservable::GetInstance() {
  static CVNetStateObservable* instance = new CVNetStateObservable;  // never destroyed
  return instance;
}

void CVNetStateObservable::AddObserver(CVNetStateObserver* observer) {
  Node* node = VNew<Node>();
  // When allocation fails, the observer is silently not registered.
  if (!node) return;
  node->observer = observer;
  node->next = m_pHead;
  // Serials only grow, so a node allocated later at a freed node's address never matches the old
  // serial.
  node->serial = m_nextSerial++;
  m_pHead = node;
}

void CVNetStateObservable::RemoveObserver(CVNetStateObserver* observer) {
  // Walking link pointers lets removal of the head and of inner nodes share one path.
  for (Node** link = &m_pHead; *link; link = &(*link)->next) {
    if ((*link)->observer == observer) {
      Node* gone = *link;
      *link = gone->next;
      VDelete(gone);
      return;
    }
  }
}

void CVNetStateObservable::RemoveAllObservers() {
  while (m_pHead) {
    Node* gone = m_pHead;
    m_pHead = gone->next;
    VDelete(gone);
  }
}

bool CVNetStateObservable::HasNode(uint64_t serial) const {
  for (Node* n = m_pHead; n; n = n->next)
    if (n->serial == serial) return true;
  return false;
}

void CVNetStateObservable::NotifyObservers() {
  // Over a copy: a callback may remove nodes (its own or others') meanwhile.
  // A node removed before its turn is not called: its observer may be gone.
  std::vector<std::pair<CVNetStateObserver*, uint64_t>> observers;
  for (Node* n = m_pHead; n; n = n->next) observers.emplace_back(n->observer, n->serial);
  // HasNode scans the whole list, so one notification costs quadratic time in the list length.
  for (auto& o : observers)
    if (o.first && HasNode(o.second)) o.first->OnNetStateChanged();
}

std::shared_ptr<CVNetworkStatusMonitor> CVNetworkStatusMonitor::sharedInstance() {
  // The heap shared_ptr is never deleted, so the monitor is never destroyed.
  static auto* instance = new std::shared_ptr<CVNetworkStatusMonitor>(new CVNetworkStatusMonitor);
  return *instance;
}

void CVNetworkStatusMonitor::reachabilityChanged(const Notification&) {
  // The notification's contents are ignored; every change notifies all observers.
  CVNetStateObservable::GetInstance()->NotifyObservers();
}
