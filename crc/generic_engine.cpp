// SPDX-License-Identifier: MIT
// The engine for any reflected polynomial of degree 1 to 64.
#include <cstdint>

#include "engines.h"
#include "gf2.h"

namespace crcutil {
namespace {

// A length in bytes is below 2^64, so 8 * length is below 2^67 and the powers
// x^(2^k) for k < 67 reach every multiplier x^(8 * length).
constexpr int kPowers = 67;

class GenericEngine final : public crcutil_interface::CRC {
 public:
  // Arithmetic only: it cannot throw, so `new` needs no clean-up path for it.
  GenericEngine(std::uint64_t poly, unsigned degree) noexcept : poly_(poly), degree_(degree) {
    // power_[k] = x^(2^k) mod P, each the square of the one before.
    power_[0] = gf2_times_x(gf2_one(degree), poly);
    for (int k = 1; k < kPowers; ++k) power_[k] = multiply(power_[k - 1], power_[k - 1]);
  }

  void Concatenate(std::uint64_t crcB_lo, std::uint64_t /*crcB_hi*/, std::uint64_t bytes_B,
                   std::uint64_t* crcA_lo, std::uint64_t* crcA_hi) const override {
    const std::uint64_t mask = gf2_mask(degree_);
    std::uint64_t crc = *crcA_lo & mask;
    // x^(8 n) is the product of x^(2^(k+3)) over the set bits k of n, so the
    // multiplier is never formed: each factor goes straight into the CRC.
    for (int k = 3; bytes_B != 0; ++k, bytes_B >>= 1) {
      if ((bytes_B & 1) != 0) crc = multiply(crc, power_[k]);
    }
    *crcA_lo = crc ^ (crcB_lo & mask);
    if (crcA_hi != nullptr) *crcA_hi = 0;
  }

  // `delete` tests its pointer for null; `this` never is.
  void Delete() override { delete this; }  // GCOVR_EXCL_BR_LINE

 private:
  std::uint64_t multiply(std::uint64_t a, std::uint64_t b) const {
    return gf2_multiply(a, b, poly_, degree_);
  }

  std::uint64_t poly_;
  unsigned degree_;
  std::uint64_t power_[kPowers];
};

}  // namespace

crcutil_interface::CRC* new_generic_engine(std::uint64_t poly, unsigned degree) {
  return new GenericEngine(poly, degree);
}

}  // namespace crcutil
