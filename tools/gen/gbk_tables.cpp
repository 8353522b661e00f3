// Generates the two GBK range tables of the base library ("MM": double-byte
// code -> UTF-16, "WM": UTF-16 -> double-byte code) from the C library's
// CP936 converter, plus the rules the converter does not know:
//   - a trail byte of 0x7F decodes to '?';
//   - the unassigned codes of the symbol area (A2AB ... A9FE), D7FA-D7FE and
//     FE50-FEA0 take the private-use characters U+E766 upward in code order;
//   - the user-defined codes A767-A7A0 are U+E72D-U+E765 (only A797-A7A0
//     decode, in a range of their own);
//   - best-fit encodings: U+00A2 -> A1E9, U+2218 -> A1E3, and the CJK
//     compatibility ideographs U+F900-U+FA2D take the code of the unified
//     ideograph the converter's transliteration gives for them.
// Usage: gen_gbk_tables OUT.cpp   (run in a UTF-8 locale)
#include <iconv.h>

#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

struct Range {
  uint16_t first;
  std::vector<uint16_t> values;
};

// Decodes one double-byte code; 0xFFFF when the converter refuses it.
uint16_t DecodeCode(iconv_t cd, unsigned lead, unsigned trail) {
  char in[2] = {static_cast<char>(lead), static_cast<char>(trail)};
  char out[8];
  char* pin = in;
  char* pout = out;
  size_t nin = 2, nout = sizeof out;
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  if (iconv(cd, &pin, &nin, &pout, &nout) == static_cast<size_t>(-1) || nin != 0 || pout - out != 2)
    return 0xFFFF;
  return static_cast<uint16_t>(static_cast<unsigned char>(out[0]) | static_cast<unsigned char>(out[1]) << 8);
}

// Encodes one unit; the double-byte code (lead << 8 | trail) or 0 when the
// result is not exactly one double-byte character.
unsigned EncodeUnit(iconv_t cd, uint16_t unit) {
  char in[2] = {static_cast<char>(unit & 0xFF), static_cast<char>(unit >> 8)};
  char out[16];
  char* pin = in;
  char* pout = out;
  size_t nin = 2, nout = sizeof out;
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  if (iconv(cd, &pin, &nin, &pout, &nout) == static_cast<size_t>(-1) || nin != 0) return 0;
  if (pout - out != 2) return 0;
  const unsigned lead = static_cast<unsigned char>(out[0]), trail = static_cast<unsigned char>(out[1]);
  if (lead < 0x81 || lead > 0xFE) return 0;
  return lead << 8 | trail;
}

void PutWord(std::vector<uint8_t>& blob, unsigned w) {
  blob.push_back(static_cast<uint8_t>(w & 0xFF));
  blob.push_back(static_cast<uint8_t>(w >> 8));
}

std::vector<uint8_t> Blob(const char* tag, const std::vector<Range>& ranges) {
  std::vector<uint8_t> blob = {static_cast<uint8_t>(tag[0]), static_cast<uint8_t>(tag[1])};
  PutWord(blob, 0x0200);
  PutWord(blob, static_cast<unsigned>(ranges.size()));
  PutWord(blob, 0);
  for (const Range& r : ranges) {
    PutWord(blob, r.first);
    PutWord(blob, static_cast<unsigned>(r.values.size()));
  }
  for (const Range& r : ranges)
    for (uint16_t v : r.values) PutWord(blob, v);
  return blob;
}

size_t CountValues(const std::vector<Range>& ranges, bool holesOnly) {
  size_t n = 0;
  for (const Range& r : ranges)
    for (uint16_t v : r.values) n += !holesOnly || v == 0xFFFF;
  return n;
}

