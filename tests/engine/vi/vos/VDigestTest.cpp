/*
 * Checks the engine's MD5 and its fcrypt routines: a random generator, a keyed table of 16-bit
 * entries, an XOR cipher, a 16-bit-word checksum, hex encryption and a 24-digit identifier built
 * from two numbers. Local helpers invert the XOR step so an identifier can be read back. DecodeUid
 * parses the hex, builds a key table, undoes the XOR and splits the twelve bytes into three
 * little-endian words. Tables from __fcrypt_create_key_table are released with CVMem::Deallocate.
 */
#include <gtest/gtest.h>

#include <stdlib.h>

#include <cstring>
#include <string>

#include "engine/vi/vos/VCrypt.h"
#include "engine/vi/vos/VMD5.h"
#include "engine/vi/vos/VMem.h"

using namespace _zerva_vi;

namespace {

std::string Md5(const std::string& bytes) {
  char out[33];
  MD5().HexDigest(out, reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<unsigned>(bytes.size()));
  return out;
}

// These are deterministic bytes, (i*7 + 3) mod 256, so lengths around the 64-byte block can be
// digested without literal data.
std::string Pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + 3) & 255);
  return s;
}

// Two 16-bit entries are packed per word, with the even index in the low half and the odd index in
// the high half. The index wraps to 0-255, which covers 128 words.
uint32_t Entry(const uint32_t* table, uint32_t k) {
  k &= 0xFF;
  return (k & 1) ? table[k / 2] >> 16 : table[k / 2] & 0xFFFF;
}

// Undoes the XOR step: the last word's key entry depends only on the length,
// and the running index on that word's plain value.
void Unxor(const uint32_t* table, unsigned char* p, uint32_t n) {
  uint32_t w = (p[n - 2] | (p[n - 1] << 8)) ^ Entry(table, n);
  p[n - 2] = static_cast<unsigned char>(w);
  p[n - 1] = static_cast<unsigned char>(w >> 8);
  uint32_t j = w + n;
  uint32_t i = 0;
  // The earlier bytes go in pairs, each pair XORed with the next entry. An odd leftover byte takes
  // the low byte of one more entry. For n = 12 the pairs cover bytes 0-9 and nothing is left over.
  for (; i + 1 < n - 2; i += 2, ++j) {
    uint32_t e = Entry(table, j);
    p[i] ^= static_cast<unsigned char>(e);
    p[i + 1] ^= static_cast<unsigned char>(e >> 8);
  }
  if (i < n - 2) p[i] ^= static_cast<unsigned char>(Entry(table, j));
}

// b is the second argument of __fcrypt_make_poi_uid, second is the first argument after the addend
// is added, and checksumWord is the rotated checksum of both.
struct Uid {
  uint32_t b, second, checksumWord;
};

Uid DecodeUid(const char* text) {
  unsigned char bytes[12];
  for (int i = 0; i < 12; ++i) bytes[i] = static_cast<unsigned char>(std::stoul(std::string(text + 2 * i, 2), nullptr, 16));
  uint32_t* table = __fcrypt_create_key_table("zvmap.2026.12.14");
  Unxor(table, bytes, 12);
  CVMem::Deallocate(table);
  auto le = [&](int at) {
    return bytes[at] | (bytes[at + 1] << 8) | (bytes[at + 2] << 16) | (static_cast<uint32_t>(bytes[at + 3]) << 24);
  };
  return Uid{le(0), le(4), le(8)};
}

// An outSize of 31 leaves room for the 24 digits and the terminating zero. A different return
// fails the calling test.
std::string MakeUid(unsigned a, unsigned b) {
  char out[32] = {};
  EXPECT_EQ(__fcrypt_make_poi_uid(out, 31, a, b), 24);
  return out;
}

}  // namespace

