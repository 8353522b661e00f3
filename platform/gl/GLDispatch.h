/*
 * Declares the dispatch table from two X-macro lists of GL ES 1.1 and OES framebuffer entry
 * points. Each entry has the form (return type, name without gl, parameter list, argument list).
 * Each list is expanded twice with the same entries: here into one virtual method per entry, and
 * in the matching source file into a body that forwards to the gl function, so adding a call means
 * adding one entry. GL() returns the table in force, SetGLDispatch swaps it, and ScopedGLDispatch
 * swaps it for a scope and puts the previous one back when the scope ends.
 */
#pragma once
// The table through which every GL call of the map engine goes. By default
// it is GL ES 1.1 itself; a test swaps in its own table (a recorder of calls,
// state and threads, tests/support/GLRecorder.h) for the length of a scope:
//
//   GL().BindTexture(GL_TEXTURE_2D, name);
//
//   GLRecorder rec;                    // in a test
//   ScopedGLDispatch use(&rec);
//
// Swapping is meant for test set-up on the main thread, before drawing
// starts; the table in force is read without a lock on every call.
//
// GL names belong to the context they were made in: a map view's GL work
// (texture deletes included) must run with that view's context current. The
// recorder checks it in tests (GLRecorder::contextFaults).
#include "platform/gl/GLES.h"

