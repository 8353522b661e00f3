/*
 * Turns UTF-8 or UTF-16 strings into code points, lays them out into lines and draws them with
 * cairo, using one lazily opened text font, plus an optional emoji font, for every UIFont name.
 * Layout measures each code point through the current TextMeasurer, which is a FreeType measurer
 * unless replaced, and which falls back to fixed advances when the text font cannot be opened.
 * wrapParagraph splits each paragraph between line feeds greedily, layOut trims the lines to the
 * box height, and drawLayout places each line by alignment and baseline. Glyphs the text font
 * lacks go to the emoji face. The FreeType measuring faces are shared state behind one mutex that
 * both measuring and drawing take.
 */
#include "platform/graphics/Text.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_ADVANCES_H
#include <cairo-ft.h>
#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <unistd.h>
#include <vector>

#include "platform/graphics/CGContext.h"

namespace {

// Used when ZERVA_FONT_FILE is unset or empty; face index 0 of the collection is opened.
const char* const kDefaultFontFile = "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc";
// Characters the text font lacks (emoji in names) come from a colour emoji
// font (fonts-noto-color-emoji).
const char* const kDefaultEmojiFontFile = "/usr/share/fonts/truetype/noto/NotoColorEmoji.ttf";

// One FreeType face for measuring (guarded by a mutex) and one handed to
// cairo for drawing, which locks its own; both live until the process ends.
// The same again for the emoji font, when there is one.
struct FontFiles {
  // Stays empty unless both text faces open, which is how TextFontFile reports failure.
  std::string path;
  FT_Library library = nullptr;
  // Null means the text font is unusable: measuring falls back to fixed advances and drawLayout
  // draws nothing.
  FT_Face measureFace = nullptr;
  FT_Face drawFace = nullptr;
  // Both cairo faces wrap the same drawFace; bold differs only by synthesized emboldening.
  cairo_font_face_t* regular = nullptr;
  cairo_font_face_t* bold = nullptr;
  // Null when the emoji font could not be opened; FaceFor then never leaves the text font.
  FT_Face emojiMeasureFace = nullptr;
  FT_Face emojiDrawFace = nullptr;
  cairo_font_face_t* emoji = nullptr;
  std::mutex mutex;
};

// Opens the emoji font twice, like the text font, from ZERVA_EMOJI_FONT_FILE or the default path.
// If either open fails, all three emoji members stay null. FT_LOAD_COLOR lets cairo render the
// font's colour bitmaps.
void OpenEmojiFont(FontFiles* ff) {
  const char* env = std::getenv("ZERVA_EMOJI_FONT_FILE");
  const std::string path = env && *env ? env : kDefaultEmojiFontFile;
  if (FT_New_Face(ff->library, path.c_str(), 0, &ff->emojiMeasureFace) != 0) {
    ff->emojiMeasureFace = nullptr;
    return;
  }
  if (FT_New_Face(ff->library, path.c_str(), 0, &ff->emojiDrawFace) != 0) {
    FT_Done_Face(ff->emojiMeasureFace);
    ff->emojiMeasureFace = nullptr;
    return;
  }
  ff->emoji = cairo_ft_font_face_create_for_ft_face(ff->emojiDrawFace, FT_LOAD_COLOR);
}

// The face that draws ch, with its glyph: the text font's, else the emoji
// font's, else the text font's missing-glyph box. Font lock held.
FT_Face FaceFor(FontFiles& f, char32_t ch, FT_UInt* gid) {
  *gid = FT_Get_Char_Index(f.measureFace, FT_ULong(ch));
  // Glyph index 0 is FreeType's missing glyph, so a nonzero index means the text font covers ch.
  if (*gid != 0 || !f.emojiMeasureFace) return f.measureFace;
  const FT_UInt emoji = FT_Get_Char_Index(f.emojiMeasureFace, FT_ULong(ch));
  // Neither font covers ch: gid stays 0, so the text font's missing-glyph box is used.
  if (emoji == 0) return f.measureFace;
  *gid = emoji;
  return f.emojiMeasureFace;
}

// Opened once on first use, thread-safely as a function-local static, and never freed. Failures
// leave members null rather than throwing, so callers test measureFace or regular first.
FontFiles& fonts() {
  static FontFiles* f = [] {
    auto* ff = new FontFiles();
    const char* env = std::getenv("ZERVA_FONT_FILE");
    std::string path = env && *env ? env : kDefaultFontFile;
    // Without a library nothing else can open, and path stays empty.
    if (FT_Init_FreeType(&ff->library) != 0) return ff;
    if (FT_New_Face(ff->library, path.c_str(), 0, &ff->measureFace) != 0 ||
        FT_New_Face(ff->library, path.c_str(), 0, &ff->drawFace) != 0) {
      // If the second open failed, the first face is closed so that measureFace reads as unusable.
      if (ff->measureFace) FT_Done_Face(ff->measureFace);
      ff->measureFace = nullptr;
      return ff;
    }
    ff->path = path;
    // The emoji font is tried only once the text font works.
    OpenEmojiFont(ff);
    // Unhinted drawing keeps glyphs from being snapped away from the unhinted design-unit advances
    // the measurer reports.
    const int flags = FT_LOAD_NO_HINTING;
    ff->regular = cairo_ft_font_face_create_for_ft_face(ff->drawFace, flags);
    ff->bold = cairo_ft_font_face_create_for_ft_face(ff->drawFace, flags);
    cairo_ft_font_face_set_synthesize(ff->bold, CAIRO_FT_SYNTHESIZE_BOLD);
    return ff;
  }();
  return *f;
}

// Measures with the FreeType faces from fonts(), falling back to fixed advances of 0.6 em when the
// text font could not be opened.
class FreeTypeMeasurer : public TextMeasurer {
 public:
  double advance(char32_t ch, const UIFont& font) override {
    FontFiles& f = fonts();
    if (!f.measureFace) return fallback_.advance(ch, font);
    std::lock_guard<std::mutex> lock(f.mutex);
    FT_UInt gid = 0;
    const FT_Face face = FaceFor(f, ch, &gid);
    // units_per_EM is zero for a face with only bitmap strikes, so there is no scalable advance to
    // read.
    if (face->units_per_EM == 0) {
      // A bitmap-only font (the colour emoji): its strike's width per em.
      if (face->num_fixed_sizes <= 0 || face->available_sizes[0].y_ppem <= 0) return 0;
      const FT_Bitmap_Size& strike = face->available_sizes[0];
      // y_ppem is in 26.6 fixed point, so multiplying by 64 gives the strike width in ems: a
      // strike 136 pixels wide at 128 ppem (8192) is 136*64/8192 = 1.0625 em, which is 17 at 16
      // points.
      return double(strike.width) * 64 / double(strike.y_ppem) * font.pointSize();
    }
    FT_Fixed adv = 0;
    // The advance in design units, scaled to points: 1229 units in a 2048-unit em at 10 points is
    // about 6.0. A failed lookup measures as zero width.
    if (FT_Get_Advance(face, gid, FT_LOAD_NO_SCALE, &adv) != 0) return 0;
    return double(adv) * font.pointSize() / face->units_per_EM;
  }
  // Ascent and descent always come from the text font, never the emoji font, so line height does
  // not depend on the characters.
  double ascent(const UIFont& font) override {
    FontFiles& f = fonts();
    if (!f.measureFace) return fallback_.ascent(font);
    return double(f.measureFace->ascender) * font.pointSize() / f.measureFace->units_per_EM;
  }
  double descent(const UIFont& font) override {
    FontFiles& f = fonts();
    if (!f.measureFace) return fallback_.descent(font);
    // FreeType's descender is negative below the baseline; negating it gives the positive descent
    // that TextMeasurer promises.
    return -double(f.measureFace->descender) * font.pointSize() / f.measureFace->units_per_EM;
  }