bool IsSymbolGap(unsigned code) {
  const unsigned lead = code >> 8, trail = code & 0xFF;
  if (lead >= 0xA1 && lead <= 0xA7) return trail >= 0xA1;
  if (lead == 0xA8 || lead == 0xA9) return trail >= 0x40;
  if (lead == 0xD7) return trail >= 0xFA;
  if (lead == 0xFE) return trail >= 0x50 && trail <= 0xA0;
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUT.cpp\n", argv[0]);
    return 2;
  }
  std::setlocale(LC_ALL, "C.UTF-8");
  iconv_t dec = iconv_open("UTF-16LE", "CP936");
  iconv_t enc = iconv_open("CP936", "UTF-16LE");
  iconv_t fit = iconv_open("CP936//TRANSLIT", "UTF-16LE");
  if (dec == reinterpret_cast<iconv_t>(-1) || enc == reinterpret_cast<iconv_t>(-1) ||
      fit == reinterpret_cast<iconv_t>(-1)) {
    std::perror("iconv_open");
    return 1;
  }

  // Double-byte code -> unit.
  std::map<unsigned, uint16_t> mm;
  for (unsigned lead = 0x81; lead <= 0xFE; ++lead)
    for (unsigned trail = 0x40; trail <= 0xFE; ++trail) {
      if (trail == 0x7F) continue;
      const uint16_t u = DecodeCode(dec, lead, trail);
      if (u != 0xFFFF) mm[lead << 8 | trail] = u;
    }
  // Private-use characters of the symbol-area gaps, in code order.
  unsigned pua = 0xE766;
  for (unsigned code = 0xA1A1; code <= 0xFEA0; ++code)
    if (IsSymbolGap(code) && (code & 0xFF) != 0x7F && (code & 0xFF) <= 0xFE && !mm.count(code))
      mm[code] = static_cast<uint16_t>(pua++);
  if (pua != 0xE865) std::fprintf(stderr, "warning: symbol gaps end at U+%04X, expected U+E865\n", pua);
  // User-defined codes at the end of lead A7.
  std::map<unsigned, uint16_t> userA7;
  for (unsigned trail = 0x67, u = 0xE72D; trail <= 0xA0; ++trail) {
    if (trail == 0x7F) continue;
    userA7[0xA700 | trail] = static_cast<uint16_t>(u++);
  }

  // "MM": one range per lead byte over its mapped trail bytes; lead A7 also
  // has the range A797-A7A0.
  std::vector<Range> mmRanges;
  for (unsigned lead = 0x81; lead <= 0xFE; ++lead) {
    if (lead == 0xA7) {
      Range r{0xA797, {}};
      for (unsigned t = 0x97; t <= 0xA0; ++t) r.values.push_back(userA7.at(0xA700 | t));
      mmRanges.push_back(r);
    }
    unsigned lo = 0x100, hi = 0;
    for (unsigned t = 0x40; t <= 0xFE; ++t)
      if (mm.count(lead << 8 | t)) {
        if (t < lo) lo = t;
        hi = t;
      }
    if (lo > hi) continue;
    Range r{static_cast<uint16_t>(lead << 8 | lo), {}};
    for (unsigned t = lo; t <= hi; ++t) {
      auto it = mm.find(lead << 8 | t);
      r.values.push_back(t == 0x7F ? 0x003F : (it == mm.end() ? 0xFFFF : it->second));
    }
    mmRanges.push_back(r);
  }

  // "WM": unit -> value with the lead byte low and the trail byte high.
  std::map<unsigned, unsigned> wm;
  size_t fromTable = 0, puaCount = 0, bestFit = 0;
  for (const auto& e : mm)
    if (e.second >= 0xA2 && !wm.count(e.second)) {
      wm[e.second] = e.first;
      ++fromTable;
    }
  for (const auto& e : userA7)
    if (!wm.count(e.second)) wm[e.second] = e.first;
  for (const auto& e : wm) puaCount += e.first >= 0xE000 && e.first <= 0xF8FF;
  const unsigned examples[][2] = {{0x00A2, 0xA1E9}, {0x2218, 0xA1E3}};
  for (const auto& x : examples)
    if (!wm.count(x[0])) {
      wm[x[0]] = x[1];
      ++bestFit;
    }
  for (unsigned u = 0xA2; u <= 0xFFFF; ++u) {
    if ((u >= 0xD800 && u <= 0xDFFF) || (u >= 0xE000 && u <= 0xF8FF) || wm.count(u)) continue;
    // Units the converter encodes without decoding them back.
    unsigned code = EncodeUnit(enc, static_cast<uint16_t>(u));
    if (!code && u >= 0xF900 && u <= 0xFA2D) code = EncodeUnit(fit, static_cast<uint16_t>(u));
    if (code) {
      wm[u] = code;
      ++bestFit;
    }
  }
  // Ranges: split where more than kGap units in a row have no code (this
  // gives about thirty ranges with few holes).
  const unsigned kGap = 24;
  std::vector<Range> wmRanges;
  unsigned prev = 0;
  for (const auto& e : wm) {
    if (wmRanges.empty() || e.first - prev > kGap) wmRanges.push_back(Range{static_cast<uint16_t>(e.first), {}});
    Range& r = wmRanges.back();
    while (r.first + r.values.size() < e.first) r.values.push_back(0xFFFF);
    r.values.push_back(static_cast<uint16_t>((e.second >> 8) | (e.second & 0xFF) << 8));
    prev = e.first;
  }

  std::fprintf(stderr, "MM: %zu ranges, %zu values (%zu holes)\n", mmRanges.size(), CountValues(mmRanges, false),
               CountValues(mmRanges, true));
  std::fprintf(stderr, "WM: %zu ranges, %zu values (%zu holes); %zu from the code table, %zu private use, %zu best fit\n",
               wmRanges.size(), CountValues(wmRanges, false), CountValues(wmRanges, true), fromTable, puaCount,
               bestFit);

  FILE* f = std::fopen(argv[1], "w");
  if (!f) {
    std::perror(argv[1]);
    return 1;
  }
  std::fprintf(f, "// Generated by tools/gen/gbk_tables.cpp; do not edit.\nnamespace _zerva_vi {\n");
  const std::pair<const char*, std::vector<uint8_t>> blobs[] = {{"MM", Blob("MM", mmRanges)},
                                                                {"WM", Blob("WM", wmRanges)}};
  for (const auto& b : blobs) {
    std::fprintf(f, "extern const unsigned char g_VCMMapTable%s[] = {", b.first);
    for (size_t i = 0; i < b.second.size(); ++i)
      std::fprintf(f, "%s0x%02X,", i % 20 == 0 ? "\n" : "", b.second[i]);
    std::fprintf(f, "\n};\n");
  }
  std::fprintf(f, "}  // namespace _zerva_vi\n");
  std::fclose(f);
  iconv_close(dec);
  iconv_close(enc);
  iconv_close(fit);
  return 0;
}
