// SPDX-License-Identifier: MIT
// The CRC-32 engine with a portable carry-less multiply.
#include <cstdint>

#include "crc32_core.h"
#include "engines.h"
#include "gf2.h"

namespace crcutil {
namespace {

using crc32::kPoly;

struct ReduceTable {
  std::uint32_t entry[4][256];
};

// entry[i][v] = (v in byte i of a register) * x^32 mod P: what 32 more shifts
// of the register make of that byte.
constexpr ReduceTable make_reduce_table() {
  ReduceTable t{};
  for (int i = 0; i < 4; ++i) {
    for (int v = 0; v < 256; ++v) {
      std::uint64_t r = static_cast<std::uint64_t>(v) << (8 * i);
      for (int shift = 0; shift < 32; ++shift) r = gf2_times_x(r, kPoly);
      t.entry[i][v] = static_cast<std::uint32_t>(r);
    }
  }
  return t;
}

constexpr ReduceTable kReduce = make_reduce_table();

// Carry-less 32 x 32 -> 64-bit product by ordinary integer multiplication.
// Each operand is split into four sets of bits, every fourth bit. In the
// integer product of two such sets a column sums at most eight one-bits, which
// needs four bits and so never carries into the next column of the same set,
// four places up: masking keeps each column's parity, the GF(2) sum.
std::uint64_t carryless_multiply(std::uint32_t a, std::uint32_t b) {
  const std::uint64_t a0 = a & 0x11111111u, a1 = a & 0x22222222u;
  const std::uint64_t a2 = a & 0x44444444u, a3 = a & 0x88888888u;
  const std::uint64_t b0 = b & 0x11111111u, b1 = b & 0x22222222u;
  const std::uint64_t b2 = b & 0x44444444u, b3 = b & 0x88888888u;
  const std::uint64_t z0 = (a0 * b0) ^ (a1 * b3) ^ (a2 * b2) ^ (a3 * b1);
  const std::uint64_t z1 = (a0 * b1) ^ (a1 * b0) ^ (a2 * b3) ^ (a3 * b2);
  const std::uint64_t z2 = (a0 * b2) ^ (a1 * b1) ^ (a2 * b0) ^ (a3 * b3);
  const std::uint64_t z3 = (a0 * b3) ^ (a1 * b2) ^ (a2 * b1) ^ (a3 * b0);
  return (z0 & 0x1111111111111111u) | (z1 & 0x2222222222222222u) | (z2 & 0x4444444444444444u) |
         (z3 & 0x8888888888888888u);
}

// The carry-less product of two reflected 32-bit values has x^m at bit 62 - m;
// shifted left once, it is a reflected 64-bit register (x^m at bit 63 - m).
// Its high half is x^0..x^31, already in place; its low half L stands for
// L x^32, reduced one byte at a time.
std::uint32_t portable_multiply(std::uint32_t a, std::uint32_t b) {
  const std::uint64_t product = carryless_multiply(a, b) << 1;
  const std::uint32_t low = static_cast<std::uint32_t>(product);
  return static_cast<std::uint32_t>(product >> 32) ^ kReduce.entry[0][low & 0xff] ^
         kReduce.entry[1][(low >> 8) & 0xff] ^ kReduce.entry[2][(low >> 16) & 0xff] ^
         kReduce.entry[3][low >> 24];
}

}  // namespace

std::uint32_t crc32_portable_multiply(std::uint32_t a, std::uint32_t b) {
  return portable_multiply(a, b);
}

crcutil_interface::CRC* new_crc32_portable_engine() {
  return new crc32::Engine<portable_multiply>();
}

}  // namespace crcutil
