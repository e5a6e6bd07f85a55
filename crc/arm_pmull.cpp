// SPDX-License-Identifier: MIT
// PMULL (the AArch64 carry-less multiply, part of the Armv8 cryptographic
// extension) for every model: folding 128 bits a lane with fold.h, and the
// joins by the multiply mod P. Built with that extension enabled; used only
// where arm_has says the CPU has it.
#include <arm_neon.h>

#include <cstddef>
#include <cstdint>

#include "crc.h"
#include "fold.h"
#include "join.h"
#include "paths.h"

namespace crc {
namespace paths {
namespace {

// fold.h's vector operations on one 128-bit NEON register. A load puts the
// first eight bytes in lane 0, in the order that little-endian AArch64
// reads them, as x86-64 does.
struct Neon {
  typedef uint64x2_t V;
  static constexpr std::size_t kBytes = 16;
  static V load(const unsigned char* p) { return vreinterpretq_u64_u8(vld1q_u8(p)); }
  static void store(unsigned char* p, V v) { vst1q_u8(p, vreinterpretq_u8_u64(v)); }
  static V keys(std::uint64_t lo, std::uint64_t hi) {
    return vcombine_u64(vcreate_u64(lo), vcreate_u64(hi));
  }
  static V first(std::uint64_t v) { return vcombine_u64(vcreate_u64(v), vcreate_u64(0)); }
  static V clmul_lo(V a, V k) {
    return vreinterpretq_u64_p128(vmull_p64(vgetq_lane_u64(a, 0), vgetq_lane_u64(k, 0)));
  }
  static V clmul_hi(V a, V k) {
    return vreinterpretq_u64_p128(
        vmull_high_p64(vreinterpretq_p64_u64(a), vreinterpretq_p64_u64(k)));
  }
  static V xor2(V a, V b) { return veorq_u64(a, b); }
  static V xor3(V a, V b, V c) { return veorq_u64(veorq_u64(a, b), c); }
  static std::uint64_t lo64(V v) { return vgetq_lane_u64(v, 0); }
  static std::uint64_t hi64(V v) { return vgetq_lane_u64(v, 1); }
  static V high(V v) { return vdupq_laneq_u64(v, 1); }  // the high half, also in the low
};

typedef fold::Keys<0xEDB88320, 32> Crc32Keys;
typedef fold::Keys<0x82F63B78, 32> Crc32cKeys;
typedef fold::Keys<0x9A6C9329AC4BC9B5, 64> Crc64NvmeKeys;

// Eight lanes a block: 128 bytes in flight, with the keys and the loads
// still within NEON's 32 registers.
constexpr unsigned kLanes = 8;

template <class K>
std::uint64_t fold_extend(Model model, std::uint64_t crc, const unsigned char* data,
                          std::size_t size) {
  return fold::extend<K, Neon, kLanes, Neon>(
      crc, data, size, [model](std::uint64_t c, const unsigned char* d, std::size_t n) {
        return table_extend(model, c, d, n);
      });
}

}  // namespace

std::uint64_t pmull_extend(Model model, std::uint64_t crc, const unsigned char* data,
                           std::size_t size) {
  switch (model) {
    case Model::kCrc32:
      return fold_extend<Crc32Keys>(model, crc, data, size);
    case Model::kCrc32c:
      return fold_extend<Crc32cKeys>(model, crc, data, size);
    case Model::kCrc64Nvme:
      break;
  }
  return fold_extend<Crc64NvmeKeys>(model, crc, data, size);
}

Join pmull_join(Model model) {
  // By Model.
  static constexpr Join kJoin[] = {join<32, fold::multiply<Crc32Keys, Neon>>,
                                   join<32, fold::multiply<Crc32cKeys, Neon>>,
                                   fold::join64<Crc64NvmeKeys, Neon>};
  return kJoin[static_cast<unsigned>(model)];
}

}  // namespace paths
}  // namespace crc