TEST(Md5, KnownDigests) {
  struct Case {
    std::string in;
    const char* hex;
  } cases[] = {
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
      // Padding boundaries around one 64-byte block.
      {Pattern(55), "52c0e574e1198de5fe3f8f11440dcb1b"},
      {Pattern(56), "46c9907fc908ee68b1e7b8e71286a518"},
      {Pattern(63), "a62f6d59e837867693f042f5b8f5a236"},
      {Pattern(64), "7160b8fb5e9e4023d549c3971fbaeead"},
      {Pattern(65), "70bd662e7aefbda85a0f7244167b7897"},
      {Pattern(1000), "10046f077f2082ac19676b8079f1cb1a"},
      // A CVString is digested as its UTF-16LE bytes.
      {std::string("a\0b\0c\0", 6), "ce1473cf80c6b3fda8e3dfc006adc315"},
  };
  for (const Case& c : cases) EXPECT_EQ(Md5(c.in), c.hex) << c.in.size();
}

TEST(Md5, EmptyOrNullInputWritesNothing) {
  char out[33];
  std::memset(out, 'x', sizeof(out));
  const unsigned char data[] = "abc";
  MD5 md5;
  // A zero length, null input or null output each leave the buffer untouched.
  md5.HexDigest(out, data, 0);
  md5.HexDigest(out, nullptr, 3);
  md5.HexDigest(nullptr, data, 3);
  EXPECT_EQ(std::string(out, sizeof(out)), std::string(33, 'x'));
}

TEST(Fcrypt, GeneratorIsTheAdditiveFeedbackOneOfTheCLibrary) {
  // The C library seeds through a signed word; below 2^31 both agree.
  for (uint32_t seed : {1u, 12345u, 0x5A5A5A5Au, 0x7FFFFFFFu}) {
    fcrypt_random_state ours;
    __fcrypt_srandom(&ours, seed);
    char state[128];
    random_data ref;
    std::memset(&ref, 0, sizeof(ref));
    // A 128-byte state selects the C library's additive feedback form, and __fcrypt_random is
    // compared against it for 1000 outputs per seed.
    ASSERT_EQ(initstate_r(seed, state, sizeof(state), &ref), 0);
    for (int i = 0; i < 1000; ++i) {
      int32_t expected;
      random_r(&ref, &expected);
      ASSERT_EQ(__fcrypt_random(&ours), static_cast<uint32_t>(expected)) << "seed " << seed << " output " << i;
    }
  }
}

TEST(Fcrypt, XorChangesEveryByteOnce) {
  // Entry k of this table is 0x1100 + k + 1.
  uint32_t table[kFcryptKeyWords] = {};
  for (uint32_t w = 0; w < 128; ++w) table[w] = (0x1100 + 2 * w + 1) | ((0x1100u + 2 * w + 2) << 16);
  unsigned char buf[7] = {0, 0, 0, 0, 0, 0, 0};
  ASSERT_EQ(__fcrypt_xor(table, buf, 7, buf, 7), 7);
  // Last word: entry 7; then j = 0 + 7 over the words from the start; the odd
  // byte left over takes the low half of the next entry.
  const unsigned char expected[7] = {0x08, 0x11, 0x09, 0x11, 0x0A, 0x08, 0x11};
  EXPECT_EQ(std::memcmp(buf, expected, 7), 0);

  unsigned char one = 0;
  // A single byte forms no pair. It takes the low byte of entry n = 1, which is 0x1102, giving
  // 0x02.
  EXPECT_EQ(__fcrypt_xor(table, &one, 1, &one, 1), 1);
  EXPECT_EQ(one, 0x02);
  // A null table, or an output shorter than the input, fails with -1.
  EXPECT_EQ(__fcrypt_xor(nullptr, buf, 7, buf, 7), -1);
  EXPECT_EQ(__fcrypt_xor(table, buf, 7, buf, 6), -1);
}

