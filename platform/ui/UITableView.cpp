/*
 * Implements a scroll view moved by a one-finger pan, a table cell laying out its lazily made
 * labels and image by style, and a table that shows cells only for rows crossing its bounds. The
 * table measures every row's top into rowTops_ after each change; layoutSubviews then recycles
 * cells that left the visible range into pools by reuse identifier and asks the data source for
 * cells of newly visible rows. A pan reaches the table through dragBegan, which chooses between
 * scrolling and a left swipe that shows the delete button; a tap on a cell reaches cellTapped,
 * which selects the row and tells the delegate.
 */
#include "platform/ui/UITableView.h"

#include <algorithm>
#include <cmath>

namespace {
const UIColor kSelectedColor(0.85, 0.85, 0.85, 1);
constexpr double kAccessoryWidth = 33;
constexpr double kDeleteWidth = 74;
}  // namespace

// ---- scroll view ----

UIScrollView::UIScrollView(const CGRect& frame) : UIView(frame) {
  setClipsToBounds(true);
  // One touch at most, so a drag with more fingers does not scroll.
  pan_ = std::make_shared<UIPanGestureRecognizer>(this, [this](UIGestureRecognizer& r) { pan(r); });
  pan_->setMaximumNumberOfTouches(1);
  addGestureRecognizer(pan_);
}

CGPoint UIScrollView::clampedOffset(CGPoint o) const {
  const CGSize b = bounds().size;
  // Offsets run from minus the leading insets to the content end plus trailing insets less the
  // bounds size. Content height 300, bounds height 200, inset top 20 and bottom 0 give y from -20
  // to 100; content shorter than the bounds pins the offset at the minimum.
  const double minX = -inset_.left, minY = -inset_.top;
  const double maxX = std::max(minX, contentSize_.width + inset_.right - b.width);
  const double maxY = std::max(minY, contentSize_.height + inset_.bottom - b.height);
  return CGPointMake(std::clamp(o.x, minX, maxX), std::clamp(o.y, minY, maxY));
}

void UIScrollView::setContentOffset(CGPoint o, bool animated) {
  CGRect b = bounds();
  // The offset is the bounds origin; it is not clamped here, and an unchanged offset returns
  // before layout is asked for.
  if (b.origin == o) return;
  b.origin = o;
  if (animated)
    UIView::animateWithDuration(0.3, [&] { setBounds(b); });
  else
    setBounds(b);
  // Layout runs so that a table can fill in the rows the new offset reveals.
  setNeedsLayout();
}

void UIScrollView::setContentSize(CGSize s) {
  contentSize_ = s;
  // Content that shrank below the offset brings the offset back within it.
  const CGPoint c = clampedOffset(contentOffset());
  if (c != contentOffset()) setContentOffset(c);
  setNeedsLayout();
}

void UIScrollView::setContentInset(const UIEdgeInsets& inset) {
  // An offset resting at the old top edge follows to the new top edge; any other offset is kept.
  const bool atTop = contentOffset().y == -inset_.top;
  inset_ = inset;
  if (atTop) setContentOffset(CGPointMake(contentOffset().x, -inset.top));
  setNeedsLayout();
}

void UIScrollView::pan(UIGestureRecognizer& r) {
  auto& p = static_cast<UIPanGestureRecognizer&>(r);
  // Window-coordinate movement since touch-down.
  const CGPoint t = p.translationInView(nullptr);
  switch (p.state()) {
    case UIGestureRecognizerStateBegan: {
      startOffset_ = contentOffset();
      // The current location minus the translation is where the drag started, in this view's
      // coordinates, which dragBegan uses to find the row under the finger. dragBegan runs even
      // when scrolling is off, so a swipe still works then.
      const CGPoint now = p.locationInView(this);
      scrolling_ = dragBegan(t, CGPointMake(now.x - t.x, now.y - t.y)) && scrollEnabled_;
      break;
    }
    case UIGestureRecognizerStateChanged:
      // The content follows the finger: start offset 100 and a drag up by 30 (t.y of -30) give
      // offset 130, then clamped.
      if (scrolling_) setContentOffset(clampedOffset(CGPointMake(startOffset_.x - t.x, startOffset_.y - t.y)));
      break;
    // Any other state ends the drag.
    default:
      scrolling_ = false;
      dragEnded();
      break;
  }
}

