// SPDX-License-Identifier: MIT
// Fuzz target: the engines against zlib and against each other.
//
// Input: one byte n, then n little-endian 16-bit cut points, then 8 bytes of a
// length, then data. The data is cut at those points (empty parts arise where
// points repeat); joining the parts' CRC-32s must give the CRC-32 of the whole,
// with every engine. The length is joined by every engine alike, and by zlib
// where it takes it (below 2^63).
#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "engines.h"
#include "interface.h"

namespace {

using crcutil_interface::CRC;

// Every CRC-32 engine, made once and released at exit.
struct Engines {
  Engines() {
    all = {
        CRC::Create(0xEDB88320, 0, 32, true, 0, 0, 0, false, nullptr),
        crcutil::new_generic_engine(0xEDB88320, 32),
        crcutil::new_crc32_portable_engine(),
    };
#if CHAINSUM_HAVE_CLMUL
    if (crcutil::cpu_has_clmul()) all.push_back(crcutil::new_crc32_clmul_engine());
#endif
  }
  ~Engines() {
    for (CRC* engine : all) engine->Delete();
  }
  std::vector<CRC*> all;
};

std::uint32_t join(const CRC* engine, std::uint64_t a, std::uint64_t b, std::uint64_t length) {
  engine->Concatenate(b, 0, length, &a, nullptr);
  return static_cast<std::uint32_t>(a);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* input, std::size_t size) {
  static const Engines made;
  const std::vector<CRC*>& engines = made.all;
  if (size < 1) return 0;
  const std::size_t cuts = input[0];
  if (size < 1 + 2 * cuts + 8) return 0;
  const std::uint8_t* data = input + 1 + 2 * cuts + 8;
  const std::size_t data_size = size - (1 + 2 * cuts + 8);

  std::vector<std::size_t> points;
  for (std::size_t i = 0; i < cuts; ++i) {
    points.push_back((input[1 + 2 * i] | (input[2 + 2 * i] << 8)) % (data_size + 1));
  }
  std::sort(points.begin(), points.end());
  points.push_back(data_size);

  const std::uint32_t whole =
      static_cast<std::uint32_t>(crc32(0, data, static_cast<uInt>(data_size)));
  for (const CRC* engine : engines) {
    std::uint64_t crc = 0;
    std::size_t start = 0;
    for (std::size_t end : points) {
      const uInt length = static_cast<uInt>(end - start);
      crc = join(engine, crc, crc32(0, data + start, length), length);
      start = end;
    }
    if (crc != whole) std::abort();
  }

  std::uint64_t length = 0;
  for (int i = 0; i < 8; ++i) length |= std::uint64_t{input[1 + 2 * cuts + i]} << (8 * i);
  const std::uint32_t a = whole, b = ~whole;
  const std::uint32_t expected = join(engines[1], a, b, length);  // generic: the exact exponent
  for (const CRC* engine : engines) {
    if (join(engine, a, b, length) != expected) std::abort();
  }
  if (length < (std::uint64_t{1} << 63) &&
      crc32_combine64(a, b, static_cast<z_off64_t>(length)) != expected) {
    std::abort();
  }
  return 0;
}
