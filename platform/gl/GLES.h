#pragma once
// OpenGL ES 1.1 with the OES framebuffer-object extension. The extension's
// functions are not exported by the GL ES library here, so this layer provides
// them under their usual names and forwards to the driver's entry points.
#ifndef GL_GLEXT_PROTOTYPES
#define GL_GLEXT_PROTOTYPES 1
#endif
#include <GLES/gl.h>
#include <GLES/glext.h>

// The texture drawn over a strip of four corners (x, y each), its texels
// as they are, blended as the state stands; texturing is off again after.
void DrawTextureStrip(GLuint texture, const GLfloat vertices[8], const GLfloat coords[8]);