// ---- cell ----

UITableViewCell::UITableViewCell(UITableViewCellStyle style, const std::string& reuseIdentifier)
    : UIView(CGRectMake(0, 0, 320, 44)), style_(style), reuseIdentifier_(reuseIdentifier) {
  setBackgroundColor(UIColor::whiteColor());
  // Labels and the image live in content_, which layoutSubviews narrows when there is an
  // accessory.
  content_ = std::make_shared<UIView>(bounds());
  addSubview(content_);
}

UILabel* UITableViewCell::textLabel() {
  if (!text_) {
    text_ = std::make_shared<UILabel>();
    // Made on first use; Value2 uses a 12-point, right-aligned, coloured title, the other styles
    // 17 points.
    text_->setFont(UIFont::systemFontOfSize(style_ == UITableViewCellStyleValue2 ? 12 : 17));
    if (style_ == UITableViewCellStyleValue2) {
      text_->setTextColor(UIColor(0, 0.478, 1, 1));
      text_->setTextAlignment(NSTextAlignmentRight);
    }
    content_->addSubview(text_);
    setNeedsLayout();
  }
  return text_.get();
}

UILabel* UITableViewCell::detailTextLabel() {
  // The Default style has no detail label and always gets null.
  if (style_ == UITableViewCellStyleDefault) return nullptr;
  if (!detail_) {
    detail_ = std::make_shared<UILabel>();
    switch (style_) {
      case UITableViewCellStyleValue1:
        detail_->setFont(UIFont::systemFontOfSize(17));
        detail_->setTextColor(UIColor(0.56, 0.56, 0.58, 1));
        detail_->setTextAlignment(NSTextAlignmentRight);
        break;
      case UITableViewCellStyleSubtitle: detail_->setFont(UIFont::systemFontOfSize(12)); break;
      default: detail_->setFont(UIFont::systemFontOfSize(15)); break;
    }
    content_->addSubview(detail_);
    setNeedsLayout();
  }
  return detail_.get();
}

UIImageView* UITableViewCell::imageView() {
  if (!image_) {
    image_ = std::make_shared<UIImageView>();
    // Index 0 puts the image below labels already in content_.
    content_->insertSubview(image_, 0);
    setNeedsLayout();
  }
  return image_.get();
}

void UITableViewCell::setAccessoryType(UITableViewCellAccessoryType a) {
  accessory_ = a;
  setNeedsLayout();
  // Both layout, for the content width, and drawing, for the accessory mark.
  setNeedsDisplay();
}

void UITableViewCell::setSelected(bool on, bool) {
  // An unchanged state returns early; the animated flag is not used.
  if (on == selected_) return;
  selected_ = on;
  setNeedsDisplay();
}

void UITableViewCell::setHighlighted(bool on, bool) {
  if (on == highlighted_) return;
  highlighted_ = on;
  setNeedsDisplay();
}

void UITableViewCell::prepareForReuse() {
  // Called by dequeue on a pooled cell, so a reused cell never keeps the old row's selection or
  // highlight.
  setSelected(false);
  setHighlighted(false);
}

