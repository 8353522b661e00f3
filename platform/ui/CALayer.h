#pragma once
// The layer behind every view and the animations that run on it. All of it
// runs on the main thread.
//
// A layer keeps model values (what was last set) and a list of animations.
// presentation() gives the values shown at the current time of
// Clock::Current(): the model with each running animation applied on top, in
// the order the animations were added. So a test that moves a ManualClock
// reads an animation's state without any frame being drawn:
//
//   layer.addAnimation(fade, "fade");       // opacity 0 -> 1 over 0.3 s
//   clock.Advance(150ms);
//   layer.presentation().opacity;           // 0.5
//
// Ticking (CAAnimator) only reports starts and stops: it runs on a display
// link while some animation or image cycle is running, calls the stop
// handlers once and drops finished animations unless they are kept
// (removedOnCompletion false, the end value then held by fill forwards).
//
// Key paths understood: "opacity", "position", "position.x", "position.y",
// "bounds", "transform", "transform.scale", "transform.scale.x",
// "transform.scale.y", "transform.rotation" (= ".z"), "transform.rotation.x",
// "transform.rotation.y". Transforms are interpolated element by element, not
// decomposed as on the phone: enough for turns well below 180 degrees.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "platform/ui/UIGeometry.h"

class UIView;

// Clock::Current() in seconds.
double CACurrentMediaTime();

class CAMediaTimingFunction {
 public:
  enum Name { kLinear, kEaseIn, kEaseOut, kEaseInEaseOut, kDefault };
  static CAMediaTimingFunction functionWithName(Name name);
  CAMediaTimingFunction() = default;
  CAMediaTimingFunction(double c1x, double c1y, double c2x, double c2y)
      : c1x_(c1x), c1y_(c1y), c2x_(c2x), c2y_(c2y) {}
  // The curve's y at x = t (t in 0..1).
  double apply(double t) const;

 private:
  double c1x_ = 0, c1y_ = 0, c2x_ = 1, c2y_ = 1;  // linear
};

using CAValue = std::variant<double, CGPoint, CGRect, CATransform3D>;

enum CAFillMode { kCAFillModeRemoved, kCAFillModeForwards, kCAFillModeBackwards, kCAFillModeBoth };

// What a layer shows at one moment.
struct CALayerValues {
  CGPoint position;
  CGRect bounds;
  double opacity = 1;
  CATransform3D transform;
};

class CAAnimation {
 public:
  virtual ~CAAnimation() = default;

  double duration() const { return duration_; }
  void setDuration(double d) { duration_ = d; }
  // Absolute (CACurrentMediaTime) start; 0 = when added.
  double beginTime() const { return beginTime_; }
  void setBeginTime(double t) { beginTime_ = t; }
  const CAMediaTimingFunction& timingFunction() const { return timing_; }
  void setTimingFunction(const CAMediaTimingFunction& f) { timing_ = f; }
  // 0 plays once; HUGE_VAL repeats until removed.
  double repeatCount() const { return repeatCount_; }
  void setRepeatCount(double n) { repeatCount_ = n; }
  CAFillMode fillMode() const { return fillMode_; }
  void setFillMode(CAFillMode m) { fillMode_ = m; }
  bool isRemovedOnCompletion() const { return removedOnCompletion_; }
  void setRemovedOnCompletion(bool r) { removedOnCompletion_ = r; }

  // The delegate's animationDidStop:finished:; finished is false when the
  // animation was removed or replaced before its end. Called once, on the
  // main loop.
  using StopHandler = std::function<void(CAAnimation&, bool finished)>;
  void setDidStop(StopHandler h) { didStop_ = std::move(h); }
  const StopHandler& didStop() const { return didStop_; }

  const std::string& keyPath() const { return keyPath_; }
  void setKeyPath(const std::string& k) { keyPath_ = k; }

  // The animated value at progress f (0..1, timing already applied);
  // `current` is the key path's value without this animation.
  virtual CAValue valueAt(double f, const CAValue& current, const CAValue& model) const = 0;

 protected:
  std::string keyPath_;

 private:
  double duration_ = 0.25;
  double beginTime_ = 0;
  CAMediaTimingFunction timing_;
  double repeatCount_ = 0;
  CAFillMode fillMode_ = kCAFillModeRemoved;
  bool removedOnCompletion_ = true;
  StopHandler didStop_;
};
using CAAnimationRef = std::shared_ptr<CAAnimation>;

// From fromValue (default: the value shown when it starts) to toValue
// (default: the model value).
class CABasicAnimation : public CAAnimation {
 public:
  static std::shared_ptr<CABasicAnimation> animationWithKeyPath(const std::string& keyPath);
  void setFromValue(CAValue v) { from_ = std::move(v), hasFrom_ = true; }
  void setToValue(CAValue v) { to_ = std::move(v), hasTo_ = true; }
  CAValue valueAt(double f, const CAValue& current, const CAValue& model) const override;

 private:
  CAValue from_, to_;
  bool hasFrom_ = false, hasTo_ = false;
};

