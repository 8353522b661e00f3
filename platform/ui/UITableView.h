#pragma once
// Scroll view and table view. The scroll view moves its content by its
// bounds origin (contentOffset), dragged by a pan recogniser within
// contentInset and contentSize; no deceleration or bounce.
//
// The table view shows the rows of a data source in sections (plain style,
// no section headers), asks its delegate for row heights (rowHeight when the
// delegate has none) and keeps only the cells on screen: a cell that leaves
// the screen goes to the pool of its reuse identifier, from which
// dequeueReusableCellWithIdentifier takes it again (prepareForReuse called).
// A registered cell factory plays the storyboard's prototype cell: dequeue
// makes a new cell from it when the pool is empty.
//
// A tap selects a row (didSelectRowAtIndexPath). Where the data source
// implements commitEditingStyle, a drag to the left over a row shows its
// "删除" button; a tap on it commits the delete with the row, a tap
// elsewhere hides it. Row changes are not animated. Main thread only.
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/UIControl.h"
#include "platform/ui/UIGestureRecognizer.h"
#include "platform/ui/UILabel.h"

struct UIEdgeInsets {
  double top = 0, left = 0, bottom = 0, right = 0;
};
inline UIEdgeInsets UIEdgeInsetsMake(double t, double l, double b, double r) { return UIEdgeInsets{t, l, b, r}; }

class UIScrollView : public UIView {
 public:
  explicit UIScrollView(const CGRect& frame = CGRect());

  CGPoint contentOffset() const { return bounds().origin; }
  void setContentOffset(CGPoint offset, bool animated = false);
  CGSize contentSize() const { return contentSize_; }
  void setContentSize(CGSize s);
  const UIEdgeInsets& contentInset() const { return inset_; }
  void setContentInset(const UIEdgeInsets& inset);
  bool isScrollEnabled() const { return scrollEnabled_; }
  void setScrollEnabled(bool on) { scrollEnabled_ = on; }
  // The offset brought within what the content and insets allow.
  CGPoint clampedOffset(CGPoint offset) const;
  UIPanGestureRecognizer* panGestureRecognizer() const { return pan_.get(); }

 protected:
  // A drag began; the table takes horizontal ones for swipe-to-delete.
  // Return false to leave the drag to the subclass.
  // start: where the drag began, in content coordinates.
  virtual bool dragBegan(CGPoint translation, CGPoint start) { (void)translation, (void)start; return true; }
  virtual void dragChanged(CGPoint translation) { (void)translation; }
  virtual void dragEnded() {}

 private:
  void pan(UIGestureRecognizer& r);
  CGSize contentSize_;
  UIEdgeInsets inset_;
  bool scrollEnabled_ = true;
  bool scrolling_ = false;
  CGPoint startOffset_;
  std::shared_ptr<UIPanGestureRecognizer> pan_;
};

struct NSIndexPath {
  int section = 0;
  int row = 0;
  static NSIndexPath indexPathForRow(int row, int section) { return NSIndexPath{section, row}; }
  bool operator==(const NSIndexPath& o) const { return section == o.section && row == o.row; }
  bool operator!=(const NSIndexPath& o) const { return !(*this == o); }
  bool operator<(const NSIndexPath& o) const { return section != o.section ? section < o.section : row < o.row; }
};

enum UITableViewCellStyle {
  UITableViewCellStyleDefault,
  UITableViewCellStyleValue1,
  UITableViewCellStyleValue2,
  UITableViewCellStyleSubtitle
};
enum UITableViewCellAccessoryType {
  UITableViewCellAccessoryNone,
  UITableViewCellAccessoryDisclosureIndicator,
  UITableViewCellAccessoryDetailDisclosureButton,
  UITableViewCellAccessoryCheckmark
};
enum UITableViewCellSelectionStyle { UITableViewCellSelectionStyleNone, UITableViewCellSelectionStyleDefault };
enum UITableViewCellEditingStyle {
  UITableViewCellEditingStyleNone,
  UITableViewCellEditingStyleDelete,
  UITableViewCellEditingStyleInsert
};
enum UITableViewRowAnimation { UITableViewRowAnimationFade, UITableViewRowAnimationRight, UITableViewRowAnimationNone = 5 };

