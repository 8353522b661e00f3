#pragma once
// Text entry: the text field and the search bar built on it. A field takes
// keys while it is the window's first responder (a tap on it, or
// becomeFirstResponder); the front ends type into it through UIKeyInput. A
// line feed typed is the Return key: it goes to the delegate, not into the
// text. Main thread only.
#include <memory>
#include <string>

#include "platform/ui/UIControl.h"
#include "platform/ui/UILabel.h"

enum : unsigned {
  UIControlEventEditingDidBegin = 1u << 16,
  UIControlEventEditingChanged = 1u << 17,
  UIControlEventEditingDidEnd = 1u << 18,
  UIControlEventEditingDidEndOnExit = 1u << 19
};

enum UITextBorderStyle { UITextBorderStyleNone, UITextBorderStyleLine, UITextBorderStyleBezel, UITextBorderStyleRoundedRect };
enum UITextFieldViewMode {
  UITextFieldViewModeNever,
  UITextFieldViewModeWhileEditing,
  UITextFieldViewModeUnlessEditing,
  UITextFieldViewModeAlways
};
// Kept for callers; the stand-in has no on-screen keyboard.
enum UIKeyboardType { UIKeyboardTypeDefault = 0, UIKeyboardTypeNumberPad = 4, UIKeyboardTypeNamePhonePad = 6 };

class UITextField;

class UITextFieldDelegate {
 public:
  virtual ~UITextFieldDelegate() = default;
  virtual bool textFieldShouldBeginEditing(UITextField*) { return true; }
  virtual void textFieldDidBeginEditing(UITextField*) {}
  virtual bool textFieldShouldEndEditing(UITextField*) { return true; }
  virtual void textFieldDidEndEditing(UITextField*) {}
  // The Return key; the field does not end editing by itself.
  virtual bool textFieldShouldReturn(UITextField*) { return true; }
};

class UITextField : public UIControl, public UIKeyInput {
 public:
  explicit UITextField(const CGRect& frame = CGRect());

  const std::string& text() const { return text_; }
  // Sends no events, as on the phone.
  void setText(const std::string& text);
  const std::string& placeholder() const { return placeholder_; }
  void setPlaceholder(const std::string& p);
  const UIFontRef& font() const { return font_; }
  void setFont(const UIFontRef& font);
  const UIColor& textColor() const { return textColor_; }
  void setTextColor(const UIColor& c);
  NSTextAlignment textAlignment() const { return alignment_; }
  void setTextAlignment(NSTextAlignment a);
  UITextBorderStyle borderStyle() const { return border_; }
  void setBorderStyle(UITextBorderStyle s);
  // A view at the left end (a blank one pads the text); shown per mode.
  const std::shared_ptr<UIView>& leftView() const { return leftView_; }
  void setLeftView(const std::shared_ptr<UIView>& v);
  UITextFieldViewMode leftViewMode() const { return leftViewMode_; }
  void setLeftViewMode(UITextFieldViewMode m);
  UIKeyboardType keyboardType() const { return keyboard_; }
  void setKeyboardType(UIKeyboardType k) { keyboard_ = k; }

  // Not retained.
  UITextFieldDelegate* delegate() const { return delegate_; }
  void setDelegate(UITextFieldDelegate* d) { delegate_ = d; }
  bool isEditing() const { return editing_; }
  // Marked (IME) text shown after the text while composing.
  const std::string& markedText() const { return marked_; }

  bool canBecomeFirstResponder() const override { return isEnabled(); }
  bool becomeFirstResponder() override;
  bool resignFirstResponder() override;

  bool hasText() const override { return !text_.empty(); }
  void insertText(const std::string& utf8) override;
  void deleteBackward() override;
  void setMarkedText(const std::string& utf8, size_t cursor) override;
  void unmarkText() override;

  void touchesEnded(const UITouchSet& touches, const UIEvent& event) override;
  void layoutSubviews() override;
  void drawRect(const CGRect& rect) override;
  // Where the text is drawn: the bounds less the left view and insets.
  CGRect textRect() const;

 protected:
  // The text changed by typing (the search bar hears of it here).
  virtual void textDidChangeByTyping() {}
  virtual void returnPressed();

 private:
  bool leftViewShown() const;
  std::string text_, placeholder_, marked_;
  UIFontRef font_;
  UIColor textColor_ = UIColor::blackColor();
  NSTextAlignment alignment_ = NSTextAlignmentLeft;
  UITextBorderStyle border_ = UITextBorderStyleNone;
  std::shared_ptr<UIView> leftView_;
  UITextFieldViewMode leftViewMode_ = UITextFieldViewModeNever;
  UIKeyboardType keyboard_ = UIKeyboardTypeDefault;
  UITextFieldDelegate* delegate_ = nullptr;
  bool editing_ = false;
};
using UITextFieldRef = std::shared_ptr<UITextField>;

class UISearchBar;

class UISearchBarDelegate {
 public:
  virtual ~UISearchBarDelegate() = default;
  virtual bool searchBarShouldBeginEditing(UISearchBar*) { return true; }
  virtual void searchBarTextDidBeginEditing(UISearchBar*) {}
  virtual void searchBarTextDidEndEditing(UISearchBar*) {}
  // Typed changes only (setText sends none).
  virtual void textDidChange(UISearchBar*, const std::string& searchText) { (void)searchText; }
  // The Return (search) key.
  virtual void searchBarSearchButtonClicked(UISearchBar*) {}
  virtual void searchBarCancelButtonClicked(UISearchBar*) {}
  virtual void searchBarResultsListButtonClicked(UISearchBar*) {}
};

// A grey bar holding a rounded search field with a magnifier, an optional
// results-list button at the field's right end and an optional "取消"
// button at the bar's right.
class UISearchBar : public UIView {
 public:
  explicit UISearchBar(const CGRect& frame = CGRect());

  std::string text() const { return field_->text(); }
  void setText(const std::string& t) { field_->setText(t); }
  std::string placeholder() const { return field_->placeholder(); }
  void setPlaceholder(const std::string& p) { field_->setPlaceholder(p); }
  bool showsCancelButton() const { return showsCancel_; }
  void setShowsCancelButton(bool on);
  bool showsSearchResultsButton() const { return showsResults_; }
  void setShowsSearchResultsButton(bool on);
  UIKeyboardType keyboardType() const { return field_->keyboardType(); }
  void setKeyboardType(UIKeyboardType k) { field_->setKeyboardType(k); }
  UISearchBarDelegate* delegate() const { return delegate_; }
  void setDelegate(UISearchBarDelegate* d) { delegate_ = d; }

  UITextField* searchField() const { return field_.get(); }
  UIButton* cancelButton() const { return cancel_.get(); }
  UIButton* resultsButton() const { return results_.get(); }

  bool becomeFirstResponder() override { return field_->becomeFirstResponder(); }
  bool resignFirstResponder() override { return field_->resignFirstResponder(); }
  bool isFirstResponder() const override { return field_->isFirstResponder(); }
  void layoutSubviews() override;

 private:
  class Field;
  std::shared_ptr<UITextField> field_;
  std::shared_ptr<UIButton> cancel_, results_;
  UISearchBarDelegate* delegate_ = nullptr;
  bool showsCancel_ = false;
  bool showsResults_ = false;
};
using UISearchBarRef = std::shared_ptr<UISearchBar>;
