// The CRC-32 engine with the AArch64 carry-less multiply instruction (PMULL,
// part of the Armv8 cryptographic extension). Built with that extension
// enabled; used only where the CPU reports it.
#include <arm_neon.h>

#include <cstdint>

#if defined(__linux__)
#include <sys/auxv.h>
#endif

#include "crc32_core.h"
#include "engines.h"

namespace crcutil {
namespace {

// Barrett reduction, bit-reflected, as with PCLMULQDQ (crc32_clmul.cpp): the
// quotient is the low half of high(p) mu, the multiple of P to cancel the
// high half of quotient P.
constexpr std::uint64_t kMu = 0x1F7011641;  // floor(x^64 / P), 33 bits reflected
constexpr std::uint64_t kP = 0x1DB710641;   // P with its x^32 term, 33 bits reflected

// The low 64 bits of the carry-less product; the operands here are at most
// 33 bits wide and their products at most 64.
std::uint64_t pmull(std::uint64_t a, std::uint64_t b) {
  return vgetq_lane_u64(vreinterpretq_u64_p128(vmull_p64(a, b)), 0);
}

std::uint32_t pmull_multiply(std::uint32_t a, std::uint32_t b) {
  const std::uint64_t product = pmull(a, b) << 1;  // a reflected 64-bit register
  const std::uint64_t quotient = pmull(product & 0xffffffff, kMu);
  const std::uint64_t multiple = pmull(quotient & 0xffffffff, kP);
  return static_cast<std::uint32_t>((product ^ multiple) >> 32);
}

}  // namespace

bool cpu_has_clmul() {
#if defined(__APPLE__)
  return true;  // every Apple CPU on AArch64 has it
#elif defined(__linux__)
  return (getauxval(AT_HWCAP) & HWCAP_PMULL) != 0;
#else
  return false;
#endif
}

std::uint32_t crc32_clmul_multiply(std::uint32_t a, std::uint32_t b) {
  return pmull_multiply(a, b);
}

crcutil_interface::CRC* new_crc32_clmul_engine() { return new crc32::Engine<pmull_multiply>(); }

}  // namespace crcutil
