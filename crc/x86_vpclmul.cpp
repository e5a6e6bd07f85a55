// SPDX-License-Identifier: MIT
// VPCLMULQDQ folding of every model on 512-bit AVX-512 vectors, four 128-bit
// lanes each. Built with AVX-512 Foundation and VPCLMULQDQ enabled; used only
// where x86_has says that the CPU has them and the system saves their state.
// Not built with MinGW's GCC (CMakeLists.txt): 512-bit vectors spilled to the
// stack need it aligned to 64 bytes, which that compiler cannot do on Windows
// (GCC bug 54412).
#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "crc.h"
#include "fold.h"
#include "paths.h"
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

// Blocks of four vectors, 256 bytes; shorter inputs fold in four SSE lanes
// as the PCLMULQDQ path does.
template <class K>
std::uint64_t zmm_fold(Model model, x86::Extend by, std::uint64_t crc, const unsigned char* data,
                       std::size_t size) {
  if (size >= 4 * Zmm::kBytes) return x86::fold_by<K, Zmm, 4>(model, by, crc, data, size);
  return x86::fold_by<K, x86::Sse, 4>(model, by, crc, data, size);
}

std::uint64_t crc32(Model model, std::uint64_t crc, const unsigned char* data, std::size_t size) {
  return zmm_fold<x86::Crc32Keys>(model, table_extend, crc, data, size);
}

// Measured here: the crc32 instruction is faster below 512 bytes, and for
// the last bytes.
std::uint64_t crc32c(Model model, std::uint64_t crc, const unsigned char* data, std::size_t size) {
  if (size < 512) return sse42_extend(model, crc, data, size);
  return x86::fold_by<x86::Crc32cKeys, Zmm, 4>(model, sse42_extend, crc, data, size);
}

std::uint64_t crc64nvme(Model model, std::uint64_t crc, const unsigned char* data,
                        std::size_t size) {
  return zmm_fold<x86::Crc64NvmeKeys>(model, table_extend, crc, data, size);
}

// By Model.
constexpr x86::Extend kExtend[] = {crc32, crc32c, crc64nvme};

}  // namespace

std::uint64_t vpclmul_extend(Model model, std::uint64_t crc, const unsigned char* data,
                             std::size_t size) {
  return kExtend[static_cast<unsigned>(model)](model, crc, data, size);
}

}  // namespace paths
}  // namespace crc
