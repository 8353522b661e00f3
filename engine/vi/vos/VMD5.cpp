/*
 * Computes the MD5 digest of a whole buffer in one call. A context starts from the standard
 * chaining values and is fed the whole buffer. It is then padded with 0x80, zeros and the 64-bit
 * bit length until the total is a multiple of 64 bytes, and each 64-byte block goes through the
 * 64-step compression. Words are read and written little-endian whatever the host order.
 */
#include "engine/vi/vos/VMD5.h"

#include <cstdint>
#include <cstring>

namespace _zerva_vi {

namespace {

struct Md5Context {
  uint32_t state[4];
  uint32_t count[2];  // bit count, low word first
  unsigned char buffer[64];
};

// n is never 0 here (shifts run 4..23), so the right shift by 32 - n stays defined.
inline uint32_t Rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

inline uint32_t Load32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

inline void Store32(unsigned char* p, uint32_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
  p[2] = static_cast<unsigned char>(v >> 16);
  p[3] = static_cast<unsigned char>(v >> 24);
}

// Additive constant of each of the 64 steps, indexed by step.
const uint32_t kT[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

// Rotation amount by round (row) and by step within the round modulo 4.
const int kShift[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

void Transform(uint32_t state[4], const unsigned char block[64]) {
  uint32_t x[16];
  for (int i = 0; i < 16; ++i) x[i] = Load32(block + 4 * i);
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  for (int i = 0; i < 64; ++i) {
    uint32_t f;
    int g;
    // Each 16-step round has its own mixing function and message-word order; round 1 reads x[(5i +
    // 1) mod 16], so step 16 reads x[1].
    switch (i >> 4) {
      case 0: f = (b & c) | (~b & d); g = i; break;
      case 1: f = (b & d) | (c & ~d); g = (5 * i + 1) & 15; break;
      case 2: f = b ^ c ^ d; g = (3 * i + 5) & 15; break;
      default: f = c ^ (b | ~d); g = (7 * i) & 15; break;
    }
    // Rotates the registers: b takes the mixed value, c and d shift along, and a takes the old d.
    uint32_t t = d;
    d = c;
    c = b;
    b = b + Rotl(a + f + kT[i] + x[g], kShift[i >> 4][i & 3]);
    a = t;
  }
  // The block's result is added to the chaining state, not stored over it.
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
}

void Init(Md5Context& ctx) {
  ctx.count[0] = ctx.count[1] = 0;
  ctx.state[0] = 0x67452301;
  ctx.state[1] = 0xefcdab89;
  ctx.state[2] = 0x98badcfe;
  ctx.state[3] = 0x10325476;
}

void Update(Md5Context& ctx, const unsigned char* input, unsigned int len) {
  // Bytes already buffered, taken from the bit count before this update.
  unsigned int index = (ctx.count[0] >> 3) & 0x3F;
  uint32_t bits = static_cast<uint32_t>(len) << 3;
  // Adds len * 8 to the 64-bit count: a wrap of the low word carries one, and len >> 29 adds the
  // bits the 32-bit shift lost.
  if ((ctx.count[0] += bits) < bits) ctx.count[1]++;
  ctx.count[1] += static_cast<uint32_t>(len) >> 29;
  unsigned int partLen = 64 - index;
  unsigned int i = 0;
  // Completes the partial block, then hashes whole blocks straight from input; with 10 bytes
  // buffered and len 100, 54 fill the buffer, one block is hashed and 46 are kept.
  if (len >= partLen) {
    std::memcpy(ctx.buffer + index, input, partLen);
    Transform(ctx.state, ctx.buffer);
    for (i = partLen; i + 63 < len; i += 64) Transform(ctx.state, input + i);
    index = 0;
  }
  std::memcpy(ctx.buffer + index, input + i, len - i);
}

void Final(unsigned char digest[16], Md5Context& ctx) {
  unsigned char bits[8];
  // The length is taken before padding, since the padding updates change count.
  Store32(bits, ctx.count[0]);
  Store32(bits + 4, ctx.count[1]);
  static const unsigned char kPadding[64] = {0x80};
  unsigned int index = (ctx.count[0] >> 3) & 0x3F;
  // Pads to 56 mod 64 so the 8 length bytes close a block; at index 56 a whole 64-byte pad (120 -
  // 56) is needed.
  unsigned int padLen = index < 56 ? 56 - index : 120 - index;
  Update(ctx, kPadding, padLen);
  Update(ctx, bits, 8);
  // Digest bytes are the state words, each little-endian.
  for (int i = 0; i < 4; ++i) Store32(digest + 4 * i, ctx.state[i]);
}

}  // namespace

void MD5::HexDigest(char* out, const unsigned char* data, unsigned int length) {
  if (!out || !data || length == 0) return;
  Md5Context ctx;
  Init(ctx);
  Update(ctx, data, length);
  unsigned char digest[16];
  Final(digest, ctx);
  static const char kHex[] = "0123456789abcdef";
  for (int i = 0; i < 16; ++i) {
    out[2 * i] = kHex[digest[i] >> 4];
    out[2 * i + 1] = kHex[digest[i] & 15];
  }
  out[32] = 0;
}

}  // namespace _zerva_vi
