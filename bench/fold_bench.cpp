// SPDX-License-Identifier: MIT
// Micro-benchmarks: the engines' join against zlib's crc32_combine64 on the
// same random lengths, engine creation, and the two CRC-32 multiplies. After
// the runs, a table of each engine's time per join and its ratio to zlib's.
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "benchmark/benchmark.h"
#include "engines.h"
#include "interface.h"

namespace {

using crcutil_interface::CRC;

// The benchmark loops step with (i + 1) & (kInputs - 1), which wraps correctly only for a power of
// two: 4095 + 1 = 4096, and 4096 & 4095 = 0.
constexpr std::size_t kInputs = 4096;  // a power of two

// The enumerators count from 0 and index kLengthNames, so both lists must keep the same order; the
// value also shifts the seed in inputs().
enum Lengths { k63Bit, kBelow2To32, kOneBit };
const char* const kLengthNames[] = {"63-bit", "below 2^32", "one set bit"};

struct Inputs {
  std::vector<std::uint64_t> length;
  std::vector<std::uint32_t> crc;
};

// Fills the set for a kind on its first request and returns the stored one afterwards, so zlib and
// the engines join the same pairs. A std::map does not move its elements, so a returned reference
// stays valid when another kind is added.
const Inputs& inputs(Lengths kind) {
  static std::map<Lengths, Inputs> cache;
  Inputs& in = cache[kind];
  if (in.length.empty()) {
    std::mt19937_64 rng(1234 + kind);
    for (std::size_t i = 0; i < kInputs; ++i) {
      const std::uint64_t r = rng();
      // Every length stays below 2^63, as the signed z_off64_t in BM_ZlibJoin needs: r >> 1 clears
      // the top bit, r >> 32 leaves 32 bits, and r % 63 gives a shift of 0 to 62.
      in.length.push_back(kind == k63Bit        ? r >> 1
                          : kind == kBelow2To32 ? r >> 32
                                                : std::uint64_t{1} << (r % 63));
      in.crc.push_back(static_cast<std::uint32_t>(rng()));
    }
  }
  return in;
}

// Each join takes the CRC the one before made, as the tool's joins do.
void BM_EngineJoin(benchmark::State& state, CRC* (*make)(), Lengths kind) {
  // Engine and inputs are made before the loop, so their cost stays out of the measured time.
  CRC* crc = make();
  const Inputs& in = inputs(kind);
  std::uint64_t running = 0;
  std::size_t i = 0;
  for (auto _ : state) {
    crc->Concatenate(in.crc[i], 0, in.length[i], &running, nullptr);
    i = (i + 1) & (kInputs - 1);
  }
  benchmark::DoNotOptimize(running);
  crc->Delete();
}

void BM_ZlibJoin(benchmark::State& state, Lengths kind) {
  const Inputs& in = inputs(kind);
  uLong running = 0;
  std::size_t i = 0;
  for (auto _ : state) {
    running = crc32_combine64(running, in.crc[i], static_cast<z_off64_t>(in.length[i]));
    i = (i + 1) & (kInputs - 1);
  }
  benchmark::DoNotOptimize(running);
}

void BM_Create(benchmark::State& state) {
  for (auto _ : state) {
    CRC* crc = CRC::Create(0xEDB88320, 0, 32, true, 0, 0, 0, false, nullptr);
    benchmark::DoNotOptimize(crc);
    crc->Delete();
  }
}

void BM_Multiply(benchmark::State& state, std::uint32_t (*multiply)(std::uint32_t, std::uint32_t)) {
  const Inputs& in = inputs(k63Bit);
  std::uint32_t running = 0x12345678;
  std::size_t i = 0;
  for (auto _ : state) {
    // Each product feeds the next multiply, so the calls wait for one another. The | 1 keeps the
    // running value from becoming 0, where the products would otherwise stay.
    running = multiply(running, in.crc[i]) | 1;
    i = (i + 1) & (kInputs - 1);
  }
  benchmark::DoNotOptimize(running);
}

CRC* make_portable() { return crcutil::new_crc32_portable_engine(); }
CRC* make_generic() { return crcutil::new_generic_engine(0xEDB88320, 32); }
#if CHAINSUM_HAVE_CLMUL
CRC* make_clmul() { return crcutil::new_crc32_clmul_engine(); }
#endif

bool have_clmul() {
#if CHAINSUM_HAVE_CLMUL
  return crcutil::cpu_has_clmul();
#else
  return false;
#endif
}

// The join names are put together again in print_ratios as lookup keys, for example
// "join/portable/one set bit", so a change here needs the same change there.
void register_all() {
  for (Lengths kind : {k63Bit, kBelow2To32, kOneBit}) {
    const std::string suffix = std::string("/") + kLengthNames[kind];
    benchmark::RegisterBenchmark(("join/zlib" + suffix).c_str(), BM_ZlibJoin, kind);
#if CHAINSUM_HAVE_CLMUL
    if (have_clmul()) {
      benchmark::RegisterBenchmark(("join/clmul" + suffix).c_str(), BM_EngineJoin, make_clmul,
                                   kind);
    }
#endif
    benchmark::RegisterBenchmark(("join/portable" + suffix).c_str(), BM_EngineJoin, make_portable,
                                 kind);
    benchmark::RegisterBenchmark(("join/generic" + suffix).c_str(), BM_EngineJoin, make_generic,
                                 kind);
  }
  benchmark::RegisterBenchmark("create", BM_Create);
  benchmark::RegisterBenchmark("multiply/portable", BM_Multiply, crcutil::crc32_portable_multiply);
#if CHAINSUM_HAVE_CLMUL
  if (have_clmul()) {
    benchmark::RegisterBenchmark("multiply/clmul", BM_Multiply, crcutil::crc32_clmul_multiply);
  }
#endif
}

// The console report, and each run's time per iteration kept for the table.
class Collector : public benchmark::ConsoleReporter {
 public:
  Collector() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_Defaults : OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      // Aggregates such as the mean over repetitions are skipped, and a repeated name overwrites
      // its entry, so the last repetition's time stays.
      if (run.run_type == Run::RT_Iteration) ns_[run.benchmark_name()] = run.GetAdjustedRealTime();
    }
  }

  void print_ratios() const {
    std::printf("\nJoin, ns per join and its time / the time of zlib's crc32_combine64 (same run):\n");
    std::printf("%-14s %12s %22s %22s %22s\n", "lengths", "zlib", "clmul", "portable", "generic");
    for (const char* lengths : kLengthNames) {
      const double zlib = find(std::string("join/zlib/") + lengths);
      std::printf("%-14s %9.1f ns", lengths, zlib);
      for (const char* engine : {"clmul", "portable", "generic"}) {
        const double t = find(std::string("join/") + engine + "/" + lengths);
        // find gives -1 for a run that was filtered out or not registered, and the engine's column
        // then shows a dash. With zlib at 200 ns and an engine at 50 ns the ratio is 0.250x.
        if (t > 0 && zlib > 0) {
          std::printf(" %9.1f ns (%6.3fx)", t, t / zlib);
        } else {
          std::printf(" %22s", "-");
        }
      }
      std::printf("\n");
    }
  }

 private:
  double find(const std::string& name) const {
    const auto it = ns_.find(name);
    return it == ns_.end() ? -1 : it->second;
  }

  std::map<std::string, double> ns_;
};

}  // namespace

int main(int argc, char** argv) {
  // Initialize takes the library's own flags out of argv, so an argument still left is unknown and
  // ends the run.
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  register_all();
  Collector collector;
  benchmark::RunSpecifiedBenchmarks(&collector);
  collector.print_ratios();
  benchmark::Shutdown();
  return 0;
}