 private:
  FixedAdvanceTextMeasurer fallback_{0.6};
};

// Guards measurerSlot, both for replacing the measurer and for reading it.
std::mutex g_measurerMutex;
std::shared_ptr<TextMeasurer>& measurerSlot() {
  // Initialised on the first call. CurrentTextMeasurer hands out shared_ptr copies, so a measurer
  // swapped out during a layout stays alive until its users finish.
  static std::shared_ptr<TextMeasurer> slot = std::make_shared<FreeTypeMeasurer>();
  return slot;
}

bool isBreakableWide(char32_t c) {
  // CJK scripts and full-width forms break between any two characters.
  return (c >= 0x2E80 && c <= 0x9FFF) || (c >= 0xAC00 && c <= 0xD7AF) ||
         (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F) ||
         (c >= 0xFF00 && c <= 0xFFEF) || (c >= 0x20000 && c <= 0x3FFFF);
}

// U+3000 is the ideographic space, treated like an ASCII space for wrapping and trimming.
bool isSpace(char32_t c) { return c == U' ' || c == U'\t' || c == 0x3000; }

// A laid-out line: its visible characters, with trailing spaces removed, and the sum of their
// advances.
struct Line {
  std::u32string text;
  double width = 0;
};

// lineHeight is ascent plus descent; size is the widest line by the line count times lineHeight.
struct Layout {
  std::vector<Line> lines;
  double lineHeight = 0;
  double ascent = 0;
  CGSize size;
};

// Sums per-character advances over [from, to), with no kerning or shaping, so a line's width is
// exactly the sum the wrapper measured.
double widthOf(TextMeasurer& m, const UIFont& font, const std::u32string& s, size_t from, size_t to) {
  double w = 0;
  for (size_t i = from; i < to; ++i) w += m.advance(s[i], font);
  return w;
}

// Greedy line filling; maxWidth <= 0 means unbounded.
void wrapParagraph(TextMeasurer& m, const UIFont& font, const std::u32string& para, double maxWidth,
                   NSLineBreakMode mode, std::vector<Line>* out) {
  // Clipping and the truncating modes never wrap: each paragraph stays one line, measured at its
  // full width.
  const bool wraps = mode == NSLineBreakByWordWrapping || mode == NSLineBreakByCharWrapping;
  if (maxWidth <= 0 || !wraps) {
    out->push_back(Line{para, widthOf(m, font, para, 0, para.size())});
    return;
  }
  const double limit = maxWidth + 1e-6;  // a line measured at exactly the width fits
  // An empty paragraph, as between consecutive line feeds, still yields one empty line so that it
  // takes vertical space.
  if (para.empty()) {
    out->push_back(Line{});
    return;
  }
  const size_t n = para.size();
  size_t start = 0;
  while (start < n) {
    double w = 0;
    size_t i = start;
    size_t breakAfter = std::u32string::npos;
    // The i > start test always puts at least one character on a line, so a character wider than
    // the box cannot stall the loop.
    for (; i < n; ++i) {
      const double a = m.advance(para[i], font);
      // Spaces may hang past the edge; anything else starts the next line.
      if (!isSpace(para[i]) && i > start && w + a > limit) break;
      w += a;
      // A break is allowed after a space, after a CJK character or before one, and after any
      // character in character wrapping.
      if (mode == NSLineBreakByCharWrapping || isSpace(para[i]) || isBreakableWide(para[i]) ||
          (i + 1 < n && isBreakableWide(para[i + 1])))
        breakAfter = i;
    }
    // If the loop reached the end of the paragraph, the whole rest fits and becomes the last line.
    size_t end = i;
    // With no break opportunity the line is cut where it overflowed, splitting the word. Example
    // with 10-point advances and width 35 on ab cd: c would reach 40 and the last break is after
    // the space, so the line is ab (width 20) and the next line starts at c.
    if (i < n && breakAfter != std::u32string::npos) end = breakAfter + 1;
    size_t visible = end;
    while (visible > start && isSpace(para[visible - 1])) --visible;
    out->push_back(Line{para.substr(start, visible - start), widthOf(m, font, para, start, visible)});
    // Leading spaces of the next line are skipped, so the spaces at a break vanish entirely.
    start = end;
    while (start < n && isSpace(para[start])) ++start;
  }
}

// Splits on line feeds, wraps each paragraph to box.width and keeps only the lines that fit
// box.height; a zero box dimension means unbounded in that direction.
Layout layOut(const std::u32string& text, const UIFont& font, CGSize box, NSLineBreakMode mode) {
  std::shared_ptr<TextMeasurer> m = CurrentTextMeasurer();
  Layout layout;
  layout.ascent = m->ascent(font);
  layout.lineHeight = layout.ascent + m->descent(font);
  size_t start = 0;
  while (true) {
    size_t nl = text.find(U'\n', start);
    std::u32string para = text.substr(start, nl == std::u32string::npos ? nl : nl - start);
    // A carriage return before the line feed is dropped, so CRLF text breaks the same way as LF
    // text.
    if (!para.empty() && para.back() == U'\r') para.pop_back();
    wrapParagraph(*m, font, para, box.width, mode, &layout.lines);
    if (nl == std::u32string::npos) break;
    start = nl + 1;
  }
  if (box.height > 0 && layout.lineHeight > 0) {
    // At least one line is always kept. With height 25 and lineHeight 10, floor(2.5) keeps 2
    // lines; the 1e-6 lets a height of exactly 30 keep 3 despite rounding.
    const size_t fit = std::max<size_t>(1, size_t(std::floor(box.height / layout.lineHeight + 1e-6)));
    if (layout.lines.size() > fit) layout.lines.resize(fit);
  }
  double w = 0;
  for (Line& line : layout.lines) {
    // Lines longer than the box (unwrapped modes, or a single over-wide character) are clamped, so
    // the reported size and the alignment offset stay within the box.
    if (box.width > 0) line.width = std::min(line.width, box.width);
    w = std::max(w, line.width);
  }
  layout.size = CGSize{w, layout.lineHeight * double(layout.lines.size())};
  return layout;
}

// Draws each line downwards from rect.origin in the context's fill source, aligned within
// rect.size.width, with each baseline set ascent below the line's top.
void drawLayout(CGContext& ctx, const Layout& layout, const UIFont& font, const CGRect& rect,
                NSTextAlignment alignment) {
  FontFiles& f = fonts();
  // Without a usable text font nothing is drawn, though drawIn still returns the layout size.
  if (!f.regular) return;
  std::shared_ptr<TextMeasurer> m = CurrentTextMeasurer();
  cairo_t* cr = ctx.cairo();
  // Text leaves the caller's current path as it was.
  cairo_path_t* path = cairo_copy_path(cr);
  cairo_save(cr);
  if (rect.size.width > 0) {
    // Clipped lines must not spill beyond the box.
    cairo_new_path(cr);
    // Only horizontal overflow is clipped: the height is at least the layout's, and layOut has
    // already dropped the lines below the box.
    cairo_rectangle(cr, rect.origin.x, rect.origin.y, rect.size.width,
                    std::max(rect.size.height, layout.size.height));
    cairo_clip(cr);
  }
  cairo_set_font_face(cr, font.isBold() ? f.bold : f.regular);
  cairo_set_font_size(cr, font.pointSize());
  cairo_font_options_t* options = cairo_font_options_create();
  // Hinting is off so that glyph positions match the measured advances.
  cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
  cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
  cairo_font_options_set_antialias(options, ctx.shouldAntialias() ? CAIRO_ANTIALIAS_GRAY
                                                                   : CAIRO_ANTIALIAS_NONE);
  cairo_set_font_options(cr, options);
  cairo_font_options_destroy(options);
  ctx.useFillSource();
  std::vector<cairo_glyph_t> glyphs, emoji;
  for (size_t li = 0; li < layout.lines.size(); ++li) {
    const Line& line = layout.lines[li];
    double x = rect.origin.x;
    if (rect.size.width > 0) {
      // Alignment applies only with a bounded width: a 40-wide line in a width of 100 moves 30
      // when centred and 60 when right-aligned.
      if (alignment == NSTextAlignmentCenter)
        x += (rect.size.width - line.width) / 2;
      else if (alignment == NSTextAlignmentRight)
        x += rect.size.width - line.width;
    }
    // Each line's top is one lineHeight below the previous one's.
    const double baseline = rect.origin.y + layout.lineHeight * double(li) + layout.ascent;
    glyphs.clear();
    emoji.clear();
    for (char32_t c : line.text) {
      // The measurer takes the font lock itself; the glyph lookup after it.
      const double a = m->advance(c, font);
      // Spaces move the pen without adding a glyph.
      if (!isSpace(c) && c != U'\r') {
        std::lock_guard<std::mutex> lock(f.mutex);
        FT_UInt gid = 0;
        // Glyphs are split into two runs because cairo shows each run in a single face.
        const bool fromEmoji = FaceFor(f, c, &gid) != f.measureFace;
        (fromEmoji ? emoji : glyphs).push_back(cairo_glyph_t{gid, x, baseline});
      }
      x += a;
    }
    if (!glyphs.empty()) cairo_show_glyphs(cr, glyphs.data(), int(glyphs.size()));
    // Emoji glyphs are drawn after the line's text glyphs, and the text face is then restored for
    // the next line.
    if (!emoji.empty() && f.emoji) {
      cairo_set_font_face(cr, f.emoji);
      cairo_set_font_size(cr, font.pointSize());
      cairo_show_glyphs(cr, emoji.data(), int(emoji.size()));
      cairo_set_font_face(cr, font.isBold() ? f.bold : f.regular);
      cairo_set_font_size(cr, font.pointSize());
    }
  }
  // Restoring drops the clip and font settings before the caller's path is put back.
  cairo_restore(cr);
  cairo_new_path(cr);
  cairo_append_path(cr, path);
  cairo_path_destroy(path);
  ctx.didDraw();
}

}  // namespace

