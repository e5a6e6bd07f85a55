// SPDX-License-Identifier: MIT
// The 128-bit SSE operations that crc/fold.h folds with (PCLMULQDQ), and the
// x86-64 files' shared facts. Included only by files built for PCLMULQDQ;
// internal to each of them, as fold.h is.
#ifndef CHAINSUM_CRC_X86_OPS_H_
#define CHAINSUM_CRC_X86_OPS_H_

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "crc.h"
#include "fold.h"

namespace crc {
namespace x86 {
namespace {

struct Sse {
  typedef __m128i V;
  static constexpr std::size_t kBytes = 16;
  static V load(const unsigned char* p) { return _mm_loadu_si128(reinterpret_cast<const V*>(p)); }
  static void store(unsigned char* p, V v) { _mm_storeu_si128(reinterpret_cast<V*>(p), v); }
  static V keys(std::uint64_t lo, std::uint64_t hi) {
    return _mm_set_epi64x(static_cast<long long>(hi), static_cast<long long>(lo));
  }
  static V first(std::uint64_t v) { return _mm_cvtsi64_si128(static_cast<long long>(v)); }
  static V clmul_lo(V a, V k) { return _mm_clmulepi64_si128(a, k, 0x00); }
  static V clmul_hi(V a, V k) { return _mm_clmulepi64_si128(a, k, 0x11); }
  static V xor2(V a, V b) { return _mm_xor_si128(a, b); }
  static V xor3(V a, V b, V c) { return _mm_xor_si128(_mm_xor_si128(a, b), c); }
  static std::uint64_t lo64(V v) { return static_cast<std::uint64_t>(_mm_cvtsi128_si64(v)); }
  static std::uint64_t hi64(V v) { return lo64(high(v)); }
  static V high(V v) { return _mm_unpackhi_epi64(v, v); }  // the high half, also in the low
};

typedef std::uint64_t (*Extend)(Model, std::uint64_t, const unsigned char*, std::size_t);

// Folding of a model with keys K in Lanes lanes of Wide vectors, its short
// inputs and last bytes by the path `by`.
template <class K, class Wide, unsigned Lanes>
std::uint64_t fold_by(Model model, Extend by, std::uint64_t crc, const unsigned char* data,
                      std::size_t size) {
  const auto tail = [model, by](std::uint64_t c, const unsigned char* d, std::size_t n) {
    return by(model, c, d, n);
  };
  return fold::extend<K, Wide, Lanes, Sse>(crc, data, size, tail);
}

// PCLMULQDQ folding: eight lanes a block, enough multiplies in flight to
// cover their latency, from 256 bytes; four below that.
template <class K>
std::uint64_t sse_fold(Model model, Extend by, std::uint64_t crc, const unsigned char* data,
                       std::size_t size) {
  if (size >= 256) return fold_by<K, Sse, 8>(model, by, crc, data, size);
  return fold_by<K, Sse, 4>(model, by, crc, data, size);
}

typedef fold::Keys<0xEDB88320, 32> Crc32Keys;
typedef fold::Keys<0x82F63B78, 32> Crc32cKeys;
typedef fold::Keys<0x9A6C9329AC4BC9B5, 64> Crc64NvmeKeys;

}  // namespace
}  // namespace x86
}  // namespace crc

#endif  // CHAINSUM_CRC_X86_OPS_H_
