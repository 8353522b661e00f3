/*
 * Sets layer model values, samples animations and runs the shared ticker. Setters write the model
 * and bump the global display generation. addAnimation appends an entry and activates the layer
 * with CAAnimator, whose display link calls tick; tick calls each client's animationTick, which
 * posts stop handlers and drops finished entries. presentationAt computes the shown values on
 * demand by applying each entry's sampled value over the model through CALayerGetValue and
 * CALayerSetValue, so reading an animation's state needs only the clock, not a tick. Transforms
 * are 4x4 row-major with the translation in the fourth row.
 */
#include "platform/ui/CALayer.h"

#include <algorithm>
#include <cmath>

#include "platform/foundation/Clock.h"
#include "platform/foundation/RunLoop.h"
#include "platform/gl/DisplayLink.h"
#include "platform/ui/UIView.h"

namespace {

// Starts at 1 and only increases; any bump tells a reader comparing two values that something
// changed.
uint64_t g_generation = 1;

double lerp(double a, double b, double f) { return a + (b - a) * f; }

CAValue interpolate(const CAValue& a, const CAValue& b, double f) {
  // Values of different kinds cannot be blended: the start holds until f reaches 1, then the end.
  if (a.index() != b.index()) return f < 1 ? a : b;
  if (auto x = std::get_if<double>(&a)) return lerp(*x, std::get<double>(b), f);
  if (auto p = std::get_if<CGPoint>(&a)) {
    const CGPoint& q = std::get<CGPoint>(b);
    return CGPointMake(lerp(p->x, q.x, f), lerp(p->y, q.y, f));
  }
  if (auto r = std::get_if<CGRect>(&a)) {
    const CGRect& s = std::get<CGRect>(b);
    return CGRectMake(lerp(r->origin.x, s.origin.x, f), lerp(r->origin.y, s.origin.y, f),
                      lerp(r->size.width, s.size.width, f), lerp(r->size.height, s.size.height, f));
  }
  // Both are transforms here, the only alternative left once the index matches.
  return CATransform3DInterpolate(std::get<CATransform3D>(a), std::get<CATransform3D>(b), f);
}

// Non-numbers read as 0, so a numeric key path given a point or rect is set to 0.
double asNumber(const CAValue& v) {
  if (auto x = std::get_if<double>(&v)) return *x;
  return 0;
}

}  // namespace

double CACurrentMediaTime() { return Clock::Current().NowSeconds(); }

uint64_t UIDisplayGeneration() { return g_generation; }
void UIDisplayChanged() { ++g_generation; }

// ---- 3D transforms ----

CATransform3D CATransform3DConcat(const CATransform3D& a, const CATransform3D& b) {
  // Reads the sixteen fields from m11 on as one row-major array and returns a times b; with row
  // vectors, a is applied first.
  const double* x = &a.m11;
  const double* y = &b.m11;
  CATransform3D r;
  double* o = &r.m11;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      double s = 0;
      for (int k = 0; k < 4; ++k) s += x[i * 4 + k] * y[k * 4 + j];
      o[i * 4 + j] = s;
    }
  return r;
}

CATransform3D CATransform3DMakeTranslation(double tx, double ty, double tz) {
  CATransform3D t;
  t.m41 = tx, t.m42 = ty, t.m43 = tz;
  return t;
}

CATransform3D CATransform3DMakeScale(double sx, double sy, double sz) {
  CATransform3D t;
  t.m11 = sx, t.m22 = sy, t.m33 = sz;
  return t;
}

CATransform3D CATransform3DMakeRotation(double angle, double x, double y, double z) {
  const double len = std::sqrt(x * x + y * y + z * z);
  // A zero axis has no direction: identity instead of dividing by zero.
  if (len == 0) return CATransform3DIdentity;
  x /= len, y /= len, z /= len;
  const double c = std::cos(angle), s = std::sin(angle), k = 1 - c;
  CATransform3D t;
  // Rotation about the unit axis, laid out for row vectors: angle π/2 about z gives m11 = 0, m12 =
  // 1, m21 = -1, so the x axis maps to the y axis.
  t.m11 = x * x * k + c, t.m12 = x * y * k + z * s, t.m13 = x * z * k - y * s;
  t.m21 = x * y * k - z * s, t.m22 = y * y * k + c, t.m23 = y * z * k + x * s;
  t.m31 = x * z * k + y * s, t.m32 = y * z * k - x * s, t.m33 = z * z * k + c;
  return t;
}