// Calls without results or output arguments: (return type, name without
// "gl", parameters, arguments).
#define ZERVA_GL_COMMANDS(X)                                                                              \
  X(void, ActiveTexture, (GLenum texture), (texture))                                                    \
  X(void, AlphaFunc, (GLenum func, GLclampf ref), (func, ref))                                           \
  X(void, BindBuffer, (GLenum target, GLuint buffer), (target, buffer))                                  \
  X(void, BindTexture, (GLenum target, GLuint texture), (target, texture))                               \
  X(void, BlendFunc, (GLenum sfactor, GLenum dfactor), (sfactor, dfactor))                               \
  X(void, BufferData, (GLenum target, GLsizeiptr size, const void* data, GLenum usage),                  \
    (target, size, data, usage))                                                                         \
  X(void, BufferSubData, (GLenum target, GLintptr offset, GLsizeiptr size, const void* data),            \
    (target, offset, size, data))                                                                        \
  X(void, Clear, (GLbitfield mask), (mask))                                                              \
  X(void, ClearColor, (GLclampf r, GLclampf g, GLclampf b, GLclampf a), (r, g, b, a))                    \
  X(void, ClearDepthf, (GLclampf depth), (depth))                                                        \
  X(void, ClearStencil, (GLint s), (s))                                                                  \
  X(void, ClientActiveTexture, (GLenum texture), (texture))                                              \
  X(void, Color4f, (GLfloat r, GLfloat g, GLfloat b, GLfloat a), (r, g, b, a))                           \
  X(void, Color4ub, (GLubyte r, GLubyte g, GLubyte b, GLubyte a), (r, g, b, a))                          \
  X(void, ColorMask, (GLboolean r, GLboolean g, GLboolean b, GLboolean a), (r, g, b, a))                 \
  X(void, ColorPointer, (GLint size, GLenum type, GLsizei stride, const void* pointer),                  \
    (size, type, stride, pointer))                                                                       \
  X(void, CullFace, (GLenum mode), (mode))                                                               \
  X(void, DepthFunc, (GLenum func), (func))                                                              \
  X(void, DepthMask, (GLboolean flag), (flag))                                                           \
  X(void, Disable, (GLenum cap), (cap))                                                                  \
  X(void, DisableClientState, (GLenum array), (array))                                                   \
  X(void, DrawArrays, (GLenum mode, GLint first, GLsizei count), (mode, first, count))                   \
  X(void, DrawElements, (GLenum mode, GLsizei count, GLenum type, const void* indices),                  \
    (mode, count, type, indices))                                                                        \
  X(void, Enable, (GLenum cap), (cap))                                                                   \
  X(void, EnableClientState, (GLenum array), (array))                                                    \
  X(void, Finish, (), ())                                                                                \
  X(void, Flush, (), ())                                                                                 \
  X(void, FrontFace, (GLenum mode), (mode))                                                              \
  X(void, Frustumf, (GLfloat l, GLfloat r, GLfloat b, GLfloat t, GLfloat n, GLfloat f), (l, r, b, t, n, f)) \
  X(void, Hint, (GLenum target, GLenum mode), (target, mode))                                            \
  X(void, LineWidth, (GLfloat width), (width))                                                           \
  X(void, LoadIdentity, (), ())                                                                          \
  X(void, LoadMatrixf, (const GLfloat* m), (m))                                                          \
  X(void, MatrixMode, (GLenum mode), (mode))                                                             \
  X(void, MultMatrixf, (const GLfloat* m), (m))                                                          \
  X(void, Orthof, (GLfloat l, GLfloat r, GLfloat b, GLfloat t, GLfloat n, GLfloat f), (l, r, b, t, n, f)) \
  X(void, PixelStorei, (GLenum pname, GLint param), (pname, param))                                      \
  X(void, PointSize, (GLfloat size), (size))                                                             \
  X(void, PolygonOffset, (GLfloat factor, GLfloat units), (factor, units))                               \
  X(void, PopMatrix, (), ())                                                                             \
  X(void, PushMatrix, (), ())                                                                            \
  X(void, Rotatef, (GLfloat angle, GLfloat x, GLfloat y, GLfloat z), (angle, x, y, z))                   \
  X(void, Scalef, (GLfloat x, GLfloat y, GLfloat z), (x, y, z))                                          \
  X(void, Scissor, (GLint x, GLint y, GLsizei w, GLsizei h), (x, y, w, h))                               \
  X(void, ShadeModel, (GLenum mode), (mode))                                                             \
  X(void, StencilFunc, (GLenum func, GLint ref, GLuint mask), (func, ref, mask))                         \
  X(void, StencilMask, (GLuint mask), (mask))                                                            \
  X(void, StencilOp, (GLenum fail, GLenum zfail, GLenum zpass), (fail, zfail, zpass))                    \
  X(void, TexCoordPointer, (GLint size, GLenum type, GLsizei stride, const void* pointer),               \
    (size, type, stride, pointer))                                                                       \
  X(void, TexEnvf, (GLenum target, GLenum pname, GLfloat param), (target, pname, param))                 \
  X(void, TexEnvi, (GLenum target, GLenum pname, GLint param), (target, pname, param))                   \
  X(void, TexImage2D,                                                                                    \
    (GLenum target, GLint level, GLint internalformat, GLsizei w, GLsizei h, GLint border, GLenum format, \
     GLenum type, const void* pixels),                                                                   \
    (target, level, internalformat, w, h, border, format, type, pixels))                                 \
  X(void, TexParameterf, (GLenum target, GLenum pname, GLfloat param), (target, pname, param))           \
  X(void, TexParameteri, (GLenum target, GLenum pname, GLint param), (target, pname, param))             \
  X(void, TexSubImage2D,                                                                                 \
    (GLenum target, GLint level, GLint x, GLint y, GLsizei w, GLsizei h, GLenum format, GLenum type,      \
     const void* pixels),                                                                                \
    (target, level, x, y, w, h, format, type, pixels))                                                   \
  X(void, Translatef, (GLfloat x, GLfloat y, GLfloat z), (x, y, z))                                      \
  X(void, VertexPointer, (GLint size, GLenum type, GLsizei stride, const void* pointer),                 \
    (size, type, stride, pointer))                                                                       \
  X(void, Viewport, (GLint x, GLint y, GLsizei w, GLsizei h), (x, y, w, h))                              \
  X(void, BindFramebufferOES, (GLenum target, GLuint framebuffer), (target, framebuffer))                \
  X(void, BindRenderbufferOES, (GLenum target, GLuint renderbuffer), (target, renderbuffer))            \
  X(void, FramebufferRenderbufferOES,                                                                    \
    (GLenum target, GLenum attachment, GLenum rbtarget, GLuint renderbuffer),                            \
    (target, attachment, rbtarget, renderbuffer))                                                        \
  X(void, RenderbufferStorageOES, (GLenum target, GLenum format, GLsizei w, GLsizei h),                  \
    (target, format, w, h))

