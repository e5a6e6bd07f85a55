// SPDX-License-Identifier: MIT
// The AArch64 carry-less multiply (PMULL, part of the Armv8 cryptographic
// extension) for the models: a * b mod P for the joins, and the data path by
// folding. Built with that extension enabled; used only where the CPU reports
// it.
#include <arm_neon.h>

#include <cstdint>

#include "gf2.h"
#include "paths.h"

namespace crc {
namespace paths {
namespace {

// The constants of a bit-reflected Barrett reduction in width w (32 or 64).
// A product p of two registers, of degree below 2w - 1, is H x^w + L with H
// and L of degree below w; p mod P = L + (q P mod x^w), where
//   q = floor(H mu / x^w) = H + floor(H mu' / x^w)
// and mu = floor(x^(2w) / P) = x^w + mu'. Reflected, with the product shifted
// left by one so that it fills 2w bits, H is its low half and L its high
// half, and each floor or truncation takes a half of a product (see
// multiply below). barrett_mu gives mu', reflected in w bits, by long
// division of x^(2w) by P in the normal bit order: the quotient's
// coefficients of x^(w-1) down to x^0 are those that the last w steps emit.
constexpr std::uint64_t barrett_mu(std::uint64_t poly, unsigned width) {
  std::uint64_t normal = 0;  // P without x^w, coefficient of x^i at bit i
  for (unsigned i = 0; i < width; ++i) normal |= ((poly >> (width - 1 - i)) & 1) << i;
  const std::uint64_t mask = crcutil::gf2_mask(width);
  std::uint64_t rest = 0;
  std::uint64_t mu = 0;
  for (unsigned step = 0; step <= 2 * width; ++step) {
    const std::uint64_t top = (rest >> (width - 1)) & 1;
    rest = ((rest << 1) | (step == 0 ? 1 : 0)) & mask;
    if (top != 0) rest ^= normal;
    if (step > width) mu |= top << (step - width - 1);
  }
  return mu;
}

// floor(x^64 / P) for CRC-32's P, as crc32_core.h has it (33 bits reflected).
static_assert(((barrett_mu(0xEDB88320, 32) << 1) | 1) == 0x1F7011641);

struct Half {
  std::uint64_t lo;
  std::uint64_t hi;
};

// The carry-less product of two 64-bit registers, in two halves.
Half clmul(std::uint64_t a, std::uint64_t b) {
  const uint64x2_t p = vreinterpretq_u64_p128(vmull_p64(a, b));
  return Half{vgetq_lane_u64(p, 0), vgetq_lane_u64(p, 1)};
}

template <std::uint64_t kPoly>
std::uint64_t multiply32(std::uint64_t a, std::uint64_t b) {
  constexpr std::uint64_t kMu = barrett_mu(kPoly, 32);
  constexpr std::uint64_t kMask = 0xffffffff;
  const std::uint64_t p = clmul(a, b).lo << 1;  // below 2^63 before the shift
  const std::uint64_t q = ((clmul(p & kMask, kMu).lo << 1) & kMask) ^ (p & kMask);
  return (p >> 32) ^ ((clmul(q, kPoly).lo << 1) >> 32);
}

template <std::uint64_t kPoly>
std::uint64_t multiply64(std::uint64_t a, std::uint64_t b) {
  constexpr std::uint64_t kMu = barrett_mu(kPoly, 64);
  const Half p = clmul(a, b);  // below 2^127
  const std::uint64_t lo = p.lo << 1;
  const std::uint64_t hi = (p.hi << 1) | (p.lo >> 63);
  const std::uint64_t q = (clmul(lo, kMu).lo << 1) ^ lo;
  const Half m = clmul(q, kPoly);
  return hi ^ ((m.hi << 1) | (m.lo >> 63));
}

}  // namespace

std::uint64_t pmull_multiply(Model model, std::uint64_t a, std::uint64_t b) {
  switch (model) {
    case Model::kCrc32:
      return multiply32<0xEDB88320>(a, b);
    case Model::kCrc32c:
      return multiply32<0x82F63B78>(a, b);
    case Model::kCrc64Nvme:
      break;
  }
  return multiply64<0x9A6C9329AC4BC9B5>(a, b);
}

}  // namespace paths
}  // namespace crc
