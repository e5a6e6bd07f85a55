// SPDX-License-Identifier: MIT
// Micro-benchmarks of the CRC models (crc/crc.h):
//  - extend/MODEL/PATH: every data path this CPU can run, over one 1 MiB
//    buffer hashed again and again (it stays in cache), in bytes a second;
//    extend/zlib is zlib's crc32_z over the same buffer, for comparison;
//  - join/MODEL/MULTIPLY/LENGTHS: each model's join with the carry-less
//    multiply instruction (clmul, where the CPU has it) and the portable
//    multiply, on random lengths of three kinds.
// Before timing, every path's CRC of the buffer is printed, and the run stops
// when two paths of a model disagree.
//
//   chainsum_models_bench [--buffer=FILE] [Google Benchmark options]
//
// FILE holds the bytes to hash (its first 1 MiB, which it must have), so that
// another program can hash the same ones; without it they are random.
#include <zlib.h>

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "benchmark/benchmark.h"
#include "crc.h"
#include "engines.h"
#include "interface.h"

namespace {

constexpr std::size_t kBufferSize = std::size_t{1} << 20;
constexpr std::size_t kInputs = std::size_t{1} << 14;  // a power of two

constexpr crc::Model kModels[] = {crc::Model::kCrc32, crc::Model::kCrc32c, crc::Model::kCrc64Nvme};
constexpr crc::Path kPaths[] = {crc::Path::kTable,   crc::Path::kSse42,  crc::Path::kPclmul,
                                crc::Path::kVpclmul, crc::Path::kArmCrc, crc::Path::kPmull};

std::vector<unsigned char>& buffer() {
  static std::vector<unsigned char> bytes;
  return bytes;
}

// Each extend continues the CRC the one before gave, so no call can be
// skipped or hoisted out of the loop.
void BM_Extend(benchmark::State& state, crc::Path path, crc::Model model) {
  const std::vector<unsigned char>& data = buffer();
  std::uint64_t running = 0;
  for (auto _ : state) {
    running = crc::extend_with(path, model, running, data.data(), data.size());
    benchmark::DoNotOptimize(running);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(data.size()));
}

void BM_ZlibExtend(benchmark::State& state) {
  const std::vector<unsigned char>& data = buffer();
  uLong running = 0;
  for (auto _ : state) {
    running = crc32_z(running, data.data(), data.size());
    benchmark::DoNotOptimize(running);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(data.size()));
}

// Random lengths: 64-bit; below 2^32 (32-bit); and of a random number of
// bits, 0 to 128 (0-128-bit), so that both halves of a length and every size of
// exponent come up in a random order.
enum Lengths { k64Bit, kBelow2To32, kMixed };
const char* const kLengthNames[] = {"64-bit", "32-bit", "0-128-bit"};

struct Inputs {
  std::vector<crc::Length> length;
  std::vector<std::uint64_t> crc;
};

const Inputs& inputs(Lengths kind) {
  static Inputs cache[3];
  Inputs& in = cache[kind];
  if (in.length.empty()) {
    std::mt19937_64 rng(4321 + kind);
    for (std::size_t i = 0; i < kInputs; ++i) {
      crc::Length n{rng(), 0};
      if (kind == kBelow2To32) {
        n.lo >>= 32;
      } else if (kind == kMixed) {
        // Exactly `bits` bits: the highest set, those below it random.
        const unsigned bits = static_cast<unsigned>(rng() % 129);
        const std::uint64_t top = std::uint64_t{1} << ((bits - 1) % 64);
        if (bits > 64) {
          n.hi = ((rng() >> (128 - bits) % 64) & (top - 1)) | top;
        } else {
          n.lo = bits == 0 ? 0 : ((n.lo >> (64 - bits) % 64) & (top - 1)) | top;
        }
      }
      in.length.push_back(n);
      in.crc.push_back(rng());
    }
  }
  return in;
}

// Each join takes the CRC the one before gave, as a running total does; the
// chunk's CRC is cut to the model's width.
void BM_Join(benchmark::State& state, bool hardware, crc::Model model, Lengths kind) {
  const Inputs& in = inputs(kind);
  const std::uint64_t mask = crc::params(model).width == 64 ? ~std::uint64_t{0} : 0xffffffffu;
  std::uint64_t running = 0;
  std::size_t i = 0;
  for (auto _ : state) {
    running = crc::join_with(hardware, model, running, in.crc[i] & mask, in.length[i]);
    benchmark::DoNotOptimize(running);
    i = (i + 1) & (kInputs - 1);
  }
}

void BM_EngineJoin(benchmark::State& state, Lengths kind) {
  crcutil_interface::CRC* engine = crcutil::new_crc32_engine(crcutil::cpu_has_clmul());
  const Inputs& in = inputs(kind);
  crcutil_interface::UINT64 running = 0;
  std::size_t i = 0;
  for (auto _ : state) {
    engine->Concatenate(in.crc[i] & 0xffffffffu, 0, in.length[i].lo, &running, nullptr);
    benchmark::DoNotOptimize(running);
    i = (i + 1) & (kInputs - 1);
  }
  engine->Delete();
}

bool has_clmul(crc::Model model) {
  return crc::path_available(model, crc::Path::kPclmul) ||
         crc::path_available(model, crc::Path::kPmull);
}

// Every path's CRC of the buffer, printed; false when two of a model differ.
bool paths_agree() {
  const std::vector<unsigned char>& data = buffer();
  bool agree = true;
  std::printf("CRC of the buffer (%zu bytes) by each path; best path first:\n", data.size());
  for (crc::Model model : kModels) {
    const crc::Params& p = crc::params(model);
    const int digits = static_cast<int>(p.width / 4);
    const crc::Path best = crc::best_path(model);
    const std::uint64_t want = crc::extend_with(best, model, 0, data.data(), data.size());
    std::printf("  %-9s %-7s %0*" PRIx64, p.name, crc::path_name(best), digits, want);
    for (crc::Path path : kPaths) {
      if (path == best || !crc::path_available(model, path)) continue;
      const std::uint64_t got = crc::extend_with(path, model, 0, data.data(), data.size());
      std::printf("  %s %0*" PRIx64, crc::path_name(path), digits, got);
      if (got != want) agree = false;
    }
    std::printf("\n");
  }
  std::printf("  zlib      crc32_z %08lx\n",
              static_cast<unsigned long>(crc32_z(0, data.data(), data.size())));
  std::fflush(stdout);
  return agree;
}

void register_all() {
  for (crc::Model model : kModels) {
    for (crc::Path path : kPaths) {
      if (!crc::path_available(model, path)) continue;
      const std::string name =
          std::string("extend/") + crc::params(model).name + "/" + crc::path_name(path);
      benchmark::RegisterBenchmark(name.c_str(), BM_Extend, path, model);
    }
  }
  benchmark::RegisterBenchmark("extend/zlib/crc32_z", BM_ZlibExtend);
  for (Lengths kind : {k64Bit, kBelow2To32, kMixed}) {
    for (crc::Model model : kModels) {
      for (bool hardware : {true, false}) {
        if (hardware && !has_clmul(model)) continue;
        const std::string name = std::string("join/") + crc::params(model).name +
                                 (hardware ? "/clmul/" : "/portable/") + kLengthNames[kind];
        benchmark::RegisterBenchmark(name.c_str(), BM_Join, hardware, model, kind);
      }
    }
    // The engine's lengths are below 2^64.
    if (kind != kMixed) {
      const std::string name = std::string("join/chainsum-crc32/") +
                               (crcutil::cpu_has_clmul() ? "clmul/" : "portable/") +
                               kLengthNames[kind];
      benchmark::RegisterBenchmark(name.c_str(), BM_EngineJoin, kind);
    }
  }
}

bool load_buffer(const char* file) {
  std::ifstream in(file, std::ios::binary);
  std::vector<unsigned char>& data = buffer();
  data.resize(kBufferSize);
  in.read(reinterpret_cast<char*>(data.data()), static_cast<std::streamsize>(data.size()));
  if (!in) {
    std::fprintf(stderr, "chainsum_models_bench: %s: cannot read %zu bytes from it\n", file,
                 kBufferSize);
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  const char* file = nullptr;
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--buffer=", 9) == 0) {
      file = argv[i] + 9;
    } else {
      argv[kept++] = argv[i];
    }
  }
  argc = kept;
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  if (file != nullptr) {
    if (!load_buffer(file)) return 1;
  } else {
    std::mt19937_64 rng(1);
    buffer().resize(kBufferSize);
    for (unsigned char& byte : buffer()) byte = static_cast<unsigned char>(rng() >> 56);
  }
  if (!paths_agree()) {
    std::fprintf(stderr, "chainsum_models_bench: the paths of a model disagree (above)\n");
    return 1;
  }
  register_all();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
