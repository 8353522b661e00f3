#pragma once
// The base of the map view's own overlays (scale bar, compass): the
// internal map view draws those that are shown after the map in every frame
// and can hand them, or their delegates, a message by name.
#include <any>
#include <memory>
#include <string>

// Something that may answer a message by name (a selector).
class OverlayMessageTarget {
 public:
  virtual ~OverlayMessageTarget() = default;
  // Performs the message and returns true when it answers it.
  virtual bool performMessage(const std::string& selector, const std::any& object) {
    (void)selector, (void)object;
    return false;
  }
};

class BaseOverlay : public OverlayMessageTarget {
 public:
  virtual bool isShow() const { return false; }
  // Main thread, with the map's GL context current.
  virtual void draw() {}
  virtual std::shared_ptr<OverlayMessageTarget> delegate() const { return nullptr; }
};