CATransform3D CATransform3DTranslate(const CATransform3D& t, double tx, double ty, double tz) {
  // The new step is the left factor, so it is applied before t.
  return CATransform3DConcat(CATransform3DMakeTranslation(tx, ty, tz), t);
}
CATransform3D CATransform3DScale(const CATransform3D& t, double sx, double sy, double sz) {
  return CATransform3DConcat(CATransform3DMakeScale(sx, sy, sz), t);
}
CATransform3D CATransform3DRotate(const CATransform3D& t, double angle, double x, double y, double z) {
  return CATransform3DConcat(CATransform3DMakeRotation(angle, x, y, z), t);
}

bool CATransform3DEqualToTransform(const CATransform3D& a, const CATransform3D& b) {
  // Exact comparison of all sixteen doubles: any rounding difference counts as unequal.
  return std::equal(&a.m11, &a.m11 + 16, &b.m11);
}
bool CATransform3DIsIdentity(const CATransform3D& t) {
  return CATransform3DEqualToTransform(t, CATransform3DIdentity);
}

CATransform3D CATransform3DMakeAffineTransform(const CGAffineTransform& a) {
  CATransform3D t;
  // The 2D parts go to the x and y rows and the translation row; the z parts stay identity.
  t.m11 = a.a, t.m12 = a.b, t.m21 = a.c, t.m22 = a.d, t.m41 = a.tx, t.m42 = a.ty;
  return t;
}

CGAffineTransform CATransform3DGetAffineTransform(const CATransform3D& t) {
  return CGAffineTransform{t.m11, t.m12, t.m21, t.m22, t.m41, t.m42};
}

CATransform3D CATransform3DInterpolate(const CATransform3D& a, const CATransform3D& b, double f) {
  CATransform3D r;
  // Element-wise blend: halfway between turns of +90° and -90° about z gives m11 = m12 = 0, a
  // collapsed layer.
  for (int i = 0; i < 16; ++i) (&r.m11)[i] = lerp((&a.m11)[i], (&b.m11)[i], f);
  return r;
}

// ---- timing ----

CAMediaTimingFunction CAMediaTimingFunction::functionWithName(Name name) {
  switch (name) {
    // Control points in the order c1x, c1y, c2x, c2y; kLinear breaks out to the default (0, 0, 1,
    // 1).
    case kEaseIn: return {0.42, 0, 1, 1};
    case kEaseOut: return {0, 0, 0.58, 1};
    case kEaseInEaseOut: return {0.42, 0, 0.58, 1};
    case kDefault: return {0.25, 0.1, 0.25, 1};
    case kLinear: break;
  }
  return {};
}

double CAMediaTimingFunction::apply(double t) const {
  // Clamping keeps the bisection inside the curve's 0..1 range of x.
  if (t <= 0) return 0;
  if (t >= 1) return 1;
  auto bez = [](double p1, double p2, double u) {
    const double v = 1 - u;
    // One coordinate of the cubic Bézier whose end points are fixed at 0 and 1.
    return 3 * v * v * u * p1 + 3 * v * u * u * p2 + u * u * u;
  };
  // x(u) rises monotonically for control x in 0..1: bisect for u.
  double lo = 0, hi = 1, u = t;
  // Sixty halvings shrink the interval below double precision, so x at the found u equals t to
  // rounding.
  for (int i = 0; i < 60; ++i) {
    u = (lo + hi) / 2;
    if (bez(c1x_, c2x_, u) < t)
      lo = u;
    else
      hi = u;
  }
  // y at that parameter; with the linear controls y equals t.
  return bez(c1y_, c2y_, (lo + hi) / 2);
}

// ---- animations ----

std::shared_ptr<CABasicAnimation> CABasicAnimation::animationWithKeyPath(const std::string& keyPath) {
  auto a = std::make_shared<CABasicAnimation>();
  a->setKeyPath(keyPath);
  return a;
}

