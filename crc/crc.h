// SPDX-License-Identifier: MIT
// The CRC models that crcsum hashes and joins: CRC-32, CRC-32C and
// CRC-64/NVME. Each is reflected, with the register and the final XOR all
// ones, so a CRC value here is always the finished one: 0 is the CRC of no
// bytes, and extend() continues a finished CRC with more bytes.
//
// Each model has a data path (extend) and a join, both picked for this CPU
// on first use. The paths are named so that tests and benchmarks can run
// each one that this build has and this CPU can run.
#ifndef CHAINSUM_CRC_CRC_H_
#define CHAINSUM_CRC_CRC_H_

#include <cstddef>
#include <cstdint>

namespace crc {

enum class Model { kCrc32, kCrc32c, kCrc64Nvme };

struct Params {
  const char* name;     // "crc32", "crc32c", "crc64nvme"
  unsigned width;       // 32 or 64
  std::uint64_t poly;   // bit-reflected, without its x^width term
  std::uint64_t check;  // the CRC of the nine ASCII digits 1 to 9
};

const Params& params(Model model);

// A length in bytes below 2^128, as two halves: totals of joins pass 2^64.
struct Length {
  std::uint64_t lo = 0;
  std::uint64_t hi = 0;
};

// The CRC of the bytes that crc covers followed by size bytes at data.
std::uint64_t extend(Model model, std::uint64_t crc, const void* data, std::size_t size);

// The CRC of A followed by B, from crc(A), crc(B) and B's length: exact for
// every length below 2^128, in time that does not grow with it.
std::uint64_t join(Model model, std::uint64_t crc_a, std::uint64_t crc_b, Length size_b);
inline std::uint64_t join(Model model, std::uint64_t crc_a, std::uint64_t crc_b,
                          std::uint64_t size_b) {
  return join(model, crc_a, crc_b, Length{size_b, 0});
}

// The data paths. A build has the portable one everywhere and the others on
// the processors they belong to.
enum class Path {
  kTable,    // portable, slice-by-8 tables
  kSse42,    // x86-64 SSE4.2 crc32 instruction (CRC-32C only)
  kPclmul,   // x86-64 PCLMULQDQ folding, 128 bits a lane
  kVpclmul,  // x86-64 VPCLMULQDQ with AVX-512 folding, 512 bits a lane
  kArmCrc,   // AArch64 CRC32 / CRC32C instructions (CRC-32 and CRC-32C)
  kPmull,    // AArch64 PMULL folding
};

const char* path_name(Path path);

// Whether this build has the path for the model and this CPU can run it.
bool path_available(Model model, Path path);

// The path that extend() takes on this CPU.
Path best_path(Model model);

// extend() by the given path, which must be available (else it throws
// std::invalid_argument): for tests and benchmarks, so that a lower path runs
// on a CPU that has a higher one.
std::uint64_t extend_with(Path path, Model model, std::uint64_t crc, const void* data,
                          std::size_t size);

// join() with the portable multiply (hardware false) or the carry-less
// multiply instruction (true, where path_available gives kPclmul or kPmull;
// else it throws std::invalid_argument): for tests and benchmarks.
std::uint64_t join_with(bool hardware, Model model, std::uint64_t crc_a, std::uint64_t crc_b,
                        Length size_b);

}  // namespace crc

#endif  // CHAINSUM_CRC_CRC_H_
