// SPDX-License-Identifier: MIT
// CRC-32C by the SSE4.2 crc32 instruction, which updates a CRC-32C register
// with 8 bytes at a time. Its latency is three times its issue interval, so
// long inputs run three streams side by side over the thirds of a block and
// join them. Built with SSE4.2 enabled; used only where x86_has says the CPU
// has it.
#include <nmmintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "crc.h"
#include "gf2.h"
#include "paths.h"

namespace crc {
namespace paths {
namespace {

constexpr std::uint64_t kPoly = 0x82F63B78;
constexpr unsigned kDegree = 32;

// A register r followed by n zero bytes is r x^(8 n) mod P: multiplying by
// that constant is linear in r, so it is the XOR of one table entry per byte
// of r: entry[i][v] = (v at byte i) x^(8 n) mod P.
template <std::size_t N>
struct Shift {
  std::uint32_t entry[4][256];
  constexpr Shift() : entry() {
    std::uint64_t k = crcutil::gf2_one(kDegree);
    for (std::size_t i = 0; i < 8 * N; ++i) k = crcutil::gf2_times_x(k, kPoly);
    for (unsigned i = 0; i < 4; ++i)
      for (unsigned v = 0; v < 256; ++v)
        entry[i][v] = static_cast<std::uint32_t>(
            crcutil::gf2_multiply(std::uint64_t{v} << (8 * i), k, kPoly, kDegree));
  }
  std::uint32_t operator()(std::uint64_t r) const {
    return entry[0][r & 0xff] ^ entry[1][(r >> 8) & 0xff] ^ entry[2][(r >> 16) & 0xff] ^
           entry[3][(r >> 24) & 0xff];
  }
};

template <typename Word>
Word load(const unsigned char* p) {
  Word v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Blocks of three streams of Stream bytes each, while there are. Registers
// join as r(A B) = r(A) x^(8 |B|) + r(B), r(B) started from 0.
template <std::size_t Stream>
std::uint64_t streams(std::uint64_t reg, const unsigned char*& data, std::size_t& size) {
  static constexpr Shift<Stream> kShift{};
  for (; size >= 3 * Stream; data += 3 * Stream, size -= 3 * Stream) {
    std::uint64_t b = 0;
    std::uint64_t c = 0;
    for (std::size_t i = 0; i < Stream; i += 8) {
      reg = _mm_crc32_u64(reg, load<std::uint64_t>(data + i));
      b = _mm_crc32_u64(b, load<std::uint64_t>(data + Stream + i));
      c = _mm_crc32_u64(c, load<std::uint64_t>(data + 2 * Stream + i));
    }
    reg = kShift(kShift(reg) ^ b) ^ c;
  }
  return reg;
}

}  // namespace

// Long inputs in blocks of 1536 bytes, what is left of them in blocks of 384,
// then 8 bytes at a time, 4, and 1.
std::uint64_t sse42_extend(Model /*model*/, std::uint64_t crc, const unsigned char* data,
                           std::size_t size) {
  std::uint64_t reg = ~crc & 0xffffffff;
  reg = streams<512>(reg, data, size);
  reg = streams<128>(reg, data, size);
  for (; size >= 8; data += 8, size -= 8) reg = _mm_crc32_u64(reg, load<std::uint64_t>(data));
  std::uint32_t r = static_cast<std::uint32_t>(reg);
  if (size >= 4) {
    r = _mm_crc32_u32(r, load<std::uint32_t>(data));
    data += 4;
    size -= 4;
  }
  for (; size > 0; ++data, --size) r = _mm_crc32_u8(r, *data);
  return ~r;
}

}  // namespace paths
}  // namespace crc
