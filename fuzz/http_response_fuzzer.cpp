// Response head parser and chunk decoder over arbitrary bytes, fed in
// pieces whose size comes from the first input byte.
#include <cstdint>
#include <cstring>

#include "engine/vi/com/http/VHttpResponse.h"
#include "engine/vi/vos/VString.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t step = 1 + data[0] % 64;
  const char* p = reinterpret_cast<const char*>(data + 1);
  size_t left = size - 1;
  _zerva_vi::CVHttpResponse r;
  char body[512];
  while (left > 0) {
    const size_t n = left < step ? left : step;
    if (r.Feed(p, static_cast<int>(n)) < 0) break;
    p += n;
    left -= n;
    r.ReadBody(body, sizeof body);
  }
  r.IsComplete();
  // A body without a length of its own ends with the close.
  if (r.EndsAtClose()) {
    r.MarkPeerClosed();
    if (!r.IsComplete()) __builtin_trap();
  }
  _zerva_vi::CVString v;
  r.GetHeader(_zerva_vi::CVString("Content-Type"), v);
  if (r.GetBufferedLength() < 0 || r.GetReceivedLength() < 0) __builtin_trap();
  r.Reset();
  r.Feed("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", 41);
  if (!r.IsComplete()) __builtin_trap();
  return 0;
}
