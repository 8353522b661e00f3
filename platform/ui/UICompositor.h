#pragma once
// The compositor: draws a window's view tree with GL ES 1.1 into the screen
// layer (a CAEAGLLayer of the screen's size) and presents it, which hands the
// frame to the layer's presenter (the SDL2 window) or keeps it (headless).
//
// Each view is a quad with its presented (animated) position, bounds,
// transform (the full 3D one) and opacity, multiplied down the tree.
// A view with a picture (drawRect or rounded corners: UIView.h) is a
// texture drawn through the 2D stand-in and kept until the view needs display
// again (views of one shared picture source and size share one texture,
// drawn once: UIView::sharedPictureSource); a plain view is a coloured
// quad; an EAGLView shows the last frame
// its GL layer presented. Borders are drawn as rings above the subviews. Clipping to bounds (rounded where the corner
// radius says) goes through the stencil buffer, so it holds under rotation.
// Opacity is applied per view, not to a subtree as a group. Textured quads
// drawn one after another from one texture go to GL as one draw.
// A shared picture drawn upright at its own pixel size and fully opaque
// (still or moving: each frame places it where it stands) is left out when
// opaque pixels of such pictures drawn later in the same run of textured
// quads cover every pixel it could change (many
// overlapping pins would otherwise blend the screen over tens of times),
// and cut to bands of the pixels it may still change when it stays. A run
// handed over just as in the last frame is drawn as it was cut then.
//
// It has its own GL context, made current only while it composites; the
// map's context stays current for its own drawing. Main thread only.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "platform/gl/EAGL.h"
#include "platform/ui/UIView.h"

class UIWindow;

// A view whose layer is a GL drawable (the map's GL view). Give glLayer() to
// EAGLContext::renderbufferStorage; what it presents shows in the tree. The
// layer's bounds follow the view's and its scale is the screen's.
class EAGLView : public UIView {
 public:
  explicit EAGLView(const CGRect& frame = CGRect());
  const std::shared_ptr<CAEAGLLayer>& glLayer() const { return glLayer_; }
  // The frame to show (upright, and as the compositor takes it: bottom row
  // first), and whether it is new.
  const PixelImage& presentedImage() const { return glLayer_->presentedImage(); }
  const PixelImage& presentedRows() const { return glLayer_->presentedRows(); }
  uint64_t presentCount() const { return glLayer_->presentCount(); }
  void layoutSubviews() override;

 private:
  std::shared_ptr<CAEAGLLayer> glLayer_;
};

class UICompositor {
 public:
  struct Stats {
    uint64_t frames = 0;     // frames drawn
    uint64_t skipped = 0;    // frames skipped because nothing changed
    uint64_t uploads = 0;    // texture uploads (pictures drawn or GL frames taken)
    uint64_t culled = 0;     // quads left out as hidden behind later ones
    uint64_t cutsTaken = 0;  // runs drawn as they were cut in the frame before
    uint64_t retaken = 0;    // subtrees whose quads were taken as they were last drawn
  };

  // Pixel size of the screen = points * scale. Null when GL fails (*error says why).
  static std::unique_ptr<UICompositor> create(CGSize points, double scale, std::string* error = nullptr);
  ~UICompositor();
  UICompositor(const UICompositor&) = delete;
  UICompositor& operator=(const UICompositor&) = delete;

  // Lays out and draws the window, then presents. Returns false, drawing and
  // presenting nothing, when nothing has changed since the last frame and no
  // view it showed animates (unless force).
  bool composite(UIWindow& window, bool force = false);

  const std::shared_ptr<CAEAGLLayer>& screenLayer() const { return screen_; }
  // The last presented frame (top row first).
  const PixelImage& screenshot() const { return screen_->presentedImage(); }
  const Stats& stats() const { return stats_; }
  // False when the GL driver gave no stencil buffer (clipping then off).
  bool clips() const { return stencil_; }
  // Leaving out hidden quads is on unless turned off (to compare frames).
  void setCulling(bool on) { culling_ = on; }
  // Taking an unchanged subtree's quads as they were is on unless turned
  // off (to compare frames).
  void setSubtreeReuse(bool on) { subtreeReuse_ = on; }

  // A picture's rows as the hidden quads are found with: per row, the
  // columns [l, r) with any alpha and the longest run of fully opaque ones
  // (r <= l: none).
  struct Span {
    int l = 0, r = 0;
  };
  struct RowShape {
    std::vector<Span> ink, opaque;
  };
  // Of w x h pixels, 4 bytes each with alpha last.
  static RowShape measureRows(const uint8_t* pixels, int w, int h);

