// SPDX-License-Identifier: MIT
// Polynomial arithmetic over GF(2) modulo a CRC's generating polynomial P of
// degree d, in the bit-reflected form that reflected CRCs use.
//
// A CRC register of d bits holds a polynomial of degree below d. Reflected, its
// top bit (bit d-1) is the coefficient of x^0 and bit 0 that of x^(d-1).
// P is given the same way without its x^d term: for CRC-32,
// x^32 + x^26 + x^23 + ... + x + 1 is 0xEDB88320.
//
// Multiplying by x moves every coefficient one place towards bit 0. The
// coefficient of x^(d-1) then leaves the register as x^d, which is congruent
// to the lower terms of P (x^d = P + x^d, and P = 0 mod P): a right shift,
// followed by an XOR with P when a one was shifted out.
//
// Why CRCs join this way: a reflected CRC whose start value and final XOR are
// equal (both all ones, or both zero) obeys
//   crc(A B) = crc(A) * x^(8 |B|) + crc(B)   (mod P),
// since feeding |B| more bytes multiplies A's part of the register by x^8 per
// byte, and the start value that B's own CRC assumed cancels against A's final
// XOR. Joining is thus one multiplication by a power of x; all the work is in
// finding x^(8 |B|) mod P quickly.
#ifndef CHAINSUM_CRC_GF2_H_
#define CHAINSUM_CRC_GF2_H_

#include <cstdint>

namespace crcutil {

// The polynomial 1 in a register of `degree` bits.
constexpr std::uint64_t gf2_one(unsigned degree) { return std::uint64_t{1} << (degree - 1); }

// The values of `degree` bits: a mask of that many low bits.
constexpr std::uint64_t gf2_mask(unsigned degree) {
  return degree >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << degree) - 1;
}

// a * x mod P.
constexpr std::uint64_t gf2_times_x(std::uint64_t a, std::uint64_t poly) {
  return (a & 1) != 0 ? (a >> 1) ^ poly : a >> 1;
}

// a * b mod P, one coefficient of a at a time: b runs through b, b x, b x^2, ...
// while a is read from its x^0 coefficient (the top bit) downwards.
constexpr std::uint64_t gf2_multiply(std::uint64_t a, std::uint64_t b, std::uint64_t poly,
                                     unsigned degree) {
  std::uint64_t product = 0;
  for (std::uint64_t m = gf2_one(degree); m != 0; m >>= 1) {
    if ((a & m) != 0) product ^= b;
    b = gf2_times_x(b, poly);
  }
  return product;
}

}  // namespace crcutil

#endif  // CHAINSUM_CRC_GF2_H_
