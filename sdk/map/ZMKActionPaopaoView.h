#pragma once
// The callout shown above a selected annotation view: a bubble body drawn
// from two stretchable halves holding a title and a subtitle line, with
// optional views at its ends; or an app's own view (a custom callout). A
// tap on it goes to its delegate (the map view), on touch-up-inside for the
// bubble and on touch-down for a custom callout.
//
// Main thread only. Text is measured through the platform's TextMeasurer.
#include <memory>
#include <optional>
#include <string>

#include "platform/ui/UIControl.h"

class ZMKActionPaopaoViewDelegate {
 public:
  virtual ~ZMKActionPaopaoViewDelegate() = default;
  virtual void onMoreButtonClicked() = 0;
};

// Stretchable images of the package's resource bundle.
class StretchImageUtil {
 public:
  // Null without a name (or without the file); caps = the point, cut to
  // whole numbers.
  static UIImageRef getStretchImage(const std::string& name, CGPoint stretchPoint);
  // Fitted to the image, then the rect's width and height where above 0.
  static std::shared_ptr<UIImageView> getStretchImageViewWithImageName(const std::string& name,
                                                                       const std::string& highlightedName,
                                                                       const CGRect& stretchRect);
  static std::shared_ptr<UIButton> getStretchButtonWithImageName(const std::string& name,
                                                                 const std::string& highlightedName,
                                                                 const std::string& disabledName,
                                                                 const CGRect& stretchRect);
};

// The bubble body.
class PaopaoButton : public UIControl {
 public:
  PaopaoButton(const std::string& leftImage, const std::string& highlightedLeftImage, const CGRect& leftStretchRect,
               const std::string& rightImage, const std::string& highlightedRightImage,
               const CGRect& rightStretchRect);

  // Sizes the body for the lines (a missing subtitle hides its label).
  void setText(const std::string& text, const std::optional<std::string>& detailText);
  void adjustPaopaoForWidth(double width, double leftOffset);
  void setHighlighted(bool on) override;

  double minWidth() const { return _minWidth; }
  void setMinWidth(double w) { _minWidth = w; }
  double maxWidth() const { return _maxWidth; }
  void setMaxWidth(double w) { _maxWidth = w; }
  double paopaoHeight() const { return _paopaoHeight; }
  void setPaopaoHeight(double h) { _paopaoHeight = h; }
  const std::shared_ptr<UILabel>& label() const { return _label; }
  const std::shared_ptr<UILabel>& detailLabel() const { return _detailLabel; }
  // The labels' texts as last given; nullopt before any (a label's nil text).
  const std::optional<std::string>& labelText() const { return labelText_; }
  const std::optional<std::string>& detailLabelText() const { return detailText_; }
  const std::shared_ptr<UIImageView>& leftImage() const { return _leftImage; }
  const std::shared_ptr<UIImageView>& rightImage() const { return _rightImage; }

 private:
  void initElements();
  std::shared_ptr<UIImageView> _leftImage, _rightImage;
  std::shared_ptr<UILabel> _label, _detailLabel;
  double _minWidth = 86, _maxWidth = 300, _textPadding = 5, _paopaoHeight = 41;
  std::optional<std::string> labelText_, detailText_;
};

class ZMKActionPaopaoView : public UIView {
 public:
  // init: the bubble without end views.
  static std::shared_ptr<ZMKActionPaopaoView> create() { return create(nullptr, nullptr); }
  // initWithLeftView:andRightView:
  static std::shared_ptr<ZMKActionPaopaoView> create(const std::shared_ptr<UIView>& leftView,
                                                     const std::shared_ptr<UIView>& rightView);
  // initWithCustomView: the view's own size; nil gives the plain bubble.
  static std::shared_ptr<ZMKActionPaopaoView> createWithCustomView(const std::shared_ptr<UIView>& view);
  ~ZMKActionPaopaoView() override;

  void setText(const std::string& text, const std::optional<std::string>& detailText);
  void adjustLeftRightPaopaos(double leftWidth, double rightWidth);
  // The middle of the bottom edge at the point.
  void showAtPoint(CGPoint point);
  void onClickContentButton();

  const std::shared_ptr<PaopaoButton>& getPaopaoButton() const { return _paopaoButton; }
  const std::shared_ptr<PaopaoButton>& paopaoButton() const { return _paopaoButton; }
  bool getIsCustom() const { return _isCustom; }
  void setIsCustom(bool on) { _isCustom = on; }
  std::shared_ptr<ZMKActionPaopaoViewDelegate> delegate() const { return _delegate.lock(); }
  void setDelegate(const std::shared_ptr<ZMKActionPaopaoViewDelegate>& d) { _delegate = d; }
  int leftViewRightViewWidth() const { return _leftViewRightViewWidth; }
  // The touch-down button over a custom callout's view (null otherwise).
  const std::shared_ptr<UIButton>& customButton() const { return customButton_; }

  ZMKActionPaopaoView() = default;

 private:
  void initWithLeftView(const std::shared_ptr<UIView>& leftView, const std::shared_ptr<UIView>& rightView);
  void initPaopaoButton();

  std::shared_ptr<UIView> _leftView, _rightView;
  int _leftViewRightViewWidth = 0;
  std::shared_ptr<PaopaoButton> _paopaoButton;
  bool _isCustom = false;
  std::weak_ptr<ZMKActionPaopaoViewDelegate> _delegate;
  std::shared_ptr<UIButton> customButton_;
};
