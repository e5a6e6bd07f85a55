// SPDX-License-Identifier: MIT
// The CRC-32 engine with the x86-64 carry-less multiply instruction
// (PCLMULQDQ). Built with that instruction enabled; used only where the CPU
// reports it.
#include <cstdint>

#if defined(_MSC_VER)
#include <intrin.h>
#else
#include <cpuid.h>
#endif
#include <wmmintrin.h>

#include "crc32_core.h"
#include "engines.h"

namespace crcutil {
namespace {

// Barrett reduction as described with crc32::kBarrettMu, in the SSE registers
// throughout.
std::uint32_t clmul_multiply(std::uint32_t a, std::uint32_t b) {
  const __m128i low32 = _mm_set_epi32(0, 0, 0, -1);
  // The product has x^m at bit 62 - m: shifted once, a reflected 64-bit register.
  __m128i product = _mm_clmulepi64_si128(_mm_cvtsi32_si128(static_cast<int>(a)),
                                         _mm_cvtsi32_si128(static_cast<int>(b)), 0x00);
  product = _mm_slli_epi64(product, 1);
  const __m128i quotient =
      _mm_clmulepi64_si128(_mm_and_si128(product, low32),
                           _mm_cvtsi64_si128(static_cast<long long>(crc32::kBarrettMu)), 0x00);
  const __m128i multiple =
      _mm_clmulepi64_si128(_mm_and_si128(quotient, low32),
                           _mm_cvtsi64_si128(static_cast<long long>(crc32::kBarrettP)), 0x00);
  return static_cast<std::uint32_t>(
      _mm_cvtsi128_si64(_mm_srli_epi64(_mm_xor_si128(product, multiple), 32)));
}

}  // namespace

bool cpu_has_clmul() {
  // CPUID leaf 1, ECX bit 1. The instruction works on the SSE registers, which
  // every x86-64 system saves, so no further operating system check is needed.
#if defined(_MSC_VER)
  int info[4];
  __cpuid(info, 1);
  return (info[2] & (1 << 1)) != 0;
#else
  unsigned eax, ebx, ecx, edx;
  // Branches not counted in the coverage: leaf 1 exists on every x86-64 CPU,
  // and whether the bit is set depends on the machine, not on a test.
  // GCOVR_EXCL_BR_START
  return __get_cpuid(1, &eax, &ebx, &ecx, &edx) != 0 && (ecx & bit_PCLMUL) != 0;
  // GCOVR_EXCL_BR_STOP
#endif
}

std::uint32_t crc32_clmul_multiply(std::uint32_t a, std::uint32_t b) {
  return clmul_multiply(a, b);
}

crcutil_interface::CRC* new_crc32_clmul_engine() { return new crc32::Engine<clmul_multiply>(); }

}  // namespace crcutil
