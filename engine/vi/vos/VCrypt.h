#pragma once
// Identifier cipher: turns the pair of numbers that names a place in the
// vector tile data into its 24-character uid. A keyed stream XOR with an
// appended checksum, written as lower-case hex.
#include <cstdint>

namespace _zerva_vi {

// Number of 32-bit words in a key table.
constexpr int kFcryptKeyWords = 150;

// Additive feedback generator (degree 31, separation 3). words[0] holds the
// generator type; words[1..31] are its state.
struct fcrypt_random_state {
  uint32_t words[32];
  int front;  // index into the state, 0..30
  int rear;
};

// 24 and the uid text (with its terminating zeros, outSize bytes) in out, or -1.
int __fcrypt_make_poi_uid(char* out, int outSize, unsigned int a, unsigned int b);

// Fills dest[150] from key; 0, or -1 (with the check message on stderr) for a
// null dest or a null or empty key.
int __fcrypt_init(uint32_t* dest, const char* key);
// A new key table (free it with CVMem::Deallocate), or null.
uint32_t* __fcrypt_create_key_table(const char* key);

uint32_t __fcrypt_checksum(const unsigned char* data, int length);
// XORs length bytes of src into dst (which may be src); length or -1.
int __fcrypt_xor(const uint32_t* table, const unsigned char* src, int length, unsigned char* dst, int dstSize);
// The bytes and their rotated checksum, XORed; length + 4 or -1.
int __fcrypt_encrypt(const uint32_t* table, const unsigned char* src, int length, unsigned char* dst, int dstSize);
// Hex text of the encrypted bytes; 2 x (length + 4), or -1, -2, -3.
int __fcrypt_encrypt_hex(const uint32_t* table, const unsigned char* src, int length, char* out, int outSize);

uint32_t __fcrypt_random(fcrypt_random_state* state);
void __fcrypt_srandom(fcrypt_random_state* state, uint32_t seed);

}  // namespace _zerva_vi
