// Bands of half width h along one polyline, for the road items. Plain bands
// carry the cross-section of the road textures (u across, v 0.5 on the body
// and 1 on the caps); textured bands repeat a texture along the line.
#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

#include "engine/map/layers/GridDrawObj.h"

namespace _zerva_framework {

using _zerva_vi::_VPointF3;
using _zerva_vi::_VPointS3;
using _zerva_vi::CVArray;

namespace {

constexpr float kMinLength = 0.00001f;
constexpr float kHalfPi = 1.5707964f;
constexpr float kThreeHalfPi = 4.712389f;
constexpr double kTwoPi = 6.2831854820251465;
// Beyond this a band's vertices could leave the float range.
constexpr float kMaxHalfWidth = 1e30f;

struct Vec {
  float x;
  float y;
};

// Bands grow the road arrays by at least their own size and at least double
// them, rather than by 1024 elements: fewer copies of a tile's arrays.
template <class T>
void Reserve(CVArray<T>& a, int extra) {
  const int size = a.GetSize();
  if (a.GetMaxSize() - size < extra) a.SetSize(size, std::max(std::max(1024, extra), size));
}

// Collects one band's vertices, texture coordinates and (indexed form) the
// triangles that join each pair to the one before it, and appends them to
// the draw object in one step when the band is complete.
class BandWriter {
 public:
  BandWriter(GridDrawObj* obj, bool strip) : obj_(obj), strip_(strip), base_(obj->m_roadVertices.GetSize()) {
    vertices_.clear();
    coords_.clear();
    indices_.clear();
  }
  ~BandWriter() {
    if (vertices_.empty()) return;
    Reserve(obj_->m_roadVertices, int(vertices_.size()));
    Reserve(obj_->m_roadTexCoords, int(coords_.size()));
    obj_->m_roadVertices.Append(vertices_.data(), unsigned(vertices_.size()));
    obj_->m_roadTexCoords.Append(coords_.data(), unsigned(coords_.size()));
    if (!indices_.empty()) {
      Reserve(obj_->m_roadIndices, int(indices_.size()));
      obj_->m_roadIndices.Append(indices_.data(), unsigned(indices_.size()));
    }
  }
  BandWriter(const BandWriter&) = delete;
  BandWriter& operator=(const BandWriter&) = delete;

  // Index in the road vertex array of the next vertex.
  int Next() const { return base_ + int(vertices_.size()); }

  void Vertex(float x, float y, float z, float u, float v) {
    vertices_.push_back(_VPointF3{x, y, z});
    coords_.push_back(u);
    coords_.push_back(v);
  }

  // The pair (P - n, P + n); u 0 on the first vertex, 1 on the second.
  void Pair(float x, float y, float z, Vec n, float v) {
    const int c = Next();
    Vertex(x - n.x, y - n.y, z, 0, v);
    Vertex(x + n.x, y + n.y, z, 1, v);
    Joined(c);
  }

  void Joined(int first) {
    if (!strip_ && pairs_++ > 0) {
      const auto c = static_cast<unsigned short>(first);
      indices_.insert(indices_.end(), {static_cast<unsigned short>(c - 1), static_cast<unsigned short>(c - 2), c,
                                       static_cast<unsigned short>(c - 1), c, static_cast<unsigned short>(c + 1)});
    }
  }

  // Strip form: repeats the first vertex in front of the band and the last
  // one behind it, so that bands of one item form one strip.
  void Begin(float v) {
    if (strip_) Vertex(0, 0, 0, 0, v);
  }
  void End(float v) {
    if (!strip_) return;
    vertices_[0] = vertices_[1];
    const _VPointF3 last = vertices_.back();
    Vertex(last.x, last.y, last.z, 0, v);
  }

