/*
 * Keeps the scale bar in step with the map. After each frame the overlay's draw sends
 * "updateScale" to the view through performMessage. updateScale then measures metres per point at
 * the host's centre, picks one of the 19 table steps from the map level, resizes the view and asks
 * for a redraw. drawInContext strokes the bar and writes its text. Between these calls the view
 * keeps the last level seen, the step text and the bar rectangle.
 */
#include "sdk/map/BaseMapScaleView.h"

#include <algorithm>
#include <cmath>

#include "engine/map/core/geometry/CoordSystems.h"
#include "platform/graphics/CGContext.h"
#include "platform/graphics/Text.h"
#include "sdk/map/MapView.h"

namespace {

struct Step {
  int metres;
  const char* text;
};
// Steps run from longest to shortest, and chooseScale starts from the map level as the index, so
// step i sits at kSteps[i - 1].
constexpr Step kSteps[] = {
    {10000000, "10000公里"}, {5000000, "5000公里"}, {2000000, "2000公里"}, {1000000, "1000公里"},
    {500000, "500公里"},     {200000, "200公里"},   {100000, "100公里"},   {50000, "50公里"},
    {25000, "25公里"},       {20000, "20公里"},     {10000, "10公里"},     {5000, "5公里"},
    {2000, "2公里"},         {1000, "1公里"},       {500, "500米"},        {200, "200米"},
    {100, "100米"},          {50, "50米"},          {20, "20米"},
};
constexpr int kLastStep = 19;
constexpr double kFontSize = 9;

double TextWidth(const std::string& text) { return TextSize(text, *UIFont::systemFontOfSize(kFontSize)).width; }

}  // namespace

void MapScaleOverlay::draw() {
  if (std::shared_ptr<OverlayMessageTarget> d = delegate()) d->performMessage("updateScale", std::any());
}

std::shared_ptr<BaseMapScaleView> BaseMapScaleView::create(const CGRect& frame, const std::shared_ptr<MapView>& mapView) {
  std::shared_ptr<BaseMapScaleView> view(new BaseMapScaleView(frame));
  view->_scaleFrame = frame;
  view->setBackgroundColor(UIColor::clearColor());
  view->_matchInternalMap = mapView;
  view->_scaleLay = std::make_shared<MapScaleOverlay>(mapView);
  // This pointer shares the view's ownership but points at its BaseOverlayDelegate base, so the
  // overlay reaches the view through that interface.
  view->_scaleLay->setDelegate(std::shared_ptr<BaseOverlayDelegate>(view, static_cast<BaseOverlayDelegate*>(view.get())));
  if (mapView) mapView->addOverLay(view->_scaleLay);
  view->_scaleLay->show(true);
  // Drawing once right away gives the bar its first length without waiting for a map frame.
  view->_scaleLay->draw();
  return view;
}

BaseMapScaleView::~BaseMapScaleView() {
  if (std::shared_ptr<MapView> host = _matchInternalMap.lock()) host->removeOverLay(_scaleLay);
}

bool BaseMapScaleView::performMessage(const std::string& selector, const std::any&) {
  if (selector != "updateScale") return false;
  updateScale();
  return true;
}

void BaseMapScaleView::setMapScaleShow(bool show) { _scaleLay->show(show); }

void BaseMapScaleView::setFrame(const CGRect& frame) {
  UIView::setFrame(frame);
  _scaleFrame = frame;
}

int BaseMapScaleView::getScaleDistance(int i) { return i >= 1 && i <= kLastStep ? kSteps[i - 1].metres : 0; }

std::string BaseMapScaleView::getScaleText(int i) { return i >= 1 && i <= kLastStep ? kSteps[i - 1].text : ""; }

