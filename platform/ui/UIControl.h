#pragma once
// Controls: views that turn touches into target-action events, and the
// button, image view and text view built on them. The controls of the app's
// screens (labels, text fields, tables, bars) come on top of these.

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/graphics/Text.h"
#include "platform/ui/UIImage.h"
#include "platform/ui/UILabel.h"
#include "platform/ui/UIView.h"

using UIControlEvents = unsigned;
enum : unsigned {
  UIControlEventTouchDown = 1u << 0,
  UIControlEventTouchDownRepeat = 1u << 1,
  UIControlEventTouchDragInside = 1u << 2,
  UIControlEventTouchDragOutside = 1u << 3,
  UIControlEventTouchDragEnter = 1u << 4,
  UIControlEventTouchDragExit = 1u << 5,
  UIControlEventTouchUpInside = 1u << 6,
  UIControlEventTouchUpOutside = 1u << 7,
  UIControlEventTouchCancel = 1u << 8,
  UIControlEventValueChanged = 1u << 12,
  UIControlEventAllTouchEvents = 0x0FFF,
  UIControlEventAllEvents = 0xFFFFFFFF
};

using UIControlState = unsigned;
enum : unsigned {
  UIControlStateNormal = 0,
  UIControlStateHighlighted = 1u << 0,
  UIControlStateDisabled = 1u << 1,
  UIControlStateSelected = 1u << 2
};

// Touches of a control: down sends TouchDown (TouchDownRepeat for a tap
// count above 1) and highlights; moves send DragInside/DragOutside (and
// Enter/Exit when crossing the bounds grown by kTouchMargin, within which the
// touch still counts as inside); lifting sends TouchUpInside or
// TouchUpOutside; a cancel sends TouchCancel. Subclasses send ValueChanged.
class UIControl : public UIView {
 public:
  static constexpr double kTouchMargin = 70;
  using Action = std::function<void(UIControl& sender)>;
  using UIView::UIView;

  // target identifies the pair for removeTarget (the phone's target object).
  void addTarget(const void* target, Action action, UIControlEvents events);
  // Null target: every target; the events given are removed.
  void removeTarget(const void* target, UIControlEvents events);
  void sendActionsForControlEvents(UIControlEvents events);
  bool hasActionsForControlEvents(UIControlEvents events) const;

  bool isEnabled() const { return enabled_; }
  void setEnabled(bool on);
  bool isHighlighted() const { return highlighted_; }
  virtual void setHighlighted(bool on);
  bool isSelected() const { return selected_; }
  virtual void setSelected(bool on);
  UIControlState state() const;
  bool isTracking() const { return tracking_; }
  // Called after enabled, highlighted or selected changed.
  virtual void stateDidChange() {}
  bool isTouchInside() const { return touchInside_; }

  UIView* hitTest(CGPoint point, const UIEvent* event) override;
  void touchesBegan(const UITouchSet& touches, const UIEvent& event) override;
  void touchesMoved(const UITouchSet& touches, const UIEvent& event) override;
  void touchesEnded(const UITouchSet& touches, const UIEvent& event) override;
  void touchesCancelled(const UITouchSet& touches, const UIEvent& event) override;

 private:
  bool inside(const UITouch& t) const;
  struct Target {
    const void* target;
    Action action;
    UIControlEvents events;
  };
  std::vector<Target> targets_;
  bool enabled_ = true;
  bool highlighted_ = false;
  bool selected_ = false;
  bool tracking_ = false;
  bool touchInside_ = false;
};

enum UIButtonType { UIButtonTypeCustom = 0, UIButtonTypeSystem = 1, UIButtonTypeRoundedRect = UIButtonTypeSystem };

// A button with a title, a title colour and a background image per state
// (the normal state's used where a state has none; highlighted and selected
// together fall back to selected), centred in one line in the font of
// titleLabel(). The title label is not a subview: the button draws its text
// in its own picture, redrawn when the label changes. Its background colour
// and layer style (border, corner radius, clipping) are the view's.
class UIButton : public UIControl {
 public:
  static std::shared_ptr<UIButton> buttonWithType(UIButtonType type);
  explicit UIButton(const CGRect& frame = CGRect(), UIButtonType type = UIButtonTypeCustom);