// ---- fonts ---------------------------------------------------------------

std::shared_ptr<UIFont> UIFont::fontWithName(const std::string& name, double pointSize) {
  // Every known name maps to the same font file; the name only decides boldness, and any other
  // name returns null.
  static const char* const kRegular[] = {"STHeitiSC-Medium", "STHeitiSC-Light", "STHeitiTC-Medium",
                                         "STHeitiTC-Light", ".SFUIText", "Helvetica",
                                         "WenQuanYiMicroHei"};
  static const char* const kBold[] = {".SFUIText-Bold", "Helvetica-Bold"};
  for (const char* n : kRegular)
    if (name == n) return std::make_shared<UIFont>(name, pointSize, false);
  for (const char* n : kBold)
    if (name == n) return std::make_shared<UIFont>(name, pointSize, true);
  return nullptr;
}

std::shared_ptr<UIFont> UIFont::systemFontOfSize(double pointSize) {
  return std::make_shared<UIFont>(".SFUIText", pointSize, false);
}

std::shared_ptr<UIFont> UIFont::boldSystemFontOfSize(double pointSize) {
  return std::make_shared<UIFont>(".SFUIText-Bold", pointSize, true);
}

double UIFont::ascender() const { return CurrentTextMeasurer()->ascent(*this); }
// Negated so that the descender is negative below the baseline.
double UIFont::descender() const { return -CurrentTextMeasurer()->descent(*this); }
double UIFont::lineHeight() const {
  auto m = CurrentTextMeasurer();
  return m->ascent(*this) + m->descent(*this);
}

