#pragma once
// A GL table that hands out names and does nothing else, so that a
// benchmark times only the engine's own work around its GL calls.
#include "platform/gl/GLDispatch.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"
class NullGL : public GLDispatch {
 public:
  // Names start after first: a table swapped in over real GL keeps clear of
  // the names real GL has already handed out.
  explicit NullGL(GLuint first = 0) : next_(first) {}
  bool HasContext() override { return true; }
#define ZERVA_GL_NOTHING(ret, name, params, args) \
  ret name params override {}
  ZERVA_GL_COMMANDS(ZERVA_GL_NOTHING)
#undef ZERVA_GL_NOTHING
  void GenTextures(GLsizei n, GLuint* names) override { Names(n, names); }
  void DeleteTextures(GLsizei, const GLuint*) override {}
  void GenBuffers(GLsizei n, GLuint* names) override { Names(n, names); }
  void DeleteBuffers(GLsizei, const GLuint*) override {}
  void GenFramebuffersOES(GLsizei n, GLuint* names) override { Names(n, names); }
  void DeleteFramebuffersOES(GLsizei, const GLuint*) override {}
  void GenRenderbuffersOES(GLsizei n, GLuint* names) override { Names(n, names); }
  void DeleteRenderbuffersOES(GLsizei, const GLuint*) override {}
  GLenum GetError() override { return GL_NO_ERROR; }
  void GetIntegerv(GLenum, GLint* p) override { *p = 0; }
  void GetFloatv(GLenum, GLfloat* p) override { *p = 0; }
  const GLubyte* GetString(GLenum) override { return reinterpret_cast<const GLubyte*>("OpenGL ES-CM 1.1"); }
  GLboolean IsTexture(GLuint) override { return GL_TRUE; }
  GLenum CheckFramebufferStatusOES(GLenum) override { return GL_FRAMEBUFFER_COMPLETE_OES; }
  void GetRenderbufferParameterivOES(GLenum, GLenum, GLint* p) override { *p = 0; }
  void ReadPixels(GLint, GLint, GLsizei, GLsizei, GLenum, GLenum, void*) override {}

 private:
  void Names(GLsizei n, GLuint* names) {
    for (GLsizei i = 0; i < n; ++i) names[i] = ++next_;
  }
  GLuint next_;
};
#pragma GCC diagnostic pop
