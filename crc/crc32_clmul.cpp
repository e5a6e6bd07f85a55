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

std::uint32_t clmul_multiply(std::uint32_t a, std::uint32_t b) {
  const __m128i product = _mm_clmulepi64_si128(_mm_cvtsi32_si128(static_cast<int>(a)),
                                               _mm_cvtsi32_si128(static_cast<int>(b)), 0x00);
  return crc32::reduce(static_cast<std::uint64_t>(_mm_cvtsi128_si64(product)) << 1);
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
  return __get_cpuid(1, &eax, &ebx, &ecx, &edx) != 0 && (ecx & bit_PCLMUL) != 0;
#endif
}

crcutil_interface::CRC* new_crc32_clmul_engine() { return new crc32::Engine<clmul_multiply>(); }

}  // namespace crcutil