CAValue CABasicAnimation::valueAt(double f, const CAValue& current, const CAValue& model) const {
  // An unset from uses the value shown so far, and an unset to uses the model value at sampling
  // time.
  return interpolate(hasFrom_ ? from_ : current, hasTo_ ? to_ : model, f);
}

std::shared_ptr<CAKeyframeAnimation> CAKeyframeAnimation::animationWithKeyPath(const std::string& keyPath) {
  auto a = std::make_shared<CAKeyframeAnimation>();
  a->setKeyPath(keyPath);
  return a;
}

CAValue CAKeyframeAnimation::valueAt(double f, const CAValue& current, const CAValue&) const {
  const size_t n = values_.size();
  // With no values the animation leaves the shown value alone.
  if (n == 0) return current;
  if (n == 1) return values_[0];
  auto keyTime = [&](size_t i) {
    // Key times count only when there is exactly one per value; otherwise three values sit at 0,
    // 0.5 and 1.
    return keyTimes_.size() == n ? keyTimes_[i] : double(i) / double(n - 1);
  };
  if (f <= keyTime(0)) return values_[0];
  for (size_t i = 0; i + 1 < n; ++i) {
    const double k0 = keyTime(i), k1 = keyTime(i + 1);
    // The first segment ending at or after f is blended locally: keys 0, 0.5, 1 and f = 0.75 give
    // halfway between the second and third values. A zero-length segment jumps to its end.
    if (f <= k1) return interpolate(values_[i], values_[i + 1], k1 > k0 ? (f - k0) / (k1 - k0) : 1);
  }
  return values_[n - 1];
}

// ---- key paths ----

bool CALayerGetValue(const CALayerValues& v, const std::string& k, CAValue* out) {
  // Scale reads the diagonal entries directly and rotation comes from atan2 of matrix entries;
  // unknown paths leave out untouched.
  if (k == "opacity") *out = v.opacity;
  else if (k == "position") *out = v.position;
  else if (k == "position.x") *out = v.position.x;
  else if (k == "position.y") *out = v.position.y;
  else if (k == "bounds") *out = v.bounds;
  else if (k == "transform") *out = v.transform;
  else if (k == "transform.scale" || k == "transform.scale.x") *out = v.transform.m11;
  else if (k == "transform.scale.y") *out = v.transform.m22;
  else if (k == "transform.rotation" || k == "transform.rotation.z")
    *out = std::atan2(v.transform.m12, v.transform.m11);
  else if (k == "transform.rotation.x") *out = std::atan2(v.transform.m23, v.transform.m22);
  else if (k == "transform.rotation.y") *out = std::atan2(-v.transform.m13, v.transform.m33);
  else return false;
  return true;
}

bool CALayerSetValue(CALayerValues& v, const std::string& k, const CAValue& value) {
  // Read once; the point, rect and transform paths check the variant instead, falling through to
  // false on a mismatch.
  const double x = asNumber(value);
  if (k == "opacity") v.opacity = x;
  else if (k == "position" && std::holds_alternative<CGPoint>(value)) v.position = std::get<CGPoint>(value);
  else if (k == "position.x") v.position.x = x;
  else if (k == "position.y") v.position.y = x;
  else if (k == "bounds" && std::holds_alternative<CGRect>(value)) v.bounds = std::get<CGRect>(value);
  else if (k == "transform" && std::holds_alternative<CATransform3D>(value))
    v.transform = std::get<CATransform3D>(value);
  // The sub-paths act on the model transform as a whole: a stand-in for the
  // phone's decomposed components that holds when the model has no turn.
  else if (k == "transform.scale") v.transform = CATransform3DScale(v.transform, x, x, 1);
  else if (k == "transform.scale.x") v.transform = CATransform3DScale(v.transform, x, 1, 1);
  else if (k == "transform.scale.y") v.transform = CATransform3DScale(v.transform, 1, x, 1);
  else if (k == "transform.rotation" || k == "transform.rotation.z")
    v.transform = CATransform3DRotate(v.transform, x, 0, 0, 1);
  else if (k == "transform.rotation.x") v.transform = CATransform3DRotate(v.transform, x, 1, 0, 0);
  else if (k == "transform.rotation.y") v.transform = CATransform3DRotate(v.transform, x, 0, 1, 0);
  else return false;
  return true;
}

// ---- animator ----