TEST(Fcrypt, ChecksumAndHexErrors) {
  const unsigned char abc[] = {'a', 'b', 'c'};
  // Bytes are summed as little-endian 16-bit words, and an odd last byte is added alone.
  EXPECT_EQ(__fcrypt_checksum(abc, 3), 0x6261u + 0x63u);
  EXPECT_EQ(__fcrypt_checksum(abc, 2), 0x6261u);

  uint32_t* table = __fcrypt_create_key_table("zvmap.2026.12.14");
  ASSERT_NE(table, nullptr);
  char out[64];
  // Three input bytes give 14 hex digits and 1024 give 2056, so the output carries four bytes more
  // than the input. The buffer needs one further byte for the terminating zero.
  EXPECT_EQ(__fcrypt_encrypt_hex(table, abc, 3, out, 15), 14);
  EXPECT_EQ(std::strlen(out), 14u);
  EXPECT_EQ(__fcrypt_encrypt_hex(table, abc, 3, out, 14), -1);  // no room for the 0 byte
  // A buffer too short even for the digits reports -3, and so does an input over 1024 bytes.
  EXPECT_EQ(__fcrypt_encrypt_hex(table, abc, 3, out, 13), -3);
  EXPECT_EQ(__fcrypt_encrypt_hex(table, nullptr, 3, out, 64), -1);
  static unsigned char big[1025];
  static char bigOut[4096];
  EXPECT_EQ(__fcrypt_encrypt_hex(table, big, 1025, bigOut, 4096), -3);
  EXPECT_EQ(__fcrypt_encrypt_hex(table, big, 1024, bigOut, 4096), 2056);
  CVMem::Deallocate(table);
  // An empty or null key text yields no table, and __fcrypt_init rejects an empty key with -1.
  EXPECT_EQ(__fcrypt_create_key_table(""), nullptr);
  EXPECT_EQ(__fcrypt_create_key_table(nullptr), nullptr);
  uint32_t dest[kFcryptKeyWords];
  EXPECT_EQ(__fcrypt_init(dest, ""), -1);
}

TEST(Fcrypt, UidFormAndSizes) {
  std::string uid = MakeUid(123456, 789);
  ASSERT_EQ(uid.size(), 24u);
  EXPECT_EQ(uid.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(MakeUid(123456, 789), uid);
  EXPECT_NE(MakeUid(123457, 789), uid);
  EXPECT_NE(MakeUid(123456, 790), uid);

  char out[600];
  std::memset(out, 'x', sizeof(out));
  // A size of 24 leaves no room for the terminating zero.
  EXPECT_EQ(__fcrypt_make_poi_uid(out, 24, 1, 2), -1);
  EXPECT_EQ(__fcrypt_make_poi_uid(out, 25, 1, 2), 24);
  EXPECT_EQ(out[24], '\0');
  EXPECT_EQ(out[25], 'x');  // exactly outSize bytes are written
  EXPECT_EQ(__fcrypt_make_poi_uid(out, 600, 1, 2), 24);  // more than the text buffer: no over-read
  EXPECT_EQ(__fcrypt_make_poi_uid(nullptr, 31, 1, 2), -1);
}

TEST(Fcrypt, UidCarriesMessageAndRotatedChecksum) {
  Uid zero = DecodeUid(MakeUid(0, 0xA1B2C3D4).c_str());
  EXPECT_EQ(zero.b, 0xA1B2C3D4u);
  const uint32_t addend = zero.second;  // a = 0 reveals the addend

  // second is a + addend modulo 2^32 − 1: a carry out of 32 bits is added back, and a sum of
  // exactly 0xFFFFFFFF reads as 0. So a = 0xFFFFFFFF gives addend − 1 plus the carry, which is
  // addend.
  struct Case {
    uint32_t a;
    uint32_t second;
  } cases[] = {
      {7, addend + 7},
      {0xFFFFFFFFu - addend, 0},  // a sum of exactly 2^32 - 1
      {0xFFFFFFFFu - addend + 1, 1},
      {0xFFFFFFFFu, addend},  // wraps with the carry added back
  };
  for (const Case& c : cases) {
    Uid u = DecodeUid(MakeUid(c.a, 42).c_str());
    EXPECT_EQ(u.b, 42u);
    EXPECT_EQ(u.second, c.second) << c.a;
    unsigned char msg[8];
    std::memcpy(msg, &u.b, 4);
    std::memcpy(msg + 4, &u.second, 4);
    // The checksum covers b and then second, and the stored word has its 16-bit halves swapped.
    uint32_t sum = __fcrypt_checksum(msg, 8);
    EXPECT_EQ(u.checksumWord, (sum >> 16) | (sum << 16));
  }
}