  UIButtonType buttonType() const { return type_; }
  void setTitle(const std::string& title, UIControlState state);
  std::string titleForState(UIControlState state) const;
  void setTitleColor(const UIColor& color, UIControlState state);
  UIColor titleColorForState(UIControlState state) const;
  void setBackgroundImage(const UIImageRef& image, UIControlState state);
  UIImageRef backgroundImageForState(UIControlState state) const;
  // The label whose font and alignment the title takes (button.titleLabel.font).
  UILabel* titleLabel() const { return titleLabel_.get(); }
  const UIFontRef& titleFont() const { return titleLabel_->font(); }
  void setTitleFont(const UIFontRef& font) { titleLabel_->setFont(font); }
  std::string currentTitle() const { return titleForState(state()); }
  UIColor currentTitleColor() const { return titleColorForState(state()); }

  CGSize sizeThatFits(CGSize size) const override;
  void drawRect(const CGRect& rect) override;

 private:
  template <typename Map>
  static auto lookup(const Map& m, UIControlState state) -> decltype(&m.begin()->second);
  UIButtonType type_;
  std::map<UIControlState, std::string> titles_;
  std::map<UIControlState, UIColor> titleColors_;
  std::map<UIControlState, UIImageRef> backgrounds_;
  std::shared_ptr<UILabel> titleLabel_;
};
using UIButtonRef = std::shared_ptr<UIButton>;

// Shows an image (the highlighted one while highlighted) scaled to its
// bounds, or cycles through animationImages: one cycle takes
// animationDuration (default: the number of images / 30 s), repeated
// animationRepeatCount times (0: until stopped). Takes no touches by default.
class UIImageView : public UIView, public CAAnimationClient {
 public:
  explicit UIImageView(const UIImageRef& image = nullptr);
  explicit UIImageView(const CGRect& frame) : UIImageView(UIImageRef()) { setFrame(frame); }
  ~UIImageView() override;

  const UIImageRef& image() const { return image_; }
  void setImage(const UIImageRef& image);
  const UIImageRef& highlightedImage() const { return highlightedImage_; }
  void setHighlightedImage(const UIImageRef& image);
  bool isHighlighted() const { return highlighted_; }
  void setHighlighted(bool on);

  const std::vector<UIImageRef>& animationImages() const { return animationImages_; }
  void setAnimationImages(std::vector<UIImageRef> images);
  double animationDuration() const { return animationDuration_; }
  void setAnimationDuration(double d) { animationDuration_ = d; }
  int animationRepeatCount() const { return repeatCount_; }
  void setAnimationRepeatCount(int n) { repeatCount_ = n; }
  void startAnimating();
  void stopAnimating();
  bool isAnimating() const { return animating_; }
  // The picture shown now: a frame of the cycle while animating.
  UIImageRef displayedImage() const;

  CGSize sizeThatFits(CGSize size) const override;
  void drawRect(const CGRect& rect) override;
  bool animationTick(double now) override;

 private:
  int frameAt(double now) const;
  UIImageRef image_, highlightedImage_;
  bool highlighted_ = false;
  std::vector<UIImageRef> animationImages_;
  double animationDuration_ = 0;
  int repeatCount_ = 0;
  bool animating_ = false;
  double startedAt_ = 0;
  int shownFrame_ = -1;
};

// Text in a box, wrapped to its width from the top left (inset by 8 points
// across and 8 down as the phone's default). Editing is not offered: the
// stand-in's text views are display-only; `editable` is kept for callers.
class UITextView : public UIView {
 public:
  using UIView::UIView;
  const std::string& text() const { return text_; }
  void setText(const std::string& text);
  const UIFontRef& font() const { return font_; }
  void setFont(const UIFontRef& font);
  const UIColor& textColor() const { return textColor_; }
  void setTextColor(const UIColor& c);
  bool isEditable() const { return editable_; }
  void setEditable(bool on) { editable_ = on; }
  void drawRect(const CGRect& rect) override;

 private:
  std::string text_;
  UIFontRef font_ = UIFont::systemFontOfSize(12);
  UIColor textColor_ = UIColor::blackColor();
  bool editable_ = true;
};