// A row's view. The labels and image view are made when first asked for and
// live in contentView; the style places them: default (image, text at the
// left), value 1 (text left, grey detail right-aligned), value 2 (blue
// detail-like text then text), subtitle (text over a smaller detail).
class UITableViewCell : public UIView {
 public:
  UITableViewCell(UITableViewCellStyle style, const std::string& reuseIdentifier);

  UITableViewCellStyle style() const { return style_; }
  const std::string& reuseIdentifier() const { return reuseIdentifier_; }
  UIView* contentView() const { return content_.get(); }
  UILabel* textLabel();
  // Null for the default style, which has none.
  UILabel* detailTextLabel();
  UIImageView* imageView();
  UITableViewCellAccessoryType accessoryType() const { return accessory_; }
  void setAccessoryType(UITableViewCellAccessoryType a);
  UITableViewCellSelectionStyle selectionStyle() const { return selectionStyle_; }
  void setSelectionStyle(UITableViewCellSelectionStyle s) { selectionStyle_ = s; }
  bool isSelected() const { return selected_; }
  void setSelected(bool on, bool animated = false);
  bool isHighlighted() const { return highlighted_; }
  void setHighlighted(bool on, bool animated = false);

  // Called when the table hands the cell out again from its pool.
  virtual void prepareForReuse();
  void layoutSubviews() override;
  void drawRect(const CGRect& rect) override;

  void touchesBegan(const UITouchSet& touches, const UIEvent& event) override;
  void touchesEnded(const UITouchSet& touches, const UIEvent& event) override;
  void touchesCancelled(const UITouchSet& touches, const UIEvent& event) override;

 private:
  friend class UITableView;
  UITableViewCellStyle style_;
  std::string reuseIdentifier_;
  std::shared_ptr<UIView> content_;
  std::shared_ptr<UILabel> text_, detail_;
  std::shared_ptr<UIImageView> image_;
  UITableViewCellAccessoryType accessory_ = UITableViewCellAccessoryNone;
  UITableViewCellSelectionStyle selectionStyle_ = UITableViewCellSelectionStyleDefault;
  bool selected_ = false;
  bool highlighted_ = false;
  class UITableView* table_ = nullptr;
  NSIndexPath indexPath_;
};
using UITableViewCellRef = std::shared_ptr<UITableViewCell>;

class UITableView;

class UITableViewDataSource {
 public:
  enum Selector { kCommitEditingStyle, kCanEditRowAtIndexPath };
  virtual ~UITableViewDataSource() = default;
  virtual bool responds(Selector) const { return false; }
  virtual int numberOfSectionsInTableView(UITableView*) { return 1; }
  virtual int numberOfRowsInSection(UITableView*, int section) = 0;
  virtual UITableViewCellRef cellForRowAtIndexPath(UITableView*, NSIndexPath indexPath) = 0;
  // Optional (answer responds(kCanEditRowAtIndexPath)); all rows by default.
  virtual bool canEditRowAtIndexPath(UITableView*, NSIndexPath) { return true; }
  // Optional (answer responds(kCommitEditingStyle)): rows can be swiped to delete.
  virtual void commitEditingStyle(UITableView*, UITableViewCellEditingStyle, NSIndexPath) {}
};

class UITableViewDelegate {
 public:
  enum Selector { kHeightForRowAtIndexPath };
  virtual ~UITableViewDelegate() = default;
  virtual bool responds(Selector) const { return false; }
  // Optional (answer responds(kHeightForRowAtIndexPath)).
  virtual double heightForRowAtIndexPath(UITableView*, NSIndexPath) { return 44; }
  virtual void didSelectRowAtIndexPath(UITableView*, NSIndexPath) {}
  virtual void didDeselectRowAtIndexPath(UITableView*, NSIndexPath) {}
};