CAAnimationClient::~CAAnimationClient() { CAAnimator::shared().forget(this); }

CAAnimator& CAAnimator::shared() {
  // Never deleted, so it stays usable from client destructors that call forget late in shutdown.
  static CAAnimator* animator = new CAAnimator();
  return *animator;
}

void CAAnimator::activate(CAAnimationClient* client) {
  // Activating counts as a display change even for a client already listed.
  UIDisplayChanged();
  const size_t slot = client->animatorSlot_;
  // The stored slot proves membership without a search: a client already at its slot is not added
  // twice, and a stale slot appends it at the end.
  if (slot >= clients_.size() || clients_[slot] != client) {
    client->animatorSlot_ = clients_.size();
    clients_.push_back(client);
    ++active_;
  }
  if (!link_) {
    // The link's callback goes through shared() rather than capturing this.
    link_ = CADisplayLink::displayLinkWithTarget([](CADisplayLink&) { CAAnimator::shared().tick(); });
    link_->addToRunLoop(RunLoop::Main());
  }
}

void CAAnimator::forget(CAAnimationClient* client) {
  const size_t slot = client->animatorSlot_;
  if (slot >= clients_.size() || clients_[slot] != client) return;
  clients_[slot] = nullptr;
  // The npos slot marks it unlisted, so a later activate appends it again.
  client->animatorSlot_ = size_t(-1);
  --active_;
  // Not while ticking (the tick compacts the list itself).
  if (ticking_) return;
  if (!active_) {
    clients_.clear();
    // The last one gone: the link stops now, so that the next client starts
    // a fresh one (a link whose run-loop timer was dropped would never tick).
    stopLinkIfIdle();
  } else if (clients_.size() > 64 && clients_.size() > 2 * active_) {
    // Compacts only past 64 slots with more than half empty: 100 slots and 40 active compact, 100
    // and 60 do not.
    compact();
  }
}

void CAAnimator::compact() {
  // Order is kept and each survivor learns its new index.
  size_t to = 0;
  for (CAAnimationClient* c : clients_)
    if (c) {
      c->animatorSlot_ = to;
      clients_[to++] = c;
    }
  clients_.resize(to);
}

void CAAnimator::stopLinkIfIdle() {
  if (clients_.empty() && link_) {
    // Moved out first, so link_ is already null while invalidate runs and the next activate builds
    // a new link.
    std::shared_ptr<CADisplayLink> link = std::move(link_);
    link->invalidate();
  }
}

void CAAnimator::tick() {
  // Nothing active: drop the null slots and stop the link.
  if (!active_) {
    clients_.clear();
    stopLinkIfIdle();
    return;
  }
  ticking_ = true;
  const double now = CACurrentMediaTime();
  // Clients may activate others or go away while ticking: index, not iterate.
  for (size_t i = 0; i < clients_.size(); ++i) {
    // The size is read again each pass, so clients appended during the tick are ticked in this
    // same pass.
    CAAnimationClient* c = clients_[i];
    if (c && !c->animationTick(now)) {
      // animationTick may have re-activated it; drop only this slot.
      if (i < clients_.size() && clients_[i] == c) {
        // Only this slot empties now; compact after the loop removes it.
        clients_[i] = nullptr;
        c->animatorSlot_ = size_t(-1);
        --active_;
      }
    }
  }
  ticking_ = false;
  // Runs with ticking_ off again, removing every slot emptied by the loop or by forget during it.
  compact();
  // No display change of its own: a client changes what is shown through
  // the views it touches, and the compositor draws while a view it shows
  // animates. A spinner off the screen would otherwise have it draw frames
  // of a still screen for as long as the spinner lives.
  stopLinkIfIdle();
}

// ---- layer ----

CALayer::~CALayer() {
  // Handlers of unfinished animations still hear of the end.
  for (Entry& e : animations_) stopEntry(e, false);
}

// A repeated value still bumps the display generation; only the view's tree notice is skipped.
void CALayer::changed(bool same) {
  // A value set again changes nothing the view tree shows (a compass set
  // upright on every frame would otherwise stamp the map's tree anew).
  if (view_ && !same) view_->treeChanged();
  // The global generation counter shared with every layer and client.
  UIDisplayChanged();
}

