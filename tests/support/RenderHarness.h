#pragma once
// Render harness for map render tests and benchmarks: a headless map
// control (GL ES 1.1 on Mesa's llvmpipe, an off-screen framebuffer of the
// phone's pixel size, 750 x 1334 by default) with the real data engine,
// style engine and layers, fed by the local map service on a loopback port
// over the Beijing data set.
//
//   RenderHarness h;                               // ASSERT_TRUE(h.ok()) << h.error();
//   PixelImage shot = h.Render({12958162, 4825907, 14});
//   ImageMatch m = CompareWithExpectedPNG(shot, fixture, kRenderTolerance);
//
// Render sets the view, lets the data thread make its passes while the
// harness delivers engine messages and draws frames, until the base map has
// every tile of the view and nothing is pending (buildings fully risen),
// and shown traffic has lines on every tile of the view, then draws once
// more and reads the frame back (top row first).
//
// Main thread only (the GL context is current on the thread that made the
// harness). One harness at a time per process: the engine's controls share
// process-wide state.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/graphics/ImageCodec.h"

namespace _zerva_framework {
class CVMapControl;
class CGridLayer;
}  // namespace _zerva_framework

namespace testserver {
class TestServer;
}
namespace mapdata {
class Dataset;
}
namespace mapservice {
class MapService;
}

// A view by what the tests mean: centre in map units, level, rotation and
// overlook in degrees, and the layer switches.
struct RenderView {
  double x = 12958162;
  double y = 4825907;
  float level = 11;
  float rotation = 0;
  float overlook = 0;
  bool buildings = true;
};

// The render tests' comparison: a pixel differs when a channel is off by
// more than 16; at most 0.5% of the pixels may differ.
constexpr int kRenderChannelTolerance = 16;
constexpr double kRenderDifferingShare = 0.005;

class RenderHarness {
 public:
  struct Options {
    int width = 750;
    int height = 1334;
    // Layers added to the control, in the map controller's order and with
    // its masks; only these draw.
    std::vector<std::u16string> layers = {u"map"};
    // false: the GL answers as a 1.0 context, so that the layers use client
    // arrays instead of vertex buffers.
    bool vertexBuffers = true;
    // false: no map service and a data engine without tiles; the control's
    // data passes never run, so a test can put its own data into the layer.
    bool mapService = true;
    // true: the service also answers imagery, heat-map tiles and traffic
    // from the Beijing data set (read at start), at kTrafficTime.
    bool liveRoutes = false;
    // true: live routes as above, and the control asks the map service's own
    // port for traffic. The traffic layers "its" and "itsevent" are added
    // hidden, as the control keeps them until its traffic switch goes on.
    bool traffic = false;
    // Folders; empty: those of the build (ZERVA_MAP_DATA_DIR, ZERVA_MAP_BUNDLE).
    std::string mapData;
    std::string mapBundle;
  };

  // The service's clock for traffic states and events: Tuesday 6 January
  // 2026, 8:30 in Beijing (the morning rush).
  static constexpr int64_t kTrafficTime = 1767659400;

  RenderHarness();
  explicit RenderHarness(const Options& options);
  ~RenderHarness();
  RenderHarness(const RenderHarness&) = delete;
  RenderHarness& operator=(const RenderHarness&) = delete;

  bool ok() const { return ok_; }
  const std::string& error() const { return error_; }

  void SetView(const RenderView& view);
  // Data passes and frames until the view is complete (its traffic too,
  // when shown) and nothing is pending; false (and error()) when that does
  // not happen within wallSeconds.
  bool Settle(double wallSeconds = 120);
  // One frame: clear, camera, the control's draw.
  void DrawFrame();
  // The last drawn frame, top row first, opaque as the map view shows it.
  PixelImage ReadFrame();
  // SetView, Settle, DrawFrame, ReadFrame; an empty picture on failure.
  PixelImage Render(const RenderView& view);

  // Where a map point shows in the frame (pixels, top left origin); false
  // when it is off screen.
  bool Project(double x, double y, int* px, int* py);

  _zerva_framework::CVMapControl* control() const { return control_; }
  // Null when "map" is not among the layers.
  _zerva_framework::CGridLayer* gridLayer() const { return grid_; }
  int width() const { return options_.width; }
  int height() const { return options_.height; }
  std::string mapServiceHost() const;
  // The loopback server (its request log); the Beijing data set when the
  // service answers live routes, else null.
  const testserver::TestServer& server() const;
  const mapdata::Dataset* beijing() const;

 private:
  struct Impl;
  bool Fail(const std::string& why);
  bool Start();
  bool Settled();

  Options options_;
  bool ok_ = false;
  std::string error_;
  std::unique_ptr<Impl> impl_;
  _zerva_framework::CVMapControl* control_ = nullptr;
  _zerva_framework::CGridLayer* grid_ = nullptr;
};

// Colour distance (largest channel difference) of a frame pixel to an RGB
// colour given as 0xRRGGBB.
int ColourDistance(const PixelImage& image, int x, int y, uint32_t rgb);
// The smallest ColourDistance within radius pixels of (x, y).
int NearestColourDistance(const PixelImage& image, int x, int y, uint32_t rgb, int radius);
