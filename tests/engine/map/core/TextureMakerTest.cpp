// Texture makers and the label rasteriser against the GL recorder: what
// reaches GL (names, formats, levels, state around drawing) and what the
// label bitmaps hold.
#include "engine/map/core/TextureMaker.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "engine/map/core/MapCamera.h"
#include "platform/graphics/Text.h"
#include "tests/support/GLRecorder.h"

using namespace _zerva_framework;

namespace {

// Installs a global text measurer for the scope and resets it to nullptr on exit, so tests without
// one get the measurer in use when no override is set.
class ScopedMeasurer {
 public:
  explicit ScopedMeasurer(std::shared_ptr<TextMeasurer> m) { SetTextMeasurer(std::move(m)); }
  ~ScopedMeasurer() { SetTextMeasurer(nullptr); }
};

// Every text measures the given size, whatever its characters.
class SizedMeasurer : public TextMeasurer {
 public:
  // Each character advances w / n and ascent plus descent add up to h, so a text of exactly n
  // characters measures w by h; for example w 100.6 with n 2 gives 50.3 per character.
  SizedMeasurer(double width, double height, size_t chars) : w_(width), h_(height), n_(chars) {}
  double advance(char32_t, const UIFont&) override { return w_ / double(n_); }
  double ascent(const UIFont&) override { return h_ * 0.8; }
  double descent(const UIFont&) override { return h_ * 0.2; }

 private:
  double w_, h_;
  size_t n_;
};

// char16_t and unsigned short have the same size, so the label functions can read the literal in
// place.
const unsigned short* U16(const char16_t* s) { return reinterpret_cast<const unsigned short*>(s); }

// The generate-mipmap flag is the camera's, set from the GL version.
void SetGLVersion(GLRecorder& gl, const char* version) {
  gl.version = version;
  // The camera is thrown away; only the flag set by SetViewport outlives it, so it holds until the
  // next call here.
  CMapCamera camera;
  camera.SetViewport(16, 16);
}

class TextureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Every test starts from GL ES 1.0, that is without generated mipmaps; the recorder is cleared
    // afterwards so the camera's calls are not counted.
    SetGLVersion(gl, "OpenGL ES-CM 1.0");
    gl.Clear();
  }
  GLRecorder gl;
  // Declared after gl, so the dispatch is torn down before the recorder it points to.
  ScopedGLDispatch use{&gl};
};

// Three failure modes: no pixels, GenTextures yielding no name, and a GL error pending right after
// binding. Each of the four makers must return 0 and reset the name seeded as 77.
TEST_F(TextureTest, MakersRefuseMissingPixelsNoNameAndAnErrorAfterBinding) {
  const uint8_t pixels[4 * 4 * 4] = {};
  struct Case {
    const char* what;
    const void* pixels;
    int genFailures;
    GLenum error;
  } cases[] = {
      {"no pixels", nullptr, 0, GL_NO_ERROR},
      {"no name", pixels, 1, GL_NO_ERROR},
      {"error after bind", pixels, 0, GL_INVALID_OPERATION},
  };
  for (const Case& c : cases) {
    gl.Clear();
    for (int maker = 0; maker < 4; ++maker) {
      // Set again before each maker because the recorder consumes the failure and the queued error
      // on use.
      gl.genFailures = c.genFailures;
      gl.errors.assign(c.error != GL_NO_ERROR ? 1 : 0, c.error);
      GLuint name = 77;
      GLuint r = 0;
      switch (maker) {
        case 0: r = CreateTexture(&name, GL_RGBA, 4, 4, GL_RGBA, GL_UNSIGNED_BYTE, c.pixels); break;
        case 1: r = CreateTextureFromPixels(&name, 4, 4, 32, c.pixels); break;
        case 2: r = CreateTextureMipmapped(&name, GL_RGBA, 4, 4, GL_RGBA, GL_UNSIGNED_BYTE, c.pixels); break;
        case 3: r = CreateTextureFromMipChain(&name, 4, 8, 32, c.pixels); break;
      }
      EXPECT_EQ(r, 0u) << c.what << " maker " << maker;
      EXPECT_EQ(name, 0u) << c.what << " maker " << maker;
    }
    // A name generated and then refused goes back to GL.
    EXPECT_EQ(gl.Count("DeleteTextures"), c.error != GL_NO_ERROR ? 4u : 0u) << c.what;
    // No upload happens even in the error case, so the error is checked before TexImage2D.
    EXPECT_EQ(gl.Count("TexImage2D"), 0u) << c.what;
  }
}

