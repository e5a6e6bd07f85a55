// SPDX-License-Identifier: MIT
// The portable data path, slice-by-16, and the joins by the portable
// multiply mod P, for every model. The tables are built at compile time from
// the polynomial.
// Bytes are read one at a time and put together in little-endian order,
// whatever the machine's order, and the path needs no alignment.
#include <cstddef>
#include <cstdint>

#include "crc.h"
#include "gf2.h"
#include "join.h"
#include "paths.h"

namespace crc {
namespace paths {
namespace {

using crcutil::gf2_times_x;

// The model's register: 32 or 64 bits.
template <typename Word, std::uint64_t Poly>
struct ModelDef {
  static constexpr unsigned kWidth = 8 * sizeof(Word);
  static constexpr std::uint64_t kPoly = Poly;
};

using Crc32 = ModelDef<std::uint32_t, 0xEDB88320>;
using Crc32c = ModelDef<std::uint32_t, 0x82F63B78>;
using Crc64Nvme = ModelDef<std::uint64_t, 0x9A6C9329AC4BC9B5>;

// entry[0][v]: the register v (a byte) after eight more bits, v x^8 mod P;
// entry[k][v]: after 8 k more bits, entry[k - 1][v] fed one zero byte.
constexpr int kSlices = 16;

template <typename Word>
struct SliceTable {
  Word entry[kSlices][256];
};

template <typename S, typename Word>
constexpr SliceTable<Word> make_slice_table() {
  SliceTable<Word> t{};
  for (unsigned v = 0; v < 256; ++v) {
    std::uint64_t r = v;
    for (int bit = 0; bit < 8; ++bit) r = gf2_times_x(r, S::kPoly);
    t.entry[0][v] = static_cast<Word>(r);
  }
  for (int k = 1; k < kSlices; ++k) {
    for (unsigned v = 0; v < 256; ++v) {
      const Word prev = t.entry[k - 1][v];
      t.entry[k][v] = static_cast<Word>((prev >> 8) ^ t.entry[0][prev & 0xff]);
    }
  }
  return t;
}

template <typename S, typename Word>
inline constexpr SliceTable<Word> kSlice = make_slice_table<S, Word>();

inline std::uint64_t load_le64(const unsigned char* p) {
  return std::uint64_t{p[0]} | std::uint64_t{p[1]} << 8 | std::uint64_t{p[2]} << 16 |
         std::uint64_t{p[3]} << 24 | std::uint64_t{p[4]} << 32 | std::uint64_t{p[5]} << 40 |
         std::uint64_t{p[6]} << 48 | std::uint64_t{p[7]} << 56;
}

// What the eight bytes of v make of the register: byte j goes through table
// 7 - j + more, as 7 - j bytes follow it in v and `more` after v.
template <typename Word>
Word slice8(const Word (*t)[256], std::uint64_t v, int more) {
  return t[more + 7][v & 0xff] ^ t[more + 6][(v >> 8) & 0xff] ^ t[more + 5][(v >> 16) & 0xff] ^
         t[more + 4][(v >> 24) & 0xff] ^ t[more + 3][(v >> 32) & 0xff] ^
         t[more + 2][(v >> 40) & 0xff] ^ t[more + 1][(v >> 48) & 0xff] ^ t[more][v >> 56];
}

// Slice-by-16. The reflected register holds the earliest byte in its low
// byte, so a little-endian load of eight bytes lines them up with it: XORed
// with the register, byte j of a 16-byte block has 15 - j more bytes to pass
// through, and its table gives what they make of it.
template <typename S, typename Word>
std::uint64_t slice_extend(std::uint64_t crc, const unsigned char* data, std::size_t size) {
  const Word(*t)[256] = kSlice<S, Word>.entry;
  Word r = static_cast<Word>(~crc);
  for (; size >= 16; size -= 16, data += 16) {
    r = slice8(t, load_le64(data) ^ r, 8) ^ slice8(t, load_le64(data + 8), 0);
  }
  for (; size > 0; --size, ++data) r = static_cast<Word>((r >> 8) ^ t[0][(r ^ *data) & 0xff]);
  return static_cast<Word>(~r);
}

// Carry-less 32 x 32 -> 64-bit product by integer multiplication. Each operand
// is split into four sets of bits, every fourth bit; in the integer product of
// two sets a column sums at most eight one-bits, which never carries into the
// next column of the same set, four places up, so masking keeps each column's
// parity: its GF(2) sum.
std::uint64_t clmul32(std::uint32_t a, std::uint32_t b) {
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

// entry[i][v] = (v in byte i of the register) x^W mod P, W the width: what W
// more bits make of that byte.
template <typename Word>
struct ReduceTable {
  Word entry[sizeof(Word)][256];
};

template <typename S, typename Word>
constexpr ReduceTable<Word> make_reduce_table() {
  ReduceTable<Word> t{};
  for (unsigned i = 0; i < sizeof(Word); ++i) {
    for (unsigned v = 0; v < 256; ++v) {
      std::uint64_t r = std::uint64_t{v} << (8 * i);
      for (unsigned bit = 0; bit < S::kWidth; ++bit) r = gf2_times_x(r, S::kPoly);
      t.entry[i][v] = static_cast<Word>(r);
    }
  }
  return t;
}

template <typename S, typename Word>
inline constexpr ReduceTable<Word> kReduce = make_reduce_table<S, Word>();

// The carry-less product of two reflected W-bit values has x^m at bit
// 2W - 2 - m; shifted left once, its high half is x^0 .. x^(W-1), a reflected
// register in place, and its low half L stands for L x^W, reduced a byte at a
// time through the table.
template <typename S>
std::uint64_t multiply32(std::uint64_t a, std::uint64_t b) {
  const auto& t = kReduce<S, std::uint32_t>.entry;
  const std::uint64_t product =
      clmul32(static_cast<std::uint32_t>(a), static_cast<std::uint32_t>(b)) << 1;
  const std::uint32_t low = static_cast<std::uint32_t>(product);
  return (product >> 32) ^ t[0][low & 0xff] ^ t[1][(low >> 8) & 0xff] ^ t[2][(low >> 16) & 0xff] ^
         t[3][low >> 24];
}

// The 128-bit product from three 32-bit ones, as (high, low) halves.
template <typename S>
std::uint64_t multiply64(std::uint64_t a, std::uint64_t b) {
  const auto& t = kReduce<S, std::uint64_t>.entry;
  const std::uint32_t a_lo = static_cast<std::uint32_t>(a),
                      a_hi = static_cast<std::uint32_t>(a >> 32);
  const std::uint32_t b_lo = static_cast<std::uint32_t>(b),
                      b_hi = static_cast<std::uint32_t>(b >> 32);
  // Karatsuba: the middle term a_lo b_hi + a_hi b_lo from one product.
  const std::uint64_t ll = clmul32(a_lo, b_lo), hh = clmul32(a_hi, b_hi);
  const std::uint64_t middle = clmul32(a_lo ^ a_hi, b_lo ^ b_hi) ^ ll ^ hh;
  std::uint64_t high = hh ^ (middle >> 32);
  std::uint64_t low = ll ^ (middle << 32);
  high = (high << 1) | (low >> 63);
  low <<= 1;
  std::uint64_t r = high;
  for (unsigned i = 0; i < 8; ++i) r ^= t[i][(low >> (8 * i)) & 0xff];
  return r;
}

}  // namespace

// By model, in the order of crc::Model.
constexpr std::uint64_t (*kExtend[])(std::uint64_t, const unsigned char*, std::size_t) = {
    slice_extend<Crc32, std::uint32_t>, slice_extend<Crc32c, std::uint32_t>,
    slice_extend<Crc64Nvme, std::uint64_t>};
constexpr Join kJoin[] = {join<32, multiply32<Crc32>>, join<32, multiply32<Crc32c>>,
                          join<64, multiply64<Crc64Nvme>>};

std::uint64_t table_extend(Model model, std::uint64_t crc, const unsigned char* data,
                           std::size_t size) {
  return kExtend[static_cast<int>(model)](crc, data, size);
}

Join portable_join(Model model) { return kJoin[static_cast<int>(model)]; }

}  // namespace paths
}  // namespace crc
