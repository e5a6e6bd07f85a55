// SPDX-License-Identifier: MIT
// The models: their parameters, the data path picked for this CPU, and the
// joins.
//
// A join is crc(A B) = crc(A) x^(8 |B|) + crc(B) mod P (crc/gf2.h says why).
// x has a finite order mod P, so the exponent counts modulo a multiple of
// that order, which each model states below, and x^e is a product of table
// entries x^(v 256^i), one per byte of e: four for the 32-bit models, eight
// for CRC-64/NVME, whatever the length.
#include <cstddef>
#include <cstdint>
#include <stdexcept>

#include "crc.h"
#include "gf2.h"
#include "paths.h"

namespace crc {
namespace {

using crcutil::gf2_multiply;
using crcutil::gf2_one;
using crcutil::gf2_times_x;

constexpr int kModels = 3;
constexpr int kPaths = 6;

constexpr Params kParams[kModels] = {
    {"crc32", 32, 0xEDB88320, 0xCBF43926},
    {"crc32c", 32, 0x82F63B78, 0xE3069283},
    {"crc64nvme", 64, 0x9A6C9329AC4BC9B5, 0xAE8B14860A799888},
};

constexpr const char* kPathNames[kPaths] = {"table",   "sse42",  "pclmul",
                                            "vpclmul", "armcrc", "pmull"};

// The paths from the least to the most preferred: extend() takes the last
// that is available. On x86-64, VPCLMULQDQ folding, then for CRC-32C the
// crc32 instruction (three streams: 29 GB/s on an AMD EPYC of family 1Ah,
// against 17 for PCLMULQDQ folding), then PCLMULQDQ folding; on AArch64,
// PMULL folding, then the CRC32 instructions.
constexpr Path kPreference[kPaths] = {Path::kTable,  Path::kArmCrc, Path::kPmull,
                                      Path::kPclmul, Path::kSse42,  Path::kVpclmul};

int index(Model model) { return static_cast<int>(model); }
int index(Path path) { return static_cast<int>(path); }

using Extend = std::uint64_t (*)(Model, std::uint64_t, const unsigned char*, std::size_t);

struct ExtendEntry {
  Extend extend = nullptr;
  bool available = false;
};

struct JoinEntry {
  paths::Join join = nullptr;
  bool available = false;
};

// What this build has and this CPU runs, found once: a function-local static
// is initialised once, thread-safely, on first use.
struct Dispatch {
  ExtendEntry path[kModels][kPaths];
  Path best[kModels];
  JoinEntry join[kModels][2];  // by the [portable, hardware] multiply
};

Dispatch make_dispatch() {
  Dispatch d{};
  for (int m = 0; m < kModels; ++m) {
    ExtendEntry* path = d.path[m];
    path[index(Path::kTable)] = {paths::table_extend, true};
    const Model model = static_cast<Model>(m);
    d.join[m][0] = {paths::portable_join(model), true};
#if CHAINSUM_CRC_X86
    path[index(Path::kSse42)] = {paths::sse42_extend, paths::x86_has(model, Path::kSse42)};
    path[index(Path::kPclmul)] = {paths::pclmul_extend, paths::x86_has(model, Path::kPclmul)};
#if CHAINSUM_CRC_VPCLMUL
    path[index(Path::kVpclmul)] = {paths::vpclmul_extend, paths::x86_has(model, Path::kVpclmul)};
#endif
    d.join[m][1] = {paths::pclmul_join(model), paths::x86_has(model, Path::kPclmul)};
#endif
#if CHAINSUM_CRC_ARM
    path[index(Path::kArmCrc)] = {paths::armcrc_extend, paths::arm_has(model, Path::kArmCrc)};
    path[index(Path::kPmull)] = {paths::pmull_extend, paths::arm_has(model, Path::kPmull)};
    d.join[m][1] = {paths::pmull_join(model), paths::arm_has(model, Path::kPmull)};
#endif
    d.best[m] = Path::kTable;
    for (Path p : kPreference) {
      if (path[index(p)].available) d.best[m] = p;
    }
  }
  return d;
}

const Dispatch& dispatch() {
  // The branches of the guard include one for another thread initialising d.
  static const Dispatch d = make_dispatch();  // GCOVR_EXCL_BR_LINE
  return d;
}

// Calling a path or multiply that this build lacks, or that this CPU cannot
// run, is the caller's fault: it throws rather than dies on an illegal
// instruction.
void require(bool available, const char* what) {
  if (!available) throw std::invalid_argument(what);
}

// entry[i][v] = x^(v 256^i) mod P, for the bytes i of an exponent.
struct PowerTable {
  std::uint64_t entry[8][256];
};

constexpr PowerTable make_power_table(std::uint64_t poly, unsigned width) {
  PowerTable t{};
  std::uint64_t base = gf2_times_x(gf2_one(width), poly);  // x^(256^i)
  for (unsigned i = 0; i < width / 8; ++i) {
    std::uint64_t power = gf2_one(width);
    for (int v = 0; v < 256; ++v) {
      t.entry[i][v] = power;
      power = gf2_multiply(power, base, poly, width);
    }
    for (int square = 0; square < 8; ++square) base = gf2_multiply(base, base, poly, width);
  }
  return t;
}

// One constant expression each: Clang limits the steps of one (to 2^20),
// and the 64-bit table alone takes most of them.
constexpr PowerTable kPowerCrc32 = make_power_table(kParams[0].poly, 32);
constexpr PowerTable kPowerCrc32c = make_power_table(kParams[1].poly, 32);
constexpr PowerTable kPowerCrc64Nvme = make_power_table(kParams[2].poly, 64);
constexpr const PowerTable* kPower[kModels] = {&kPowerCrc32, &kPowerCrc32c, &kPowerCrc64Nvme};

// The exponent 8 n, reduced, for each model. Each reduction leaves its
// modulus itself as a possible result, which stands for 0 as x to that power
// is 1.
//
// CRC-32: P is primitive, x has order 2^32 - 1. 2^32 = 1 there, so n's four
// 32-bit limbs add; times 8 is a rotation by three bits.
std::uint64_t crc32_exponent(Length n) {
  std::uint64_t sum = (n.lo & 0xffffffff) + (n.lo >> 32) + (n.hi & 0xffffffff) + (n.hi >> 32);
  sum = (sum & 0xffffffff) + (sum >> 32);
  sum = (sum & 0xffffffff) + (sum >> 32);
  const std::uint32_t r = static_cast<std::uint32_t>(sum);
  return static_cast<std::uint32_t>((r << 3) | (r >> 29));
}

// CRC-32C: P is (x + 1) times an irreducible polynomial of degree 31, and
// x^(2^31 - 1) = 1 mod P (x^(2^32 - 1) is not), so the exponent counts modulo
// 2^31 - 1, where 2^31 = 1 and 2^64 = 4. A value below 2^64 folds into
// 0 .. 2^31 - 1 in three steps: below 2^34, then at most 2^31 + 6, then at
// most 2^31 - 1.
std::uint64_t fold31(std::uint64_t v) {
  constexpr std::uint64_t m = 0x7fffffff;
  v = (v & m) + (v >> 31);
  v = (v & m) + (v >> 31);
  return (v & m) + (v >> 31);
}

std::uint64_t crc32c_exponent(Length n) {
  const std::uint64_t r = fold31(fold31(n.lo) + 4 * fold31(n.hi));
  return ((r << 3) | (r >> 28)) & 0x7fffffff;
}

// CRC-64/NVME: x^(2^64 - 1) = 1 mod P. 2^64 = 1 there, so the halves add,
// the carry coming round; times 8 is a rotation by three bits.
std::uint64_t crc64nvme_exponent(Length n) {
  std::uint64_t sum = n.lo + n.hi;
  sum += static_cast<std::uint64_t>(sum < n.lo);
  return (sum << 3) | (sum >> 61);
}

constexpr std::uint64_t (*kExponent[kModels])(Length) = {crc32_exponent, crc32c_exponent,
                                                         crc64nvme_exponent};

// The path's join, of the model's table and its reduced exponent.
std::uint64_t join_by(const JoinEntry& entry, Model model, std::uint64_t crc_a, std::uint64_t crc_b,
                      Length size_b) {
  const int m = index(model);
  return entry.join(kPower[m]->entry, kExponent[m](size_b), crc_a, crc_b);
}

}  // namespace

const Params& params(Model model) { return kParams[index(model)]; }

const char* path_name(Path path) { return kPathNames[index(path)]; }

bool path_available(Model model, Path path) {
  return dispatch().path[index(model)][index(path)].available;
}

Path best_path(Model model) { return dispatch().best[index(model)]; }

std::uint64_t extend(Model model, std::uint64_t crc, const void* data, std::size_t size) {
  const Dispatch& d = dispatch();
  const int m = index(model);
  return d.path[m][index(d.best[m])].extend(model, crc, static_cast<const unsigned char*>(data),
                                            size);
}

std::uint64_t extend_with(Path path, Model model, std::uint64_t crc, const void* data,
                          std::size_t size) {
  const ExtendEntry& entry = dispatch().path[index(model)][index(path)];
  require(entry.available, "crc::extend_with: the path is not available");
  return entry.extend(model, crc, static_cast<const unsigned char*>(data), size);
}

std::uint64_t join(Model model, std::uint64_t crc_a, std::uint64_t crc_b, Length size_b) {
  const JoinEntry* entry = dispatch().join[index(model)];
  // The hardware multiply where there is one, else the portable one.
  const JoinEntry& chosen = entry[static_cast<int>(entry[1].available)];
  return join_by(chosen, model, crc_a, crc_b, size_b);
}

std::uint64_t join_with(bool hardware, Model model, std::uint64_t crc_a, std::uint64_t crc_b,
                        Length size_b) {
  const JoinEntry& entry = dispatch().join[index(model)][static_cast<int>(hardware)];
  require(entry.available, "crc::join_with: no hardware multiply");
  return join_by(entry, model, crc_a, crc_b, size_b);
}

}  // namespace crc
