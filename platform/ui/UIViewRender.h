#pragma once
// Renders a view and its subviews into a bitmap context, as a layer's
// renderInContext: does on the phone: the view's bounds at the context's
// current origin, each subview with its shown (animated) position, bounds,
// transform and opacity, hidden views left out. GL views add nothing of
// their own (their frames are not in the view tree's pictures), so a caller
// that wants the GL picture reads it back and draws it first. No GL call is
// made. Opacity multiplies down the tree and applies per view, as the
// compositor does; 3D transforms are flattened as its orthographic
// projection shows them.
//
// Main thread only. A view whose picture was out of date stays marked for
// display, so that the compositor still redraws it.
#include "platform/graphics/CGContext.h"
#include "platform/ui/UIView.h"

void UIViewRenderInContext(UIView& view, const CGContextRef& context);