void UITableViewCell::layoutSubviews() {
  const CGRect b = bounds();
  // Any accessory takes 33 points off the content width.
  const double cw = b.size.width - (accessory_ == UITableViewCellAccessoryNone ? 0 : kAccessoryWidth);
  const double h = b.size.height;
  content_->setFrame(CGRectMake(0, 0, cw, h));
  // 15-point margins; an image is centred down, no taller than the row, and text starts 15 points
  // after it.
  double x = 15;
  if (image_ && image_->image()) {
    CGSize s = image_->image()->size();
    s.height = std::min(s.height, h);
    image_->setFrame(CGRectMake(15, std::floor((h - s.height) / 2), s.width, s.height));
    x = 15 + s.width + 15;
  }
  const double right = cw - 15;
  switch (style_) {
    case UITableViewCellStyleDefault:
      if (text_) text_->setFrame(CGRectMake(x, 0, std::max(0.0, right - x), h));
      break;
    case UITableViewCellStyleValue1: {
      double dw = 0;
      if (detail_ && !detail_->text().empty())
        dw = std::min(detail_->sizeThatFits(CGSize()).width, (right - x) / 2);
      if (detail_) detail_->setFrame(CGRectMake(right - dw, 0, dw, h));
      if (text_) text_->setFrame(CGRectMake(x, 0, std::max(0.0, right - x - dw - (dw > 0 ? 8 : 0)), h));
      break;
    }
    case UITableViewCellStyleValue2:
      // Value2 has a fixed 67-point title column, with the detail starting 73 points after the
      // title.
      if (text_) text_->setFrame(CGRectMake(x, 0, 67, h));
      if (detail_) detail_->setFrame(CGRectMake(x + 73, 0, std::max(0.0, right - x - 73), h));
      break;
    case UITableViewCellStyleSubtitle: {
      // Subtitle stacks the two lines and centres the pair; an empty detail gets zero height, so
      // the title is centred alone.
      const double th = text_ ? text_->font()->lineHeight() : 0;
      const double dh = detail_ && !detail_->text().empty() ? detail_->font()->lineHeight() : 0;
      const double top = std::floor((h - th - dh) / 2);
      if (text_) text_->setFrame(CGRectMake(x, top, std::max(0.0, right - x), th));
      if (detail_) detail_->setFrame(CGRectMake(x, top + th, std::max(0.0, right - x), dh));
      break;
    }
  }
}

void UITableViewCell::drawRect(const CGRect&) {
  CGContextRef ctx = UIGraphicsGetCurrentContext();
  if (!ctx) return;
  const CGRect b = bounds();
  // Highlight and selection show the same fill.
  if ((selected_ || highlighted_) && selectionStyle_ != UITableViewCellSelectionStyleNone) {
    ctx->setFillColor(kSelectedColor);
    ctx->fillRect(b);
  }
  const double w = b.size.width, h = b.size.height;
  if (accessory_ == UITableViewCellAccessoryDisclosureIndicator ||
      accessory_ == UITableViewCellAccessoryDetailDisclosureButton) {
    ctx->setStrokeColor(UIColor(0.78, 0.78, 0.8, 1));
    ctx->setLineWidth(2);
    ctx->beginPath();
    ctx->moveToPoint(w - 22, h / 2 - 6);
    ctx->addLineToPoint(w - 16, h / 2);
    ctx->addLineToPoint(w - 22, h / 2 + 6);
    ctx->strokePath();
  } else if (accessory_ == UITableViewCellAccessoryCheckmark) {
    ctx->setStrokeColor(UIColor(0, 0.478, 1, 1));
    ctx->setLineWidth(2);
    ctx->beginPath();
    ctx->moveToPoint(w - 28, h / 2);
    ctx->addLineToPoint(w - 23, h / 2 + 5);
    ctx->addLineToPoint(w - 14, h / 2 - 6);
    ctx->strokePath();
  }
  // The separator under the row, inset at the left.
  ctx->setFillColor(table_ ? table_->separatorColor() : UIColor(0.78, 0.78, 0.8, 1));
  // Drawn over the last half point of the cell's own height.
  ctx->fillRect(CGRectMake(15, h - 0.5, w - 15, 0.5));
}

void UITableViewCell::touchesBegan(const UITouchSet&, const UIEvent&) {
  // Only cells in a table highlight.
  if (table_) setHighlighted(true);
}

void UITableViewCell::touchesEnded(const UITouchSet& touches, const UIEvent&) {
  setHighlighted(false);
  // A lift counts only as a tap (non-zero tapCount) inside the cell; when the table's pan
  // recognises, the cell gets touchesCancelled instead, so a drag selects nothing.
  if (!table_ || touches.empty() || touches[0]->tapCount() == 0) return;
  if (!pointInside(touches[0]->locationInView(this), nullptr)) return;
  table_->cellTapped(this);
}

void UITableViewCell::touchesCancelled(const UITouchSet&, const UIEvent&) { setHighlighted(false); }

// ---- table ----

