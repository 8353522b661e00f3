#pragma once
// MD5 digest (RFC 1321) of a byte buffer, as lower-case hexadecimal text.

namespace _zerva_vi {

class MD5 {
 public:
  virtual ~MD5() {}
  // Writes 32 lower-case hex digits and a 0 byte into out (33 bytes) when out
  // and data are set and length is not 0; otherwise writes nothing.
  void HexDigest(char* out, const unsigned char* data, unsigned int length);
};

}  // namespace _zerva_vi
