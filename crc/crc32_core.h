// SPDX-License-Identifier: MIT
// The CRC-32 engine (polynomial 0xEDB88320), parameterised by its 32 x 32-bit
// multiply mod P, so that the portable and the accelerated build share one
// definition of the join.
//
// A join multiplies the CRC by x^(8 n) mod P for a chunk of n bytes. This P is
// primitive: x has order exactly 2^32 - 1 mod P (the tests check that
// x^(2^32 - 1) = 1 and that x to 2^32 - 1 over any of its prime factors is
// not), so exponents count modulo 2^32 - 1. The exponent 8 n mod (2^32 - 1)
// has four bytes e0..e3, and x^e is the product of four table entries
// x^(ei 256^i): a join is four multiplications, whatever the length.
//
// x_to_8n and Engine sit in an unnamed namespace, so each translation unit
// that includes this gets its own copy of them, and one compiled for an
// instruction set extension never stands in for the portable one. The table
// builder and the gf2.h helpers are inline functions, of which the linker
// keeps one copy; a file compiled for an extension uses them only in constant
// expressions (the tables), so it compiles no code of them to be kept.
#ifndef CHAINSUM_CRC_CRC32_CORE_H_
#define CHAINSUM_CRC_CRC32_CORE_H_

#include <cstdint>

#include "engines.h"
#include "gf2.h"
#include "interface.h"

namespace crcutil {
namespace crc32 {

typedef std::uint32_t Table[4][256];

struct PowerTable {
  Table entry;
};

// entry[i][v] = x^(v 256^i) mod P.
constexpr PowerTable make_power_table() {
  PowerTable t{};
  std::uint64_t base = gf2_times_x(gf2_one(kDegree), kPoly);  // x^(256^i)
  for (int i = 0; i < 4; ++i) {
    std::uint64_t power = gf2_one(kDegree);
    for (int v = 0; v < 256; ++v) {
      t.entry[i][v] = static_cast<std::uint32_t>(power);
      power = gf2_multiply(power, base, kPoly, kDegree);
    }
    for (int square = 0; square < 8; ++square) base = gf2_multiply(base, base, kPoly, kDegree);
  }
  return t;
}

inline constexpr PowerTable kPower = make_power_table();

// The constants of a bit-reflected Barrett reduction, for the multiplies built
// on a carry-less multiply instruction. For a product p of degree below 64,
//   p mod P = p + floor(high(p) mu / x^32) P, truncated to degree 32,
// where mu = floor(x^64 / P) and high(p) is p's part of degree 32 and up.
// Reflected, high(p) is the low half of the register, and the floor and the
// truncation become taking the low and the high half of a product:
//   quotient = low32(p) * kBarrettMu, multiple = low32(quotient) * kBarrettP,
//   p mod P = high32(p + multiple).
// Every operand is at most 33 bits wide, so every product fits in 64 bits.
constexpr std::uint64_t kBarrettMu = 0x1F7011641;  // floor(x^64 / P), 33 bits reflected
constexpr std::uint64_t kBarrettP = 0x1DB710641;   // P with its x^32 term, 33 bits reflected

namespace {

// x^(8 n) mod P, by Multiply.
template <std::uint32_t (*Multiply)(std::uint32_t, std::uint32_t)>
inline std::uint32_t x_to_8n(std::uint64_t n) {
  // n mod (2^32 - 1): 2^32 = 1 there, so the halves add; twice, to fit in 32
  // bits. 2^32 - 1 itself may remain; it stands for 0, as x^(2^32 - 1) = 1.
  std::uint64_t sum = (n & 0xffffffff) + (n >> 32);
  sum = (sum & 0xffffffff) + (sum >> 32);
  const std::uint32_t r = static_cast<std::uint32_t>(sum);
  // Times 8 mod 2^32 - 1 is a rotation by three bits.
  const std::uint32_t e = (r << 3) | (r >> 29);
  const Table& power = kPower.entry;
  return Multiply(Multiply(power[0][e & 0xff], power[1][(e >> 8) & 0xff]),
                  Multiply(power[2][(e >> 16) & 0xff], power[3][e >> 24]));
}

template <std::uint32_t (*Multiply)(std::uint32_t, std::uint32_t)>
class Engine final : public crcutil_interface::CRC {
 public:
  void Concatenate(std::uint64_t crcB_lo, std::uint64_t /*crcB_hi*/, std::uint64_t bytes_B,
                   std::uint64_t* crcA_lo, std::uint64_t* crcA_hi) const override {
    const std::uint32_t crc = static_cast<std::uint32_t>(*crcA_lo);
    *crcA_lo = Multiply(crc, x_to_8n<Multiply>(bytes_B)) ^ (crcB_lo & 0xffffffff);
    if (crcA_hi != nullptr) *crcA_hi = 0;
  }

  // `delete` tests its pointer for null; `this` never is.
  void Delete() override { delete this; }  // GCOVR_EXCL_BR_LINE
};

}  // namespace
}  // namespace crc32
}  // namespace crcutil

#endif  // CHAINSUM_CRC_CRC32_CORE_H_
