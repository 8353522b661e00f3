#pragma once
// The base of every overlay view. A view draws one model in one of two
// ways: views that answer glRender draw with GL ES 1.1 straight into the
// map's frame, inside the map view's per-frame overlay pass, through the
// renderers here; the others are ordinary views above the map that draw in
// drawRect, with the conversions between map points and their own
// coordinates given here.
//
// Threads: main thread only. Renderers run with the map's GL context
// current and the model-view matrix as the map's drawing left it; every GL
// call goes through GL().
//
// Ownership: the view keeps its model; the map view keeps the view while
// its overlay is visible. The link back to the map view (the internal
// record's mapView) is weak: without it, renderers draw with a zero status.
//
// Stroke textures belong to the GL context that was current when they were
// made. A texture a view lets go of outside that context is deleted by the
// next frame of a map view whose context it is (DeleteDroppedTextures);
// once that context is gone its names went with it and are only forgotten.
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "platform/gl/EAGL.h"
#include "platform/graphics/CGContext.h"
#include "platform/ui/UIView.h"
#include "sdk/map/ZMMapStatus.h"
#include "sdk/overlays/ZMKShapes.h"

class UIImage;

// What an overlay view asks of the map view that shows it.
class ZMKBaseView {
 public:
  virtual ~ZMKBaseView() = default;
  virtual CGPoint convertCoordinateToPoint(CLLocationCoordinate2D coordinate, const UIView* toView) const = 0;
  virtual CLLocationCoordinate2D convertPointToCoordinate(CGPoint point, const UIView* fromView) const = 0;
  virtual ZMKRegion convertRectToRegion(const CGRect& rect, const UIView* fromView) const = 0;
  virtual ZMKMapRect convertRectToMapRect(const CGRect& rect, const UIView* fromView) const = 0;
  virtual CGRect convertMapRectToRect(const ZMKMapRect& rect, const UIView* toView) const = 0;
  virtual ZMMapStatus getIntenalMapStatus() const = 0;
};

// The link from a view to its map view.
class ZMKOverlayViewInternal {
 public:
  int zoomLevel() const { return zoomLevel_; }
  void setZoomLevel(int level) { zoomLevel_ = level; }
  std::shared_ptr<ZMKBaseView> mapView() const { return mapView_.lock(); }
  void setMapView(const std::shared_ptr<ZMKBaseView>& v) { mapView_ = v; }

 private:
  int zoomLevel_ = 0;
  std::weak_ptr<ZMKBaseView> mapView_;
};

// A colour that may be nil.
using ZMKOptionalColor = std::optional<UIColor>;

class ZMKOverlayView : public UIView {
 public:
  explicit ZMKOverlayView(const std::shared_ptr<ZMKOverlay>& overlay);
  ~ZMKOverlayView() override;

  const std::shared_ptr<ZMKOverlay>& overlay() const { return overlay_; }
  const ZMKMapRect& boundingMapRect() const { return boundingMapRect_; }

  void setGeometryDelegate(const std::shared_ptr<ZMKBaseView>& mapView);
  const std::shared_ptr<ZMKOverlayViewInternal>& delegate() const { return geometryDelegate_; }

  // Views that draw with GL answer true and draw in glRender.
  virtual bool respondsToGLRender() const { return false; }
  virtual void glRender() {}
  // The map view frames views that do not draw with GL.
  virtual void setFrame(const CGRect& frame) { UIView::setFrame(frame); }

  bool keepScale = false;
  uint32_t strokeTextureID() const { return strokeTextureID_; }
  // 0 is ignored.
  void setStrokeTextureID(uint32_t name);
  int strokeTextureWidth = 0, strokeTextureHeight = 0;
  // Makes the stroke texture from the image (nil: drops it); the new name.
  uint32_t loadStrokeTextureImage(const std::shared_ptr<UIImage>& image);

  CGPoint pointForMapPoint(ZMKMapPoint p) const;
  ZMKMapPoint mapPointForPoint(CGPoint p) const;
  ZMKMapRect mapRectForRect(const CGRect& r) const;
  CGRect rectForMapRect(const ZMKMapRect& r) const;

  virtual bool canDrawMapRect(const ZMKMapRect& rect, double zoomScale) {
    (void)rect, (void)zoomScale;
    return true;
  }
  virtual void update3DView(float rotation, float overlook) { (void)rotation, (void)overlook; }
  virtual void drawMapRect(const ZMKMapRect& rect, double zoomScale, CGContext* context) {
    (void)rect, (void)zoomScale, (void)context;
  }
  virtual void setNeedsDisplayInMapRect(const ZMKMapRect& rect);
  void drawRect(const CGRect& rect) override;

  // ---- renderers: into the current GL context ----
  void renderLines(const ZMKMapPoint* points, uint64_t count, const ZMKOptionalColor& strokeColor, double lineWidth,
                   bool looped);
  void renderLines(const ZMKMapPoint* points, uint64_t count, const ZMKOptionalColor& strokeColor, double lineWidth,
                   bool looped, bool lineDash);
  void renderTexturedLines(const ZMKMapPoint* points, uint64_t count, double lineWidth, uint32_t textureID,
                           bool looped);
  void renderRegion(const ZMKMapPoint* points, uint64_t count, const ZMKOptionalColor& fillColor,
                    bool usingTriangleFan);
  // Any simple polygon, tessellated; the fan flag is not used.
  void renderATRegion(const ZMKMapPoint* points, uint64_t count, const ZMKOptionalColor& fillColor,
                      bool usingTriangleFan);

  // The integer screen scale every view writes when made.
  static int screenScale();
  // Deletes the textures dropped in the current context; forgets those of
  // contexts that are gone. The map view calls it in each frame.
  static void DeleteDroppedTextures();
  // The package's dash picture.
  static std::shared_ptr<UIImage> dashImage();

 protected:
  // Level, rotation, overlook and centre of the map view; zero without one.
  ZMMapStatus status() const;

 private:
  void dropStrokeTexture();

  std::shared_ptr<ZMKOverlay> overlay_;
  ZMKMapRect boundingMapRect_;
  std::shared_ptr<ZMKOverlayViewInternal> geometryDelegate_;
  uint32_t strokeTextureID_ = 0;
  std::weak_ptr<EAGLContext> strokeTextureContext_;
  bool strokeTextureWithoutContext_ = false;
};
