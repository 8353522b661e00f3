#pragma once
// The map control's view of GL ES 1.1: GL defaults, the projection for the
// view size, the per-frame clear and eye placement, and the matrices that
// place the map for a status, with conversions between world points (map
// units relative to the map centre) and screen points (pixels from the top
// left).
//
// The main thread sets it up and draws with it. The maths is kept in the
// camera's own matrix copies and works without GL; GL calls are made only
// while a GL context is current on the calling thread (as on the phone, where
// GL calls without a context do nothing).
//
// A data pass on another thread never projects through the live camera: it
// takes a copy at its start (the copy constructor), under the lock that the
// set-up calls hold while they rewrite the matrices, so that it never sees a
// half-written or zeroed projection. The VBO flag alone is read live.
#include <atomic>
#include <cstdint>
#include <mutex>

namespace _zerva_framework {

class CMapCamera {
 public:
  CMapCamera();
  // A consistent copy of the set-up, taken under the other camera's lock.
  CMapCamera(const CMapCamera& other);
  CMapCamera& operator=(const CMapCamera&) = delete;

  // Once after the GL context exists. Returns 1.
  int InitGL();
  // The projection for a view of width x height pixels. Always refreshes the
  // VBO flags from GL_VERSION when GL answers; a zero size ends there.
  void SetViewport(int width, int height);
  // Matrices for one status: offset in pixels (already divided by the DPI
  // scale), view size, projection kind, overlook and rotation in degrees,
  // level scale 2^(level - 18).
  void SetupCamera(const float offset[2], int width, int height, int projection, float overlook, float rotation,
                   float levelScale);
  // The same set-up of the matrices without touching GL: for a copy that
  // projects a status the frame has not laid out yet.
  void SetupMaths(const float offset[2], int width, int height, int projection, float overlook, float rotation,
                  float levelScale);
  // Clears and places the eye; nothing without a host.
  void BeginFrame(const void* host);
  // A GL matrix in which one unit is one pixel on the screen plane.
  void PushScreenMatrix();
  void PopMatrix();

  // World (relative to the centre) to screen. 0 when the point is behind the
  // eye or outside the depth range. Integer results truncate (saturating).
  int WorldToScreen(int x, int y, int z, float* sx, float* sy) const;
  int WorldToScreen(int x, int y, int z, int* sx, int* sy) const;
  int WorldToScreenF(float x, float y, float z, float* sx, float* sy) const;
  // Screen to the ground plane, relative to the centre. 0 on failure.
  int ScreenToWorld(int sx, int sy, double* x, double* y) const;

  // Batches: `origin` is added to (or subtracted from) every world point.
  // They stop at the first failure and return 0; later outputs stay
  // unwritten. 1 when all succeeded (also for count < 1).
  int ScreensToWorlds(int* outXYZ, const int* screenXY, int count, const double origin[3]) const;
  int ScreensToWorldsF(double* outXYZ, const int* screenXY, int count, const double origin[3]) const;
  int WorldsToScreens(int* outXY, const int* worldXYZ, int count, const double origin[3]) const;
  int WorldsToScreensF(int* outXY, const float* worldXYZ, int count, const double origin[3]) const;

  // Relative size of things at a screen row of a tilted map.
  float GetOverlookScale(int x, int y, float overlook) const;
  float GetOverlookScale(float x, float y, float overlook) const;

  int IsVBOSupported() const { return m_vbo.load(std::memory_order_relaxed); }
  float GetProjectionScale() const { return m_projectionScale; }
  float GetEyeDistance() const { return m_eyeDistance; }
  float GetNearDistance() const { return m_near; }
  const int* GetViewport() const { return m_viewport; }
  const float* GetModelViewMatrix() const { return m_modelView; }
  const float* GetProjectionMatrix() const { return m_projection; }

  // 1 unless GL_VERSION names a 1.0 context ("OpenGL ES-CM 1.0", or a plain
  // "1.0" version at the start when there is no ES token).
  static int VersionSupportsVBO(const char* version);

 private:
  // Lock held.
  void SetupMatrices(const float offset[2], int width, int height, int projection, float overlook, float rotation,
                     float levelScale);
  // Lock held.
  void ComputeFrustum(int width, int height, int projection);
  void LoadGLProjection() const;

  // Guards the set-up against copies made on other threads; the main
  // thread's own reads need no lock.
  mutable std::mutex m_lock;

  int m_viewport[4] = {0, 0, 0, 0};
  float m_modelView[16];
  float m_projection[16];
  float m_far = 32767.0f;
  float m_eyeDistance = 0;
  float m_projectionScale = 0;
  int32_t m_projectionKind = 0;
  float m_fieldAngle = 0;
  float m_near = 0;
  int m_width = 0;
  int m_height = 0;
  std::atomic<int> m_vbo{0};
  float m_streetFieldAngle = 1.0471976f;
};

// The projection scale of the camera's set-up, display scale included; 0
// without a camera.
float GetProjectionScale(const CMapCamera* camera);
// Whether generated mipmaps may be used: the VBO flag of the last SetViewport.
int GetGenerateMipmapSupported();

}  // namespace _zerva_framework
