/*
 * Expands a gradient (colours with start points in [0,1]) into the 1000-entry colour map. The
 * gradient is checked first, and a gradient that fails is reset to the default before expanding.
 * The gradient then becomes a table of intervals keyed by their first entry. The expansion walks
 * the 1000 entries, switches interval at each key and blends the interval's two colours, with
 * alpha scaled by the opacity.
 */
#include "sdk/heatmap/ZMKHeatMap.h"

#include <cmath>

#include "engine/vi/vos/VSaturate.h"
#include "platform/foundation/Log.h"

using _zerva_vi::SaturateCast;

namespace {

// Start points are fractions; the table is in thousandths.
int Thousandths(double v) { return SaturateCast<int>(v * kZMColorMapSize); }

}  // namespace

ZMKGradient::ZMKGradient() {
  resetToDefault();
  validate(mColors_, mStartPoints_);
}

void ZMKGradient::resetToDefault() {
  mColors_ = std::vector<UIColor>{UIColor(0, 0, 200.0 / 255.0, 1), UIColor(0, 225.0 / 255.0, 0, 1), UIColor(1, 0, 0, 1)};
  mStartPoints_ = std::vector<double>{0.08, 0.4, 1.0};
}

// The gradient starts as the default and then takes the given arrays; it is returned only when
// those arrays pass the check.
std::shared_ptr<ZMKGradient> ZMKGradient::initWithColors(Colors colors, StartPoints startPoints) {
  auto g = std::make_shared<ZMKGradient>();
  g->mColors_ = std::move(colors);
  g->mStartPoints_ = std::move(startPoints);
  return validate(g->mColors_, g->mStartPoints_) ? g : nullptr;
}

bool ZMKGradient::validate(const Colors& colors, const StartPoints& startPoints, int) {
  if (!colors || !startPoints) {
    SystemLog::Write("colors and startPoints should not be null");
    return false;
  }
  if (colors->size() != startPoints->size()) {
    SystemLog::Write("colors and startPoints should be same length");
    return false;
  }
  if (colors->empty()) {
    SystemLog::Write("No colors have been defined");
    return false;
  }
  const std::vector<double>& s = *startPoints;
  for (size_t i = 0; i < s.size(); ++i) {
    // Written so that NaN fails too.
    if (!(s[i] >= 0 && s[i] <= 1)) {
      SystemLog::Write("startPoints should be in [0,1]");
      return false;
    }
    // Strictly increasing: two equal start points fail.
    if (i > 0 && !(s[i] > s[i - 1])) {
      SystemLog::Write("startPoints should be in increasing order");
      return false;
    }
  }
  return true;
}

bool ZMKGradient::checkInputValid() const { return validate(mColors_, mStartPoints_); }

std::map<int, ZMColorInterval> ZMKGradient::generateColorIntervals() const {
  std::map<int, ZMColorInterval> table;
  // An empty table results from missing, empty or unequal arrays. Start points less than one
  // thousandth apart map to one key, and the later interval replaces the earlier.
  if (!mColors_ || !mStartPoints_ || mColors_->empty() || mColors_->size() != mStartPoints_->size()) return table;
  const std::vector<UIColor>& c = *mColors_;
  const std::vector<double>& s = *mStartPoints_;
  const size_t n = c.size();
  // With the default gradient the keys are 0 (transparent to blue, 80 entries), 80 (blue to green,
  // 320) and 400 (green to red, 600).
  table[0] = ZMColorInterval{UIColor(0, 0, 0, 0), c[0], Thousandths(s[0])};
  for (size_t i = 1; i < n; ++i) table[Thousandths(s[i - 1])] = ZMColorInterval{c[i - 1], c[i], Thousandths(s[i] - s[i - 1])};
  // When the last start point does not cast to 1, a flat interval of the last colour fills the
  // rest of the map.
  if (SaturateCast<int>(s[n - 1]) != 1)
    table[Thousandths(s[n - 1])] = ZMColorInterval{c[n - 1], c[n - 1], Thousandths(1 - s[n - 1])};
  return table;
}

void ZMKGradient::generateColorMap(double opacity, ZMColorMap* result) {
  if (!result) return;
  if (!checkInputValid()) resetToDefault();
  const std::map<int, ZMColorInterval> table = generateColorIntervals();
  // Key 0 is missing only for an empty table; the default interval then has duration 0.
  ZMColorInterval current = table.count(0) ? table.at(0) : ZMColorInterval{};
  int start = 0;
  const float op = static_cast<float>(opacity);
  for (int i = 0; i < kZMColorMapSize; ++i) {
    auto it = table.find(i);
    if (it != table.end()) {
      current = it->second;
      start = i;
    }
    // An interval shorter than one entry (duration 0) shows its first colour.
    const float ratio =
        current.duration > 0 ? static_cast<float>(static_cast<double>(i - start) / current.duration) : 0.0f;
    interpolateColor(current.color1, current.color2, ratio, op, &(*result)[i]);
  }
}

// Only alpha takes the opacity; red, green and blue are stored unscaled.
void ZMKGradient::interpolateColor(const UIColor& c1, const UIColor& c2, float ratio, float opacity,
                                   ZMColorEntry* out) {
  (*out)[0] = static_cast<float>(c1.r + ratio * (c2.r - c1.r));
  (*out)[1] = static_cast<float>(c1.g + ratio * (c2.g - c1.g));
  (*out)[2] = static_cast<float>(c1.b + ratio * (c2.b - c1.b));
  (*out)[3] = static_cast<float>(c1.a + ratio * (c2.a - c1.a)) * opacity;
}
