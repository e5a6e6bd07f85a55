// SPDX-License-Identifier: MIT
// The factory: checks the configuration and picks the engine that serves it.
#include <cstddef>
#include <cstdint>

#include "engines.h"
#include "gf2.h"
#include "interface.h"

namespace crcutil_interface {

CRC* CRC::Create(UINT64 poly_lo, UINT64 poly_hi, std::size_t degree, bool /*canonical*/,
                 UINT64 /*roll_start_value_lo*/, UINT64 /*roll_start_value_hi*/,
                 std::size_t roll_window_bytes, bool /*use_sse4_2*/,
                 const void** allocated_memory) {
  // The range of degree is tested before it is narrowed to unsigned and given to gf2_mask. A
  // refused configuration returns null and leaves *allocated_memory untouched.
  if (poly_hi != 0 || degree < 1 || degree > 64 || roll_window_bytes != 0) return nullptr;
  const unsigned d = static_cast<unsigned>(degree);
  if ((poly_lo & ~crcutil::gf2_mask(d)) != 0) return nullptr;

  // Both must match: 0xEDB88320 with degree 40 is another polynomial and goes to the generic
  // engine.
  CRC* const engine = d == crcutil::crc32::kDegree && poly_lo == crcutil::crc32::kPoly
                          ? crcutil::new_crc32_engine(crcutil::cpu_has_clmul())
                          : crcutil::new_generic_engine(poly_lo, d);
  if (allocated_memory != nullptr) *allocated_memory = engine;
  return engine;
}

}  // namespace crcutil_interface

namespace crcutil {

#if !CHAINSUM_HAVE_CLMUL
bool cpu_has_clmul() { return false; }
#endif

// The CPU's answer comes in as an argument, so a caller can pass false and get the portable engine
// even where the instruction exists.
crcutil_interface::CRC* new_crc32_engine(bool has_clmul) {
#if CHAINSUM_HAVE_CLMUL
  if (has_clmul) return new_crc32_clmul_engine();
#else
  static_cast<void>(has_clmul);
#endif
  return new_crc32_portable_engine();
}

}  // namespace crcutil
