// SPDX-License-Identifier: MIT
// CRC-32 and CRC-32C by the AArch64 CRC32 and CRC32C instructions (Armv8.0's
// optional CRC extension, mandatory from Armv8.1). Built with that extension
// enabled; used only where the CPU reports it.
//
// Each instruction continues the bare register (the CRC before its final
// XOR) with 1, 2, 4 or 8 bytes taken from a general register in little-endian
// order, which is the order of the bytes in memory on little-endian AArch64.
#include <arm_acle.h>

#include <cstdint>
#include <cstring>

#include "paths.h"

namespace crc {
namespace paths {
namespace {

// The two polynomials' instructions, one struct each.
struct Crc32 {
  static std::uint32_t b(std::uint32_t r, std::uint8_t v) { return __crc32b(r, v); }
  static std::uint32_t h(std::uint32_t r, std::uint16_t v) { return __crc32h(r, v); }
  static std::uint32_t w(std::uint32_t r, std::uint32_t v) { return __crc32w(r, v); }
  static std::uint32_t d(std::uint32_t r, std::uint64_t v) { return __crc32d(r, v); }
};

struct Crc32c {
  static std::uint32_t b(std::uint32_t r, std::uint8_t v) { return __crc32cb(r, v); }
  static std::uint32_t h(std::uint32_t r, std::uint16_t v) { return __crc32ch(r, v); }
  static std::uint32_t w(std::uint32_t r, std::uint32_t v) { return __crc32cw(r, v); }
  static std::uint32_t d(std::uint32_t r, std::uint64_t v) { return __crc32cd(r, v); }
};

template <typename T>
T load(const unsigned char* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// The register r continued with n bytes at p: single bytes, a halfword and a
// word up to an 8-byte boundary, doublewords, then a word, a halfword and a
// byte for the tail.
template <typename Ins>
std::uint32_t update(std::uint32_t r, const unsigned char* p, std::size_t n) {
  if ((reinterpret_cast<std::uintptr_t>(p) & 1) != 0 && n >= 1) {
    r = Ins::b(r, *p);
    p += 1;
    n -= 1;
  }
  if ((reinterpret_cast<std::uintptr_t>(p) & 2) != 0 && n >= 2) {
    r = Ins::h(r, load<std::uint16_t>(p));
    p += 2;
    n -= 2;
  }
  if ((reinterpret_cast<std::uintptr_t>(p) & 4) != 0 && n >= 4) {
    r = Ins::w(r, load<std::uint32_t>(p));
    p += 4;
    n -= 4;
  }
  for (; n >= 32; p += 32, n -= 32) {
    r = Ins::d(r, load<std::uint64_t>(p));
    r = Ins::d(r, load<std::uint64_t>(p + 8));
    r = Ins::d(r, load<std::uint64_t>(p + 16));
    r = Ins::d(r, load<std::uint64_t>(p + 24));
  }
  for (; n >= 8; p += 8, n -= 8) r = Ins::d(r, load<std::uint64_t>(p));
  if ((n & 4) != 0) {
    r = Ins::w(r, load<std::uint32_t>(p));
    p += 4;
  }
  if ((n & 2) != 0) {
    r = Ins::h(r, load<std::uint16_t>(p));
    p += 2;
  }
  if ((n & 1) != 0) r = Ins::b(r, *p);
  return r;
}

}  // namespace

std::uint64_t armcrc_extend(Model model, std::uint64_t crc, const unsigned char* data,
                            std::size_t size) {
  const std::uint32_t r = ~static_cast<std::uint32_t>(crc);
  return ~(model == Model::kCrc32c ? update<Crc32c>(r, data, size) : update<Crc32>(r, data, size));
}

}  // namespace paths
}  // namespace crc
