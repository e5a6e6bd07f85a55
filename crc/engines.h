// SPDX-License-Identifier: MIT
// The engines behind crcutil_interface::CRC. CRC::Create picks one; tests and
// benchmarks name them directly to compare them.
#ifndef CHAINSUM_CRC_ENGINES_H_
#define CHAINSUM_CRC_ENGINES_H_

#include <cstdint>

#include "interface.h"

namespace crcutil {

namespace crc32 {
// CRC-32 of IEEE 802.3, zlib and PKZIP, bit-reflected.
constexpr std::uint64_t kPoly = 0xEDB88320;
constexpr unsigned kDegree = 32;
}  // namespace crc32

// Any reflected polynomial of degree 1 to 64: O(log length) shift-and-add
// multiplications per join.
crcutil_interface::CRC* new_generic_engine(std::uint64_t poly, unsigned degree);

// CRC-32 (0xEDB88320): a join in four table-driven multiplications, with a
// portable carry-less multiply.
crcutil_interface::CRC* new_crc32_portable_engine();

// a * b mod P for CRC-32, portably: the multiply of the portable engine.
std::uint32_t crc32_portable_multiply(std::uint32_t a, std::uint32_t b);

// Whether this build uses the carry-less multiply instruction (PCLMULQDQ on
// x86-64, PMULL on AArch64) and this CPU has it; always false in a build
// without it.
bool cpu_has_clmul();

// The CRC-32 engine that CRC::Create makes, given cpu_has_clmul(): the clmul
// engine when has_clmul is true in a build with it, else the portable one.
crcutil_interface::CRC* new_crc32_engine(bool has_clmul);

#if CHAINSUM_HAVE_CLMUL
// a * b mod P for CRC-32 by the carry-less multiply instruction: the multiply
// of the clmul engine. Only where cpu_has_clmul() is true.
std::uint32_t crc32_clmul_multiply(std::uint32_t a, std::uint32_t b);

// The CRC-32 engine with the carry-less multiply instruction. Only for a CPU
// on which cpu_has_clmul() is true.
crcutil_interface::CRC* new_crc32_clmul_engine();
#endif

}  // namespace crcutil

#endif  // CHAINSUM_CRC_ENGINES_H_
