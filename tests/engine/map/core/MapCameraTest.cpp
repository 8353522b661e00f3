/*
 * Checks the matrix helpers and the camera's arithmetic without a GL context. It covers the
 * frustum for a 640 x 960 view, world offsets turned into pixels by level and DPI, and screen and
 * world conversions as inverses under rotation and tilt. It also covers batch conversions against
 * an origin, saturation, the overlook scale, the viewport guard and the version check for buffer
 * objects. Every camera comes from MakeCamera, which sets the global DPI scale before SetViewport
 * and SetupCamera, since the projection scale follows the DPI.
 */
#include "engine/map/core/MapCamera.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "engine/map/core/DpiScale.h"
#include "engine/map/core/GLMatrix.h"

using namespace _zerva_framework;

namespace {

// A camera for a 640 x 960 view at `level`, as the map control sets it up.
CMapCamera MakeCamera(float level, float rotation = 0, float overlook = 0, float dpi = 1) {
  SetDpiScale(dpi);
  CMapCamera cam;
  cam.SetViewport(640, 960);
  const float offset[2] = {0, 0};
  // The level scale is 2^(level - 18): 1 at level 18, 0.5 at 17, 1/256 at 10 and 1/32768 at 3.
  cam.SetupCamera(offset, 640, 960, 0, overlook, rotation, std::pow(2.0f, level - 18.0f));
  return cam;
}

TEST(GLMatrix, MultiplyInvertAndNullArguments) {
  // A translation (5, -2, 7) scaled by 3, column-major.
  const float m[16] = {3, 0, 0, 0, 0, 3, 0, 0, 0, 0, 3, 0, 5, -2, 7, 1};
  float inv[16], product[16];
  ASSERT_EQ(MatrixInvert(m, inv), 1);
  MatrixMultiply(product, m, inv);
  // i % 5 == 0 picks the diagonal entries 0, 5, 10 and 15, which must be 1 while every other entry
  // is 0.
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(product[i], i % 5 == 0 ? 1 : 0, 1e-6) << i;
  const float v[4] = {1, 1, 1, 1};
  float out[4];
  // The vector is scaled, then translated: 3·1 + 5 = 8, 3·1 − 2 = 1 and 3·1 + 7 = 10.
  MatrixMultiplyVector(out, m, v);
  EXPECT_FLOAT_EQ(out[0], 8);
  EXPECT_FLOAT_EQ(out[1], 1);
  EXPECT_FLOAT_EQ(out[2], 10);
  // A pivot that is zero only without row exchange still inverts.
  const float swapped[16] = {0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  EXPECT_EQ(MatrixInvert(swapped, inv), 1);
  // This matrix swaps x and y, so it is its own inverse and entry 1 comes back as 1.
  EXPECT_FLOAT_EQ(inv[1], 1);
  // The second column is twice the first, so no inverse exists and the call returns 0.
  const float singular[16] = {1, 2, 0, 0, 2, 4, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  EXPECT_EQ(MatrixInvert(singular, inv), 0);
  EXPECT_EQ(MatrixInvert(nullptr, inv), 0);
  // Only entry 0 is 42 and the rest are zero. A null factor must leave the output unwritten.
  float untouched[16] = {42};
  MatrixMultiply(untouched, m, nullptr);
  EXPECT_EQ(untouched[0], 42);
}

TEST(MapCamera, FrustumAndEyeForAPhoneView) {
  for (float dpi : {1.0f, 2.0f}) {
    CMapCamera cam = MakeCamera(18, 0, 0, dpi);
    // The near and eye distances are the same at both DPI scales; only the projection scale
    // doubles.
    EXPECT_NEAR(cam.GetNearDistance(), 1.8148, 1e-4);
    EXPECT_NEAR(cam.GetEyeDistance(), 2294.8, 0.05);
    EXPECT_NEAR(cam.GetProjectionScale(), 1.2645 * dpi, 1e-4);
    EXPECT_EQ(GetProjectionScale(&cam), cam.GetProjectionScale());
    const float* p = cam.GetProjectionMatrix();
    // p[0] has the frustum form 2·near / width with a width of 0.64, and p[11] = -1 marks a
    // perspective projection.
    EXPECT_NEAR(p[0], 2 * 1.8148 / 0.64, 1e-3);
    EXPECT_EQ(p[11], -1);
  }
  EXPECT_EQ(GetProjectionScale(nullptr), 0);
}

TEST(MapCamera, WorldOffsetsBecomePixelsByLevelAndDpi) {
  struct Case {
    float level, dpi;
    int x, y;
    float wantDx, wantDy;  // pixels from the centre, screen y down
  };
  // At level 18 and DPI 1, one unit is one pixel. Level 17 halves it (10 → 5) and DPI 2 doubles it
  // (10 → 20). World y up becomes screen y down (10 → -10). At levels 10 and 3 the scales 1/256
  // and 1/32768 bring 2560 and 327680 back to 10.
  const Case cases[] = {{18, 1, 10, 0, 10, 0}, {17, 1, 10, 0, 5, 0},    {18, 2, 10, 0, 20, 0},
                        {18, 1, 0, 10, 0, -10}, {10, 1, 2560, 0, 10, 0}, {3, 1, 327680, 0, 10, 0}};
  for (const Case& c : cases) {
    CMapCamera cam = MakeCamera(c.level, 0, 0, c.dpi);
    float sx = 0, sy = 0;
    ASSERT_EQ(cam.WorldToScreen(c.x, c.y, 0, &sx, &sy), 1);
    // The point (320, 480) is the centre of the 640 x 960 view.
    EXPECT_NEAR(sx - 320, c.wantDx, 1e-3) << c.level << " " << c.dpi;
    EXPECT_NEAR(sy - 480, c.wantDy, 1e-3) << c.level << " " << c.dpi;
  }
}

TEST(MapCamera, ScreenAndWorldAreInversesAtAnyRotationAndOverlook) {
  for (float rotation : {0.0f, 37.0f, 180.0f, 300.0f})
    for (float overlook : {0.0f, -30.0f, -45.0f}) {
      CMapCamera cam = MakeCamera(15.5f, rotation, overlook);
      double x = 1, y = 1;
      // x and y start at 1, so a result that is never written fails the check. The centre maps to
      // the world origin because the offset is zero.
      ASSERT_EQ(cam.ScreenToWorld(320, 480, &x, &y), 1);
      EXPECT_NEAR(x, 0, 1e-3);
      EXPECT_NEAR(y, 0, 1e-3);
      // A point off the centre goes out and comes back.
      ASSERT_EQ(cam.ScreenToWorld(100, 200, &x, &y), 1);
      float sx = 0, sy = 0;
      ASSERT_EQ(cam.WorldToScreenF(static_cast<float>(x), static_cast<float>(y), 0, &sx, &sy), 1);
      EXPECT_NEAR(sx, 100, 0.05) << rotation << " " << overlook;
      EXPECT_NEAR(sy, 200, 0.05) << rotation << " " << overlook;
    }
  // Tilted, the upper half of the screen shows ground farther away.
  CMapCamera tilted = MakeCamera(18, 0, -45);
  double nearX, nearY, farX, farY;
  // Bottom row 960 is compared with top row 0. Under a 45 degree tilt, the top row's ground lies
  // farther from the centre than the bottom row's.
  ASSERT_EQ(tilted.ScreenToWorld(320, 960, &nearX, &nearY), 1);
  ASSERT_EQ(tilted.ScreenToWorld(320, 0, &farX, &farY), 1);
  EXPECT_GT(farY, -nearY);
}

TEST(MapCamera, BatchesAddTheOriginAndStopAtTheFirstFailure) {
  CMapCamera cam = MakeCamera(18);
  // Relative to the origin (1000, 2000), the first point is 10 units right and the second 10 units
  // below, so at level 18 they land at (330, 480) and (320, 490). World points take three ints
  // each and screen points take two.
  const double origin[3] = {1000, 2000, 0};
  const int world[6] = {1010, 2000, 0, 1000, 1990, 0};
  int screen[4] = {};
  ASSERT_EQ(cam.WorldsToScreens(screen, world, 2, origin), 1);
  EXPECT_EQ(screen[0], 330);
  EXPECT_EQ(screen[1], 480);
  EXPECT_EQ(screen[2], 320);
  EXPECT_EQ(screen[3], 490);
  int back[6] = {};
  ASSERT_EQ(cam.ScreensToWorlds(back, screen, 2, origin), 1);
  // The points come back through the same origin to within one unit, allowing for int rounding.
  EXPECT_NEAR(back[0], 1010, 1);
  EXPECT_NEAR(back[4], 1990, 1);
  // A count of 0 converts nothing and still returns 1.
  EXPECT_EQ(cam.ScreensToWorlds(back, screen, 0, origin), 1);

  // A point beyond the far plane fails; the batch stops there.
  const float far[6] = {0, 0, 0, 0, 0, -1e9f};
  int out[4] = {-7, -7, -7, -7};
  EXPECT_EQ(cam.WorldsToScreensF(out, far, 2, origin), 0);
  EXPECT_EQ(out[2], -7);
  // A level scale of 0 flattens the map to a point: nothing unprojects.
  CMapCamera flat;
  flat.SetViewport(640, 960);
  const float offset[2] = {0, 0};
  flat.SetupCamera(offset, 640, 960, 0, 0, 0, 0.0f);
  const int corners[4] = {0, 0, 640, 960};
  int ground[6] = {-7, -7, -7, -7, -7, -7};
  // ground[0] keeping -7 shows that the batch fails at its first point.
  EXPECT_EQ(flat.ScreensToWorlds(ground, corners, 2, origin), 0);
  EXPECT_EQ(ground[0], -7);
  double x = -7, y = -7;
  // The single conversion also fails and leaves x untouched.
  EXPECT_EQ(flat.ScreenToWorld(0, 0, &x, &y), 0);
  EXPECT_EQ(x, -7);
}

TEST(MapCamera, ConversionsSaturateInsteadOfOverflowing) {
  // At level 30 a few hundred map units are far off any int pixel.
  CMapCamera cam = MakeCamera(40);
  int sx = 0, sy = 0;
  ASSERT_EQ(cam.WorldToScreen(1000000, -1000000, 0, &sx, &sy), 1);
  EXPECT_EQ(sx, std::numeric_limits<int>::max());
  EXPECT_EQ(sy, std::numeric_limits<int>::max());
}

TEST(MapCamera, OverlookScale) {
  CMapCamera cam = MakeCamera(18, 0, -45);
  // An overlook of 0 gives 1 at any point, and row 480, the middle, gives 1 at any tilt.
  EXPECT_EQ(cam.GetOverlookScale(100, 700, 0.0f), 1.0f);
  EXPECT_EQ(cam.GetOverlookScale(100, 480, -45.0f), 1.0f);
  // One pixel row above the middle at 45 degrees: (eye - 2) / eye.
  EXPECT_NEAR(cam.GetOverlookScale(0, 479, -45.0f), (cam.GetEyeDistance() - 2) / cam.GetEyeDistance(), 1e-6);
  // A row below the middle is nearer the eye, so its scale is above 1.
  EXPECT_GT(cam.GetOverlookScale(0.0f, 900.0f, -30.0f), 1.0f);
}

TEST(MapCamera, ZeroSizedViewportChangesNothing) {
  CMapCamera cam = MakeCamera(18);
  float before[16];
  for (int i = 0; i < 16; ++i) before[i] = cam.GetProjectionMatrix()[i];
  // A zero width is refused: the viewport stays 640 x 960 and the projection matrix is unchanged
  // bit for bit.
  cam.SetViewport(0, 480);
  EXPECT_EQ(cam.GetViewport()[2], 640);
  EXPECT_EQ(cam.GetViewport()[3], 960);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(cam.GetProjectionMatrix()[i], before[i]);
}

TEST(MapCamera, VersionStringsDecideBufferObjects) {
  struct Case {
    const char* version;
    int vbo;
  };
  const Case cases[] = {
      {"OpenGL ES-CM 1.1", 1},
      {"OpenGL ES-CM 1.0", 0},
      {"OpenGL ES-CL 1.0 Apple", 0},
      // Driver numbers after the token must not count.
      {"OpenGL ES-CM 1.1 Mesa 21.0.3", 1},
      {"OpenGL ES-CM 1.1 Mesa 1.0.2", 1},
      {"1.0 Apple", 0},
      {"2.1 Mesa 21.0", 1},
      {"", 1},
      {nullptr, 1},
  };
  // The first number after an ES-CM or ES-CL token decides: 1.1 means yes and 1.0 means no.
  // Without a token, the leading number decides. An empty or null string counts as support.
  for (const Case& c : cases) EXPECT_EQ(CMapCamera::VersionSupportsVBO(c.version), c.vbo) << (c.version ? c.version : "null");
}

}  // namespace