void SetTextMeasurer(std::shared_ptr<TextMeasurer> measurer) {
  std::lock_guard<std::mutex> lock(g_measurerMutex);
  // Null installs a new FreeType measurer rather than leaving the slot empty.
  measurerSlot() = measurer ? std::move(measurer) : std::make_shared<FreeTypeMeasurer>();
}

std::shared_ptr<TextMeasurer> CurrentTextMeasurer() {
  std::lock_guard<std::mutex> lock(g_measurerMutex);
  return measurerSlot();
}

// Also opens the fonts if nothing has opened them yet.
std::string TextFontFile() { return fonts().path; }

// ---- code points ---------------------------------------------------------

std::u32string DecodeUTF8(const std::string& s) {
  std::u32string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    // Sequence length from the lead byte's high bits: 0xxxxxxx gives 1, 110xxxxx 2, 1110xxxx 3 and
    // 11110xxx 4; continuation and other bytes give 0, which is malformed.
    int len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    // The lead byte's payload bits. For example, C3 A9 starts at 3, then (3 << 6) | 0x29 gives
    // U+00E9.
    char32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
    // A sequence cut off by the end of the string is malformed.
    bool ok = len > 0 && i + size_t(len) <= s.size();
    for (int k = 1; ok && k < len; ++k) {
      const unsigned char cc = static_cast<unsigned char>(s[i + size_t(k)]);
      if ((cc >> 6) != 2) ok = false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are malformed.
    if (ok && ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) ||
               (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF))
      ok = false;
    // Only the lead byte is replaced and skipped, so a valid sequence right after a bad byte still
    // decodes. C0 80 is overlong and becomes two U+FFFD.
    if (!ok) {
      out.push_back(0xFFFD);
      ++i;
      continue;
    }
    out.push_back(cp);
    i += size_t(len);
  }
  return out;
}