UITableView::UITableView(const CGRect& frame) : UIScrollView(frame) {
  setBackgroundColor(UIColor::whiteColor());
  deleteButton_ = UIButton::buttonWithType(UIButtonTypeCustom);
  deleteButton_->setBackgroundColor(UIColor(1, 0.23, 0.19, 1));
  deleteButton_->setTitle("删除", UIControlStateNormal);
  deleteButton_->setTitleColor(UIColor::whiteColor(), UIControlStateNormal);
  deleteButton_->setTitleFont(UIFont::systemFontOfSize(17));
  // swipedRow must be read before hideDeleteButton clears it; the data source is told after the
  // button is gone.
  deleteButton_->addTarget(this, [this](UIControl&) {
    NSIndexPath p;
    if (!swipedRow(&p)) return;
    hideDeleteButton();
    if (dataSource_) dataSource_->commitEditingStyle(this, UITableViewCellEditingStyleDelete, p);
  }, UIControlEventTouchUpInside);
}

UITableView::~UITableView() {
  // Cells may outlive the table through other references; clearing table_ keeps them from reaching
  // it.
  for (auto& [p, cell] : visible_) cell->table_ = nullptr;
  for (auto& [id, pool] : pools_)
    for (auto& cell : pool) cell->table_ = nullptr;
}

void UITableView::setDataSource(UITableViewDataSource* d) {
  dataSource_ = d;
  // Anything that can change row counts or heights marks the measure stale.
  measured_ = false;
  setNeedsLayout();
}

void UITableView::setDelegate(UITableViewDelegate* d) {
  delegate_ = d;
  measured_ = false;
  setNeedsLayout();
}

void UITableView::setRowHeight(double h) {
  rowHeight_ = h;
  measured_ = false;
  setNeedsLayout();
}

void UITableView::registerCellFactory(const std::string& identifier, CellFactory factory) {
  // Replaces any factory already set for the identifier.
  factories_[identifier] = std::move(factory);
}

UITableViewCellRef UITableView::dequeueReusableCellWithIdentifier(const std::string& identifier) {
  // Pools are last in, first out; with an empty pool the factory makes a new cell, and with no
  // factory the result is null.
  auto& pool = pools_[identifier];
  if (!pool.empty()) {
    UITableViewCellRef cell = pool.back();
    pool.pop_back();
    cell->prepareForReuse();
    return cell;
  }
  auto f = factories_.find(identifier);
  if (f == factories_.end() || !f->second) return nullptr;
  return f->second();
}

size_t UITableView::pooledCells() const {
  size_t n = 0;
  for (auto& [id, pool] : pools_) n += pool.size();
  return n;
}

double UITableView::heightOf(NSIndexPath p) const {
  // The delegate's height wins when it answers; negative heights become 0.
  if (delegate_ && delegate_->responds(UITableViewDelegate::kHeightForRowAtIndexPath))
    return std::max(0.0, const_cast<UITableViewDelegate*>(delegate_)->heightForRowAtIndexPath(
                             const_cast<UITableView*>(this), p));
  return rowHeight_;
}

void UITableView::measure() {
  measured_ = true;
  rowCounts_.clear();
  rowTops_.clear();
  // Tops run on across sections in content coordinates; each section's list has rows + 1 entries,
  // the last being the section's bottom. Sections of 2 and 1 rows at 44 points give [0, 44, 88]
  // and [88, 132] and a content height of 132.
  double y = 0;
  const int sections = dataSource_ ? std::max(0, dataSource_->numberOfSectionsInTableView(this)) : 0;
  for (int s = 0; s < sections; ++s) {
    const int rows = std::max(0, dataSource_->numberOfRowsInSection(this, s));
    rowCounts_.push_back(rows);
    std::vector<double> tops;
    tops.reserve(size_t(rows) + 1);
    for (int r = 0; r < rows; ++r) {
      tops.push_back(y);
      y += heightOf(NSIndexPath{s, r});
    }
    tops.push_back(y);
    rowTops_.push_back(std::move(tops));
  }
  // Setting the content size can pull the offset back within the new content.
  setContentSize(CGSizeMake(bounds().size.width, y));
}

void UITableView::ensureMeasured() const {
  // Const queries measure lazily, so they see current counts even before layout.
  if (!measured_) const_cast<UITableView*>(this)->measure();
}

int UITableView::numberOfSections() const {
  ensureMeasured();
  return int(rowCounts_.size());
}

int UITableView::numberOfRowsInSection(int section) const {
  ensureMeasured();
  if (section < 0 || section >= int(rowCounts_.size())) return 0;
  return rowCounts_[size_t(section)];
}

