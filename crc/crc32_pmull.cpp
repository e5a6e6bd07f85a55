// SPDX-License-Identifier: MIT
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

// The low 64 bits of the carry-less product; the operands here are at most
// 33 bits wide and their products at most 64.
std::uint64_t pmull(std::uint64_t a, std::uint64_t b) {
  return vgetq_lane_u64(vreinterpretq_u64_p128(vmull_p64(a, b)), 0);
}

// Barrett reduction as described with crc32::kBarrettMu.
std::uint32_t pmull_multiply(std::uint32_t a, std::uint32_t b) {
  const std::uint64_t product = pmull(a, b) << 1;  // a reflected 64-bit register
  const std::uint64_t quotient = pmull(product & 0xffffffff, crc32::kBarrettMu);
  const std::uint64_t multiple = pmull(quotient & 0xffffffff, crc32::kBarrettP);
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
