// SPDX-License-Identifier: MIT
// Inside crc/: the join of one model by one multiply path, a template over
// that path's multiply so that the multiply is inlined into it. Each file of
// a multiply path instantiates it for each model. It sits in an unnamed
// namespace, so that a copy compiled for an instruction set extension never
// stands in for the portable one.
#ifndef CHAINSUM_CRC_JOIN_H_
#define CHAINSUM_CRC_JOIN_H_

#include <cstdint>

namespace crc {
namespace paths {
namespace {

// crc_a x^e + crc_b mod P, x^e being the product of power[i][byte i of e]
// over the Width / 8 bytes of e, by Multiply (a * b mod P). The running CRC
// crc_a meets only the last multiply.
template <unsigned Width, std::uint64_t (*Multiply)(std::uint64_t, std::uint64_t)>
std::uint64_t join(const std::uint64_t (*power)[256], std::uint64_t e, std::uint64_t crc_a,
                   std::uint64_t crc_b) {
  static_assert(Width == 32 || Width == 64, "the models are 32 or 64 bits wide");
  const auto term = [&](int i) { return power[i][(e >> (8 * i)) & 0xff]; };
  std::uint64_t x_to_e = Multiply(Multiply(term(0), term(1)), Multiply(term(2), term(3)));
  if constexpr (Width == 64) {
    x_to_e = Multiply(x_to_e, Multiply(Multiply(term(4), term(5)), Multiply(term(6), term(7))));
  }
  return Multiply(crc_a, x_to_e) ^ crc_b;
}

}  // namespace
}  // namespace paths
}  // namespace crc

#endif  // CHAINSUM_CRC_JOIN_H_