CGRect UITableView::rectForRowAtIndexPath(NSIndexPath p) const {
  // Paths out of range give an empty rect; the count checks also measure.
  if (p.section < 0 || p.section >= numberOfSections() || p.row < 0 || p.row >= numberOfRowsInSection(p.section))
    return CGRect();
  const auto& tops = rowTops_[size_t(p.section)];
  return CGRectMake(0, tops[size_t(p.row)], bounds().size.width, tops[size_t(p.row) + 1] - tops[size_t(p.row)]);
}

bool UITableView::indexPathForRowAtPoint(CGPoint pt, NSIndexPath* out) const {
  ensureMeasured();
  for (int s = 0; s < numberOfSections(); ++s) {
    const auto& tops = rowTops_[size_t(s)];
    for (int r = 0; r < rowCounts_[size_t(s)]; ++r)
      if (pt.y >= tops[size_t(r)] && pt.y < tops[size_t(r) + 1]) {
        if (out) *out = NSIndexPath{s, r};
        return true;
      }
  }
  return false;
}

UITableViewCell* UITableView::cellForRowAtIndexPath(NSIndexPath p) const {
  // Only rows with a cell on screen; the data source is not asked.
  auto it = visible_.find(p);
  return it == visible_.end() ? nullptr : it->second.get();
}

std::vector<UITableViewCell*> UITableView::visibleCells() const {
  std::vector<UITableViewCell*> out;
  for (auto& [p, cell] : visible_) out.push_back(cell.get());
  return out;
}

void UITableView::recycle(UITableViewCellRef cell) {
  cell->removeFromSuperview();
  cell->setHighlighted(false);
  // Cells without a reuse identifier are dropped and lose their table pointer; pooled ones keep
  // it.
  if (!cell->reuseIdentifier().empty()) pools_[cell->reuseIdentifier()].push_back(std::move(cell));
  else cell->table_ = nullptr;
}

void UITableView::reloadData() {
  std::map<NSIndexPath, UITableViewCellRef> old;
  // Every visible cell goes to its pool, selection and swipe are cleared, and rows are measured
  // anew at the next layout.
  old.swap(visible_);
  for (auto& [p, cell] : old) recycle(cell);
  hasSelection_ = false;
  hideDeleteButton();
  measured_ = false;
  setNeedsLayout();
}

void UITableView::layoutSubviews() {
  if (!measured_) measure();
  const CGRect b = bounds();
  const double top = b.origin.y, bottom = b.origin.y + b.size.height;
  // Cells that left the screen go back to their pools first, so that the
  // new rows can take them.
  for (auto it = visible_.begin(); it != visible_.end();) {
    // Rows now out of range or of zero height are recycled too.
    const CGRect r = rectForRowAtIndexPath(it->first);
    if (r.size.height <= 0 || CGRectGetMaxY(r) <= top || r.origin.y >= bottom) {
      recycle(it->second);
      it = visible_.erase(it);
    } else {
      ++it;
    }
  }
  for (int s = 0; s < numberOfSections(); ++s) {
    const auto& tops = rowTops_[size_t(s)];
    for (int r = 0; r < rowCounts_[size_t(s)]; ++r) {
      const double y0 = tops[size_t(r)], y1 = tops[size_t(r) + 1];
      // Only rows crossing the bounds get a cell, zero-height rows none.
      if (y1 <= top || y0 >= bottom || y1 <= y0) continue;
      const NSIndexPath p{s, r};
      UITableViewCellRef cell;
      auto it = visible_.find(p);
      if (it != visible_.end()) {
        cell = it->second;
      } else {
        // A row for which the data source gives null stays empty and is asked for again at the
        // next layout.
        cell = dataSource_ ? dataSource_->cellForRowAtIndexPath(this, p) : nullptr;
        if (!cell) continue;
        cell->table_ = this;
        visible_[p] = cell;
        // Selection is restored here, since rows off screen have no cell to hold it.
        cell->setSelected(hasSelection_ && selected_ == p);
        insertSubview(cell, 0);
      }
      // Every layout refreshes the cell's path, which cellTapped reads.
      cell->indexPath_ = p;
      // The swiped row's cell moves left by the delete width, uncovering the strip where the
      // button is placed.
      const double shift = hasSwiped_ && swiped_ == p ? -kDeleteWidth : 0;
      cell->setFrame(CGRectMake(shift, y0, b.size.width, y1 - y0));
    }
  }
  if (hasSwiped_) {
    const CGRect r = rectForRowAtIndexPath(swiped_);
    deleteButton_->setFrame(CGRectMake(b.size.width - kDeleteWidth, r.origin.y, kDeleteWidth, r.size.height));
    if (deleteButton_->superview() != this) insertSubview(deleteButton_, 0);
  }
}