 private:
  UICompositor() = default;
  struct Texture;
  // parent: the model-view the view's superview draws with.
  void drawView(UIView& view, double alpha, int clipLevel, double now, const float* parent, bool root);
  void loadModelView() const;
  void drawSubviews(UIView& view, Texture& own, double alpha, int level, double now, const float* modelView);
  void drawQuad(const CGRect& r, const Texture* tex, const UIColor& color, double alpha);
  void clipShape(const CGRect& r, double radius);
  void drawBorder(const CGRect& r, double radius, double width, const UIColor& color, double alpha);
  void prepare(UIView& view, const CALayerValues& values);
  void upload(Texture& tex, int w, int h, const uint8_t* pixels, bool bgra);
  bool prepareShared(UIView& view, Texture& tex, std::shared_ptr<const void> source, CGSize size);
  struct Batch;
  void flushBatch();
  void drawBatch(const Batch& batch);
  void cullHidden();
  static bool sameBatch(const Batch& a, const Batch& b);

  struct SharedKey {
    const void* source;
    double width, height;  // points
    bool operator<(const SharedKey& o) const {
      return std::tie(source, width, height) < std::tie(o.source, o.width, o.height);
    }
  };
  struct SharedPicture {
    std::shared_ptr<const void> source;  // kept, so that its address names no other
    std::shared_ptr<Texture> texture;
  };
  struct Shape;
  struct PendingQuad {
    unsigned texture = 0;
    // A shared picture drawn upright at its own size and opaque:
    // its shape (shared_ holds it past the frame's last flush), and its
    // placement on the screen's pixels (ceil of its left edge less and plus
    // a little rounding, the same for its top).
    const Shape* shape = nullptr;
    int xLo = 0, xHi = 0, yLo = 0, yHi = 0;
  };
  void place(const CGRect& r, const Texture& tex, const float* modelView, PendingQuad* q) const;
  // Textured quads waiting to be drawn, six corners each: corners already
  // through the model-view (x, y, z, w), texture coordinates, colours.
  struct Batch {
    std::vector<PendingQuad> quads;
    std::vector<float> vertices, coords, colors;
  };

  std::shared_ptr<EAGLContext> context_;
  std::shared_ptr<CAEAGLLayer> screen_;
  unsigned framebuffer_ = 0, colour_ = 0, depthStencil_ = 0;
  int width_ = 0, height_ = 0;
  double scale_ = 1;
  CGSize points_;
  bool stencil_ = false;
  bool bgra_ = false;
  uint64_t lastGeneration_ = 0;
  std::shared_ptr<std::vector<unsigned>> graveyard_ = std::make_shared<std::vector<unsigned>>();
  uint64_t serial_ = 0;
  Stats stats_;
  // A translucent GL frame's premultiplied copy, kept between frames.
  std::vector<uint8_t> glFrame_;
  std::map<SharedKey, SharedPicture> shared_;
  Batch batch_;
  // The model-view of the view being drawn (GL's is loaded from it only
  // for what goes to GL at once).
  const float* modelView_ = nullptr;
  // Per depth of the tree, storage for the copy of a view's subviews.
  std::vector<std::vector<std::shared_ptr<UIView>>> subviewLists_;
  size_t depth_ = 0;
  // Counts what went to GL at once (and GL views' frames), so that a
  // subtree is known to have only added to the batch.
  uint64_t glWork_ = 0;
  bool animated_ = false;  // a view drawn since it was cleared has animations
  // A view drawn in the last frame animates: the next one differs.
  bool showsAnimation_ = false;
  // Each view drawn this frame and its shared-picture source, in order:
  // what a kept subtree checks before it is taken again.
  std::vector<std::pair<UIView*, const void*>> sources_;
  bool subtreeReuse_ = true;
  bool culling_ = true;
  // A bit per screen pixel, set where a quad later in the batch paints
  // opaquely; rows of coverWords_ words.
  std::vector<uint64_t> cover_;
  int coverWords_ = 0;
  // A quad cut to what it may still change: pixel rectangles.
  struct Piece {
    int x0, y0, x1, y1;
  };
  struct PieceRange {
    size_t first = 0, count = 0;
    bool whole = false;
  };
  static constexpr int kBandRows = 32;
  std::vector<Piece> pieces_;
  std::vector<PieceRange> pieceOf_;
  Batch cutBatch_;
  // The last run that was cut, as it was handed over and as it was drawn.
  struct Culled {
    Batch in, out;
    bool valid = false;
    bool used = false;  // this frame
  } culled_;
};
