/*
 * Turns two numbers into a 24-character hex uid through a keyed cipher. A key string is reduced to
 * its 16-bit checksum, which seeds an additive feedback generator. The table's 150 key words are
 * the generator's outputs, each with a fixed scramble word added. A message then gets its checksum
 * appended and is XORed, 16 bits at a time, with table entries whose start index depends on the
 * message's own last two bytes. __fcrypt_make_poi_uid runs this whole path, building and freeing
 * its own table on each call, so calls share no state.
 */
#include "engine/vi/vos/VCrypt.h"

#include <cstdio>
#include <cstring>

#include "engine/vi/vos/VMem.h"

namespace _zerva_vi {

namespace {

// Engine settings of the uid cipher. They are not secrets: they only have to
// be the same wherever uids are made and compared.
const char kUidKey[] = "zvmap.2026.12.14";
// Added to a before the sum is reduced modulo 0xFFFFFFFF to form the second half of the uid
// message.
const uint32_t kUidAddend = 0xaf8a87dbu;
// One word per key-table entry, added to the generator output of the same index in __fcrypt_init.
const uint32_t kScramble[kFcryptKeyWords] = {
    0x99f24834, 0x9ac6788a, 0xa3648a0f, 0x0d36501d, 0xd34775b6, 0x751722d3,
    0xd56ff13a, 0xc4b5727b, 0x9ef6cb00, 0x0cf8810e, 0xad748e82, 0x28e22d3f,
    0x36b40d50, 0xf2ff7b62, 0x220c6b23, 0xc60536fb, 0x9500b772, 0x39149de8,
    0xe2a5fa49, 0x357580d1, 0x860a96d0, 0x4bb557e8, 0x6bd11404, 0xc5f5cfa7,
    0xeb55c3f6, 0x15dd38fa, 0x3bca97d2, 0xcc6edfd4, 0x0b52923c, 0xc52a9f85,
    0x34cabe67, 0x927fbcaa, 0xfbcba3d0, 0x1ff6c949, 0x37c37aa4, 0x1375079b,
    0x39077f7a, 0x097f0a5a, 0x1b67b60b, 0x25ca8034, 0x85cf5047, 0x9059cb62,
    0x35514be2, 0x60ab295a, 0xdda5683c, 0x1ccda469, 0x795bf1c1, 0x7d8d1936,
    0xd5da8eb8, 0x51700e0e, 0xc6dbe195, 0x52d8ccdf, 0xc7efbe86, 0xff4ae0c3,
    0x93729166, 0x14a0617e, 0x97d703a0, 0xbf85d689, 0xefd1bd3a, 0x7a92382a,
    0xf9f9788a, 0xde28265d, 0x5cf9e5d5, 0x96825eef, 0xab094c26, 0x2b7bac30,
    0xe6ad0e9e, 0x1f41eccf, 0xad928d94, 0x031a6265, 0x075c0ab9, 0xf9bb3d23,
    0x1923afb2, 0x8d59ab69, 0x2ccf299d, 0x5b43c258, 0x3bba4dd3, 0x79b58e07,
    0xbe22b691, 0x03c61d58, 0x8cdc15bb, 0xd6f3618e, 0x167a9183, 0x9428c176,
    0xef470fce, 0xc62abf1f, 0xa0217953, 0x25c78664, 0x62dbdf5e, 0xd8a2064c,
    0x92a662a8, 0xef1d6124, 0x0e7ed203, 0x1cc61ad3, 0xce339d7b, 0xb7c73a3a,
    0x902d17e7, 0x29753c57, 0xa63bd790, 0xcdb60617, 0xaaf939a0, 0xd7d7ab42,
    0x671b4234, 0x04c10d56, 0x14e54ea1, 0xd4e91b85, 0xf032b7ea, 0xddc5d19d,
    0x2b51ddf2, 0x0661c891, 0xea1d781e, 0x6d3fdde7, 0x963adbb7, 0x2e7839a5,
    0x9c508cbc, 0x102fc269, 0x3b7a82f8, 0x9dafbbee, 0x434a1a8c, 0x52e627ca,
    0xa6aa001d, 0x31875bed, 0x3ce72b5f, 0x3779c4c9, 0x44501c28, 0x4642b43b,
    0x472b7b3f, 0x05af3329, 0x3b5b0afc, 0xa3361ad0, 0xb01ba34c, 0x42729eeb,
    0x1c71ac63, 0x6938f0ed, 0x068923c2, 0x940a5b0a, 0xe449efb9, 0xf13f0a3b,
    0x9ab7bc10, 0x98a48809, 0x08d65d52, 0xb661fb1c, 0xe406f47b, 0x506e3a53,
    0xdb3c6972, 0xea2b92e4, 0x57a7aa3a, 0x274616c3, 0xa3449e24, 0x715da397,
};

// Size and lag of the generator state: front starts 3 ahead of rear and both wrap at 31, so that
// gap holds on every call.
constexpr int kDegree = 31;
constexpr int kSeparation = 3;
// Smallest length __fcrypt_encrypt_hex rejects; its stack buffer is this plus the 4 checksum
// bytes.
constexpr int kMaxHexInput = 1025;

// 16-bit entry k of a key table: the 150 words read as little-endian halves.
inline uint32_t Entry(const uint32_t* table, uint32_t k) {
  // Only the low 8 bits of k count, so only halves 0..255 (the first 128 words) are ever read;
  // callers pass indices that keep growing and rely on this wrap.
  k &= 0xFF;
  uint32_t w = table[k / 2];
  return (k & 1) ? (w >> 16) : (w & 0xFFFF);
}

inline uint32_t Load16(const unsigned char* p) { return p[0] | (static_cast<uint32_t>(p[1]) << 8); }
inline void Store16(unsigned char* p, uint32_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
}

}  // namespace

void __fcrypt_srandom(fcrypt_random_state* st, uint32_t seed) {
  uint32_t* s = st->words + 1;
  // The type word is written, but __fcrypt_random reads only words[1..31].
  st->words[0] = 3;
  s[0] = seed;
  for (int i = 1; i < kDegree; ++i) {
    // Park-Miller minimal standard step by Schrage's method.
    long long v = s[i - 1];
    long long hi = v / 127773;
    long long lo = v % 127773;
    long long word = 16807 * lo - 2836 * hi;
    // Schrage's form can go negative; adding the modulus brings the word back into the generator's
    // range.
    if (word < 0) word += 2147483647;
    s[i] = static_cast<uint32_t>(word);
  }
  st->front = kSeparation;
  st->rear = 0;
  // Drops the first 310 outputs so that no value used comes straight from the linear seeding.
  for (int i = 0; i < 10 * kDegree; ++i) __fcrypt_random(st);
}

uint32_t __fcrypt_random(fcrypt_random_state* st) {
  uint32_t* s = st->words + 1;
  // Adds the lagged word into the front word in place and returns it without its low bit, a 31-bit
  // value; each call changes the state, so every output depends on all calls since seeding.
  s[st->front] += s[st->rear];
  uint32_t result = s[st->front] >> 1;
  st->front = (st->front + 1) % kDegree;
  st->rear = (st->rear + 1) % kDegree;
  return result;
}

uint32_t __fcrypt_checksum(const unsigned char* data, int length) {
  uint32_t sum = 0;
  if (!data || length <= 0) return 0;
  int i = 0;
  // Sums little-endian 16-bit halves modulo 2^32; an odd last byte counts alone, so {1,2,3} gives
  // 0x0201 + 3 = 0x0204.
  for (; i + 1 < length; i += 2) sum += Load16(data + i);
  if (i < length) sum += data[i];
  return sum;
}

int __fcrypt_init(uint32_t* dest, const char* key) {
  if (!dest || !key || std::strlen(key) == 0) {
    std::fprintf(stderr, "check failed: praw_dest && crypt_key && strlen(crypt_key) > 0\n");
    return -1;
  }
  uint32_t seed = __fcrypt_checksum(reinterpret_cast<const unsigned char*>(key), static_cast<int>(std::strlen(key)));
  // A zero seed would make every Park-Miller step zero, leaving the whole state, and every output,
  // at zero.
  if (seed == 0) seed = 1;
  fcrypt_random_state st;
  __fcrypt_srandom(&st, seed);
  for (int i = 0; i < kFcryptKeyWords; ++i) dest[i] = __fcrypt_random(&st) + kScramble[i];
  return 0;
}

uint32_t* __fcrypt_create_key_table(const char* key) {
  if (!key || !*key) return nullptr;
  // 600 bytes; __fcrypt_init needs no result check because key was just found non-empty.
  uint32_t* table = static_cast<uint32_t*>(CVMem::Allocate(kFcryptKeyWords * 4, __FILE__, __LINE__));
  if (!table) return nullptr;
  __fcrypt_init(table, key);
  return table;
}

int __fcrypt_xor(const uint32_t* table, const unsigned char* src, int length, unsigned char* dst, int dstSize) {
  if (!table || !src || !dst || length < 0 || dstSize < length) return -1;
  // Copies first and then works only on dst, which is why dst may be src.
  if (src != dst) std::memmove(dst, src, static_cast<size_t>(length));
  const uint32_t n = static_cast<uint32_t>(length);
  uint32_t j = n;
  uint32_t body = n;
  // The last two bytes are XORed with entry n, and their value before that, plus n, is where the
  // body's entries start; for a 12-byte uid message, bytes 10..11 use entry 12 and bytes 0..9 use
  // five consecutive entries from w + 12.
  if (n >= 2) {
    uint32_t w = Load16(dst + n - 2);
    Store16(dst + n - 2, w ^ Entry(table, n));
    j = w + n;
    body = n - 2;
  }
  uint32_t i = 0;
  for (; i + 1 < body; i += 2, ++j) Store16(dst + i, Load16(dst + i) ^ Entry(table, j));
  // An odd body leaves one byte, which takes the low byte of the next entry; for n below 2 the
  // whole input is body, starting at entry n.
  if (i < body) dst[i] = static_cast<unsigned char>(dst[i] ^ (Entry(table, j) & 0xFF));
  return length;
}

int __fcrypt_encrypt(const uint32_t* table, const unsigned char* src, int length, unsigned char* dst, int dstSize) {
  if (!table || !src || !dst || length < 0 || dstSize - 4 < length) return -1;
  uint32_t sum = __fcrypt_checksum(src, length);
  // The checksum is stored with its halves swapped: bytes length..length+1 get its high half, the
  // next two its low half.
  uint32_t rotated = (sum >> 16) | (sum << 16);
  if (src != dst) std::memmove(dst, src, static_cast<size_t>(length));
  Store16(dst + length, rotated & 0xFFFF);
  Store16(dst + length + 2, rotated >> 16);
  // The checksum is XORed together with the payload, so dst needs length + 4 bytes.
  return __fcrypt_xor(table, dst, length + 4, dst, dstSize);
}

int __fcrypt_encrypt_hex(const uint32_t* table, const unsigned char* src, int length, char* out, int outSize) {
  if (!table || !src || !out || length < 0) return -1;
  if (length >= kMaxHexInput) return -3;
  const int textLen = 2 * (length + 4);
  // Room is needed for the digits and a terminating 0: a short buffer gives -3, an exact fit -1.
  if (textLen > outSize) return -3;
  if (textLen == outSize) return -1;
  unsigned char bytes[kMaxHexInput + 4];
  if (__fcrypt_encrypt(table, src, length, bytes, static_cast<int>(sizeof(bytes))) != length + 4) return -2;
  static const char kHex[] = "0123456789abcdef";
  for (int i = 0; i < length + 4; ++i) {
    // High nibble first, lower-case.
    out[2 * i] = kHex[bytes[i] >> 4];
    out[2 * i + 1] = kHex[bytes[i] & 15];
  }
  out[textLen] = 0;
  return textLen;
}

int __fcrypt_make_poi_uid(char* out, int outSize, unsigned int a, unsigned int b) {
  if (!out) return -1;
  uint32_t* table = __fcrypt_create_key_table(kUidKey);
  if (!table) return -1;
  unsigned char message[8];
  // Computed in 64 bits so the addition cannot wrap before the reduction.
  uint32_t second = static_cast<uint32_t>((static_cast<uint64_t>(a) + kUidAddend) % 0xFFFFFFFFull);
  // Message bytes 0..3 hold b and bytes 4..7 the shifted a, each little-endian.
  Store16(message, b & 0xFFFF);
  Store16(message + 2, b >> 16);
  Store16(message + 4, second & 0xFFFF);
  Store16(message + 6, second >> 16);
  char text[512];
  std::memset(text, 0, sizeof(text));
  int r = __fcrypt_encrypt_hex(table, message, 8, text, static_cast<int>(sizeof(text)));
  CVMem::Deallocate(table);
  // Eight message bytes give 2 * (8 + 4) = 24 digits, so outSize must be at least 25 to keep the
  // terminator.
  if (r < 0 || r >= outSize) return -1;
  // Never copy more than the text buffer holds, whatever outSize claims.
  std::memcpy(out, text, static_cast<size_t>(outSize) < sizeof(text) ? static_cast<size_t>(outSize) : sizeof(text));
  return 24;
}

}  // namespace _zerva_vi