void CALayer::setPosition(CGPoint p) {
  const bool same = p == model_.position;
  model_.position = p;
  changed(same);
}
void CALayer::setBounds(const CGRect& b) {
  // Only a size change asks the view to redraw; moving the origin alone marks just a change.
  const bool resized = b.size != model_.bounds.size, same = b == model_.bounds;
  model_.bounds = b;
  changed(same);
  if (resized && view_) view_->setNeedsDisplay();
}
void CALayer::setOpacity(double o) {
  const bool same = o == model_.opacity;
  model_.opacity = o;
  changed(same);
}
void CALayer::setTransform(const CATransform3D& t) {
  const bool same = CATransform3DEqualToTransform(t, model_.transform);
  model_.transform = t;
  changed(same);
}
void CALayer::setHidden(bool h) {
  const bool same = h == hidden_;
  hidden_ = h;
  changed(same);
}

CGRect CALayer::frame() const {
  const CGRect& b = model_.bounds;
  // Bounds centred on zero because the anchor is the centre; position then places that centre.
  const CGRect local = CGRectMake(-b.size.width / 2, -b.size.height / 2, b.size.width, b.size.height);
  const CGAffineTransform t = CATransform3DGetAffineTransform(model_.transform);
  CGRect r;
  // Bounds 100 x 50 at position (10, 20) with no transform give the frame (-40, -5, 100, 50).
  if (t.a == 1 && t.b == 0 && t.c == 0 && t.d == 1) {
    // Most layers stand untransformed: the same box, without the corners.
    const double x0 = CGRectGetMinX(local), x1 = CGRectGetMaxX(local);
    const double y0 = CGRectGetMinY(local), y1 = CGRectGetMaxY(local);
    r = CGRectMake(x0 + t.tx, y0 + t.ty, (x1 + t.tx) - (x0 + t.tx), (y1 + t.ty) - (y0 + t.ty));
  } else {
    r = CGRectApplyAffineTransform(local, t);
  }
  r.origin.x += model_.position.x;
  r.origin.y += model_.position.y;
  return r;
}

// Background and corner are drawn into the layer's picture.
void CALayer::setBackgroundColor(const UIColor& c) {
  background_ = c;
  setNeedsDisplay();
}
// The compositor draws borders itself: no new picture needed.
void CALayer::setBorderWidth(double w) {
  const bool same = w == borderWidth_;
  borderWidth_ = w;
  changed(same);
}
void CALayer::setBorderColor(const UIColor& c) {
  const bool same = c == borderColor_;
  borderColor_ = c;
  changed(same);
}
void CALayer::setCornerRadius(double r) {
  cornerRadius_ = r;
  setNeedsDisplay();
}
void CALayer::setMasksToBounds(bool m) {
  masksToBounds_ = m;
  setNeedsDisplay();
}

// Without a view there is no picture to redraw, so it reports a plain change.
void CALayer::setNeedsDisplay() {
  if (view_)
    view_->setNeedsDisplay();
  else
    changed();
}

void CALayer::stopEntry(Entry& e, bool finished) {
  // The flag makes the handler fire at most once per entry, even when removal and the destructor
  // both reach it.
  if (e.stopped) return;
  e.stopped = true;
  // Without a handler nothing is posted, but the entry still counts as stopped.
  if (!e.animation->didStop()) return;
  // Handlers run on a later turn of the loop, never inside a setter.
  CAAnimationRef anim = e.animation;
  // The copied pointer keeps the animation alive until the handler runs, after the layer or its
  // entry may be gone.
  RunLoop::Main().Post([anim, finished] { anim->didStop()(*anim, finished); });
}

void CALayer::addAnimation(CAAnimationRef animation, const std::string& key) {
  if (!animation) return;
  // The old entry under this key gets finished = false before the new one is added.
  if (!key.empty()) removeAnimationForKey(key);
  Entry e;
  e.key = key;
  e.animation = std::move(animation);
  // A begin time of 0 or less starts now; a later absolute time means the entry waits, shown only
  // under a backwards fill.
  e.begin = e.animation->beginTime() > 0 ? e.animation->beginTime() : CACurrentMediaTime();
  animations_.push_back(std::move(e));
  if (view_) view_->treeChanged();
  CAAnimator::shared().activate(this);
}