void UITableView::beginUpdates() { ++updates_; }

void UITableView::endUpdates() {
  // Nested updates reload once, at the outermost end; an end without a begin does nothing.
  if (updates_ > 0 && --updates_ == 0) reloadData();
}

void UITableView::deleteRowsAtIndexPaths(const std::vector<NSIndexPath>&, UITableViewRowAnimation) {
  // The paths and animation are not used: outside updates each change reloads the whole table,
  // inside them it waits for endUpdates.
  if (updates_ == 0) reloadData();
}

void UITableView::insertRowsAtIndexPaths(const std::vector<NSIndexPath>&, UITableViewRowAnimation) {
  if (updates_ == 0) reloadData();
}

bool UITableView::indexPathForSelectedRow(NSIndexPath* out) const {
  if (hasSelection_ && out) *out = selected_;
  return hasSelection_;
}

void UITableView::selectRowAtIndexPath(NSIndexPath p, bool) {
  // One row is selected at a time; a row off screen takes its state when its cell is laid out.
  if (hasSelection_)
    if (UITableViewCell* old = cellForRowAtIndexPath(selected_)) old->setSelected(false);
  hasSelection_ = true;
  selected_ = p;
  if (UITableViewCell* c = cellForRowAtIndexPath(p)) c->setSelected(true);
}

void UITableView::deselectRowAtIndexPath(NSIndexPath p, bool) {
  // Only the selected path is deselected; any other path is ignored.
  if (!hasSelection_ || selected_ != p) return;
  hasSelection_ = false;
  if (UITableViewCell* c = cellForRowAtIndexPath(p)) c->setSelected(false);
}

bool UITableView::swipedRow(NSIndexPath* out) const {
  if (hasSwiped_ && out) *out = swiped_;
  return hasSwiped_;
}

void UITableView::showDeleteButton(NSIndexPath p) {
  // Measured first so the rect check sees current rows; rows out of range or of zero height show
  // no button.
  if (!measured_) measure();
  if (rectForRowAtIndexPath(p).size.height <= 0) return;
  hasSwiped_ = true;
  swiped_ = p;
  setNeedsLayout();
}

void UITableView::hideDeleteButton() {
  if (!hasSwiped_) return;
  hasSwiped_ = false;
  deleteButton_->removeFromSuperview();
  // The cell moves back at once instead of waiting for the next layout.
  if (UITableViewCell* c = cellForRowAtIndexPath(swiped_)) {
    CGRect f = c->frame();
    f.origin.x = 0;
    c->setFrame(f);
  }
  setNeedsLayout();
}

bool UITableView::dragBegan(CGPoint t, CGPoint start) {
  // While the delete button shows, any drag just hides it and does not scroll.
  const bool wasSwiped = hasSwiped_;
  hideDeleteButton();
  if (wasSwiped) return false;
  // A leftward, mostly horizontal drag over an editable row opens its delete button instead of
  // scrolling, for example t of (-15, 4). Rows count as editable when the data source has no
  // canEditRowAtIndexPath.
  if (std::fabs(t.x) > std::fabs(t.y) && t.x < 0 && dataSource_ &&
      dataSource_->responds(UITableViewDataSource::kCommitEditingStyle)) {
    NSIndexPath p;
    const bool canEdit = !dataSource_->responds(UITableViewDataSource::kCanEditRowAtIndexPath);
    if (indexPathForRowAtPoint(start, &p) && (canEdit || dataSource_->canEditRowAtIndexPath(this, p))) {
      showDeleteButton(p);
      return false;
    }
  }
  return true;
}

void UITableView::cellTapped(UITableViewCell* cell) {
  // A tap while the delete button shows only hides it.
  if (hasSwiped_) {
    hideDeleteButton();
    return;
  }
  const NSIndexPath p = cell->indexPath_;
  selectRowAtIndexPath(p, false);
  if (delegate_) delegate_->didSelectRowAtIndexPath(this, p);
}