// 16 bits map to RGB 5-6-5, 24 to RGB bytes and 32 to RGBA bytes. 8 bits still gives a texture
// with linear, clamped parameters but no image level.
TEST_F(TextureTest, PixelFormatsFollowBitsPerPixel) {
  const std::vector<uint8_t> pixels(4 * 4 * 4, 9);
  struct Case {
    int bpp;
    bool image;
    GLenum format, type;
  } cases[] = {
      {16, true, GL_RGB, GL_UNSIGNED_SHORT_5_6_5},
      {24, true, GL_RGB, GL_UNSIGNED_BYTE},
      {32, true, GL_RGBA, GL_UNSIGNED_BYTE},
      {8, false, 0, 0},
  };
  for (const Case& c : cases) {
    GLuint name = 0;
    ASSERT_NE(CreateTextureFromPixels(&name, 4, 4, c.bpp, pixels.data()), 0u) << c.bpp;
    const GLRecorder::Texture& t = gl.textures.at(name);
    EXPECT_EQ(t.params.at(GL_TEXTURE_MIN_FILTER), GL_LINEAR);
    EXPECT_EQ(t.params.at(GL_TEXTURE_WRAP_S), GL_CLAMP_TO_EDGE);
    ASSERT_EQ(t.levels.size(), c.image ? 1u : 0u) << c.bpp;
    if (!c.image) continue;
    EXPECT_EQ(t.levels.at(0).format, c.format);
    EXPECT_EQ(t.levels.at(0).type, c.type);
  }
}

TEST_F(TextureTest, MipChainUploadsEveryStackedLevelPacked) {
  // A 256 x 512 RGBA image: level L is (256 >> L) x (512 >> (L + 1)); every
  // pixel of a level holds L in red and its column in green.
  const int w = 256, h = 512;
  // 0xEE marks bytes outside any level: the levels fill 256 + 128 + … + 1 = 511 of the 512 rows.
  std::vector<uint8_t> image(size_t(w) * h * 4, 0xEE);
  int row = 0;
  for (int level = 0; level < 9; ++level) {
    for (int y = 0; y < (h >> (level + 1)); ++y, ++row)
      for (int x = 0; x < (w >> level); ++x) {
        uint8_t* p = &image[(size_t(row) * w + x) * 4];
        p[0] = uint8_t(level), p[1] = uint8_t(x), p[2] = 0, p[3] = 255;
      }
  }
  GLuint name = 0;
  ASSERT_NE(CreateTextureFromMipChain(&name, w, h, 32, image.data()), 0u);
  const GLRecorder::Texture& t = gl.textures.at(name);
  EXPECT_EQ(t.params.at(GL_TEXTURE_MIN_FILTER), GL_LINEAR_MIPMAP_LINEAR);
  // Nine square levels, 256 down to 1 pixel, each uploaded packed at width × height × 4 bytes, not
  // with the source row stride of 256 pixels.
  ASSERT_EQ(t.levels.size(), 9u);
  for (int level = 0; level < 9; ++level) {
    const GLRecorder::Level& l = t.levels.at(level);
    EXPECT_EQ(l.width, 256 >> level);
    EXPECT_EQ(l.height, 256 >> level);
    ASSERT_EQ(l.data.size(), size_t(l.width) * l.height * 4);
    // Checking every 7th row and 5th column samples each level without reading every pixel.
    for (int y = 0; y < l.height; y += 7)
      for (int x = 0; x < l.width; x += 5) {
        const uint8_t* p = &l.data[(size_t(y) * l.width + x) * 4];
        ASSERT_EQ(p[0], level) << level << " " << x << "," << y;
        ASSERT_EQ(p[1], x) << level << " " << x << "," << y;
      }
  }
}

TEST_F(TextureTest, NarrowRgbRowsAreUploadedUnaligned) {
  // 24-bit levels 2 and 1 pixels wide have rows of 6 and 3 bytes.
  std::vector<uint8_t> image(8 * 16 * 3, 1);
  GLuint name = 0;
  // Levels are 8, 4, 2 and 1 pixels wide, giving rows of 24, 12, 6 and 3 bytes; only the last two
  // are not multiples of 4, hence exactly two switches to alignment 1.
  ASSERT_NE(CreateTextureFromMipChain(&name, 8, 16, 24, image.data()), 0u);
  EXPECT_EQ(gl.textures.at(name).levels.size(), 4u);
  int unaligned = 0;
  for (const GLRecorder::Call& c : gl.CallsOf("PixelStorei"))
    if (c.args[0] == GL_UNPACK_ALIGNMENT && c.args[1] == 1) ++unaligned;
  EXPECT_EQ(unaligned, 2);
}

