// JPEG decoding through libjpeg. The library reports fatal errors by calling
// error_exit; ours jumps back here instead of ending the process, so this
// file keeps to plain C-style code around setjmp.
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>

#include "engine/vi/com/gdi/VImageDecode.h"
#include "engine/vi/vos/VMem.h"

namespace _zerva_vi {

namespace {

struct JpegError {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
};

void OnJpegError(j_common_ptr cinfo) {
  std::longjmp(reinterpret_cast<JpegError*>(cinfo->err)->jump, 1);
}

void OnJpegMessage(j_common_ptr) {}  // warnings on damaged data are not printed

}  // namespace

unsigned char* DecodeJpegToPixels(const unsigned char* data, int* size, unsigned int* width,
                                  unsigned int* height, unsigned int* bitsPerPixel) {
  if (!data || !size || !width || !height || !bitsPerPixel || *size < 10) return nullptr;
  if (data[0] != 0xFF || data[1] != 0xD8 || std::memcmp(data + 6, "JFIF", 4) != 0) return nullptr;

  jpeg_decompress_struct cinfo;
  JpegError err;
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = OnJpegError;
  err.mgr.output_message = OnJpegMessage;
  unsigned char* volatile pixels = nullptr;
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    CVMem::Deallocate(pixels);
    return nullptr;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(*size));
  jpeg_read_header(&cinfo, TRUE);
  switch (cinfo.jpeg_color_space) {
    case JCS_GRAYSCALE:
    case JCS_YCbCr:
      cinfo.out_color_space = JCS_RGB;
      break;
    case JCS_RGB:
      jpeg_destroy_decompress(&cinfo);
      return nullptr;
    default:
      break;  // CMYK and YCCK keep the library's own output
  }
  jpeg_start_decompress(&cinfo);

  const uint64_t rowBytes = static_cast<uint64_t>(cinfo.output_width) * cinfo.output_components;
  const uint64_t total = rowBytes * cinfo.output_height;
  // The byte count goes back through an int.
  if (total == 0 || total > 0x7FFFFFFF) {
    jpeg_destroy_decompress(&cinfo);
    return nullptr;
  }
  pixels = static_cast<unsigned char*>(CVMem::Allocate(static_cast<unsigned int>(total), __FILE__, __LINE__));
  if (!pixels) {
    jpeg_destroy_decompress(&cinfo);
    return nullptr;
  }
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = pixels + rowBytes * cinfo.output_scanline;
    if (jpeg_read_scanlines(&cinfo, &row, 1) != 1) {
      jpeg_destroy_decompress(&cinfo);
      CVMem::Deallocate(pixels);
      return nullptr;
    }
  }
  jpeg_finish_decompress(&cinfo);

  *size = static_cast<int>(total);
  *width = cinfo.output_width;
  *height = cinfo.output_height;
  *bitsPerPixel = 8u * static_cast<unsigned int>(cinfo.output_components);
  jpeg_destroy_decompress(&cinfo);
  return pixels;
}

}  // namespace _zerva_vi
