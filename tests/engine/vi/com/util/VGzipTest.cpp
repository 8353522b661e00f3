/*
 * Tests GunzipBuffer and GZipHelper on streams built by TestServer::Gzip, whose further arguments
 * give a member count and a damaged CRC, as the case names show. GunzipBuffer returns 1 for every
 * case in the table, even for damaged input, and reports the problem through its fault output
 * instead; Gunzip copies the result into a Result and frees the buffer. Edge cases cover input
 * that is not gzip, trailing bytes and padding, a cut stream, null arguments and an output cap.
 */
#include "engine/vi/com/util/VGzip.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/vi/vos/VMem.h"
#include "tools/testserver/TestServer.h"

using namespace _zerva_vi;
using testserver::TestServer;

namespace {

// -1 marks ok and fault as not yet set by GunzipBuffer.
struct Result {
  int ok = -1;
  int fault = -1;
  std::string data;
  bool zeroAfter = false;
};

Result Gunzip(const std::string& in) {
  Result r;
  unsigned char* out = nullptr;
  unsigned int len = 0;
  r.ok = GunzipBuffer(reinterpret_cast<const unsigned char*>(in.data()), static_cast<unsigned int>(in.size()),
                      &out, &len, &r.fault);
  if (r.ok == 1) {
    r.data.assign(reinterpret_cast<char*>(out), len);
    // Reads the byte just past the data, so the buffer must hold a zero after the last output
    // byte.
    r.zeroAfter = out[len] == 0;
    CVMem::Deallocate(out);
  }
  return r;
}

// A gzip member with the name and comment flags set, built by hand.
std::string MemberWithNameAndComment(const std::string& content) {
  // Keeps the ten-byte fixed gzip header, sets the name and comment flags in its flag byte at
  // offset 3, inserts the two zero-terminated strings, then appends the rest of the member.
  std::string plain = TestServer::Gzip(content);
  std::string out = plain.substr(0, 10);
  out[3] = 0x08 | 0x10;
  out += std::string("file.txt") + '\0' + "a comment" + '\0';
  out += plain.substr(10);
  return out;
}

}  // namespace

TEST(Gunzip, Cases) {
  const std::string text = "The quick brown fox jumps over the lazy dog. 0123456789";
  std::string big;
  // A body of more than 300000 bytes of numbered lines, split across five members in one case.
  for (int i = 0; big.size() < 300000; ++i) big += "line " + std::to_string(i * 7919 % 10007) + "\n";
  struct Case {
    const char* name;
    std::string input;
    std::string expect;
    int fault;
  } cases[] = {
      {"one member", TestServer::Gzip(text), text, GUNZIP_FAULT_NONE},
      {"two members joined", TestServer::Gzip(text, 2), text, GUNZIP_FAULT_NONE},
      {"five members of a big body", TestServer::Gzip(big, 5), big, GUNZIP_FAULT_NONE},
      {"not gzip passes through", "plain body\x1f", "plain body\x1f", GUNZIP_FAULT_NONE},
      {"single byte passes through", "\x1f", "\x1f", GUNZIP_FAULT_NONE},
      {"member then other bytes", TestServer::Gzip(text) + "tail", text + "tail", GUNZIP_FAULT_TRAILING},
      {"two members then one other byte", TestServer::Gzip(text, 2) + "\x1f", text + "\x1f", GUNZIP_FAULT_TRAILING},
      {"member then zero padding", TestServer::Gzip(text) + std::string(512, '\0'), text, GUNZIP_FAULT_NONE},
      {"padding then garbage", TestServer::Gzip(text) + std::string(8, '\0') + "x", text + std::string(8, '\0') + "x",
       GUNZIP_FAULT_TRAILING},
      {"name and comment flags", MemberWithNameAndComment(text), text, GUNZIP_FAULT_NONE},
      {"bad CRC keeps content", TestServer::Gzip(text, 1, true), text, GUNZIP_FAULT_BAD_CRC},
      {"bad CRC in second member", TestServer::Gzip(text, 2, true), text, GUNZIP_FAULT_BAD_CRC},
      {"bad method", std::string("\x1f\x8b\x07\x00\0\0\0\0\0\x03", 10) + "xxxx", "", GUNZIP_FAULT_CORRUPT},
      {"reserved flag", std::string("\x1f\x8b\x08\x20\0\0\0\0\0\x03", 10) + "xxxx", "", GUNZIP_FAULT_CORRUPT},
      {"header cut short", std::string("\x1f\x8b\x08\x08\0\0\0\0\0\x03na", 12), "", GUNZIP_FAULT_CORRUPT},
      {"garbage after header", std::string("\x1f\x8b\x08\x00\0\0\0\0\0\x03", 10) + "\xff\xff\xff\xff", "",
       GUNZIP_FAULT_CORRUPT},
  };
  // Non-gzip input passes through whole; bytes after a member that are not all zero are appended
  // with GUNZIP_FAULT_TRAILING, while zero padding alone is dropped.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result r = Gunzip(c.input);
    EXPECT_EQ(r.ok, 1);
    EXPECT_EQ(r.data, c.expect);
    EXPECT_EQ(r.fault, c.fault);
    EXPECT_TRUE(r.zeroAfter);
  }
}

