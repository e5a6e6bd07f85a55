// SPDX-License-Identifier: MIT
// VPCLMULQDQ folding of every model on 512-bit AVX-512 vectors, four 128-bit
// lanes each. Built with AVX-512 Foundation and VPCLMULQDQ enabled; used only
// where x86_has says that the CPU has them and the system saves their state.
#include <cstddef>
#include <cstdint>

#include "crc.h"
#include "paths.h"
#include "x86_build.h"

#if CHAINSUM_CRC_VPCLMUL
#include <immintrin.h>

#include "fold.h"
#include "x86_ops.h"

namespace crc {
namespace paths {
namespace {

struct Zmm {
  typedef __m512i V;
  static constexpr std::size_t kBytes = 64;
  static V load(const unsigned char* p) { return _mm512_loadu_si512(p); }
  static void store(unsigned char* p, V v) { _mm512_storeu_si512(p, v); }
  static V keys(std::uint64_t lo, std::uint64_t hi) {
    const long long l = static_cast<long long>(lo);
    const long long h = static_cast<long long>(hi);
    return _mm512_set_epi64(h, l, h, l, h, l, h, l);
  }
  static V first(std::uint64_t v) { return _mm512_zextsi128_si512(x86::Sse::first(v)); }
  static V clmul_lo(V a, V k) { return _mm512_clmulepi64_epi128(a, k, 0x00); }
  static V clmul_hi(V a, V k) { return _mm512_clmulepi64_epi128(a, k, 0x11); }
  static V xor2(V a, V b) { return _mm512_xor_si512(a, b); }
  static V xor3(V a, V b, V c) { return _mm512_ternarylogic_epi64(a, b, c, 0x96); }
};

// Blocks of four vectors, 256 bytes; shorter inputs fold in eight SSE lanes
// (128 bytes) as the PCLMULQDQ path does.
constexpr unsigned kLanes = 4;
constexpr unsigned kSseLanes = 8;

template <class K>
std::uint64_t fold_extend(Model model, std::uint64_t crc, const unsigned char* data,
                          std::size_t size) {
  const auto tail = [model](std::uint64_t c, const unsigned char* d, std::size_t n) {
    return table_extend(model, c, d, n);
  };
  if (size >= kLanes * Zmm::kBytes)
    return fold::extend<K, Zmm, kLanes, x86::Sse>(crc, data, size, tail);
  return fold::extend<K, x86::Sse, kSseLanes, x86::Sse>(crc, data, size, tail);
}

}  // namespace

std::uint64_t vpclmul_extend(Model model, std::uint64_t crc, const unsigned char* data,
                             std::size_t size) {
  switch (model) {
    case Model::kCrc32:
      return fold_extend<x86::Crc32Keys>(model, crc, data, size);
    case Model::kCrc32c:
      return fold_extend<x86::Crc32cKeys>(model, crc, data, size);
    case Model::kCrc64Nvme:
      break;
  }
  return fold_extend<x86::Crc64NvmeKeys>(model, crc, data, size);
}

}  // namespace paths
}  // namespace crc

#else

namespace crc {
namespace paths {

// This build has no VPCLMULQDQ path (see x86_build.h), and x86_has never
// offers it; the definition only completes the set that the dispatch names.
std::uint64_t vpclmul_extend(Model model, std::uint64_t crc, const unsigned char* data,
                             std::size_t size) {
  return pclmul_extend(model, crc, data, size);
}

}  // namespace paths
}  // namespace crc

#endif
