/*
 * Keeps one map camera's model-view and projection matrices, viewport and eye geometry, and
 * converts between world and top-left screen coordinates with them. SetViewport fixes the frustum
 * for a window size; SetupCamera or SetupMaths rebuilds the matrices for each view, and
 * SetupCamera also loads GL. Most public setters lock m_lock, while the conversion and frame
 * helpers read without it. A process-wide flag records whether the GL version allows mipmap
 * generation, for texture code to query.
 */
#include "engine/map/core/MapCamera.h"

#include <atomic>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "engine/map/core/DpiScale.h"
#include "engine/map/core/GLMatrix.h"
#include "engine/vi/vos/VSaturate.h"
#include "platform/gl/GLDispatch.h"

namespace _zerva_framework {

namespace {

constexpr float kPi = 3.14159265358979f;
constexpr float kTan80 = 5.671284f;  // tan((pi - pi/9) / 2)

// Read by the text-texture maker on the main thread; written by SetViewport.
std::atomic<int> g_generateMipmap{0};

// Every GL call in this file is guarded by this check, so the maths still runs with no context.
bool HasGL() { return GL().HasContext(); }

// Viewport origin is always (0, 0).
void SetViewportRect(int* viewport, int width, int height) {
  viewport[0] = 0;
  viewport[1] = 0;
  viewport[2] = width;
  viewport[3] = height;
}

void Identity(float* m) {
  // Indices 0, 5, 10 and 15 are the diagonal.
  for (int i = 0; i < 16; ++i) m[i] = (i % 5 == 0) ? 1.0f : 0.0f;
}

// m = m * T, m * S, m * R: the order in which GL builds its matrices.
void Translate(float* m, float x, float y, float z) {
  // Right-multiplying means the transform added last is the first one applied to a vertex.
  float t[16];
  Identity(t);
  t[12] = x;
  t[13] = y;
  t[14] = z;
  MatrixMultiply(m, m, t);
}

void Scale(float* m, float s) {
  float t[16];
  Identity(t);
  t[0] = t[5] = t[10] = s;
  MatrixMultiply(m, m, t);
}

// Column-major rotation about X; a positive angle turns y toward z.
void RotateX(float* m, float degrees) {
  const float a = degrees * kPi / 180.0f, c = std::cos(a), s = std::sin(a);
  float t[16];
  Identity(t);
  t[5] = c;
  t[6] = s;
  t[9] = -s;
  t[10] = c;
  MatrixMultiply(m, m, t);
}

void RotateZ(float* m, float degrees) {
  const float a = degrees * kPi / 180.0f, c = std::cos(a), s = std::sin(a);
  float t[16];
  Identity(t);
  t[0] = c;
  t[1] = s;
  t[4] = -s;
  t[5] = c;
  MatrixMultiply(m, m, t);
}

// Reads "major.minor" at p; false when there is no digit.
bool ParseVersion(const char* p, int* major, int* minor) {
  // "1.1 Mesa" gives 1 and 1; "2" gives 2 and 0.
  if (!std::isdigit(static_cast<unsigned char>(*p))) return false;
  char* end = nullptr;
  *major = static_cast<int>(std::strtol(p, &end, 10));
  *minor = 0;
  if (*end == '.' && std::isdigit(static_cast<unsigned char>(end[1])))
    *minor = static_cast<int>(std::strtol(end + 1, nullptr, 10));
  return true;
}

}  // namespace

int CMapCamera::VersionSupportsVBO(const char* version) {
  if (!version) return 1;
  // GL ES 1.x names its profile and version in a token ("OpenGL ES-CM 1.1
  // Mesa 21.0.3"); the driver's own numbers that follow must not count.
  const char* p = std::strstr(version, "ES-CM ");
  if (!p) p = std::strstr(version, "ES-CL ");
  // Six is the length of the "ES-CM " token, so number points at the digits that follow it.
  const char* number = p ? p + 6 : version;
  int major = 0, minor = 0;
  if (!ParseVersion(number, &major, &minor)) return 1;
  // Only version 1.0 is reported as lacking VBOs; strings with no leading digit count as
  // supporting them.
  return (major == 1 && minor == 0) ? 0 : 1;
}

CMapCamera::CMapCamera() {
  Identity(m_modelView);
  Identity(m_projection);
  // A new camera knows nothing of its context until SetViewport asks.
  g_generateMipmap.store(0, std::memory_order_relaxed);
}

// The mutex is not copied; the source is locked so all fields come from one consistent state.
CMapCamera::CMapCamera(const CMapCamera& other) {
  std::lock_guard<std::mutex> lock(other.m_lock);
  std::memcpy(m_viewport, other.m_viewport, sizeof m_viewport);
  std::memcpy(m_modelView, other.m_modelView, sizeof m_modelView);
  std::memcpy(m_projection, other.m_projection, sizeof m_projection);
  m_far = other.m_far;
  m_eyeDistance = other.m_eyeDistance;
  m_projectionScale = other.m_projectionScale;
  m_projectionKind = other.m_projectionKind;
  m_fieldAngle = other.m_fieldAngle;
  m_near = other.m_near;
  m_width = other.m_width;
  m_height = other.m_height;
  m_vbo.store(other.m_vbo.load(std::memory_order_relaxed), std::memory_order_relaxed);
  m_streetFieldAngle = other.m_streetFieldAngle;
}

// The state is reset even without a context; width and height 0 mark that no viewport is set yet.
int CMapCamera::InitGL() {
  std::lock_guard<std::mutex> lock(m_lock);
  m_vbo = 0;
  m_projectionKind = 0;
  m_fieldAngle = kPi / 9.0f;
  m_width = 0;
  m_height = 0;
  if (HasGL()) {
    GL().ClearColor(0.96f, 0.95f, 0.94f, 1.0f);
    GL().Enable(GL_SCISSOR_TEST);
    GL().ShadeModel(GL_FLAT);
    GL().FrontFace(GL_CW);
  }
  return 1;
}

// The frustum is 1/1000 of the window in size, and near is set so the half angle at the edge is
// half the field angle. For kind 0, width 1000 gives r = 0.5 and near = 0.5 * tan 80° ≈ 2.836, a
// 20° horizontal field. Because l = -r and b = -t, entries 8 and 9 come out 0. m_far must be set
// beforehand.
void CMapCamera::ComputeFrustum(int width, int height, int projection) {
  const float r = static_cast<float>(width) / 2000.0f, t = static_cast<float>(height) / 2000.0f;
  const float l = -r, b = -t;
  m_near = projection == 0 ? r * kTan80 : r * std::tan((kPi - m_fieldAngle) / 2.0f);
  const float n = m_near, f = m_far;
  for (float& v : m_projection) v = 0;
  m_projection[0] = 2 * n / (r - l);
  m_projection[5] = 2 * n / (t - b);
  m_projection[8] = (r + l) / (r - l);
  m_projection[9] = (t + b) / (t - b);
  m_projection[10] = -(f + n) / (f - n);
  m_projection[11] = -1;
  m_projection[14] = -2 * f * n / (f - n);
}

// Leaves GL in model-view mode with the identity loaded, which the callers then build on.
void CMapCamera::LoadGLProjection() const {
  GL().MatrixMode(GL_PROJECTION);
  GL().LoadMatrixf(m_projection);
  GL().MatrixMode(GL_MODELVIEW);
  GL().LoadIdentity();
}

void CMapCamera::SetViewport(int width, int height) {
  std::lock_guard<std::mutex> lock(m_lock);
  const bool gl = HasGL();
  if (gl) {
    // The mipmap flag is refreshed even when the size below is zero.
    const GLubyte* version = GL().GetString(GL_VERSION);
    if (version) {
      m_vbo = VersionSupportsVBO(reinterpret_cast<const char*>(version));
      g_generateMipmap.store(m_vbo, std::memory_order_relaxed);
    }
  }
  // A zero size keeps the previous frustum, sizes and viewport.
  if (width == 0 || height == 0) return;
  m_width = width;
  m_height = height;
  ComputeFrustum(width, height, m_projectionKind);
  // Example: width 1000 and height 800 give d = 2.836 + 0.4 = 3.236, an eye distance of about
  // 3236, and a projection scale of about 1.141 times the dpi scale.
  const float d = m_near + static_cast<float>(height) / 2000.0f;
  m_eyeDistance = d * 1000.0f;
  m_projectionScale = d / m_near * GetDpiScale();
  if (gl) {
    GL().Viewport(0, 0, width, height);
    GL().Scissor(0, 0, width, height);
    LoadGLProjection();
  }
  SetViewportRect(m_viewport, width, height);
}

void CMapCamera::SetupCamera(const float offset[2], int width, int height, int projection, float overlook,
                             float rotation, float levelScale) {
  std::lock_guard<std::mutex> lock(m_lock);
  const bool gl = HasGL();
  if (gl && (width != m_width || height != m_height)) GL().Viewport(0, 0, width, height);
  // These are taken before SetupMatrices changes them, so GL's projection is reloaded only when
  // the kind or the frustum changed.
  const float oldNear = m_near;
  const int oldKind = m_projectionKind;
  SetupMatrices(offset, width, height, projection, overlook, rotation, levelScale);
  if ((projection != oldKind || m_near != oldNear) && gl) {
    LoadGLProjection();
    if (projection == 0) {
      // Repeats the first steps of SetupMatrices in GL; rotation and level scale are left to the
      // caller's own GL calls.
      GL().Translatef(0, 0, -m_eyeDistance);
      GL().Scalef(m_projectionScale, m_projectionScale, m_projectionScale);
    }
    GL().Translatef(offset[0], offset[1], 0);
  }
}

void CMapCamera::SetupMaths(const float offset[2], int width, int height, int projection, float overlook,
                            float rotation, float levelScale) {
  std::lock_guard<std::mutex> lock(m_lock);
  SetupMatrices(offset, width, height, projection, overlook, rotation, levelScale);
  // Unlike SetupCamera, this also updates the viewport used by the conversions.
  SetViewportRect(m_viewport, width, height);
}

// Callers hold m_lock.
void CMapCamera::SetupMatrices(const float offset[2], int width, int height, int projection, float overlook,
                               float rotation, float levelScale) {
  m_width = width;
  m_height = height;
  float mv[16];
  Identity(mv);
  if (projection == 0) {
    m_fieldAngle = kPi / 9.0f;
    m_far = 32767.0f;
    ComputeFrustum(width, height, 0);
    const float d = m_near + static_cast<float>(height) / 2000.0f;
    m_eyeDistance = 1000.0f * d;
    m_projectionScale = d / m_near * GetDpiScale();
    // Each vertex is scaled by level, rotated about Z and then X, offset, scaled by the projection
    // scale, and moved back by the eye distance.
    Translate(mv, 0, 0, -m_eyeDistance);
    Scale(mv, m_projectionScale);
    Translate(mv, offset[0], offset[1], 0);
    RotateX(mv, overlook);
    RotateZ(mv, rotation);
    Scale(mv, levelScale);
  } else {
    // Other kinds look from the map plane with a field that narrows as the
    // level grows.
    m_fieldAngle = m_streetFieldAngle * levelScale;
    m_far = 32767.0f;
    ComputeFrustum(width, height, projection);
    m_eyeDistance = 0;
    m_projectionScale = GetDpiScale();
    Translate(mv, offset[0], offset[1], 0);
    RotateX(mv, overlook);
    RotateZ(mv, rotation);
  }
  m_projectionKind = projection;
  for (int i = 0; i < 16; ++i) m_modelView[i] = mv[i];
}

// Takes no lock and reads the kind, eye distance and scale as left by the last setup.
void CMapCamera::BeginFrame(const void* host) {
  if (!host || !HasGL()) return;
  GL().ClearColor(0.96f, 0.95f, 0.94f, 1.0f);
  GL().Clear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  GL().LoadIdentity();
  if (m_projectionKind == 0) {
    GL().Translatef(0, 0, -m_eyeDistance);
    GL().Scalef(m_projectionScale, m_projectionScale, m_projectionScale);
  }
}

// Has to be paired with PopMatrix. Dividing out the dpi scale leaves d / near for kind 0.
void CMapCamera::PushScreenMatrix() {
  if (!HasGL()) return;
  GL().PushMatrix();
  GL().LoadIdentity();
  GL().Translatef(0, 0, -m_eyeDistance);
  const float s = m_projectionScale / GetDpiScale();
  GL().Scalef(s, s, s);
}

void CMapCamera::PopMatrix() {
  if (HasGL()) GL().PopMatrix();
}

// The y axis is flipped to a top-left origin. sx and sy are written only on success, even though
// ProjectPoint fills its outputs when the depth is out of range.
int CMapCamera::WorldToScreenF(float x, float y, float z, float* sx, float* sy) const {
  float gx = 0, gy = 0, depth = 0;
  const int ok = ProjectPoint(m_modelView, m_projection, m_viewport, &gx, &gy, &depth, x, y, z);
  if (ok) {
    *sx = gx;
    *sy = static_cast<float>(m_viewport[3]) - gy;
  }
  return ok;
}

int CMapCamera::WorldToScreen(int x, int y, int z, float* sx, float* sy) const {
  return WorldToScreenF(static_cast<float>(x), static_cast<float>(y), static_cast<float>(z), sx, sy);
}

int CMapCamera::WorldToScreen(int x, int y, int z, int* sx, int* sy) const {
  float fx = 0, fy = 0;
  const int ok = WorldToScreen(x, y, z, &fx, &fy);
  if (ok) {
    *sx = _zerva_vi::SaturateCast<int>(fx);
    *sy = _zerva_vi::SaturateCast<int>(fy);
  }
  return ok;
}

// Screen y is flipped back to GL's bottom-left origin; the ground z is dropped.
int CMapCamera::ScreenToWorld(int sx, int sy, double* x, double* y) const {
  double z = 0;
  return UnprojectToGround(m_modelView, m_projection, m_viewport, x, y, &z, sx,
                           static_cast<double>(m_viewport[3]) - sy);
}

// out holds 3 * count doubles. It stops at the first point that misses the plane, after the
// earlier points are already written.
int CMapCamera::ScreensToWorldsF(double* out, const int* screen, int count, const double origin[3]) const {
  for (int i = 0; i < count; ++i) {
    double x = 0, y = 0, z = 0;
    if (!UnprojectToGround(m_modelView, m_projection, m_viewport, &x, &y, &z, screen[2 * i],
                           static_cast<double>(m_viewport[3]) - screen[2 * i + 1]))
      return 0;
    out[3 * i] = x + origin[0];
    out[3 * i + 1] = y + origin[1];
    out[3 * i + 2] = z + origin[2];
  }
  return 1;
}

int CMapCamera::ScreensToWorlds(int* out, const int* screen, int count, const double origin[3]) const {
  for (int i = 0; i < count; ++i) {
    double w[3];
    // Converts one point at a time so each result can be saturated to int.
    if (!ScreensToWorldsF(w, screen + 2 * i, 1, origin)) return 0;
    for (int k = 0; k < 3; ++k) out[3 * i + k] = _zerva_vi::SaturateCast<int>(w[k]);
  }
  return 1;
}

namespace {

template <typename T>
int ProjectWorlds(const CMapCamera& camera, int* out, const T* world, int count, const double origin[3]) {
  for (int i = 0; i < count; ++i) {
    float sx = 0, sy = 0;
    // The origin is subtracted in double, and only the difference is cast to float for the camera.
    if (!camera.WorldToScreenF(static_cast<float>(world[3 * i] - origin[0]),
                               static_cast<float>(world[3 * i + 1] - origin[1]),
                               static_cast<float>(world[3 * i + 2] - origin[2]), &sx, &sy))
      return 0;
    out[2 * i] = _zerva_vi::SaturateCast<int>(sx);
    out[2 * i + 1] = _zerva_vi::SaturateCast<int>(sy);
  }
  return 1;
}

}  // namespace

int CMapCamera::WorldsToScreens(int* out, const int* world, int count, const double origin[3]) const {
  return ProjectWorlds(*this, out, world, count, origin);
}

int CMapCamera::WorldsToScreensF(int* out, const float* world, int count, const double origin[3]) const {
  return ProjectWorlds(*this, out, world, count, origin);
}

// The x argument is unused. Example: eye distance 3236, overlook -45, y 600 in an 800-high
// viewport gives (3236 + 2 * 1 * 200) / 3236 ≈ 1.124.
float CMapCamera::GetOverlookScale(float, float y, float overlook) const {
  if (overlook > -1e-5f && overlook < 1e-5f) return 1.0f;
  const int halfHeight = m_viewport[3] / 2;
  return (m_eyeDistance + 2.0f * std::tan(-overlook * kPi / 180.0f) * (y - static_cast<float>(halfHeight))) /
         m_eyeDistance;
}

float CMapCamera::GetOverlookScale(int x, int y, float overlook) const {
  return GetOverlookScale(static_cast<float>(x), static_cast<float>(y), overlook);
}

// 0 for a null camera.
float GetProjectionScale(const CMapCamera* camera) { return camera ? camera->GetProjectionScale() : 0.0f; }

// Returns the value from the last SetViewport that could read a GL version; each new camera resets
// it to 0.
int GetGenerateMipmapSupported() { return g_generateMipmap.load(std::memory_order_relaxed); }

}  // namespace _zerva_framework
