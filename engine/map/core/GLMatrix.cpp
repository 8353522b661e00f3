/*
 * Column-major 4x4 maths for the camera: a product, a matrix-vector product, an inverse, and the
 * projection of a point to the window and back onto the plane z = 0. The templates let float
 * matrices be multiplied and inverted in double, which UnprojectToGround relies on.
 * MatrixMultiply, MatrixMultiplyVector and MatrixInvert return early when a pointer is null;
 * ProjectPoint and UnprojectToGround do no such check.
 */
#include "engine/map/core/GLMatrix.h"

#include <cmath>
#include <utility>

namespace _zerva_framework {

namespace {

// Element (row, col) of a * b is the sum over k of a(row, k) * b(k, col), with (row, col) stored
// at [col * 4 + row]. The result is built in r and copied out only at the end, so out may alias a
// or b.
template <class T, class A, class B>
void Multiply(T* out, const A* a, const B* b) {
  T r[16];
  for (int col = 0; col < 4; ++col)
    for (int row = 0; row < 4; ++row) {
      T sum = 0;
      for (int k = 0; k < 4; ++k) sum += static_cast<T>(a[k * 4 + row]) * static_cast<T>(b[col * 4 + k]);
      r[col * 4 + row] = sum;
    }
  for (int i = 0; i < 16; ++i) out[i] = r[i];
}

// Converts m into a row-major [m | I], reduces the left half to I, and reads the inverse from the
// right half.
template <class T>
int Invert(const T* m, T* out) {
  // Row-major working copy of [m | I]; pivot rows by the largest magnitude.
  T a[4][8];
  for (int row = 0; row < 4; ++row)
    for (int col = 0; col < 4; ++col) {
      a[row][col] = m[col * 4 + row];
      a[row][col + 4] = row == col ? 1 : 0;
    }
  for (int col = 0; col < 4; ++col) {
    int pivot = col;
    for (int row = col + 1; row < 4; ++row)
      if (std::fabs(a[row][col]) > std::fabs(a[pivot][col])) pivot = row;
    // Only an exact zero pivot counts as singular; a tiny pivot goes on and can give very large
    // entries.
    if (a[pivot][col] == 0) return 0;
    if (pivot != col)
      for (int k = 0; k < 8; ++k) std::swap(a[pivot][k], a[col][k]);
    const T inv = 1 / a[col][col];
    for (int k = 0; k < 8; ++k) a[col][k] *= inv;
    for (int row = 0; row < 4; ++row) {
      if (row == col) continue;
      const T f = a[row][col];
      if (f == 0) continue;
      for (int k = 0; k < 8; ++k) a[row][k] -= f * a[col][k];
    }
  }
  // Converts the row-major right half back to column-major order.
  for (int row = 0; row < 4; ++row)
    for (int col = 0; col < 4; ++col) out[col * 4 + row] = a[row][col + 4];
  return 1;
}

}  // namespace

void MatrixMultiply(float* out, const float* a, const float* b) {
  if (!out || !a || !b) return;
  Multiply(out, a, b);
}

void MatrixMultiplyVector(float* out, const float* m, const float* v) {
  if (!out || !m || !v) return;
  float r[4];
  for (int row = 0; row < 4; ++row)
    r[row] = m[row] * v[0] + m[4 + row] * v[1] + m[8 + row] * v[2] + m[12 + row] * v[3];
  for (int i = 0; i < 4; ++i) out[i] = r[i];
}

int MatrixInvert(const float* m, float* out) {
  if (!m || !out) return 0;
  return Invert(m, out);
}

// Divides by -eye z instead of clip w, which matches a projection whose fourth row is (0, 0, -1,
// 0), as CMapCamera::ComputeFrustum builds. Viewport {0, 0, 1000, 800} with nx = 0 and ny = 0
// gives window (500, 400).
int ProjectPoint(const float* mv, const float* p, const int* vp, float* outX, float* outY, float* outDepth,
                 float x, float y, float z) {
  const float in[4] = {x, y, z, 1.0f};
  float eye[4];
  MatrixMultiplyVector(eye, mv, in);
  if (eye[2] == 0.0f) return 0;
  float clip[4];
  MatrixMultiplyVector(clip, p, eye);
  const float w = -eye[2];
  const float nx = clip[0] / w, ny = clip[1] / w, nz = clip[2] / w;
  *outX = static_cast<float>(vp[0]) + static_cast<float>(vp[2]) * (nx * 0.5f + 0.5f);
  *outY = static_cast<float>(vp[1]) + static_cast<float>(vp[3]) * (ny * 0.5f + 0.5f);
  *outDepth = (nz + 1.0f) * 0.5f;
  return (*outDepth >= 0.0f && *outDepth <= 1.0f) ? 1 : 0;
}

int UnprojectToGround(const float* mv, const float* p, const int* vp, double* outX, double* outY,
                      double* outZ, double sx, double sy) {
  // In double: at low levels the model-view scales by 2^-15 and float
  // inversion would lose the ground position.
  double m[16], inv[16];
  // Multiplies the float projection and model-view matrices into a double matrix, so the inverse
  // is also taken in double.
  Multiply(m, p, mv);
  if (!Invert(m, inv)) return 0;
  if (vp[2] == 0 || vp[3] == 0) return 0;
  // Maps the window point to normalised coordinates from -1 to 1; screen x 500 in a 1000-wide
  // viewport gives 0.
  const double nx = 2.0 * (sx - vp[0]) / vp[2] - 1.0;
  const double ny = 2.0 * (sy - vp[1]) / vp[3] - 1.0;
  // A near-zero inv[10] means the ray runs parallel to the plane.
  if (std::fabs(inv[10]) < 1e-9) return 0;
  // Picks the normalised depth that makes the world z row zero before the divide, so the point
  // found lies on z = 0.
  const double nz = -(inv[14] + inv[2] * nx + inv[6] * ny) / inv[10];
  double world[4];
  for (int row = 0; row < 4; ++row)
    world[row] = inv[row] * nx + inv[4 + row] * ny + inv[8 + row] * nz + inv[12 + row];
  if (world[3] == 0.0) return 0;
  *outX = world[0] / world[3];
  *outY = world[1] / world[3];
  *outZ = world[2] / world[3];
  return 1;
}

}  // namespace _zerva_framework