std::u32string DecodeUTF16(const std::u16string& s) {
  std::u32string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    const char16_t c = s[i];
    // A high surrogate followed by a low one combines: D83D DE00 gives 0x10000 + (0x3D << 10) +
    // 0x200 = U+1F600.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
      out.push_back(0x10000 + ((char32_t(c) - 0xD800) << 10) + (char32_t(s[i + 1]) - 0xDC00));
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      out.push_back(0xFFFD);
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// ---- measuring and drawing -----------------------------------------------

namespace {

CGSize sizeOf(const std::u32string& text, const UIFont& font, CGSize box, NSLineBreakMode mode) {
  return layOut(text, font, box, mode).size;
}

CGSize drawIn(const std::u32string& text, const CGRect& rect, const UIFont& font,
              NSLineBreakMode mode, NSTextAlignment alignment) {
  CGContextRef ctx = UIGraphicsGetCurrentContext();
  // Without a current context nothing is laid out and a zero size is returned.
  if (!ctx) return CGSize{};
  Layout layout = layOut(text, font, CGSize{rect.size.width, rect.size.height}, mode);
  drawLayout(*ctx, layout, font, rect, alignment);
  return layout.size;
}

}  // namespace

CGSize TextSize(const std::string& utf8, const UIFont& font) {
  // A zero box means no wrapping width and no height limit, so only line feeds break lines.
  return sizeOf(DecodeUTF8(utf8), font, CGSize{}, NSLineBreakByWordWrapping);
}
CGSize TextSize(const std::u16string& utf16, const UIFont& font) {
  return sizeOf(DecodeUTF16(utf16), font, CGSize{}, NSLineBreakByWordWrapping);
}
CGSize TextSizeConstrained(const std::string& utf8, const UIFont& font, CGSize size,
                           NSLineBreakMode mode) {
  return sizeOf(DecodeUTF8(utf8), font, size, mode);
}
CGSize TextSizeConstrained(const std::u16string& utf16, const UIFont& font, CGSize size,
                           NSLineBreakMode mode) {
  return sizeOf(DecodeUTF16(utf16), font, size, mode);
}

CGSize DrawTextInRect(const std::string& utf8, const CGRect& rect, const UIFont& font,
                      NSLineBreakMode mode, NSTextAlignment alignment) {
  return drawIn(DecodeUTF8(utf8), rect, font, mode, alignment);
}
CGSize DrawTextInRect(const std::u16string& utf16, const CGRect& rect, const UIFont& font,
                      NSLineBreakMode mode, NSTextAlignment alignment) {
  return drawIn(DecodeUTF16(utf16), rect, font, mode, alignment);
}

CGSize DrawTextAtPoint(const std::string& utf8, CGPoint point, const UIFont& font) {
  // A zero-size rect means no clip, no wrapping and no alignment offset.
  return drawIn(DecodeUTF8(utf8), CGRect{point, CGSize{}}, font, NSLineBreakByClipping,
                NSTextAlignmentLeft);
}

CGSize DrawTextAtPointForWidth(const std::string& utf8, CGPoint point, double width,
                               const UIFont& font, double minFontSize, double* actualFontSize) {
  std::u32string text = DecodeUTF8(utf8);
  // Line feeds become spaces, so the text is measured and drawn as one line.
  for (char32_t& c : text)
    if (c == U'\n') c = U' ';
  double size = font.pointSize();
  // Clamped to [0, pointSize], so a minimum above the font size never enlarges the font.
  const double floorSize = std::min(size, std::max(minFontSize, 0.0));
  UIFont f(font.fontName(), size, font.isBold());
  // Shrinks in half-point steps until the unbounded single line fits or the floor is reached: 14
  // points with a floor of 10 tries 13.5, 13 and so on, down to 10 at most. A width of 0 or less
  // disables shrinking.
  while (width > 0 && size > floorSize &&
         sizeOf(text, f, CGSize{}, NSLineBreakByClipping).width > width) {
    size = std::max(floorSize, size - 0.5);
    f = UIFont(font.fontName(), size, font.isBold());
  }
  if (actualFontSize) *actualFontSize = size;
  // Drawn with the width as the clip box and a zero height, which layOut treats as no height
  // limit.
  return drawIn(text, CGRect{point, CGSize{width, 0}}, f, NSLineBreakByClipping, NSTextAlignmentLeft);
}
