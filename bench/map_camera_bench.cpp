// World-to-screen conversion of 10k map points through the camera, against
// a floor of one precomputed matrix-vector product per point.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "bench/RatioReporter.h"
#include "engine/map/core/DpiScale.h"
#include "engine/map/core/GLMatrix.h"
#include "engine/map/core/MapCamera.h"

using namespace _zerva_framework;

namespace {

// Shared by all three benchmarks for the point count, the output size and the items-processed
// figure.
constexpr int kPoints = 10000;

// Holds one camera and 10k points, built once so all three benchmarks project identical input.
struct Scene {
  CMapCamera camera;
  std::vector<int> world;  // x, y, z triples in map units
  // The points are scattered within ±2000 map units of this origin. Subtracting it keeps the
  // coordinates passed to the float paths small.
  double origin[3] = {12958000, 4825000, 0};

  Scene() {
    // The global DPI scale is set before the camera is configured.
    SetDpiScale(2.0f);
    camera.SetViewport(750, 1334);
    const float offset[2] = {0, 0};
    camera.SetupCamera(offset, 750, 1334, 0, -30, 40, 1.0f / 8);
    // The fixed seed makes the point set the same on every run.
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> d(-2000, 2000);
    for (int i = 0; i < kPoints; ++i) {
      world.push_back(static_cast<int>(origin[0]) + d(rng));
      world.push_back(static_cast<int>(origin[1]) + d(rng));
      world.push_back(0);
    }
  }
};

// A function-local static, built on first use and outside every timed loop.
Scene& TheScene() {
  static Scene scene;
  return scene;
}

void BM_WorldsToScreens10k(benchmark::State& state) {
  Scene& s = TheScene();
  // Holds two ints per point, the screen x then y.
  std::vector<int> out(2 * kPoints);
  for (auto _ : state) {
    benchmark::DoNotOptimize(s.camera.WorldsToScreens(out.data(), s.world.data(), kPoints, s.origin));
    // ClobberMemory makes the compiler treat the writes into out as observed, so the call cannot
    // be dropped.
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kPoints);
}
BENCHMARK(BM_WorldsToScreens10k)->Unit(benchmark::kMicrosecond);

void BM_WorldToScreenFEach10k(benchmark::State& state) {
  Scene& s = TheScene();
  for (auto _ : state) {
    float sum = 0;
    for (int i = 0; i < kPoints; ++i) {
      float sx = 0, sy = 0;
      // The origin is subtracted in double before the cast to float. For example, x = 12959500
      // becomes 1500.0f, small enough for float to hold exactly.
      s.camera.WorldToScreenF(static_cast<float>(s.world[3 * i] - s.origin[0]),
                              static_cast<float>(s.world[3 * i + 1] - s.origin[1]), 0, &sx, &sy);
      // Summing the results keeps each WorldToScreenF call from being optimised away.
      sum += sx + sy;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kPoints);
}
BENCHMARK(BM_WorldToScreenFEach10k)->Unit(benchmark::kMicrosecond);

// The floor: projection and model-view folded into one matrix beforehand.
void BM_FoldedMatrixFloor10k(benchmark::State& state) {
  Scene& s = TheScene();
  float mvp[16];
  // Projection times model-view is computed once, outside the timed loop.
  MatrixMultiply(mvp, s.camera.GetProjectionMatrix(), s.camera.GetModelViewMatrix());
  const int* vp = s.camera.GetViewport();
  std::vector<int> out(2 * kPoints);
  for (auto _ : state) {
    for (int i = 0; i < kPoints; ++i) {
      const float v[4] = {static_cast<float>(s.world[3 * i] - s.origin[0]),
                          static_cast<float>(s.world[3 * i + 1] - s.origin[1]), 0, 1};
      float c[4];
      MatrixMultiplyVector(c, mvp, v);
      // The homogeneous divide gives x in [-1, 1], which maps to [0, width]. With a width of 750,
      // a value of 0 lands at 375.
      out[2 * i] = static_cast<int>(vp[2] * (c[0] / c[3] * 0.5f + 0.5f));
      // y is flipped against the viewport height, so 1 maps to screen row 0. Only the viewport
      // width and height are used, not its origin.
      out[2 * i + 1] = static_cast<int>(vp[3] - vp[3] * (c[1] / c[3] * 0.5f + 0.5f));
    }
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kPoints);
}
BENCHMARK(BM_FoldedMatrixFloor10k)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  const char* floor = "the folded-matrix floor";
  // Both projection paths are reported as a ratio of the same folded-matrix floor.
  return RunBenchmarksWithRatios(argc, argv,
                                 {{"BM_WorldsToScreens10k", "BM_FoldedMatrixFloor10k", floor},
                                  {"BM_WorldToScreenFEach10k", "BM_FoldedMatrixFloor10k", floor}});
}