// Half of a compressed stream yields GUNZIP_FAULT_CORRUPT and only a prefix of the body, yet the
// call still returns 1.
TEST(Gunzip, TruncatedStreamKeepsWhatWasInflated) {
  std::string body;
  for (int i = 0; i < 20000; ++i) body += static_cast<char>('a' + (i * 31) % 26);
  std::string gz = TestServer::Gzip(body);
  Result r = Gunzip(gz.substr(0, gz.size() / 2));
  EXPECT_EQ(r.ok, 1);
  EXPECT_EQ(r.fault, GUNZIP_FAULT_CORRUPT);
  EXPECT_LT(r.data.size(), body.size());
  EXPECT_EQ(r.data, body.substr(0, r.data.size()));
}

// Null input, zero length or a null output pointer return 0 and leave out untouched.
TEST(Gunzip, RefusesEmptyInputAndNullOutputs) {
  unsigned char* out = nullptr;
  unsigned int len = 0;
  const unsigned char byte = 'x';
  EXPECT_EQ(GunzipBuffer(nullptr, 5, &out, &len), 0);
  EXPECT_EQ(GunzipBuffer(&byte, 0, &out, &len), 0);
  EXPECT_EQ(GunzipBuffer(&byte, 1, nullptr, &len), 0);
  EXPECT_EQ(GunzipBuffer(&byte, 1, &out, nullptr), 0);
  EXPECT_EQ(out, nullptr);
}

TEST(Gunzip, OutputAboveTheCapIsRefused) {
  // 1 MB of zeros compresses to about a kilobyte; with a 256 KB cap it must
  // stop early and hand nothing over.
  std::string gz = TestServer::Gzip(std::string(1 << 20, '\0'));
  // The last argument is the output cap: 256 KiB stops a 1 MiB body with GUNZIP_FAULT_TOO_LARGE
  // and Decompress returning 0.
  GZipHelper capped(reinterpret_cast<const unsigned char*>(gz.data()), static_cast<unsigned int>(gz.size()), 1024,
                    256 * 1024);
  EXPECT_EQ(capped.Decompress(), 0);
  EXPECT_EQ(capped.GetFault(), GUNZIP_FAULT_TOO_LARGE);
  EXPECT_LE(capped.GetOutputLength(), 256u * 1024);

  // With a 2 MiB cap the whole 1 MiB body comes through and Decompress returns 1.
  GZipHelper roomy(reinterpret_cast<const unsigned char*>(gz.data()), static_cast<unsigned int>(gz.size()), 1024,
                   2 << 20);
  EXPECT_EQ(roomy.Decompress(), 1);
  EXPECT_EQ(roomy.GetOutputLength(), 1u << 20);
}
