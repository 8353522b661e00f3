/*
 * Decodes PNG or JPEG bytes, from memory or from a file, into straight-alpha RGBA PixelImages, and
 * encodes PixelImages as PNG. DecodeImage picks a decoder from the leading signature bytes. Both
 * decoders check the image dimensions through sizeAcceptable before they allocate pixels. PNG work
 * goes through libpng's simplified API, while JPEG work goes through libjpeg with a setjmp/longjmp
 * error handler. Failures return nullopt or false, and a message is stored only when the caller
 * passes an error string.
 */
#include "platform/graphics/ImageCodec.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include <jpeglib.h>
#include <png.h>

namespace {

// Every reporting path goes through here, so a null error pointer just drops the message.
void setError(std::string* error, const std::string& text) {
  if (error) *error = text;
}

// Rejects zero or negative sides; the pixel product is only formed after each side has passed its
// limit.
bool sizeAcceptable(long w, long h) {
  return w > 0 && h > 0 && w <= kMaxImageSide && h <= kMaxImageSide &&
         size_t(w) * size_t(h) <= kMaxImagePixels;
}

std::optional<PixelImage> decodePNG(const uint8_t* data, size_t size, std::string* error) {
  png_image img;
  // The simplified API needs a zeroed struct with its version set before the read begins.
  std::memset(&img, 0, sizeof img);
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&img, data, size)) {
    setError(error, std::string("bad PNG: ") + img.message);
    return std::nullopt;
  }
  // Checked right after the header is read, before any pixel buffer exists.
  if (!sizeAcceptable(long(img.width), long(img.height))) {
    png_image_free(&img);
    setError(error, "PNG too large");
    return std::nullopt;
  }
  // Setting the format after the header has been read makes libpng convert any colour type to
  // 8-bit RGBA; a stride of 0 means tightly packed rows.
  img.format = PNG_FORMAT_RGBA;
  PixelImage out(int(img.width), int(img.height));
  if (!png_image_finish_read(&img, nullptr, out.rgba.data(), 0, nullptr)) {
    setError(error, std::string("bad PNG: ") + img.message);
    png_image_free(&img);
    return std::nullopt;
  }
  return out;
}

// mgr must stay the first member, so that the cinfo->err pointer can be cast back to the whole
// JpegError in jpegErrorExit.
struct JpegError {
  jpeg_error_mgr mgr;
  jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

// Replaces libjpeg's default fatal handler, which would exit the process: it formats the message
// and jumps back to the setjmp in decodeJPEGRaw.
void jpegErrorExit(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<JpegError*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, err->message);
  longjmp(err->jump, 1);
}

// Warnings and trace messages are dropped; only fatal errors are reported.
void jpegSilence(j_common_ptr, int) {}