// Through values at keyTimes (fractions of the duration, one per value,
// rising from 0 to 1; evenly spaced when not given), linearly in between.
class CAKeyframeAnimation : public CAAnimation {
 public:
  static std::shared_ptr<CAKeyframeAnimation> animationWithKeyPath(const std::string& keyPath);
  void setValues(std::vector<CAValue> v) { values_ = std::move(v); }
  const std::vector<CAValue>& values() const { return values_; }
  void setKeyTimes(std::vector<double> t) { keyTimes_ = std::move(t); }
  CAValue valueAt(double f, const CAValue& current, const CAValue& model) const override;

 private:
  std::vector<CAValue> values_;
  std::vector<double> keyTimes_;
};

// Something that changes with time on screen: gets a tick on every frame
// while it says it is active.
class CAAnimationClient {
 public:
  virtual ~CAAnimationClient();
  // Returns whether it still needs ticks.
  virtual bool animationTick(double now) = 0;

 private:
  friend class CAAnimator;
  // Its place in the animator's list, or npos: a screen of dropping pins
  // activates and forgets thousands, each without a search.
  size_t animatorSlot_ = size_t(-1);
};

// Ticks the clients from a display link on the main run loop while any is
// active.
class CAAnimator {
 public:
  static CAAnimator& shared();
  void activate(CAAnimationClient* client);
  void forget(CAAnimationClient* client);
  // Ticks every client now (the display link calls this; so may a test).
  void tick();
  // Some client is active: what is shown may change from frame to frame.
  bool isAnimating() const { return active_ > 0; }

 private:
  // Drops the emptied slots, renumbering the rest.
  void compact();
  void stopLinkIfIdle();
  // Forgotten clients leave null slots, dropped at the next tick.
  std::vector<CAAnimationClient*> clients_;
  size_t active_ = 0;
  bool ticking_ = false;
  std::shared_ptr<class CADisplayLink> link_;
};

class CALayer : public CAAnimationClient {
 public:
  CALayer() = default;
  ~CALayer() override;
  CALayer(const CALayer&) = delete;
  CALayer& operator=(const CALayer&) = delete;

  // The view the layer belongs to (its delegate); told about changes.
  UIView* delegate() const { return view_; }
  void setDelegate(UIView* v) { view_ = v; }

  CGPoint position() const { return model_.position; }
  void setPosition(CGPoint p);
  CGRect bounds() const { return model_.bounds; }
  void setBounds(const CGRect& b);
  // Fixed at the centre, as the views that use it never move it.
  CGPoint anchorPoint() const { return CGPointMake(0.5, 0.5); }
  double opacity() const { return model_.opacity; }
  void setOpacity(double o);
  const CATransform3D& transform() const { return model_.transform; }
  void setTransform(const CATransform3D& t);
  bool isHidden() const { return hidden_; }
  void setHidden(bool h);
  // The bounding box of the transformed bounds in the superlayer.
  CGRect frame() const;

  const UIColor& backgroundColor() const { return background_; }
  void setBackgroundColor(const UIColor& c);
  double borderWidth() const { return borderWidth_; }
  void setBorderWidth(double w);
  const UIColor& borderColor() const { return borderColor_; }
  void setBorderColor(const UIColor& c);
  double cornerRadius() const { return cornerRadius_; }
  void setCornerRadius(double r);
  bool masksToBounds() const { return masksToBounds_; }
  void setMasksToBounds(bool m);

  void setNeedsDisplay();

  // Replaces an animation under the same key (whose stop handler then gets
  // finished = false). An empty key adds one more animation.
  void addAnimation(CAAnimationRef animation, const std::string& key);
  void removeAnimationForKey(const std::string& key);
  void removeAllAnimations();
  CAAnimationRef animationForKey(const std::string& key) const;
  std::vector<std::string> animationKeys() const;
  bool hasAnimations() const { return !animations_.empty(); }
  // Some animation on it may still change what it shows at `now` or later
  // (one held at its end value does not).
  bool animatesAt(double now) const;

  const CALayerValues& model() const { return model_; }
  // The values shown now (CACurrentMediaTime).
  CALayerValues presentation() const;
  CALayerValues presentationAt(double now) const;
  // One key path of the values shown now.
  CAValue presentationValue(const std::string& keyPath) const;

  bool animationTick(double now) override;

 private:
  struct Entry {
    std::string key;
    CAAnimationRef animation;
    double begin = 0;
    bool stopped = false;
  };
  void changed(bool same = false);
  void stopEntry(Entry& e, bool finished);

  UIView* view_ = nullptr;
  CALayerValues model_;
  bool hidden_ = false;
  UIColor background_;
  double borderWidth_ = 0;
  UIColor borderColor_ = UIColor::blackColor();
  double cornerRadius_ = 0;
  bool masksToBounds_ = false;
  std::vector<Entry> animations_;
};

// Reading and writing one key path of a set of layer values; false for a
// key path the stand-in does not animate.
bool CALayerGetValue(const CALayerValues& values, const std::string& keyPath, CAValue* out);
bool CALayerSetValue(CALayerValues& values, const std::string& keyPath, const CAValue& v);

// Bumped by every change that may alter what is shown; the compositor
// compares it between frames.
uint64_t UIDisplayGeneration();
void UIDisplayChanged();
