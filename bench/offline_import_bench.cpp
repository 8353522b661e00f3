// Unpacking an offline package archive of 20 MiB (ten 2 MiB package files)
// into a folder, beside zlib inflating the same entries from memory alone.
#include <benchmark/benchmark.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/RatioReporter.h"
#include "engine/vi/vsi/VGlobal.h"
#include "sdk/offline/LocalMapImport.h"

namespace fs = std::filesystem;

namespace {

constexpr int kEntries = 10;
// 2 << 20 = 2,097,152 bytes, so the ten entries make 20 MiB.
constexpr size_t kEntryBytes = 2 << 20;

struct Entry {
  std::string name;
  std::string data;
  std::string packed;  // raw deflate
  // CRC-32 of data, the uncompressed bytes, as the archive's headers record it.
  uint32_t crc = 0;
};

// Text-like content: words from a small table in a pseudo-random order.
std::string Content(int seed) {
  static const char* words[] = {"road ", "ring ", "lane ", "131 ", "bridge ", "east ", "west ", "gate ",
                                "north ", "south ", "street ", "avenue ", "park ", "hutong ", "station "};
  std::string out;
  out.reserve(kEntryBytes);
  // The seed decides the word order, so each entry differs from the others but is the same from
  // run to run.
  uint32_t x = uint32_t(seed) * 2654435761u + 1;
  while (out.size() < kEntryBytes) {
    x = x * 1103515245u + 12345u;
    // Picks a word by the state's upper bits, modulo the 15 words in the table.
    out += words[(x >> 16) % 15];
  }
  // The last word can run past the limit, so the string is trimmed to exactly kEntryBytes.
  out.resize(kEntryBytes);
  return out;
}

std::string Deflate(const std::string& in) {
  z_stream z{};
  // Window bits of -15 give raw deflate with no zlib header or trailer, the form a ZIP entry
  // stores.
  deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  // deflateBound gives the largest possible output, so a single Z_FINISH call finishes the stream.
  // The string is then cut to total_out.
  std::string out(deflateBound(&z, uLong(in.size())), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = uInt(in.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = uInt(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// Appends the value in host byte order. ZIP fields are little-endian, so the archive is only
// well-formed on a little-endian host.
void Put16(std::string& s, uint16_t v) { s.append(reinterpret_cast<const char*>(&v), 2); }
void Put32(std::string& s, uint32_t v) { s.append(reinterpret_cast<const char*>(&v), 4); }

// Built once. It writes a ZIP archive of kEntries entries into a fresh temp folder and keeps the
// entries in memory for the inflate floor.
struct Fixture {
  std::vector<Entry> entries;
  fs::path dir, archive, target;
  size_t packedBytes = 0;

  Fixture() {
    _zerva_vi::VosGlobalInit();
    char tmpl[] = "/tmp/offline_import_bench.XXXXXX";
    // mkdtemp replaces the X's in place, so the template must be a writable array.
    dir = mkdtemp(tmpl);
    archive = dir / "pack.zip";
    target = dir / "Documents";
    std::string body, central;
    for (int i = 0; i < kEntries; ++i) {
      Entry e;
      e.name = "ZervaMap/vmp/h/" + std::to_string(100 + i) + ".dat_svc";
      e.data = Content(i);
      e.packed = Deflate(e.data);
      e.crc = uint32_t(crc32(0, reinterpret_cast<const Bytef*>(e.data.data()), uInt(e.data.size())));
      // Offset of the local header, taken before the header is appended. The central record stores
      // it.
      const uint32_t offset = uint32_t(body.size());
      // Local header: version, flags, method 8 (deflate), time and date, then CRC, packed size,
      // full size, name length and an empty extra field. The name and the packed data follow.
      Put32(body, 0x04034B50); Put16(body, 20); Put16(body, 0); Put16(body, 8); Put16(body, 0); Put16(body, 0);
      Put32(body, e.crc); Put32(body, uint32_t(e.packed.size())); Put32(body, uint32_t(e.data.size()));
      Put16(body, uint16_t(e.name.size())); Put16(body, 0);
      body += e.name + e.packed;
      // The central record repeats these fields and adds the comment, disk, attributes and the
      // local header's offset.
      Put32(central, 0x02014B50); Put16(central, 20); Put16(central, 20); Put16(central, 0); Put16(central, 8);
      Put16(central, 0); Put16(central, 0); Put32(central, e.crc); Put32(central, uint32_t(e.packed.size()));
      Put32(central, uint32_t(e.data.size())); Put16(central, uint16_t(e.name.size()));
      Put16(central, 0); Put16(central, 0); Put16(central, 0); Put16(central, 0); Put32(central, 0);
      Put32(central, offset);
      central += e.name;
      packedBytes += e.packed.size();
      entries.push_back(std::move(e));
    }
    std::string end;
    // End record: the entry counts, the central size, and the central offset. That offset is
    // body.size() because the central records follow the body directly.
    Put32(end, 0x06054B50); Put16(end, 0); Put16(end, 0); Put16(end, kEntries); Put16(end, kEntries);
    Put32(end, uint32_t(central.size())); Put32(end, uint32_t(body.size())); Put16(end, 0);
    FILE* f = std::fopen(archive.c_str(), "wb");
    std::fwrite(body.data(), 1, body.size(), f);
    std::fwrite(central.data(), 1, central.size(), f);
    std::fwrite(end.data(), 1, end.size(), f);
    std::fclose(f);
  }
  ~Fixture() {
    std::error_code ec;
    // The error_code overload does not throw, so a failed removal cannot escape the destructor.
    fs::remove_all(dir, ec);
  }
};

Fixture& Data() {
  static Fixture f;
  return f;
}

void BM_ImportArchive(benchmark::State& state) {
  Fixture& f = Data();
  for (auto _ : state) {
    state.PauseTiming();
    std::error_code ec;
    // The target is removed with timing paused, so each unzip writes into a missing folder.
    fs::remove_all(f.target, ec);
    state.ResumeTiming();
    if (!LocalMapImport::unzipFile(f.archive.string(), f.target.string())) state.SkipWithError("unzip failed");
  }
  // Counts uncompressed bytes: 10 × 2,097,152 = 20,971,520 per iteration.
  state.SetBytesProcessed(int64_t(state.iterations()) * kEntries * int64_t(kEntryBytes));
  state.counters["packed_MB"] = double(f.packedBytes) / 1e6;
}
BENCHMARK(BM_ImportArchive)->Unit(benchmark::kMillisecond);

// The floor: the same entries inflated from memory, nothing read or written.
void BM_InflateOnly_Floor(benchmark::State& state) {
  Fixture& f = Data();
  // One 204,800-byte buffer is reused and overwritten. A 2 MiB entry takes about 11 passes, since
  // 2,097,152 / 204,800 ≈ 10.24.
  std::vector<char> out(204800);
  for (auto _ : state) {
    for (const Entry& e : f.entries) {
      z_stream z{};
      inflateInit2(&z, -15);
      z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(e.packed.data()));
      z.avail_in = uInt(e.packed.size());
      int r = Z_OK;
      // inflate returns Z_STREAM_END at the end of the entry, or an error code; either one ends
      // the loop.
      while (r == Z_OK) {
        z.next_out = reinterpret_cast<Bytef*>(out.data());
        z.avail_out = uInt(out.size());
        r = inflate(&z, Z_NO_FLUSH);
      }
      // Keeps the inflate work from being optimised away.
      benchmark::DoNotOptimize(z.total_out);
      inflateEnd(&z);
    }
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kEntries * int64_t(kEntryBytes));
}
BENCHMARK(BM_InflateOnly_Floor)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter({{"BM_ImportArchive", "BM_InflateOnly_Floor", "of zlib inflating the entries alone"}});
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios();
  return 0;
}