// Only plain C objects live between setjmp and longjmp here, so the jump
// skips no destructor; the pixels go to a malloc'd buffer.
int decodeJPEGRaw(const uint8_t* data, size_t size, unsigned char** pixels, int* width,
                  int* height, char* message) {
  jpeg_decompress_struct cinfo;
  JpegError jerr;
  // volatile makes sure that the value read after longjmp is the latest one assigned, so the error
  // path frees the buffer.
  unsigned char* volatile buffer = nullptr;
  cinfo.err = jpeg_std_error(&jerr.mgr);
  jerr.mgr.error_exit = jpegErrorExit;
  jerr.mgr.emit_message = jpegSilence;
  jerr.message[0] = 0;
  // Any fatal libjpeg error lands here with a nonzero return, then tears down the decoder and
  // whatever buffer exists.
  if (setjmp(jerr.jump)) {
    std::snprintf(message, JMSG_LENGTH_MAX, "%s", jerr.message);
    jpeg_destroy_decompress(&cinfo);
    std::free(buffer);
    return 0;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
  jpeg_read_header(&cinfo, TRUE);
  // Rejected from the header alone, before decompression starts or memory is allocated.
  if (!sizeAcceptable(long(cinfo.image_width), long(cinfo.image_height))) {
    std::snprintf(message, JMSG_LENGTH_MAX, "JPEG too large");
    jpeg_destroy_decompress(&cinfo);
    return 0;
  }
  // JCS_EXT_RGBA makes libjpeg-turbo emit 4 bytes per pixel with opaque alpha, the layout
  // PixelImage uses.
  cinfo.out_color_space = JCS_EXT_RGBA;
  jpeg_start_decompress(&cinfo);
  // Example: an output width of 100 gives a stride of 400 bytes.
  const size_t stride = size_t(cinfo.output_width) * 4;
  buffer = static_cast<unsigned char*>(std::calloc(cinfo.output_height, stride));
  if (!buffer) {
    std::snprintf(message, JMSG_LENGTH_MAX, "out of memory");
    jpeg_destroy_decompress(&cinfo);
    return 0;
  }
  // Reads one row per call into its place in the buffer; output_scanline advances with each row
  // read.
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = buffer + size_t(cinfo.output_scanline) * stride;
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  *width = int(cinfo.output_width);
  *height = int(cinfo.output_height);
  jpeg_destroy_decompress(&cinfo);
  *pixels = buffer;
  return 1;
}

std::optional<PixelImage> decodeJPEG(const uint8_t* data, size_t size, std::string* error) {
  unsigned char* pixels = nullptr;
  int w = 0, h = 0;
  char message[JMSG_LENGTH_MAX];
  if (!decodeJPEGRaw(data, size, &pixels, &w, &h, message)) {
    setError(error, std::string("bad JPEG: ") + message);
    return std::nullopt;
  }
  PixelImage out(w, h);
  // Copies out of the malloc'd buffer into the image's own storage, then releases the buffer.
  std::memcpy(out.rgba.data(), pixels, out.rgba.size());
  std::free(pixels);
  return out;
}

}  // namespace

std::optional<PixelImage> DecodeImage(const uint8_t* data, size_t size, std::string* error) {
  // PNG is recognised by its 8-byte signature and JPEG by its start-of-image marker followed by
  // 0xFF; null or short data falls through to the error.
  static const uint8_t kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  if (data && size >= 8 && std::memcmp(data, kPng, 8) == 0) return decodePNG(data, size, error);
  if (data && size >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF)
    return decodeJPEG(data, size, error);
  setError(error, "not a PNG or JPEG image");
  return std::nullopt;
}

std::optional<PixelImage> ReadImageFile(const std::string& path, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    setError(error, "cannot open " + path);
    return std::nullopt;
  }
  // Reads the whole file into memory; an empty file reaches DecodeImage with size 0 and is
  // reported as not a PNG or JPEG.
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return DecodeImage(bytes.data(), bytes.size(), error);
}

bool EncodePNG(const PixelImage& image, std::vector<uint8_t>* out, std::string* error) {
  // The byte count must equal width * height * 4; example: a 10 x 10 image needs exactly 400
  // bytes.
  if (!sizeAcceptable(image.width, image.height) ||
      image.rgba.size() != size_t(image.width) * size_t(image.height) * 4) {
    setError(error, "bad image size");
    return false;
  }
  png_image img;
  std::memset(&img, 0, sizeof img);
  img.version = PNG_IMAGE_VERSION;
  img.width = png_uint_32(image.width);
  img.height = png_uint_32(image.height);
  img.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  // The first call, with a null buffer, only measures the encoded size; the second call writes the
  // data, and the size is trimmed again to what was actually written.
  if (!png_image_write_to_memory(&img, nullptr, &size, 0, image.rgba.data(), 0, nullptr)) {
    setError(error, img.message);
    return false;
  }
  out->resize(size);
  if (!png_image_write_to_memory(&img, out->data(), &size, 0, image.rgba.data(), 0, nullptr)) {
    setError(error, img.message);
    return false;
  }
  out->resize(size);
  return true;
}

bool WritePNG(const std::string& path, const PixelImage& image, std::string* error) {
  std::vector<uint8_t> bytes;
  if (!EncodePNG(image, &bytes, error)) return false;
  // The file is truncated first; a failure to open it and a failure to write it both show up in
  // the single stream check below.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  if (!out) {
    setError(error, "cannot write " + path);
    return false;
  }
  return true;
}
