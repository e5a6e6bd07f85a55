// SPDX-License-Identifier: MIT
// Which x86-64 data paths this CPU and its operating system can run: CPUID
// for the instructions, XGETBV for whether the system saves the registers
// that they use. Built without any instruction set extension.
#include <atomic>
#include <cstdint>

#if defined(_MSC_VER)
#include <immintrin.h>
#include <intrin.h>
#else
#include <cpuid.h>
#endif

#include "crc.h"
#include "paths.h"

namespace crc {
namespace paths {
namespace {

constexpr unsigned bit(Path path) { return 1u << static_cast<unsigned>(path); }

struct Cpuid {
  std::uint32_t eax, ebx, ecx, edx;
};

Cpuid cpuid(std::uint32_t leaf) {
  Cpuid r{};
#if defined(_MSC_VER)
  int info[4];
  __cpuidex(info, static_cast<int>(leaf), 0);
  r = {static_cast<std::uint32_t>(info[0]), static_cast<std::uint32_t>(info[1]),
       static_cast<std::uint32_t>(info[2]), static_cast<std::uint32_t>(info[3])};
#else
  __cpuid_count(leaf, 0, r.eax, r.ebx, r.ecx, r.edx);
#endif
  return r;
}

// The register state that the system saves (XCR0); XGETBV exists only where
// CPUID says that the system has enabled it (OSXSAVE).
std::uint64_t saved_state(const Cpuid& leaf1) {
  // Branch not counted in the coverage: the host where it is measured has
  // XSAVE enabled; the CPUs without XSAVE (qemu's Nehalem and Westmere, in the
  // x86-64-cpus tests) take the other side.
  if ((leaf1.ecx & (1u << 27)) == 0) return 0;  // GCOVR_EXCL_BR_LINE
#if defined(_MSC_VER)
  return _xgetbv(0);
#else
  std::uint32_t lo, hi;
  __asm__("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
  return (std::uint64_t{hi} << 32) | lo;
#endif
}

// The paths that this CPU can run, as bits, found without a branch on what it
// has. The folding files are built for SSE4.2 too, so PCLMULQDQ counts only
// with it (every CPU that has the one has the other).
unsigned detect() {
  const Cpuid leaf0 = cpuid(0);
  const Cpuid leaf1 = cpuid(1);
  // Leaf 7 is read on every CPU and ignored where it is beyond the highest leaf.
  const Cpuid leaf7 = cpuid(7);
  const std::uint32_t has7 = 0u - static_cast<std::uint32_t>(leaf0.eax >= 7);
  const unsigned sse42 = (leaf1.ecx >> 20) & 1;
  const unsigned pclmul = (leaf1.ecx >> 1) & sse42;
  // AVX-512 Foundation, BW and VL (leaf 7 EBX bits 16, 30, 31), VPCLMULQDQ
  // (ECX bit 10), and the system saving the SSE, AVX and AVX-512 state (XCR0
  // bits 1, 2, 5, 6, 7).
  constexpr std::uint32_t kAvx512 = (1u << 16) | (1u << 30) | (1u << 31);
  const unsigned avx512 = static_cast<unsigned>((leaf7.ebx & has7 & kAvx512) == kAvx512);
  const unsigned vpclmul = ((leaf7.ecx & has7) >> 10) & 1;
  const unsigned zmm_saved = static_cast<unsigned>((saved_state(leaf1) & 0xe6) == 0xe6);
  return sse42 * bit(Path::kSse42) | pclmul * bit(Path::kPclmul) |
         (pclmul & avx512 & vpclmul & zmm_saved) * bit(Path::kVpclmul);
}

}  // namespace

bool x86_has(Model model, Path path) {
  // The paths each model has in this build: the crc32 instruction is CRC-32C's alone.
  constexpr unsigned kFolding =
      bit(Path::kPclmul) | (CHAINSUM_CRC_VPCLMUL ? bit(Path::kVpclmul) : 0);
  static constexpr unsigned kBuilt[] = {kFolding, kFolding | bit(Path::kSse42), kFolding};
  // Found once; threads that ask at the same time may each find it, alike.
  static std::atomic<unsigned> found{0};
  constexpr unsigned kFound = 1u << 31;
  unsigned cpu = found.load(std::memory_order_relaxed);
  if (cpu == 0) {
    cpu = detect() | kFound;
    found.store(cpu, std::memory_order_relaxed);
  }
  return (kBuilt[static_cast<unsigned>(model)] & cpu & bit(path)) != 0;
}

}  // namespace paths
}  // namespace crc
