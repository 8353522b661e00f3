/*
 * Draws a view tree into a Cairo-backed context, reading every layer's presented values at one
 * shared time. Each view is placed by its position and transform (the root is not), then draws
 * itself. When it masks, it clips its subviews to its bounds, and it strokes its border over them.
 */
#include "platform/ui/UIViewRender.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>

#include "platform/ui/UICompositor.h"

namespace {

// The radius is held between zero and half the shorter side: a 100 x 40 rect with radius 30 gets
// 20.
void RoundedRect(cairo_t* cr, const CGRect& r, double radius) {
  radius = std::max(0.0, std::min(radius, std::min(r.size.width, r.size.height) / 2));
  const double x0 = r.origin.x, y0 = r.origin.y, x1 = x0 + r.size.width, y1 = y0 + r.size.height;
  cairo_new_path(cr);
  if (radius <= 0) {
    cairo_rectangle(cr, x0, y0, r.size.width, r.size.height);
    return;
  }
  cairo_arc(cr, x1 - radius, y0 + radius, radius, -M_PI / 2, 0);
  cairo_arc(cr, x1 - radius, y1 - radius, radius, 0, M_PI / 2);
  cairo_arc(cr, x0 + radius, y1 - radius, radius, M_PI / 2, M_PI);
  cairo_arc(cr, x0 + radius, y0 + radius, radius, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
}

void Render(UIView& view, const CGContextRef& ctx, double parentAlpha, bool root, double now) {
  if (view.isHidden()) return;
  const CALayerValues v = view.layer().presentationAt(now);
  const double alpha = parentAlpha * std::clamp(v.opacity, 0.0, 1.0);
  if (!(alpha > 0)) return;
  const CGRect b = v.bounds;
  const CATransform3D& t = v.transform;
  // A view turned edge-on shows nothing (and a singular matrix would spoil
  // the context for good).
  if (!root && !(std::fabs(t.m11 * t.m22 - t.m12 * t.m21) > 1e-9)) return;
  cairo_t* cr = ctx->cairo();
  ctx->saveGState();
  if (!root) {
    ctx->translateCTM(v.position.x, v.position.y);
    ctx->concatCTM(CGAffineTransformMake(t.m11, t.m12, t.m21, t.m22, t.m41, t.m42));
    ctx->translateCTM(-b.size.width / 2, -b.size.height / 2);
  }
  // Its own picture; a GL view's frame is the caller's to draw.
  if (!dynamic_cast<EAGLView*>(&view)) {
    const bool stale = view.needsDisplay();
    const bool group = alpha < 1;
    // Below full opacity the view's own drawing is collected in a group and painted once with
    // alpha, so its overlapping parts fade as one picture.
    if (group) cairo_push_group(cr);
    UIGraphicsPushContext(ctx);
    view.displayLayer();
    UIGraphicsPopContext();
    if (group) {
      cairo_pop_group_to_source(cr);
      cairo_paint_with_alpha(cr, alpha);
    }
    if (stale) view.setNeedsDisplay();
  }
  ctx->translateCTM(-b.origin.x, -b.origin.y);
  const CALayer& l = view.layer();
  ctx->saveGState();
  if (l.masksToBounds()) {
    RoundedRect(cr, b, l.cornerRadius());
    cairo_clip(cr);
  }
  // A copy, so drawing that changes the subview list does not upset the loop.
  const std::vector<std::shared_ptr<UIView>> subs = view.subviews();
  for (const auto& s : subs) Render(*s, ctx, alpha, false, now);
  ctx->restoreGState();
  // The border lies above the subviews.
  if (l.borderWidth() > 0 && !l.borderColor().isClear()) {
    const double w = l.borderWidth();
    const UIColor& c = l.borderColor();
    // The stroke is centred on the path, so insetting by half the width keeps it inside the
    // bounds: width 2 with corner 10 gives a path 1 in with radius 9.
    RoundedRect(cr, CGRectInset(b, w / 2, w / 2), l.cornerRadius() - w / 2);
    cairo_set_source_rgba(cr, c.r, c.g, c.b, c.a * alpha);
    cairo_set_line_width(cr, w);
    cairo_stroke(cr);
  }
  ctx->restoreGState();
}

}  // namespace

void UIViewRenderInContext(UIView& view, const CGContextRef& context) {
  if (!context) return;
  Render(view, context, 1, true, CACurrentMediaTime());
  context->didDraw();
}
