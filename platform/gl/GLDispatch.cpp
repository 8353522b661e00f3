/*
 * Defines each listed table method to call the gl function of the same name, and picks the table
 * in force: the one set through SetGLDispatch, or else a single real table made on first use.
 */
#include "platform/gl/GLDispatch.h"

#include <atomic>

#include "platform/gl/EAGL.h"

bool GLDispatch::HasContext() { return EAGLContext::currentContext() != nullptr; }

#define ZERVA_GL_DEFINE(ret, name, params, args) \
  ret GLDispatch::name params { return ::gl##name args; }
ZERVA_GL_COMMANDS(ZERVA_GL_DEFINE)
ZERVA_GL_QUERIES(ZERVA_GL_DEFINE)
#undef ZERVA_GL_DEFINE

namespace {

GLDispatch& RealGL() {
  static GLDispatch* real = new GLDispatch();
  return *real;
}

std::atomic<GLDispatch*> g_table{nullptr};

}  // namespace

GLDispatch& GL() {
  GLDispatch* t = g_table.load(std::memory_order_acquire);
  return t ? *t : RealGL();
}

GLDispatch* SetGLDispatch(GLDispatch* table) { return g_table.exchange(table, std::memory_order_acq_rel); }
