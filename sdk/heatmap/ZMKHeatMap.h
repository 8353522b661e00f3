#pragma once
// The heat map an app hands to the map view: weighted points, a blur
// radius, an opacity and a colour gradient, and the gradient's expansion
// into the 1000-entry colour map that the tile service colours pixels from.
// Plain values; the map view checks them (these classes take any value).
// The expansion runs on the main thread; a finished colour map is never
// changed again, so tile jobs read it from any thread.
#include <array>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "platform/location/CLLocationManager.h"
#include "platform/ui/UIGeometry.h"

// One weighted point; the app gives degrees, the tile service map units
// (x in longitude, y in latitude).
class ZMKHeatMapNode {
 public:
  CLLocationCoordinate2D pt() const { return pt_; }
  void setPt(CLLocationCoordinate2D pt) { pt_ = pt; }
  double intensity() const { return intensity_; }
  void setIntensity(double intensity) { intensity_ = intensity; }

 private:
  CLLocationCoordinate2D pt_{0, 0};
  double intensity_ = 1.0;
};

using ZMKHeatMapNodes = std::vector<std::shared_ptr<ZMKHeatMapNode>>;

// One colour-map entry: red, green, blue, alpha (alpha times the opacity).
using ZMColorEntry = std::array<float, 4>;
constexpr int kZMColorMapSize = 1000;
using ZMColorMap = std::array<ZMColorEntry, kZMColorMapSize>;

// One stretch of the colour map between two colours.
class ZMColorInterval {
 public:
  UIColor color1;
  UIColor color2;
  int duration = 0;  // entries spanned
};

class ZMKGradient {
 public:
  using Colors = std::optional<std::vector<UIColor>>;
  using StartPoints = std::optional<std::vector<double>>;

  // The default: blue at 0.08, green at 0.4, red at 1.
  ZMKGradient();
  // Null when the arrays fail the check (the reason goes to the log).
  static std::shared_ptr<ZMKGradient> initWithColors(Colors colors, StartPoints startPoints);
  // The check alone; the size does not change the colour map.
  static bool validate(const Colors& colors, const StartPoints& startPoints, int colorMapSize = kZMColorMapSize);

  const Colors& mColors() const { return mColors_; }
  void setMColors(Colors colors) { mColors_ = std::move(colors); }
  const StartPoints& mStartPoints() const { return mStartPoints_; }
  void setMStartPoints(StartPoints points) { mStartPoints_ = std::move(points); }

  // ---- the expansion (the tile service's) ----
  bool checkInputValid() const;
  // First entry index -> interval.
  std::map<int, ZMColorInterval> generateColorIntervals() const;
  // A gradient that fails its check becomes the default first.
  void generateColorMap(double opacity, ZMColorMap* result);
  static void interpolateColor(const UIColor& color1, const UIColor& color2, float ratio, float opacity,
                               ZMColorEntry* result);

 private:
  void resetToDefault();

  Colors mColors_;
  StartPoints mStartPoints_;
};

class ZMKHeatMap {
 public:
  int mRadius() const { return mRadius_; }
  void setMRadius(int radius) { mRadius_ = radius; }
  const std::shared_ptr<ZMKGradient>& mGradient() const { return mGradient_; }
  void setMGradient(std::shared_ptr<ZMKGradient> gradient) { mGradient_ = std::move(gradient); }
  double mOpacity() const { return mOpacity_; }
  void setMOpacity(double opacity) { mOpacity_ = opacity; }
  // Null until set; the map view's check removes rejected nodes from it.
  const std::shared_ptr<ZMKHeatMapNodes>& mData() const { return mData_; }
  void setMData(std::shared_ptr<ZMKHeatMapNodes> data) { mData_ = std::move(data); }

 private:
  int mRadius_ = 12;
  std::shared_ptr<ZMKGradient> mGradient_ = std::make_shared<ZMKGradient>();
  double mOpacity_ = 0.6;
  std::shared_ptr<ZMKHeatMapNodes> mData_;
};
