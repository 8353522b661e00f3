// The map view's scale bar and compass (their switch, places and steps of
// appearing, disappearing and tear-down) and its snapshot. Main thread.
#include <algorithm>
#include <cmath>
#include <vector>

#include "engine/vi/vos/VSaturate.h"
#include "platform/gl/EAGL.h"
#include "platform/gl/GLDispatch.h"
#include "platform/ui/UIImage.h"
#include "platform/ui/UIViewRender.h"
#include "sdk/map/BaseMapScaleView.h"
#include "sdk/map/CompassView.h"
#include "sdk/map/ZMKMapView.h"
#include "sdk/util/ZMSDKDeviceInfo.h"

// ---- scale bar ----

void ZMKMapView::setShowMapScaleBar(bool show) {
  // The bar is made only on the first request to show it, 50 by 20 points at 5 from the left and
  // 60 above the view's bottom, and starts fully hidden so the three settings below bring it in
  // the same way as on every later call.
  if (show && !_scaleView) {
    _scaleView = BaseMapScaleView::create(CGRectMake(5, viewRect.size.height - 60, 50, 20), m_mapView);
    if (m_mapView) m_mapView->addSubview(_scaleView);
    _scaleView->setMapScaleShow(false);
    _scaleView->layer().setOpacity(0);
    _scaleView->setHidden(true);
  }
  // Hiding a bar that was never made does nothing, and no bar is created for show == false.
  if (!_scaleView) return;
  // Flag, opacity and hidden state always change together, here and in chromeWillAppear and
  // chromeWillDisappear, so showMapScaleBar can read just the hidden state.
  _scaleView->setMapScaleShow(show);
  _scaleView->layer().setOpacity(show ? 1 : 0);
  _scaleView->setHidden(!show);
}

bool ZMKMapView::showMapScaleBar() const { return _scaleView && !_scaleView->isHidden(); }

// Only the origin moves and the size set at creation stays; before the bar exists the point is
// dropped, not kept for later.
void ZMKMapView::setMapScaleBarPosition(CGPoint point) {
  if (!_scaleView) return;
  CGRect f = _scaleView->frame();
  f.origin = point;
  _scaleView->setFrame(f);
}

// Returns a zero point when no bar exists, the same value as a bar placed at (0, 0).
CGPoint ZMKMapView::mapScaleBarPosition() const { return _scaleView ? _scaleView->frame().origin : CGPoint(); }

// ---- compass ----

void ZMKMapView::setCompassPosition(CGPoint point) {
  // Ignored until chromeWillAppear has made the overlay.
  if (_compassLay) _compassLay->setCompassPosition(point);
}

CGPoint ZMKMapView::compassPosition() const { return _compassLay ? _compassLay->getCompassPosition() : CGPoint(); }

// ---- life cycle steps ----

void ZMKMapView::chromeWillAppear() {
  // isCompassExist, not the pointer, guards creation, so the overlay is made at most once per
  // appear and tear-down cycle; chromeTearDown clears both.
  if (!isCompassExist && m_mapView) {
    _compassLay = CompassOverlay::create(m_mapView);
    _compassLay->show(false);
    m_mapView->addOverLay(_compassLay);
    isCompassExist = true;
  }
  if (_compassLay) _compassLay->showCompassView(true);
  // Every appearance shows an existing bar again, even one the app hid with
  // setShowMapScaleBar(false).
  if (_scaleView) {
    _scaleView->setMapScaleShow(true);
    _scaleView->layer().setOpacity(1);
    _scaleView->setHidden(false);
  }
}

// Hides but keeps both views; only chromeTearDown releases the compass.
void ZMKMapView::chromeWillDisappear() {
  if (_compassLay) _compassLay->showCompassView(false);
  if (_scaleView) {
    _scaleView->setMapScaleShow(false);
    _scaleView->layer().setOpacity(0);
    _scaleView->setHidden(true);
  }
}

void ZMKMapView::chromeTearDown() {
  // Clearing isCompassExist lets the next chromeWillAppear create and add a fresh overlay.
  if (m_mapView && _compassLay) m_mapView->removeOverLay(_compassLay);
  _compassLay.reset();
  isCompassExist = false;
}

// ---- snapshot ----

std::shared_ptr<UIImage> ZMKMapView::takeSnapshot() {
  const double width = frame().size.width, height = frame().size.height;
  // Truncated toward zero and saturated into int, so a frame 320.7 points wide gives w = 320.
  const int w = _zerva_vi::SaturateCast<int>(std::trunc(width)), h = _zerva_vi::SaturateCast<int>(std::trunc(height));
  // Nothing to read: no GL call at all.
  if (w <= 0 || h <= 0 || !m_mapView || !m_mapView->context() || !m_mapView->eaglmapview()) return nullptr;
  const double scale = ZMSDKDeviceInfo::retinaScreenScale();
  // At least 1, so a scale below 1 still reads a full-size image. With s = 2 and a 320 by 480
  // view: pw 640, ph 960, row 2560 bytes.
  const int s = std::max(1, _zerva_vi::SaturateCast<int>(scale));
  const size_t pw = size_t(s) * size_t(w), ph = size_t(s) * size_t(h), row = 4 * pw;
  // The map's own frame buffer, whatever context was current before.
  EAGLContext::setCurrentContext(m_mapView->context());
  GL().BindFramebufferOES(GL_FRAMEBUFFER_OES, m_mapView->eaglmapview()->defaultFramebuffer());
  std::vector<uint8_t> pixels(row * ph), upright(row * ph);
  // RGBA rows are always a multiple of 4 bytes, so alignment 4 adds no padding and the stride in
  // the buffer equals row.
  GL().PixelStorei(GL_PACK_ALIGNMENT, 4);
  GL().ReadPixels(0, 0, GLsizei(pw), GLsizei(ph), GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
  // GL rows run bottom-up, image rows top-down.
  for (size_t r = 0; r < ph; ++r) std::copy_n(&pixels[r * row], row, &upright[(ph - 1 - r) * row]);
  // 8 bits per component, 32 per pixel. If creation fails, the snapshot still holds the rendered
  // subviews.
  CGImageRef map = CGImage::create(pw, ph, 8, 32, row, 0, upright.data(), upright.size());
  // A context in points at the device scale, so the pw by ph pixel image fills width by height.
  UIGraphicsBeginImageContextWithOptions(CGSizeMake(width, height), false, scale);
  if (map) UIImage::imageWithCGImage(map, s)->drawInRect(CGRectMake(0, 0, width, height));
  // The container and the touch view are the host's subviews: drawn once,
  // in the host's order.
  UIViewRenderInContext(*m_mapView, UIGraphicsGetCurrentContext());
  std::shared_ptr<UIImage> image = UIGraphicsGetImageFromCurrentImageContext();
  UIGraphicsEndImageContext();
  return image;
}
