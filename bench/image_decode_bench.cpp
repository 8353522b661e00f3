// Time per 256x256 tile: the engine's decoders against libjpeg and libpng
// decoding alone (the floor the wrappers add their conversion to) and, for
// PNG, against libpng making the same 32-bit pixels (blue, green, red, 255)
// itself into a new buffer per image, as the decoder must.
#include <benchmark/benchmark.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bench/RatioReporter.h"
#include "engine/vi/com/gdi/VImageDecode.h"
#include "engine/vi/vos/VMem.h"
#include "tests/engine/vi/com/gdi/ImageEncode.h"

using namespace _zerva_vi;
using namespace image_encode;

namespace {

// Side of every tile in pixels, and the size of every peer buffer: the JPEG floor's RGB output is
// 256 * 256 * 3 = 196,608 bytes, and one RGBA row is 256 * 4 = 1,024 bytes.
constexpr int kTile = 256;

// The static is set up on the first call only, so the encoding runs once and stays out of every
// timed loop.
const Bytes& JpegTile() {
  static const Bytes tile = [] {
    JpegOptions o;
    o.width = kTile;
    o.height = kTile;
    o.quality = 80;
    return EncodeJpeg(o);
  }();
  return tile;
}

// Two cached tiles: a palette request fills one slot, and any other colour type fills the other.
// The benchmarks only ask for types 6 and 3.
const Bytes& PngTile(int colorType) {
  static Bytes rgba, palette;
  Bytes& tile = colorType == PNG_COLOR_TYPE_PALETTE ? palette : rgba;
  // An empty slot means that type has not been encoded yet.
  if (tile.empty()) {
    PngOptions o;
    o.width = kTile;
    o.height = kTile;
    o.colorType = colorType;
    o.bitDepth = 8;
    tile = EncodePng(o);
  }
  return tile;
}

// The bitmap is deleted inside the loop, so its free counts in the time just as the decode does.
void BM_JpegTileToBitmap(benchmark::State& state) {
  const Bytes& jpg = JpegTile();
  for (auto _ : state) {
    tagGDIBitmap* bmp = DecodeJpegToBitmap(jpg.data(), static_cast<int>(jpg.size()));
    benchmark::DoNotOptimize(bmp);
    DeleteGDIBitmap(bmp);
  }
}

// The size is set again on each turn because the decoder is handed its address.
void BM_JpegTileToPixels(benchmark::State& state) {
  const Bytes& jpg = JpegTile();
  for (auto _ : state) {
    int size = static_cast<int>(jpg.size());
    unsigned w, h, bpp;
    unsigned char* px = DecodeJpegToPixels(jpg.data(), &size, &w, &h, &bpp);
    benchmark::DoNotOptimize(px);
    CVMem::Deallocate(px);
  }
}

// The floor is libjpeg alone, writing RGB scanlines into one buffer that every image reuses, with
// no allocation per image.
void BM_JpegTileLibraryOnly(benchmark::State& state) {
  const Bytes& jpg = JpegTile();
  std::vector<unsigned char> out(kTile * kTile * 3);
  for (auto _ : state) {
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr err;
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, jpg.data(), jpg.size());
    jpeg_read_header(&cinfo, TRUE);
    // This is set after the header is read so that the output has three bytes per pixel, matching
    // the row stride below.
    cinfo.out_color_space = JCS_RGB;
    jpeg_start_decompress(&cinfo);
    while (cinfo.output_scanline < cinfo.output_height) {
      // Each row lands at its own offset: scanline 10 starts at 10 * 256 * 3 = 7,680 bytes.
      JSAMPROW row = out.data() + cinfo.output_scanline * kTile * 3;
      jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    benchmark::DoNotOptimize(out.data());
  }
}

// range(0) is the PNG colour type: 6 for RGBA or 3 for palette.
void BM_PngTileToBitmap(benchmark::State& state) {
  const Bytes& png = PngTile(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    unsigned size = static_cast<unsigned>(png.size());
    tagGDIBitmap* bmp = DecodePngToBitmap(png.data(), &size);
    benchmark::DoNotOptimize(bmp);
    DeleteGDIBitmap(bmp);
  }
}

// The peer's input: the encoded bytes, read in order (the library asks for
// no more than the image holds).
struct PeerSource {
  const Bytes* b;
  size_t pos;
  // This is libpng's read callback. It gets back the PeerSource that was handed to png_set_read_fn
  // and copies the next n bytes from pos onward.
  static void Read(png_structp p, png_bytep out, png_size_t n) {
    auto* s = static_cast<PeerSource*>(png_get_io_ptr(p));
    std::memcpy(out, s->b->data() + s->pos, n);
    s->pos += n;
  }
};

// Rows are read with no transformations, so this times decoding alone.
void BM_PngTileLibraryOnly(benchmark::State& state) {
  const Bytes& png = PngTile(static_cast<int>(state.range(0)));
  std::vector<unsigned char> row(kTile * 4);
  for (auto _ : state) {
    PeerSource src{&png, 0};
    png_structp p = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(p);
    // libpng long-jumps back here on an error, and the break ends the run.
    if (setjmp(png_jmpbuf(p))) break;
    png_set_read_fn(p, &src, &PeerSource::Read);
    png_read_info(p, info);
    // Every row overwrites the same buffer, so no image is kept.
    for (int y = 0; y < kTile; ++y) png_read_row(p, row.data(), nullptr);
    png_destroy_read_struct(&p, &info, nullptr);
    benchmark::DoNotOptimize(row.data());
  }
}

// libpng's own transformations to the bitmap's pixel bytes, each row read
// straight into place. Alpha stays in the pixel: a split plane is this
// engine's own layout, so the peer skips that copy.
unsigned char* LibraryToBgra(const Bytes& png) {
  PeerSource src{&png, 0};
  png_structp p = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(p);
  // The pointer is volatile because it is assigned between setjmp and a possible longjmp. Without
  // that, its value after the jump would be indeterminate. Until the malloc it is null, so the
  // free in the error path does nothing.
  unsigned char* volatile out = nullptr;
  if (setjmp(png_jmpbuf(p))) {
    png_destroy_read_struct(&p, &info, nullptr);
    std::free(out);
    return nullptr;
  }
  png_set_read_fn(p, &src, &PeerSource::Read);
  png_read_info(p, info);
  // A palette is expanded to RGB, the order is swapped to B, G, R, and 255 is added after each
  // pixel. png_read_update_info must come after these calls so that the row bytes reflect them:
  // 256 * 4 = 1,024.
  png_set_palette_to_rgb(p);
  png_set_bgr(p);
  png_set_filler(p, 0xFF, PNG_FILLER_AFTER);
  png_read_update_info(p, info);
  const size_t stride = png_get_rowbytes(p, info);
  // Each image gets a new buffer of 1,024 * 256 = 262,144 bytes, just as the decoder allocates.
  out = static_cast<unsigned char*>(std::malloc(stride * kTile));
  for (int y = 0; y < kTile; ++y) png_read_row(p, out + stride * y, nullptr);
  png_destroy_read_struct(&p, &info, nullptr);
  return out;
}

void BM_PngTileLibraryToBgra(benchmark::State& state) {
  const Bytes& png = PngTile(static_cast<int>(state.range(0)));
  // The peer must make what the decoder makes, or the figure means nothing.
  if (state.range(0) == PNG_COLOR_TYPE_PALETTE) {
    unsigned size = static_cast<unsigned>(png.size());
    tagGDIBitmap* bmp = DecodePngToBitmap(png.data(), &size);
    unsigned char* peer = LibraryToBgra(png);
    const bool same = bmp && peer && std::memcmp(bmp->pixels, peer, size) == 0;
    DeleteGDIBitmap(bmp);
    std::free(peer);
    if (!same) {
      state.SkipWithError("the peer's pixels differ from the decoder's");
      return;
    }
  }
  for (auto _ : state) {
    unsigned char* px = LibraryToBgra(png);
    benchmark::DoNotOptimize(px);
    std::free(px);
  }
}

}  // namespace