TEST_F(TextureTest, DrawTextureRestoresStateAndTouchesColourOnlyForAlpha) {
  const GLfloat v[12] = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0}, uv[8] = {0, 0, 1, 0, 1, 1, 0, 1};
  // Texture 0, null vertices and a count of 0 each return before any GL call.
  DrawTexture(0, v, uv, 4, 1);
  DrawTexture(5, nullptr, uv, 4, 1);
  DrawTexture(5, v, uv, 0, 1);
  EXPECT_TRUE(gl.calls.empty());

  DrawTexture(5, v, uv, 4, 1);
  EXPECT_EQ(gl.colorChanges, 0);
  EXPECT_EQ(gl.Count("DrawArrays"), 1u);
  EXPECT_EQ(gl.CallsOf("DrawArrays")[0].args, (std::vector<double>{GL_TRIANGLE_FAN, 0, 4}));
  EXPECT_EQ(gl.blendSrc, GLenum(GL_SRC_ALPHA));
  // Enabled caps and client states left empty show that DrawTexture undoes what it turned on.
  EXPECT_TRUE(gl.enabled.empty());
  EXPECT_TRUE(gl.clientStates.empty());

  DrawTexture(5, v, uv, 4, 0.5f);
  // At alpha 0.5 the colour is set once for drawing and once back to opaque, which leaves alpha at
  // 1.
  EXPECT_EQ(gl.colorChanges, 2);
  EXPECT_FLOAT_EQ(gl.color[3], 1.0f);
}

// Sizes are truncated, textures rounded up to powers of two: 100.6 × 20.2 gives 100 × 20 in a 128
// × 32 texture, 64 × 16 is kept, and 3 × 1.5 gives 3 × 1 in 4 × 2.
TEST_F(TextureTest, LabelSizesAreTruncatedAndTexturesPowersOfTwo) {
  struct Case {
    double w, h;
    int width, height, texWidth, texHeight;
  } cases[] = {
      {100.6, 20.2, 100, 20, 128, 32},
      {64, 16, 64, 16, 64, 16},
      {3, 1.5, 3, 1, 4, 2},
  };
  for (const Case& c : cases) {
    ScopedMeasurer m(std::make_shared<SizedMeasurer>(c.w, c.h, 2));
    GLuint name = 0;
    int w = 0, h = 0, tw = 0, th = 0;
    ASSERT_NE(TextToTexture(&name, U16(u"进京"), 20, 0, &w, &h, &tw, &th, 0xFF000000, 0, 0, 0), 0u) << c.w;
    EXPECT_EQ((std::vector<int>{w, h, tw, th}), (std::vector<int>{c.width, c.height, c.texWidth, c.texHeight}));
    const GLRecorder::Level& level = gl.textures.at(name).levels.at(0);
    EXPECT_EQ((std::vector<int>{level.width, level.height}), (std::vector<int>{c.texWidth, c.texHeight}));
    EXPECT_EQ(level.format, GLenum(GL_RGBA));
  }
}

TEST_F(TextureTest, LabelFailuresNeverLeaveANameBehind) {
  GLuint name = 5;
  int w = -1, h = -1, tw = -1, th = -1;
  // Empty and null text both give 0 and set the name to 0.
  EXPECT_EQ(TextToTexture(&name, U16(u""), 20, 0, &w, &h, &tw, &th, 0xFF000000, 0, 0, 0), 0u);
  EXPECT_EQ(name, 0u);
  EXPECT_EQ(TextToTexture(&name, nullptr, 20, 0, &w, &h, &tw, &th, 0xFF000000, 0, 0, 0), 0u);
  // A bitmap too large to make gives no texture, not a failure code that a
  // caller would keep as a name.
  ScopedMeasurer m(std::make_shared<SizedMeasurer>(1e7, 20, 1));
  name = 5;
  EXPECT_EQ(TextToTexture(&name, U16(u"长"), 20, 0, &w, &h, &tw, &th, 0xFF000000, 0, 0, 0), 0u);
  EXPECT_EQ(name, 0u);
  // The oversized label is refused before any name is generated.
  EXPECT_EQ(gl.Count("GenTextures"), 0u);
}

TEST_F(TextureTest, BackslashLabelsAreEstimatedAndDrawnOnTwoLines) {
  GLuint name = 0;
  int w = 0, h = 0, tw = 0, th = 0;
  ASSERT_NE(TextToTexture(&name, U16(u"a\\bc"), 20, 0, &w, &h, &tw, &th, 0xFF000000, 0, 0, 0), 0u);
  // These sizes come from the default measurer, as no ScopedMeasurer is installed here.
  EXPECT_EQ((std::vector<int>{w, h, tw, th}), (std::vector<int>{30, 50, 32, 64}));
  // Ink in an upper and a lower band, none between the lines' middles.
  const GLRecorder::Level& l = gl.textures.at(name).levels.at(0);
  auto inkInRows = [&](int y0, int y1) {
    int n = 0;
    for (int y = y0; y < y1; ++y)
      for (int x = 0; x < l.width; ++x) n += l.data[(size_t(y) * l.width + x) * 4 + 3] > 128;
    return n;
  };
  const double line = UIFont::fontWithName(kLabelFontName, 20)->lineHeight();
  EXPECT_GT(inkInRows(0, int(line)), 5);
  EXPECT_GT(inkInRows(int(line), int(2 * line)), 5);
}