class UITableView : public UIScrollView {
 public:
  explicit UITableView(const CGRect& frame = CGRect());
  ~UITableView() override;

  // Not retained.
  UITableViewDataSource* dataSource() const { return dataSource_; }
  void setDataSource(UITableViewDataSource* d);
  UITableViewDelegate* delegate() const { return delegate_; }
  void setDelegate(UITableViewDelegate* d);
  double rowHeight() const { return rowHeight_; }
  void setRowHeight(double h);
  const UIColor& separatorColor() const { return separatorColor_; }
  void setSeparatorColor(const UIColor& c) { separatorColor_ = c; }

  using CellFactory = std::function<UITableViewCellRef()>;
  void registerCellFactory(const std::string& identifier, CellFactory factory);
  // A pooled cell, or a new one from the factory; null when neither.
  UITableViewCellRef dequeueReusableCellWithIdentifier(const std::string& identifier);

  void reloadData();
  // Counts and places as the data source gives them now (a reload or an
  // update is measured when asked, not only at the next layout).
  int numberOfSections() const;
  int numberOfRowsInSection(int section) const;
  CGRect rectForRowAtIndexPath(NSIndexPath p) const;
  // Null when the row is not on screen.
  UITableViewCell* cellForRowAtIndexPath(NSIndexPath p) const;
  std::vector<UITableViewCell*> visibleCells() const;
  // The row under a point of the table's (content) coordinates; false when none.
  bool indexPathForRowAtPoint(CGPoint p, NSIndexPath* out) const;

  void beginUpdates();
  void endUpdates();
  // Read the data source again (inside begin/end: at the end).
  void deleteRowsAtIndexPaths(const std::vector<NSIndexPath>& paths, UITableViewRowAnimation animation);
  void insertRowsAtIndexPaths(const std::vector<NSIndexPath>& paths, UITableViewRowAnimation animation);

  bool indexPathForSelectedRow(NSIndexPath* out) const;
  void selectRowAtIndexPath(NSIndexPath p, bool animated);
  void deselectRowAtIndexPath(NSIndexPath p, bool animated);

  // The row whose delete button shows; false when none.
  bool swipedRow(NSIndexPath* out) const;
  void showDeleteButton(NSIndexPath p);
  void hideDeleteButton();
  UIButton* deleteButton() const { return deleteButton_.get(); }

  // Cells waiting in the pools.
  size_t pooledCells() const;
  void layoutSubviews() override;

 protected:
  bool dragBegan(CGPoint translation, CGPoint start) override;

 private:
  friend class UITableViewCell;
  void cellTapped(UITableViewCell* cell);
  void measure();
  void ensureMeasured() const;
  void recycle(UITableViewCellRef cell);
  double heightOf(NSIndexPath p) const;
  std::vector<int> rowCounts_;
  std::vector<std::vector<double>> rowTops_;  // per section: top of each row, then the end
  UITableViewDataSource* dataSource_ = nullptr;
  UITableViewDelegate* delegate_ = nullptr;
  double rowHeight_ = 44;
  UIColor separatorColor_ = UIColor(0.78, 0.78, 0.8, 1);
  std::map<std::string, CellFactory> factories_;
  std::map<std::string, std::vector<UITableViewCellRef>> pools_;
  std::map<NSIndexPath, UITableViewCellRef> visible_;
  bool hasSelection_ = false;
  NSIndexPath selected_;
  bool hasSwiped_ = false;
  NSIndexPath swiped_;
  std::shared_ptr<UIButton> deleteButton_;
  int updates_ = 0;
  bool measured_ = false;
};
using UITableViewRef = std::shared_ptr<UITableView>;