BENCHMARK(BM_JpegTileToBitmap)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_JpegTileToPixels)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_JpegTileLibraryOnly)->Unit(benchmark::kMicrosecond);
// Args 6 and 3 become the "/6" and "/3" name suffixes that main's ratio pairs name.
BENCHMARK(BM_PngTileToBitmap)->Arg(PNG_COLOR_TYPE_RGB_ALPHA)->Arg(PNG_COLOR_TYPE_PALETTE)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PngTileLibraryOnly)->Arg(PNG_COLOR_TYPE_RGB_ALPHA)->Arg(PNG_COLOR_TYPE_PALETTE)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PngTileLibraryToBgra)->Arg(PNG_COLOR_TYPE_RGB_ALPHA)->Arg(PNG_COLOR_TYPE_PALETTE)->Unit(benchmark::kMicrosecond);

// Each triple holds the engine's benchmark, its peer and the label. The names must match the
// registered names exactly.
int main(int argc, char** argv) {
  const char* floor = "the library's decoding alone";
  const char* same = "the library making the same pixels";
  return RunBenchmarksWithRatios(argc, argv,
                                 {{"BM_JpegTileToBitmap", "BM_JpegTileLibraryOnly", floor},
                                  {"BM_PngTileToBitmap/6", "BM_PngTileLibraryOnly/6", floor},
                                  {"BM_PngTileToBitmap/3", "BM_PngTileLibraryOnly/3", floor},
                                  {"BM_PngTileToBitmap/6", "BM_PngTileLibraryToBgra/6", same},
                                  {"BM_PngTileToBitmap/3", "BM_PngTileLibraryToBgra/3", same}});
}
