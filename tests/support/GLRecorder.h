/*
 * Records each GL call made through the dispatch table and mirrors the GL state the engine depends
 * on, so tests can inspect both afterwards. Each generated command passes through Note, which logs
 * the name, the numeric arguments, the thread and the current EAGL context. It then passes through
 * Apply, which updates the state model from those numbers, while the hand-written overrides handle
 * name generation, deletion and queries. One mutex guards the log and the model, so calls may come
 * from several threads. Generated texture and buffer names are tied to their creating context in
 * owned_, and a bind or delete under a different context is written to contextFaults.
 */
#pragma once
// A GL table for tests: records every call (name, numeric arguments, calling
// thread) and keeps a model of the state the engine relies on: enabled
// capabilities and client arrays, the current colour and blend factors,
// bindings, texture objects with their parameters and uploaded levels,
// buffers, the matrix stack depths, viewport and scissor. Without a context
// it answers queries from the model (names count up from 1); with forward
// set it also passes every call to real GL and takes names and answers from
// there.
//
// It also checks that GL work runs in the right context: every texture and
// buffer name belongs to the EAGL context that was current when it was made,
// and binding or deleting it while another context (or none) is current is
// written to contextFaults. Names are per context, so the check keys them by
// context.
//
//   GLRecorder gl;
//   ScopedGLDispatch use(&gl);
//   ... code under test ...
//   EXPECT_EQ(gl.Count("DrawArrays"), 1u);
//   EXPECT_EQ(gl.textures.at(name).levels.size(), 9u);
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "platform/gl/EAGL.h"
#include "platform/gl/GLDispatch.h"

class GLRecorder : public GLDispatch {
 public:
  struct Call {
    std::string name;
    std::vector<double> args;  // pointers as 0 (null) or 1
    std::thread::id thread;
    const void* context = nullptr;  // the EAGL context current at the call
  };
  // One entry per TexImage2D, keyed by mip level in Texture::levels; a later upload to the same
  // level replaces it.
  struct Level {
    int width = 0, height = 0;
    GLenum format = 0, type = 0;
    // True when the upload passed a non-null pixel pointer, whatever its format.
    bool pixels = false;
    std::vector<uint8_t> data;  // a copy of 32-bit RGBA uploads
  };
  struct Texture {
    std::map<GLenum, double> params;
    std::map<int, Level> levels;
    bool generatedMipmaps = false;  // GL_GENERATE_MIPMAP was on at an upload
  };

  explicit GLRecorder(bool forward = false) : forward_(forward) {}

  // ---- what was seen
  std::vector<Call> calls;
  std::set<GLenum> enabled;
  std::set<GLenum> clientStates;
  float color[4] = {1, 1, 1, 1};
  // Counts Color4f and Color4ub calls, including ones that repeat the current colour.
  int colorChanges = 0;
  // Both start at GL's defaults, just as color starts at opaque white.
  GLenum blendSrc = GL_ONE, blendDst = GL_ZERO;
  // Reset to 0 when the bound texture is deleted.
  GLuint boundTexture = 0;
  GLuint boundArrayBuffer = 0;
  GLuint boundFramebuffer = 0;
  GLuint boundRenderbuffer = 0;
  std::map<GLuint, Texture> textures;
  std::set<GLuint> buffers;
  // Kept across Clear, and not pruned when the same name is generated again.
  std::set<GLuint> deletedTextures;
  int matrixDepth[2] = {1, 1};  // model-view, projection
  // The deepest either stack has reached, counting the initial level of 1.
  int maxMatrixDepth = 1;
  GLenum matrixMode = GL_MODELVIEW;
  int viewport[4] = {0, 0, 0, 0};
  std::set<std::thread::id> threads;
  // "DeleteTextures 3: made in context 0x.., used in 0x.." for every name
  // used outside the context it was made in.
  std::vector<std::string> contextFaults;

  // ---- what to answer
  bool hasContext = true;                 // without forward
  std::deque<GLenum> errors;              // GetError answers, then GL_NO_ERROR
  // Counted per Gen call, not per name: one failure zeroes all n names of that call.
  int genFailures = 0;                    // the next n Gen* calls give 0
  std::string version = "OpenGL ES-CM 1.1";

  size_t Count(const std::string& name) const {
    std::lock_guard<std::mutex> lock(mutex_);
    size_t n = 0;
    for (const Call& c : calls) n += c.name == name;
    return n;
  }
  std::vector<Call> CallsOf(const std::string& name) const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<Call> out;
    for (const Call& c : calls)
      if (c.name == name) out.push_back(c);
    return out;
  }
  // Resets only the call log and the thread set; the state model, the textures and contextFaults
  // stay.
  void Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    calls.clear();
    threads.clear();
  }
  std::vector<std::string> ContextFaults() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return contextFaults;
  }

  bool HasContext() override { return forward_ ? GLDispatch::HasContext() : hasContext; }

