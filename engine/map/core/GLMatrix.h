#pragma once
// 4x4 matrices in GL's column-major order (element [col * 4 + row]) and the
// project / unproject routines of the camera. Plain maths: no GL calls.
namespace _zerva_framework {

// out = a * b. Nothing happens when a pointer is null. out may alias a or b.
void MatrixMultiply(float* out, const float* a, const float* b);
// out = m * v for a 4-vector. out may alias v.
void MatrixMultiplyVector(float* out, const float* m, const float* v);
// Gauss-Jordan with partial pivoting. 0 when m is singular or a pointer is
// null, 1 on success.
int MatrixInvert(const float* m, float* out);

// Projects (x, y, z) to GL window coordinates (origin at the bottom left).
// 0 when the eye z is exactly 0 (nothing written) or the depth falls outside
// 0..1 (outputs written anyway), 1 otherwise.
int ProjectPoint(const float* modelView, const float* projection, const int* viewport, float* outX,
                 float* outY, float* outDepth, float x, float y, float z);

// The point of the plane z = 0 under a GL window point. 0 when the matrices
// cannot be inverted or the ray does not meet the plane.
int UnprojectToGround(const float* modelView, const float* projection, const int* viewport, double* outX,
                      double* outY, double* outZ, double screenX, double screenY);

}  // namespace _zerva_framework