void CALayer::removeAnimationForKey(const std::string& key) {
  for (auto it = animations_.begin(); it != animations_.end(); ++it)
    if (it->key == key) {
      // Only the first entry with this key goes.
      stopEntry(*it, false);
      animations_.erase(it);
      changed();
      break;
    }
  // Forgets the layer whenever no entries are left, even when no key matched.
  if (animations_.empty()) CAAnimator::shared().forget(this);
}

void CALayer::removeAllAnimations() {
  for (Entry& e : animations_) stopEntry(e, false);
  animations_.clear();
  changed();
  CAAnimator::shared().forget(this);
}

CAAnimationRef CALayer::animationForKey(const std::string& key) const {
  // An empty key never matches, though entries added with one still exist.
  for (const Entry& e : animations_)
    if (!key.empty() && e.key == key) return e.animation;
  return nullptr;
}

std::vector<std::string> CALayer::animationKeys() const {
  std::vector<std::string> keys;
  for (const Entry& e : animations_)
    if (!e.key.empty()) keys.push_back(e.key);
  return keys;
}

CALayerValues CALayer::presentation() const { return presentationAt(CACurrentMediaTime()); }

CALayerValues CALayer::presentationAt(double now) const {
  CALayerValues v = model_;
  for (const Entry& e : animations_) {
    const CAAnimation& a = *e.animation;
    // A zero or negative duration counts as 0 and takes the ended branch at once.
    const double d = a.duration() > 0 ? a.duration() : 0;
    const double cycles = a.repeatCount() > 0 ? a.repeatCount() : 1;
    const double t = now - e.begin;
    double f;
    if (t < 0) {
      if (a.fillMode() != kCAFillModeBackwards && a.fillMode() != kCAFillModeBoth) continue;
      f = 0;
    } else if (d == 0 || t >= d * cycles) {
      // Past the end the value is shown only under a forwards or both fill; otherwise the entry
      // has no effect.
      if (a.fillMode() != kCAFillModeForwards && a.fillMode() != kCAFillModeBoth) continue;
      f = 1;
      // A fractional repeat count ends partway through a cycle: 2.5 ends at f = 0.5.
      if (d > 0 && cycles != std::floor(cycles)) f = cycles - std::floor(cycles);
    } else {
      // Duration 0.3 and t = 0.45 give f = 0.5 in the second cycle.
      f = std::fmod(t, d) / d;
    }
    // current is read from v, so an earlier animation on the same path feeds into a later one; an
    // unknown path is skipped.
    CAValue current, model;
    if (!CALayerGetValue(v, a.keyPath(), &current) || !CALayerGetValue(model_, a.keyPath(), &model))
      continue;
    // Sub-paths of the transform apply on top of the transform shown so far.
    CALayerSetValue(v, a.keyPath(), a.valueAt(a.timingFunction().apply(f), current, model));
  }
  return v;
}

CAValue CALayer::presentationValue(const std::string& keyPath) const {
  // An unknown key path yields 0.0.
  CAValue out = 0.0;
  CALayerGetValue(presentation(), keyPath, &out);
  return out;
}

bool CALayer::animatesAt(double now) const {
  for (const Entry& e : animations_) {
    const CAAnimation& a = *e.animation;
    // Fill modes are ignored: an entry held at its end value no longer counts.
    if (!e.stopped && now - e.begin < a.duration() * (a.repeatCount() > 0 ? a.repeatCount() : 1)) return true;
  }
  return false;
}

bool CALayer::animationTick(double now) {
  bool running = false;
  for (auto it = animations_.begin(); it != animations_.end();) {
    const CAAnimation& a = *it->animation;
    const double cycles = a.repeatCount() > 0 ? a.repeatCount() : 1;
    // The same end time as animatesAt; a kept finished entry never sets running, so ticks stop for
    // it.
    if (now - it->begin < a.duration() * cycles) {
      running = true;
      ++it;
      continue;
    }
    // Already stopped entries are skipped inside stopEntry, so a kept entry is not reported again
    // on later ticks.
    stopEntry(*it, true);
    if (a.isRemovedOnCompletion())
      it = animations_.erase(it);
    else
      ++it;
  }
  return running;
}
