#pragma once
// Shared by the ground and heat-map tile layer tests: a GL recorder that
// also keeps the vertex and texture coordinates of every textured draw, and
// pixel buffers as the map view and the tile service hand them over.
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/vi/vos/VMem.h"
#include "tests/support/GLRecorder.h"

namespace overlay_test {

struct Quad {
  GLuint texture = 0;
  float v[12] = {};  // four x, y, z
  float t[8] = {};   // four u, v
};

class QuadRecorder : public GLRecorder {
 public:
  std::vector<Quad> quads;

  void VertexPointer(GLint size, GLenum type, GLsizei stride, const void* p) override {
    vertices_ = static_cast<const float*>(p);
    GLRecorder::VertexPointer(size, type, stride, p);
  }
  void TexCoordPointer(GLint size, GLenum type, GLsizei stride, const void* p) override {
    texCoords_ = static_cast<const float*>(p);
    GLRecorder::TexCoordPointer(size, type, stride, p);
  }
  void DrawArrays(GLenum mode, GLint first, GLsizei count) override {
    if (count == 4 && vertices_ && texCoords_) {
      Quad q;
      q.texture = boundTexture;
      std::memcpy(q.v, vertices_, sizeof q.v);
      std::memcpy(q.t, texCoords_, sizeof q.t);
      quads.push_back(q);
    }
    GLRecorder::DrawArrays(mode, first, count);
  }
  // The arguments of every call of that name.
  std::vector<std::vector<double>> Args(const std::string& name) const {
    std::vector<std::vector<double>> out;
    for (const Call& c : calls)
      if (c.name == name) out.push_back(c.args);
    return out;
  }

 private:
  const float* vertices_ = nullptr;
  const float* texCoords_ = nullptr;
};

// A CVMem block of w x h RGBA pixels, all of one colour (null for an empty
// size), as the layers take them over.
inline unsigned char* Pixels(int w, int h, uint32_t rgba = 0x80402010u) {
  if (w <= 0 || h <= 0) return nullptr;
  const size_t n = static_cast<size_t>(w) * static_cast<size_t>(h);
  auto* p = static_cast<unsigned char*>(_zerva_vi::CVMem::Allocate(static_cast<unsigned int>(n * 4)));
  for (size_t i = 0; i < n; ++i) {
    p[i * 4] = rgba & 0xFF;
    p[i * 4 + 1] = (rgba >> 8) & 0xFF;
    p[i * 4 + 2] = (rgba >> 16) & 0xFF;
    p[i * 4 + 3] = rgba >> 24;
  }
  return p;
}

}  // namespace overlay_test