 private:
  // Scratch of the building thread, reused by every band.
  static thread_local std::vector<_VPointF3> vertices_;
  static thread_local std::vector<float> coords_;
  static thread_local std::vector<unsigned short> indices_;
  GridDrawObj* obj_;
  bool strip_;
  int base_;
  int pairs_ = 0;
};

thread_local std::vector<_VPointF3> BandWriter::vertices_;
thread_local std::vector<float> BandWriter::coords_;
thread_local std::vector<unsigned short> BandWriter::indices_;

Vec Scaled(float dx, float dy, float h, float length) {
  const float d = std::max(length, kMinLength);
  return Vec{dx * h / d, dy * h / d};
}
Vec Normal(float dx, float dy, float h, float length) { return Scaled(-dy, dx, h, length); }

// Angle of (dx, dy) in 0..2pi, from its x part over its length.
float Angle(float dx, float dy, float length) {
  const float c = std::min(1.0f, std::max(-1.0f, dx / length));
  double a = std::acos(static_cast<double>(c));
  if (dy < 0) a = kTwoPi - a;
  return static_cast<float>(a);
}

bool Usable(const _VPointS3* points, int count, float h) { return points && count >= 2 && h >= 0 && h <= kMaxHalfWidth; }

void PlainBand(GridDrawObj* obj, const _VPointS3* p, int n, float h, bool caps, bool strip) {
  if (!Usable(p, n, h)) return;
  BandWriter out(obj, strip);
  auto dx = [&](int k) { return float(p[k + 1].x) - float(p[k].x); };
  auto dy = [&](int k) { return float(p[k + 1].y) - float(p[k].y); };
  auto len = [&](int k) { return std::sqrt(dx(k) * dx(k) + dy(k) * dy(k)); };

  const float x0 = p[0].x, y0 = p[0].y, z0 = p[0].z;
  float lPrev = len(0);
  Vec nPrev = Normal(dx(0), dy(0), h, lPrev);
  Vec e = Scaled(dx(0), dy(0), h, lPrev);
  out.Begin(caps ? 1.0f : 0.5f);
  if (caps) {
    const int c = out.Next();
    out.Vertex(x0 - e.x - nPrev.x, y0 - e.y - nPrev.y, z0, 0, 1);
    out.Vertex(x0 - e.x + nPrev.x, y0 - e.y + nPrev.y, z0, 1, 1);
    out.Joined(c);
  }
  out.Pair(x0, y0, z0, nPrev, 0.5f);

  float la = std::max(lPrev, kMinLength);
  for (int k = 1; k + 1 < n; ++k) {
    const float x = p[k].x, y = p[k].y, z = p[k].z;
    const float lb = len(k);
    const Vec nNext = Normal(dx(k), dy(k), h, lb);
    bool miter = false;
    // A point repeated on either side has no direction to join: bevel.
    if (lPrev > 0 && lb > 0) {
      const float a = Angle(-dx(k - 1), -dy(k - 1), la);
      const float b = Angle(dx(k), dy(k), lb);
      const float delta = b - a;
      if ((delta >= kHalfPi && delta <= kThreeHalfPi) || (delta >= -kThreeHalfPi && delta <= -kHalfPi)) {
        const float phi = (a + b) / 2;
        const float m = h / std::cos(kHalfPi - delta / 2);
        const Vec off{m * std::cos(phi), m * std::sin(phi)};
        // Pair() puts P - n first: n = -off gives P + off, then P - off.
        out.Pair(x, y, z, Vec{-off.x, -off.y}, 0.5f);
        miter = true;
      }
    }
    if (!miter) {
      out.Pair(x, y, z, nPrev, 0.5f);
      out.Pair(x, y, z, nNext, 0.5f);
    }
    la = lb;
    lPrev = lb;
    nPrev = nNext;
    e = Scaled(dx(k), dy(k), h, lb);
  }

  const float xn = p[n - 1].x, yn = p[n - 1].y, zn = p[n - 1].z;
  out.Pair(xn, yn, zn, nPrev, 0.5f);
  if (caps) {
    const int c = out.Next();
    out.Vertex(xn + e.x - nPrev.x, yn + e.y - nPrev.y, zn, 0, 1);
    out.Vertex(xn + e.x + nPrev.x, yn + e.y + nPrev.y, zn, 1, 1);
    out.Joined(c);
  }
  out.End(caps ? 1.0f : 0.5f);
}

void TexturedBand(GridDrawObj* obj, const _VPointS3* p, int n, float texLength, float h, bool strip) {
  if (!Usable(p, n, h) || !(texLength > 0)) return;
  // Truncated segment lengths; one buffer per building thread.
  thread_local std::vector<int> truncated;
  try {
    truncated.resize(static_cast<size_t>(n - 1));
  } catch (const std::bad_alloc&) {
    return;
  }
  auto dx = [&](int k) { return float(p[k + 1].x) - float(p[k].x); };
  auto dy = [&](int k) { return float(p[k + 1].y) - float(p[k].y); };
  auto len = [&](int k) { return std::sqrt(dx(k) * dx(k) + dy(k) * dy(k)); };
  float total = 0;
  for (int k = 0; k + 1 < n; ++k) {
    const float l = len(k);
    truncated[k] = static_cast<int>(l);
    total += l;
  }
  const float r = total / texLength;
  if (!std::isfinite(r)) return;
  const float whole = std::floor(r);
  const float vmax = r - whole < 0.5f ? whole : r;

  BandWriter out(obj, strip);
  // Normals from the exact length: the truncated one widens short diagonals.
  Vec nPrev = Normal(dx(0), dy(0), h, len(0));
  out.Begin(0);
  out.Pair(p[0].x, p[0].y, p[0].z, nPrev, 0);
  float s = 0;
  float v = 0;
  for (int k = 1; k + 1 < n; ++k) {
    s += std::max(static_cast<float>(truncated[k - 1]), kMinLength);
    v = std::min(s / texLength, vmax);
    const Vec nNext = Normal(dx(k), dy(k), h, len(k));
    out.Pair(p[k].x, p[k].y, p[k].z, nPrev, v);
    out.Pair(p[k].x, p[k].y, p[k].z, nNext, v);
    nPrev = nNext;
  }
  s += std::max(static_cast<float>(truncated[n - 2]), kMinLength);
  v = std::min(s / texLength, vmax);
  out.Pair(p[n - 1].x, p[n - 1].y, p[n - 1].z, nPrev, v);
  out.End(v);
}

}  // namespace

void GridDrawObj::AddLineStrip(const _VPointS3* points, int count, float h, bool caps) {
  PlainBand(this, points, count, h, caps, true);
}

void GridDrawObj::AddLineTriangles(const _VPointS3* points, int count, float h, bool caps) {
  PlainBand(this, points, count, h, caps, false);
}

void GridDrawObj::AddTexturedLineStrip(const _VPointS3* points, int count, float texLength, float h) {
  TexturedBand(this, points, count, texLength, h, true);
}

void GridDrawObj::AddTexturedLineTriangles(const _VPointS3* points, int count, float texLength, float h) {
  TexturedBand(this, points, count, texLength, h, false);
}

}  // namespace _zerva_framework