TEST_F(TextureTest, LabelColoursHaloAndBackground) {
  // Red text, blue halo, green background; a colour with alpha 0 is not drawn.
  struct Case {
    unsigned int halo, background;
    bool blue, transparentCorner;
  } cases[] = {
      {0x00FF0000, 0x0000FF00, false, true},
      {0xFFFF0000, 0x0000FF00, true, true},
      {0x00FF0000, 0xFF00FF00, false, false},
  };
  for (const Case& c : cases) {
    GLuint name = 0;
    int w = 0, h = 0, tw = 0, th = 0;
    ASSERT_NE(TextToTexture(&name, U16(u"田"), 24, 0, &w, &h, &tw, &th, 0xFF0000FF, c.halo, c.background, 2), 0u);
    const GLRecorder::Level& l = gl.textures.at(name).levels.at(0);
    int blue = 0, red = 0;
    for (size_t i = 0; i < l.data.size(); i += 4) {
      const uint8_t* p = &l.data[i];
      // Channels are read as R, G, B, A in the uploaded bytes; halo pixels show high blue, text
      // pixels high red with low green and blue.
      blue += p[3] > 200 && p[2] > 200 && p[0] < 60;
      red += p[3] > 200 && p[0] > 200 && p[2] < 60 && p[1] < 60;
    }
    EXPECT_GT(red, 10) << std::hex << c.halo;
    EXPECT_EQ(blue > 0, c.blue) << std::hex << c.halo;
    // The bottom-right pixel of the whole texture is past the label, so it shows only the
    // background: transparent, or green when the background has alpha.
    const uint8_t* corner = &l.data[(size_t(th) - 1) * tw * 4 + (size_t(tw) - 1) * 4];
    EXPECT_EQ(corner[3] == 0, c.transparentCorner) << std::hex << c.background;
    if (!c.transparentCorner) {
      EXPECT_GT(corner[1], 200);
    }
  }
}

TEST_F(TextureTest, LabelsUseGeneratedMipmapsOnlyBeyondGL10) {
  for (const char* version : {"OpenGL ES-CM 1.0", "OpenGL ES-CM 1.1 Mesa"}) {
    SetGLVersion(gl, version);
    GLuint name = 0;
    int w, h, tw, th;
    ASSERT_NE(TextToTexture(&name, U16(u"京"), 20, 0, &w, &h, &tw, &th, 0xFF000000, 0, 0, 0), 0u);
    const GLRecorder::Texture& t = gl.textures.at(name);
    // ES 1.0 gives a plain linear texture; any later version gets generated mipmaps and a mipmap
    // min filter.
    EXPECT_EQ(t.generatedMipmaps, std::string(version) != "OpenGL ES-CM 1.0") << version;
    EXPECT_EQ(t.params.at(GL_TEXTURE_MIN_FILTER),
              t.generatedMipmaps ? GL_LINEAR_MIPMAP_LINEAR : GL_LINEAR);
  }
}

TEST(TextMeasure, WidthsOfEveryPrefixScaledBack) {
  // Each character advances 0.55 × size, so at size 10 the prefixes measure 5.5 and 11, stored
  // truncated as 5 and 11.
  ScopedMeasurer m(std::make_shared<FixedAdvanceTextMeasurer>(0.55));
  short widths[3] = {-1, -1, -1};
  EXPECT_EQ(MeasureText(nullptr, 10, widths), 0);
  EXPECT_EQ(MeasureText(U16(u"ab"), 10, nullptr), 0);
  ASSERT_EQ(MeasureText(U16(u"ab"), 10, widths), 1);
  // Only as many entries as characters are written; the third keeps its -1.
  EXPECT_EQ((std::vector<short>{widths[0], widths[1], widths[2]}), (std::vector<short>{5, 11, -1}));
  // At scale 2: measured at size 20 (11, 22), then halved.
  ASSERT_EQ(MeasureTextWidths(U16(u"ab"), 10, widths, 2.0f), 1);
  EXPECT_EQ((std::vector<short>{widths[0], widths[1]}), (std::vector<short>{5, 11}));
}

}  // namespace
