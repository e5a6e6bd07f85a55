// SPDX-License-Identifier: MIT
// The CRC engine: an object behind an abstract interface, made by a factory and
// released through itself. It joins CRCs without seeing data: given the CRC of
// a stream A, the CRC of a chunk B and B's length, it yields the CRC of A
// followed by B.
#ifndef CHAINSUM_CRC_INTERFACE_H_
#define CHAINSUM_CRC_INTERFACE_H_

#include <cstddef>
#include <cstdint>

namespace crcutil_interface {

typedef std::uint64_t UINT64;

class CRC {
 public:
  // Makes an engine for the generating polynomial of the given degree (1 to
  // 64), bit-reflected, in poly_lo; poly_hi must be 0. A CRC value occupies the
  // low `degree` bits of a UINT64.
  //
  // canonical: the register starts at all ones and the result is complemented.
  // Either way the start value equals the final XOR, and then concatenation
  // does not depend on it (the derivation is in gf2.h), so the flag changes
  // nothing here.
  //
  // Rolling windows are not served: roll_window_bytes must be 0 and the roll
  // start values are then unused. use_sse4_2 selects a hardware path for
  // hashing data, which this engine never does; it is ignored.
  //
  // When allocated_memory is not null it receives the address of the engine's
  // memory block. Returns null for a configuration it cannot serve; throws
  // std::bad_alloc when there is no memory for the engine.
  static CRC* Create(UINT64 poly_lo, UINT64 poly_hi, std::size_t degree, bool canonical,
                     UINT64 roll_start_value_lo, UINT64 roll_start_value_hi,
                     std::size_t roll_window_bytes, bool use_sse4_2, const void** allocated_memory);

  // Replaces *crcA_lo, the CRC of a stream A, by the CRC of A followed by a
  // chunk B of bytes_B bytes whose CRC is crcB_lo. Exact for every 64-bit
  // length. crcB_hi is not read; *crcA_hi, when crcA_hi is not null, is set to
  // 0, the high half of every CRC of degree 64 or less.
  virtual void Concatenate(UINT64 crcB_lo, UINT64 crcB_hi, UINT64 bytes_B, UINT64* crcA_lo,
                           UINT64* crcA_hi) const = 0;

  // Frees the engine. It must not be used afterwards.
  virtual void Delete() = 0;

 protected:
  // Not public: an engine is released through Delete(), never deleted by its user.
  CRC() = default;
  virtual ~CRC() = default;
};

}  // namespace crcutil_interface

#endif  // CHAINSUM_CRC_INTERFACE_H_
