// The CRC-32 engine with a portable carry-less multiply.
#include <cstdint>

#include "crc32_core.h"
#include "engines.h"

namespace crcutil {
namespace {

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

std::uint32_t portable_multiply(std::uint32_t a, std::uint32_t b) {
  return crc32::reduce(carryless_multiply(a, b) << 1);
}

}  // namespace

std::uint32_t crc32_portable_multiply(std::uint32_t a, std::uint32_t b) {
  return portable_multiply(a, b);
}

crcutil_interface::CRC* new_crc32_portable_engine() {
  return new crc32::Engine<portable_multiply>();
}

}  // namespace crcutil