// Each generated override logs through Note and replays the logged numbers and the last pointer
// into Apply. It reaches real GL only when forwarding.
#define ZERVA_GL_RECORD(ret, name, params, args)            \
  ret name params override {                                \
    Apply(Note(#name, Numbers args), MakePtrs args);        \
    if (forward_) return GLDispatch::name args;             \
  }
  ZERVA_GL_COMMANDS(ZERVA_GL_RECORD)
#undef ZERVA_GL_RECORD

  void GenTextures(GLsizei n, GLuint* names) override {
    // A name of 0 from a failed Gen gets no texture entry; regenerating a live name resets its
    // entry to an empty Texture.
    Note("GenTextures", {double(n)});
    Gen(n, names, [&] { GLDispatch::GenTextures(n, names); });
    std::lock_guard<std::mutex> lock(mutex_);
    for (GLsizei i = 0; i < n; ++i)
      if (names[i]) {
        textures[names[i]] = Texture();
        owned_[kTexture].insert({Context(), names[i]});
      }
  }
  void DeleteTextures(GLsizei n, const GLuint* names) override {
    Note("DeleteTextures", {double(n)});
    {
      std::lock_guard<std::mutex> lock(mutex_);
      for (GLsizei i = 0; i < n; ++i) {
        // Release checks the name against the current context before dropping its ownership entry;
        // an entry made in another context stays in owned_.
        Release(kTexture, "DeleteTextures", names[i]);
        textures.erase(names[i]);
        deletedTextures.insert(names[i]);
        if (boundTexture == names[i]) boundTexture = 0;
      }
    }
    // The model is updated first, so it changes even when real GL is in use.
    if (forward_) GLDispatch::DeleteTextures(n, names);
  }
  void GenBuffers(GLsizei n, GLuint* names) override {
    Note("GenBuffers", {double(n)});
    Gen(n, names, [&] { GLDispatch::GenBuffers(n, names); });
    std::lock_guard<std::mutex> lock(mutex_);
    for (GLsizei i = 0; i < n; ++i)
      if (names[i]) {
        buffers.insert(names[i]);
        owned_[kBuffer].insert({Context(), names[i]});
      }
  }
  void DeleteBuffers(GLsizei n, const GLuint* names) override {
    Note("DeleteBuffers", {double(n)});
    {
      std::lock_guard<std::mutex> lock(mutex_);
      for (GLsizei i = 0; i < n; ++i) {
        Release(kBuffer, "DeleteBuffers", names[i]);
        buffers.erase(names[i]);
      }
    }
    if (forward_) GLDispatch::DeleteBuffers(n, names);
  }
  void GenFramebuffersOES(GLsizei n, GLuint* names) override {
    Note("GenFramebuffersOES", {double(n)});
    // Framebuffer and renderbuffer names are handed out but are neither modelled nor checked for
    // context.
    Gen(n, names, [&] { GLDispatch::GenFramebuffersOES(n, names); });
  }
  void DeleteFramebuffersOES(GLsizei n, const GLuint* names) override {
    Note("DeleteFramebuffersOES", {double(n)});
    if (forward_) GLDispatch::DeleteFramebuffersOES(n, names);
  }
  void GenRenderbuffersOES(GLsizei n, GLuint* names) override {
    Note("GenRenderbuffersOES", {double(n)});
    Gen(n, names, [&] { GLDispatch::GenRenderbuffersOES(n, names); });
  }
  void DeleteRenderbuffersOES(GLsizei n, const GLuint* names) override {
    Note("DeleteRenderbuffersOES", {double(n)});
    if (forward_) GLDispatch::DeleteRenderbuffersOES(n, names);
  }
  GLenum GetError() override {
    Note("GetError", {});
    std::lock_guard<std::mutex> lock(mutex_);
    // Queued errors come first even when forwarding; real GL is asked only once the queue is
    // empty.
    if (!errors.empty()) {
      const GLenum e = errors.front();
      errors.pop_front();
      return e;
    }
    return forward_ ? GLDispatch::GetError() : GLenum(GL_NO_ERROR);
  }
  void GetIntegerv(GLenum pname, GLint* params) override {
    Note("GetIntegerv", {double(pname)});
    // When forwarding, the answer comes from real GL and the model is not consulted.
    if (forward_) return GLDispatch::GetIntegerv(pname, params);
    std::lock_guard<std::mutex> lock(mutex_);
    switch (pname) {
      case GL_TEXTURE_BINDING_2D: *params = GLint(boundTexture); break;
      case GL_FRAMEBUFFER_BINDING_OES: *params = GLint(boundFramebuffer); break;
      case GL_RENDERBUFFER_BINDING_OES: *params = GLint(boundRenderbuffer); break;
      // GL_VIEWPORT fills four ints; every pname without a case writes a single 0.
      case GL_VIEWPORT: std::memcpy(params, viewport, sizeof viewport); break;
      default: *params = 0;
    }
  }
  void GetFloatv(GLenum pname, GLfloat* params) override {
    Note("GetFloatv", {double(pname)});
    if (forward_) return GLDispatch::GetFloatv(pname, params);
    std::lock_guard<std::mutex> lock(mutex_);
    if (pname == GL_CURRENT_COLOR) std::memcpy(params, color, sizeof color);
    else *params = 0;
  }
  const GLubyte* GetString(GLenum name) override {
    Note("GetString", {double(name)});
    if (forward_) return GLDispatch::GetString(name);
    // Only GL_VERSION has an answer; the returned pointer stays valid until version changes.
    return name == GL_VERSION ? reinterpret_cast<const GLubyte*>(version.c_str()) : nullptr;
  }
  GLboolean IsTexture(GLuint texture) override {
    Note("IsTexture", {double(texture)});
    if (forward_) return GLDispatch::IsTexture(texture);
    std::lock_guard<std::mutex> lock(mutex_);
    // True for a name that was generated and not yet deleted.
    return textures.count(texture) ? GL_TRUE : GL_FALSE;
  }
  GLenum CheckFramebufferStatusOES(GLenum target) override {
    Note("CheckFramebufferStatusOES", {double(target)});
    return forward_ ? GLDispatch::CheckFramebufferStatusOES(target) : GLenum(GL_FRAMEBUFFER_COMPLETE_OES);
  }
  void GetRenderbufferParameterivOES(GLenum target, GLenum pname, GLint* params) override {
    Note("GetRenderbufferParameterivOES", {double(target), double(pname)});
    if (forward_) return GLDispatch::GetRenderbufferParameterivOES(target, pname, params);
    *params = 0;
  }
  void ReadPixels(GLint x, GLint y, GLsizei w, GLsizei h, GLenum format, GLenum type, void* pixels) override {
    Note("ReadPixels", {double(x), double(y), double(w), double(h), double(format), double(type)});
    if (forward_) return GLDispatch::ReadPixels(x, y, w, h, format, type, pixels);
    // Zero-fills w*h*4 bytes whatever the format and type, e.g. a 2x3 read clears 24 bytes.
    if (pixels && w > 0 && h > 0) std::memset(pixels, 0, size_t(w) * size_t(h) * 4);
  }

 private:
  struct Ptrs {
    const void* p = nullptr;
  };
  template <typename T>
  static double Number(T v) {
    // Pointers are logged only as present (1) or null (0), so call records never hold addresses.
    if constexpr (std::is_pointer_v<T>) return v ? 1.0 : 0.0;
    else return double(v);
  }
  template <typename... A>
  static std::vector<double> Numbers(A... a) {
    return {Number(a)...};
  }
  // The last pointer argument (pixels of an upload).
  template <typename... A>
  static Ptrs MakePtrs(A... a) {
    // The fold visits the arguments in order and keeps the last pointer. For TexImage2D(target,
    // level, internalformat, width, height, border, format, type, pixels) that pointer is the
    // pixel data.
    Ptrs p;
    auto take = [&p](auto v) {
      if constexpr (std::is_pointer_v<decltype(v)>) p.p = v;
    };
    (take(a), ...);
    (void)take;
    return p;
  }

  Call Note(const char* name, std::vector<double> args) {
    std::lock_guard<std::mutex> lock(mutex_);
    threads.insert(std::this_thread::get_id());
    calls.push_back(Call{name, std::move(args), std::this_thread::get_id(), Context()});
    // Returns a copy, because later pushes may reallocate calls once the lock is released.
    return calls.back();
  }

  enum Kind { kTexture, kBuffer };
  using Owned = std::set<std::pair<const void*, GLuint>>;
  // Null when no EAGL context is current, so "no context" counts as a context of its own in
  // owned_.
  static const void* Context() { return EAGLContext::currentContext().get(); }
  // Mutex held. Whether a name made in some context is used in another.
  void CheckUse(Kind kind, const char* call, GLuint name) {
    // Name 0 and names owned by the current context pass, and so does a name that no context owns.
    // For example, texture 3 made in context A and bound under context B gives "BindTexture 3:
    // made in context A, used in B".
    if (name == 0 || owned_[kind].count({Context(), name})) return;
    for (const auto& entry : owned_[kind])
      if (entry.second == name) {
        char text[160];
        std::snprintf(text, sizeof text, "%s %u: made in context %p, used in %p", call, name, entry.first,
                      Context());
        contextFaults.push_back(text);
        // One fault per use, even when several other contexts own the same name.
        return;
      }
  }
  void Release(Kind kind, const char* call, GLuint name) {
    CheckUse(kind, call, name);
    owned_[kind].erase({Context(), name});
  }

  template <typename F>
  void Gen(GLsizei n, GLuint* names, F real) {
    std::lock_guard<std::mutex> lock(mutex_);
    // A pending failure takes precedence over forwarding, so real GL is not called for that
    // request.
    if (genFailures > 0) {
      --genFailures;
      for (GLsizei i = 0; i < n; ++i) names[i] = 0;
      return;
    }
    if (forward_) {
      real();
      return;
    }
    // One counter serves every kind: GenTextures(2) followed by GenBuffers(1) gives 1 and 2, then
    // 3.
    for (GLsizei i = 0; i < n; ++i) names[i] = nextName_++;
  }

  void Apply(const Call& c, Ptrs ptrs) {
    std::lock_guard<std::mutex> lock(mutex_);
    const std::string& n = c.name;
    const std::vector<double>& a = c.args;
    auto u = [&](size_t i) { return GLenum(a[i]); };
    // Argument indices follow the GL signatures, e.g. BindTexture(target, texture) takes index 1
    // as the name.
    if (n == "Enable") enabled.insert(u(0));
    else if (n == "Disable") enabled.erase(u(0));
    else if (n == "EnableClientState") clientStates.insert(u(0));
    else if (n == "DisableClientState") clientStates.erase(u(0));
    else if (n == "Color4f" || n == "Color4ub") {
      // Color4ub values are scaled into [0, 1]: 255 gives 1.0 and 51 gives 0.2.
      const double k = n == "Color4f" ? 1.0 : 255.0;
      for (int i = 0; i < 4; ++i) color[i] = float(a[size_t(i)] / k);
      ++colorChanges;
    } else if (n == "BlendFunc") {
      blendSrc = u(0);
      blendDst = u(1);
    } else if (n == "BindTexture") {
      boundTexture = u(1);
      CheckUse(kTexture, "BindTexture", u(1));
    } else if (n == "BindBuffer") {
      boundArrayBuffer = u(1);
      CheckUse(kBuffer, "BindBuffer", u(1));
    }
    else if (n == "BindFramebufferOES") boundFramebuffer = u(1);
    else if (n == "BindRenderbufferOES") boundRenderbuffer = u(1);
    else if (n == "TexParameteri" || n == "TexParameterf") {
      // Parameters go to the currently bound texture and are dropped if that name is unknown.
      auto it = textures.find(boundTexture);
      if (it != textures.end()) it->second.params[u(1)] = a[2];
    } else if (n == "TexImage2D") {
      auto it = textures.find(boundTexture);
      // An upload with no known texture bound leaves the model untouched.
      if (it == textures.end()) return;
      Level l;
      l.width = int(a[3]);
      l.height = int(a[4]);
      l.format = u(6);
      l.type = u(7);
      l.pixels = ptrs.p != nullptr;
      // Only 32-bit RGBA uploads are copied, reading width*height*4 bytes from the pointer.
      if (ptrs.p && l.format == GL_RGBA && l.type == GL_UNSIGNED_BYTE && l.width > 0 && l.height > 0) {
        const auto* b = static_cast<const uint8_t*>(ptrs.p);
        l.data.assign(b, b + size_t(l.width) * size_t(l.height) * 4);
      }
      it->second.levels[int(a[1])] = std::move(l);
      // Mipmap generation is noted only if GL_GENERATE_MIPMAP was set on the texture before this
      // upload.
      auto gm = it->second.params.find(GL_GENERATE_MIPMAP);
      if (gm != it->second.params.end() && gm->second != 0) it->second.generatedMipmaps = true;
    } else if (n == "MatrixMode") matrixMode = u(0);
    else if (n == "PushMatrix") {
      // Any mode other than GL_PROJECTION, texture mode included, counts against the model-view
      // stack.
      int& d = matrixDepth[matrixMode == GL_PROJECTION ? 1 : 0];
      ++d;
      if (d > maxMatrixDepth) maxMatrixDepth = d;
    } else if (n == "PopMatrix") --matrixDepth[matrixMode == GL_PROJECTION ? 1 : 0];
    else if (n == "Viewport")
      for (int i = 0; i < 4; ++i) viewport[i] = int(a[size_t(i)]);
  }

  bool forward_;
  GLuint nextName_ = 1;
  // Indexed by Kind; each entry pairs the creating context with the name.
  Owned owned_[2];
  // Mutable so that the const accessors can lock it.
  mutable std::mutex mutex_;
};