bool BaseMapScaleView::GetScaleData(double* metresPerPoint) const {
  *metresPerPoint = 0;
  std::shared_ptr<MapView> host = _matchInternalMap.lock();
  if (!host) return true;
  const double w = host->frame().size.width, h = host->frame().size.height;
  // Two screen points 50 apart on the centre row are projected; if they lie 250 m apart, the
  // result is 250 / 50 = 5 metres per point.
  const ZMPoint a = host->scrPtToGeoPoint(CGPointMake(w / 2, h / 2));
  const ZMPoint b = host->scrPtToGeoPoint(CGPointMake(w / 2 + 50, h / 2));
  *metresPerPoint = _zerva_vi::GetDistanceByMercator(a.x, a.y, b.x, b.y) / 50;
  return true;
}

int BaseMapScaleView::chooseScale(double level, double m, double* barOut) {
  int i = static_cast<int>(std::floor(level));
  // Example: level 15.4 at 5 m per point gives step 15, 500 m, and a bar of 100 points. At 2.5 m
  // per point that bar would be 200 points, over the 160 limit, so step 16, 200 m, gives 80 points
  // instead. A level below 1 finds no step and gives a bar of 0.
  double bar = getScaleDistance(i) / m;
  // Step 19 is the last: one more would be no distance at all.
  if (bar > 160 && i < kLastStep) {
    ++i;
    bar = getScaleDistance(i) / m;
  }
  // A NaN from the division falls back to a 30-point bar.
  if (std::isnan(bar)) bar = 30;
  *barOut = bar;
  return i;
}

void BaseMapScaleView::updateScale() {
  std::shared_ptr<MapView> host = _matchInternalMap.lock();
  if (!host) return;
  const double level = host->getMapStatus().fLevel;
  if (std::fabs(_fMapLevel - level) < 0.000001 && frame().size.width > 50) return;
  // The level is stored before the metres check, so a level whose projection fails is not tried
  // again on later frames unless the view is 50 points wide or narrower.
  _fMapLevel = level;
  const CGRect f = frame();
  double m = 0;
  GetScaleData(&m);
  if (!(m > 0)) return;
  double bar = 0;
  const int i = chooseScale(level, m, &bar);
  _scaleFrame = CGRectMake(f.origin.x, f.origin.y, bar, f.size.height);
  setHidden(false);
  _scaleText = getScaleText(i);
  const double tw = TextWidth(_scaleText);
  // The view is as wide as the longer of text and bar; setFrame also copies this rectangle into
  // _scaleFrame, which drawInContext then uses for the bar's ends.
  setFrame(CGRectMake(f.origin.x, f.origin.y, std::max(tw, bar), f.size.height));
  setNeedsDisplay();
}

void BaseMapScaleView::drawRect(const CGRect&) { drawInContext(UIGraphicsGetCurrentContext()); }

void BaseMapScaleView::drawInContext(const CGContextRef& ctx) {
  if (!ctx) return;
  const double w = _scaleFrame.size.width, h = _scaleFrame.size.height;
  ctx->saveGState();
  ctx->setRGBStrokeColor(0, 0, 0, 1);
  ctx->setLineWidth(2);
  ctx->beginPath();
  // A 2-point line just above the bottom edge comes first, then two end ticks from y 10 down, each
  // 1 point in from its side.
  ctx->moveToPoint(0, h - 2);
  ctx->addLineToPoint(w, h - 2);
  ctx->strokePath();
  ctx->beginPath();
  ctx->moveToPoint(1, 10);
  ctx->addLineToPoint(1, h - 1);
  ctx->strokePath();
  ctx->beginPath();
  ctx->moveToPoint(w - 1, 10);
  ctx->addLineToPoint(w - 1, h - 1);
  ctx->strokePath();
  const double tw = TextWidth(_scaleText);
  ctx->setRGBFillColor(0, 0, 0, 1);
  // The text is centred on the view's own width at the top, above the ticks.
  DrawTextAtPointForWidth(_scaleText, CGPointMake((bounds().size.width - tw) / 2, 0), tw,
                          *UIFont::systemFontOfSize(kFontSize), 7);
  ctx->restoreGState();
}
