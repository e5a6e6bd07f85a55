// SPDX-License-Identifier: MIT
// Inside crc/: what each data path gives the dispatch in crc.cpp. Every
// extend takes and returns a finished CRC (after the final XOR), as extend()
// in crc.h does. A path is called only where its *_has() is true.
#ifndef CHAINSUM_CRC_PATHS_H_
#define CHAINSUM_CRC_PATHS_H_

#include <cstddef>
#include <cstdint>

#include "crc.h"

namespace crc {
namespace paths {

// Portable, every build.
std::uint64_t table_extend(Model model, std::uint64_t crc, const unsigned char* data,
                           std::size_t size);

// A model's join by one multiply path: crc_a x^e + crc_b mod P, x^e being the
// product of power[i][byte i of e] (power[i][v] = x^(v 256^i) mod P) over the
// bytes of e that the model's width has, with the path's multiply inlined.
using Join = std::uint64_t (*)(const std::uint64_t (*power)[256], std::uint64_t e,
                               std::uint64_t crc_a, std::uint64_t crc_b);
// By the portable multiply.
Join portable_join(Model model);

#if CHAINSUM_CRC_X86
// x86-64, in files built for the instructions they use.
bool x86_has(Model model, Path path);  // kSse42, kPclmul, kVpclmul
std::uint64_t sse42_extend(Model model, std::uint64_t crc, const unsigned char* data,
                           std::size_t size);  // kCrc32c only
std::uint64_t pclmul_extend(Model model, std::uint64_t crc, const unsigned char* data,
                            std::size_t size);
std::uint64_t vpclmul_extend(Model model, std::uint64_t crc, const unsigned char* data,
                             std::size_t size);
Join pclmul_join(Model model);  // by PCLMULQDQ
#endif

#if CHAINSUM_CRC_ARM
// AArch64, in files built for the extensions they use.
bool arm_has(Model model, Path path);  // kArmCrc, kPmull
std::uint64_t armcrc_extend(Model model, std::uint64_t crc, const unsigned char* data,
                            std::size_t size);  // kCrc32 and kCrc32c
std::uint64_t pmull_extend(Model model, std::uint64_t crc, const unsigned char* data,
                           std::size_t size);
Join pmull_join(Model model);  // by PMULL
#endif

}  // namespace paths
}  // namespace crc

#endif  // CHAINSUM_CRC_PATHS_H_
