/*
 * Supplies the OES framebuffer-object functions with C linkage under their standard names, so code
 * calling them links against this file. Each one resolves the driver's entry point through
 * eglGetProcAddress and forwards its arguments unchanged. Without an entry point, the Is queries
 * answer false. DrawTextureStrip draws a textured four-corner strip with the fixed-function
 * pipeline and switches off the state it switched on.
 */
#include "platform/gl/GLES.h"

#include <EGL/egl.h>

// Each entry point is looked up once; a driver without the extension makes
// the calls do nothing (and the status query report "unsupported").
#define ZERVA_GL_PROC(type, name) \
  static type fn = reinterpret_cast<type>(eglGetProcAddress(#name))

extern "C" {

GL_API GLboolean GL_APIENTRY glIsRenderbufferOES(GLuint renderbuffer) {
  // The function-local static is initialised once even when several threads make the first call
  // together, and each function gets its own cached pointer; a failed lookup is cached as null and
  // not retried.
  ZERVA_GL_PROC(PFNGLISRENDERBUFFEROESPROC, glIsRenderbufferOES);
  // Without the driver's function, no name reads as a renderbuffer.
  return fn ? fn(renderbuffer) : GLboolean(GL_FALSE);
}
GL_API void GL_APIENTRY glBindRenderbufferOES(GLenum target, GLuint renderbuffer) {
  ZERVA_GL_PROC(PFNGLBINDRENDERBUFFEROESPROC, glBindRenderbufferOES);
  if (fn) fn(target, renderbuffer);
}
GL_API void GL_APIENTRY glDeleteRenderbuffersOES(GLsizei n, const GLuint* renderbuffers) {
  ZERVA_GL_PROC(PFNGLDELETERENDERBUFFERSOESPROC, glDeleteRenderbuffersOES);
  if (fn) fn(n, renderbuffers);
}
GL_API void GL_APIENTRY glGenRenderbuffersOES(GLsizei n, GLuint* renderbuffers) {
  ZERVA_GL_PROC(PFNGLGENRENDERBUFFERSOESPROC, glGenRenderbuffersOES);
  if (fn) fn(n, renderbuffers);
}
GL_API void GL_APIENTRY glRenderbufferStorageOES(GLenum target, GLenum internalformat,
                                                 GLsizei width, GLsizei height) {
  ZERVA_GL_PROC(PFNGLRENDERBUFFERSTORAGEOESPROC, glRenderbufferStorageOES);
  if (fn) fn(target, internalformat, width, height);
}
GL_API void GL_APIENTRY glGetRenderbufferParameterivOES(GLenum target, GLenum pname,
                                                        GLint* params) {
  ZERVA_GL_PROC(PFNGLGETRENDERBUFFERPARAMETERIVOESPROC, glGetRenderbufferParameterivOES);
  if (fn) fn(target, pname, params);
}
GL_API GLboolean GL_APIENTRY glIsFramebufferOES(GLuint framebuffer) {
  ZERVA_GL_PROC(PFNGLISFRAMEBUFFEROESPROC, glIsFramebufferOES);
  return fn ? fn(framebuffer) : GLboolean(GL_FALSE);
}
GL_API void GL_APIENTRY glBindFramebufferOES(GLenum target, GLuint framebuffer) {
  ZERVA_GL_PROC(PFNGLBINDFRAMEBUFFEROESPROC, glBindFramebufferOES);
  if (fn) fn(target, framebuffer);
}
GL_API void GL_APIENTRY glDeleteFramebuffersOES(GLsizei n, const GLuint* framebuffers) {
  ZERVA_GL_PROC(PFNGLDELETEFRAMEBUFFERSOESPROC, glDeleteFramebuffersOES);
  if (fn) fn(n, framebuffers);
}
GL_API void GL_APIENTRY glGenFramebuffersOES(GLsizei n, GLuint* framebuffers) {
  ZERVA_GL_PROC(PFNGLGENFRAMEBUFFERSOESPROC, glGenFramebuffersOES);
  if (fn) fn(n, framebuffers);
}
GL_API GLenum GL_APIENTRY glCheckFramebufferStatusOES(GLenum target) {
  ZERVA_GL_PROC(PFNGLCHECKFRAMEBUFFERSTATUSOESPROC, glCheckFramebufferStatusOES);
  return fn ? fn(target) : GLenum(GL_FRAMEBUFFER_UNSUPPORTED_OES);
}
GL_API void GL_APIENTRY glFramebufferRenderbufferOES(GLenum target, GLenum attachment,
                                                     GLenum renderbuffertarget,
                                                     GLuint renderbuffer) {
  ZERVA_GL_PROC(PFNGLFRAMEBUFFERRENDERBUFFEROESPROC, glFramebufferRenderbufferOES);
  if (fn) fn(target, attachment, renderbuffertarget, renderbuffer);
}
GL_API void GL_APIENTRY glFramebufferTexture2DOES(GLenum target, GLenum attachment,
                                                  GLenum textarget, GLuint texture, GLint level) {
  ZERVA_GL_PROC(PFNGLFRAMEBUFFERTEXTURE2DOESPROC, glFramebufferTexture2DOES);
  if (fn) fn(target, attachment, textarget, texture, level);
}
GL_API void GL_APIENTRY glGetFramebufferAttachmentParameterivOES(GLenum target, GLenum attachment,
                                                                 GLenum pname, GLint* params) {
  ZERVA_GL_PROC(PFNGLGETFRAMEBUFFERATTACHMENTPARAMETERIVOESPROC,
                glGetFramebufferAttachmentParameterivOES);
  if (fn) fn(target, attachment, pname, params);
}
GL_API void GL_APIENTRY glGenerateMipmapOES(GLenum target) {
  ZERVA_GL_PROC(PFNGLGENERATEMIPMAPOESPROC, glGenerateMipmapOES);
  if (fn) fn(target);
}

}  // extern "C"

// Corners come in strip order, so corners 0, 1, 2 and 1, 2, 3 make the two triangles; the strip
// {-1, 1, -1, -1, 1, 1, 1, -1} is top left, bottom left, top right, bottom right. Calls go
// straight to the gl functions rather than through GL(), so a swapped-in table sees none of them.
void DrawTextureStrip(GLuint texture, const GLfloat vertices[8], const GLfloat coords[8]) {
  glEnable(GL_TEXTURE_2D);
  glBindTexture(GL_TEXTURE_2D, texture);
  // Replace mode takes the texel's colour and alpha as the fragment's, ignoring the current
  // colour.
  glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
  glEnableClientState(GL_VERTEX_ARRAY);
  glEnableClientState(GL_TEXTURE_COORD_ARRAY);
  // Stride 0 means tightly packed x, y pairs; GL reads both arrays during the draw below, so the
  // caller's arrays need to live only for this call.
  glVertexPointer(2, GL_FLOAT, 0, vertices);
  glTexCoordPointer(2, GL_FLOAT, 0, coords);
  glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
  // Only the states enabled above are switched off again; the texture stays bound and the texture
  // environment stays at replace.
  glDisableClientState(GL_TEXTURE_COORD_ARRAY);
  glDisableClientState(GL_VERTEX_ARRAY);
  glDisable(GL_TEXTURE_2D);
}