// Calls with results or output arguments.
#define ZERVA_GL_QUERIES(X)                                                                               \
  X(void, GenTextures, (GLsizei n, GLuint* names), (n, names))                                           \
  X(void, DeleteTextures, (GLsizei n, const GLuint* names), (n, names))                                  \
  X(void, GenBuffers, (GLsizei n, GLuint* names), (n, names))                                            \
  X(void, DeleteBuffers, (GLsizei n, const GLuint* names), (n, names))                                   \
  X(void, GenFramebuffersOES, (GLsizei n, GLuint* names), (n, names))                                    \
  X(void, DeleteFramebuffersOES, (GLsizei n, const GLuint* names), (n, names))                           \
  X(void, GenRenderbuffersOES, (GLsizei n, GLuint* names), (n, names))                                   \
  X(void, DeleteRenderbuffersOES, (GLsizei n, const GLuint* names), (n, names))                          \
  X(GLenum, GetError, (), ())                                                                            \
  X(void, GetIntegerv, (GLenum pname, GLint* params), (pname, params))                                   \
  X(void, GetFloatv, (GLenum pname, GLfloat* params), (pname, params))                                   \
  X(const GLubyte*, GetString, (GLenum name), (name))                                                    \
  X(GLboolean, IsTexture, (GLuint texture), (texture))                                                   \
  X(GLenum, CheckFramebufferStatusOES, (GLenum target), (target))                                        \
  X(void, GetRenderbufferParameterivOES, (GLenum target, GLenum pname, GLint* params),                   \
    (target, pname, params))                                                                             \
  X(void, ReadPixels,                                                                                    \
    (GLint x, GLint y, GLsizei w, GLsizei h, GLenum format, GLenum type, void* pixels),                   \
    (x, y, w, h, format, type, pixels))

// Every method is virtual, so a test subclass can override just the calls it watches while the
// rest reach real GL through the base definitions. Worked expansion: the entry X(void,
// BindTexture, (GLenum target, GLuint texture), (target, texture)) declares virtual void
// BindTexture(GLenum target, GLuint texture); its definition returns ::glBindTexture(target,
// texture). The argument list must name the parameters of the parameter list in the same order,
// because the forwarding body passes exactly those names on.
class GLDispatch {
 public:
  // Virtual so that a subclass table deleted through a GLDispatch pointer runs its own destructor.
  virtual ~GLDispatch() = default;
  // Whether calls reach a GL context: real GL only while an EAGL context is
  // current on the calling thread. Code that must not touch GL without a
  // context asks this first.
  virtual bool HasContext();

// Expands every entry into a virtual method with the entry's return type, name and parameters. The
// name is undefined right after, so the source file can define a macro of the same name for the
// bodies. Declarations and bodies come from the same lists, so they cannot drift apart.
#define ZERVA_GL_DECLARE(ret, name, params, args) virtual ret name params;
  // Commands first, then queries; the split only groups the entries, and both lists expand the
  // same way into plain virtual methods.
  ZERVA_GL_COMMANDS(ZERVA_GL_DECLARE)
  ZERVA_GL_QUERIES(ZERVA_GL_DECLARE)
#undef ZERVA_GL_DECLARE
};

// The table in force.
GLDispatch& GL();
// Puts table in force (null: real GL again) and returns the previous one
// (null when that was real GL).
GLDispatch* SetGLDispatch(GLDispatch* table);

// Puts a table in force for the lifetime of the object. Scopes nest when they end in reverse order
// of their start. With real GL in force, a scope for table A stores null, and an inner scope for
// table B stores A. Ending the inner scope puts A back, and ending the outer one passes null,
// which means real GL again. The table must outlive the scope, since GL() hands out references to
// it until the destructor runs; declaring the table before the scope, as in the usage above, gives
// that order.
class ScopedGLDispatch {
 public:
  // The swap happens in the member initializer, so the previous table is captured in the same
  // exchange that puts the new one in force; passing null puts real GL in force for the scope.
  explicit ScopedGLDispatch(GLDispatch* table) : previous_(SetGLDispatch(table)) {}
  // Restores whatever was in force when this scope began, even if another table was set in between
  // without a scope.
  ~ScopedGLDispatch() { SetGLDispatch(previous_); }
  // Not copyable: a copy would restore the same previous table a second time when it is destroyed.
  ScopedGLDispatch(const ScopedGLDispatch&) = delete;
  ScopedGLDispatch& operator=(const ScopedGLDispatch&) = delete;

 private:
  // The table in force before this scope; null stands for real GL, matching what SetGLDispatch
  // returns and accepts.
  GLDispatch* previous_;
};
