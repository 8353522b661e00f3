// URL parsing and head writing over arbitrary bytes: whatever the URL, the
// head must keep its shape (one request line, no injected lines).
#include <cstdint>
#include <cstring>
#include <string>

#include "engine/vi/com/http/VHttpRequest.h"
#include "engine/vi/vos/VString.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  _zerva_vi::CVHttpGet req;
  req.SetUrl(_zerva_vi::CVString(text.c_str()));
  req.SetRangeInQuery(size > 0 && (data[0] & 1));
  req.SetHeader(_zerva_vi::CVString("Range"), _zerva_vi::CVString("bytes=0-9"));
  const int len = req.GetRequestLength();
  if (len < 4) __builtin_trap();
  std::string wire(static_cast<size_t>(len), '\0');
  if (req.ReadRequestData(&wire[0], 0, len) != len) __builtin_trap();
  // Exactly one blank line, at the end; every line break is CRLF.
  if (wire.find("\r\n\r\n") != wire.size() - 4) __builtin_trap();
  for (size_t i = 0; i < wire.size(); ++i)
    if (wire[i] == '\n' && (i == 0 || wire[i - 1] != '\r')) __builtin_trap();
  const size_t lineEnd = wire.find("\r\n");
  if (wire.compare(0, 4, "GET ") != 0 || wire.compare(lineEnd - 9, 9, " HTTP/1.1") != 0) __builtin_trap();
  return 0;
}
