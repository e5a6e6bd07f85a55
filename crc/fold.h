// SPDX-License-Identifier: MIT
// Carry-less folding: one template that hashes data for every reflected CRC of
// width 32 or 64, over a small set of vector operations, so that 128-bit SSE,
// 512-bit AVX-512 and AArch64 NEON lanes share it. The constants come from
// the polynomial at compile time.
//
// The math. Reflected, the first bit of the data is the highest coefficient.
// A 128-bit lane loaded from memory (little-endian) holds a polynomial whose
// bit i is the coefficient of x^(127 - i): its low 64-bit half H carries
// x^127..x^64 and its high half L x^63..x^0, so the lane is H x^64 + L. A
// 64-bit half alone reads bit j as x^(63 - j).
//
// A carry-less multiply of two such halves a and b puts the coefficient of
// x^(126 - k) of a b at bit k of its 128-bit product: read as a lane, the
// product is a b x. A w-bit CRC register (bit m is x^(w - 1 - m)) held in
// the low bits of a half reads as the register times x^(64 - w).
//
// The CRC register after data M, started from r, is r x^|M| + M x^w mod P.
// XORing r into the first w bits of M gives M' with M' = M + r x^(|M| - w),
// so the register is M' x^w mod P: the folding needs only M' mod P.
//
// Folding: a lane A = H x^64 + L followed by d more bits of data stands for
// A x^d = H x^(d + 64) + L x^d. With key(e) = x^(e - 65 + w) mod P in a
// half, a carry-less multiply by it gives H key(e) x x^(64 - w), which is H x^e
// mod P and of degree below 128: so
//   fold(A, d) = clmul(H, key(d + 64)) + clmul(L, key(d))
// is a lane congruent to A x^d. Each of several lanes is folded over the
// others' data as the loop runs (d is the block's width), and at the end
// each is folded over the data that follows it onto the last one.
//
// Reduction of the last 128-bit lane A to the register A x^w mod P. First a
// lane R = H x^(64 + w) + L x^w = A x^w mod P, of degree below 64 + w, from
// two multiplies: clmul(H, key(128)) is H x^128 as a lane; read instead with
// bit i as x^(63 + w - i) (that is, divided by x^(64 - w)) it is
// H x^(64 + w) mod P and of degree below 64 + w; and L, moved to the low half
// by clmul(L, 1), reads there as L x^w. In that reading R's low half is
// R_hi = floor(R / x^w) (bit j is x^(w + 63 - j)) and the first w bits of
// its high half are R_lo = R mod x^w.
//
// Then Barrett: with mu = floor(x^(64 + w) / P), of degree 64,
//   q = floor(R_hi mu / x^64),   R mod P = R_lo + (q P mod x^w)
// exactly, for every R of degree below 64 + w: R_hi x^(64 + w) = R_hi mu P +
// R_hi (x^(64 + w) mod P), which makes q P = R_hi x^w + E with E of degree
// below w, so R + q P = R_lo + E has degree below w.
//  - mu = x^64 + mu'. The constant term of mu' adds only terms below x^64 to
//    R_hi mu', so floor(R_hi mu' / x^64) = floor(R_hi nu x / x^64) with
//    nu = floor(mu' / x), of 63 bits: the low half of clmul(R_hi, nu), and
//    q = R_hi + that.
//  - q P mod x^w = q P' mod x^w, P' = P - x^w. With pi = floor(P' x^(64 - w)
//    / x), the high half of clmul(q, pi) is q P' x^(64 - w) mod x^64 but for
//    P' x^(64 - w)'s constant term, which only w = 64 has: there q itself is
//    added (the 65th bit of the 64-bit model's P).
//
// mu's coefficients come from the division of x^(64 + w) by P done one step
// at a time: x^(k + 1) = x q_k P + x r_k, with r_k = x^k mod P, and x r_k
// leaves P once more exactly when r_k has the coefficient of x^(w - 1). So
// the quotient's coefficient of x^(63 + w - k) is the top coefficient of
// x^k mod P (bit 0 of the register).
//
// Everything here sits in an unnamed namespace: a file compiled for an
// instruction set gets its own copy, which the portable build never uses.
// The gf2.h helpers run only in constant expressions.
//
// The vector operations (struct Ops) that the template takes:
//   V, kBytes                          the vector type, its width (16 or more)
//   V load(const unsigned char*)       an unaligned load
//   void store(unsigned char*, V)      an unaligned store
//   V keys(uint64_t lo, uint64_t hi)   (lo, hi) in every 128-bit lane
//   V first(uint64_t)                  the value in the low 64 bits, zeros above
//   V clmul_lo(V a, V k), clmul_hi     low (high) halves multiplied, each lane
//   V xor2(V, V), xor3(V, V, V)
//   uint64_t lo64(V), hi64(V)          the halves of the first lane
#ifndef CHAINSUM_CRC_FOLD_H_
#define CHAINSUM_CRC_FOLD_H_

#include <cstddef>
#include <cstdint>
#include <utility>

#include "gf2.h"

namespace crc {
namespace fold {
namespace {

// x^n mod P as a register of `width` bits.
constexpr std::uint64_t x_to(std::uint64_t n, std::uint64_t poly, unsigned width) {
  std::uint64_t result = crcutil::gf2_one(width);
  std::uint64_t power = crcutil::gf2_times_x(result, poly);  // x^(2^i)
  for (; n != 0; n >>= 1) {
    if ((n & 1) != 0) result = crcutil::gf2_multiply(result, power, poly, width);
    power = crcutil::gf2_multiply(power, power, poly, width);
  }
  return result;
}

struct KeyPair {
  std::uint64_t lo;  // multiplies a lane's low half, the higher coefficients
  std::uint64_t hi;
};

// The constants of a reflected CRC of Width bits with polynomial Poly (as
// crc.h gives it), for folding and Barrett reduction.
template <std::uint64_t Poly, unsigned Width>
struct Keys {
  static_assert(Width == 32 || Width == 64, "fold serves 32- and 64-bit CRCs");
  static_assert(((Poly >> (Width - 1)) & 1) != 0, "P has the term x^0, so x has an inverse");
  static constexpr unsigned kWidth = Width;
  static constexpr std::uint64_t kPoly = Poly;
  static constexpr std::uint64_t kMask = crcutil::gf2_mask(Width);

  // x^(e - 65 + w) mod P: multiplying a half by it multiplies by x^e.
  static constexpr std::uint64_t key(unsigned e) { return x_to(e - 65 + Width, Poly, Width); }
  // Folding a lane over d bits.
  static constexpr KeyPair fold(unsigned d) { return {key(d + 64), key(d)}; }

  // nu: bit j (j = 1..63) is the top coefficient of x^(w - 1 + j) mod P.
  static constexpr std::uint64_t nu() {
    std::uint64_t v = 0;
    std::uint64_t r = Poly;  // x^w mod P
    for (unsigned j = 1; j < 64; ++j) {
      v |= (r & 1) << j;
      r = crcutil::gf2_times_x(r, Poly);
    }
    return v;
  }

  static constexpr std::uint64_t kReduce = key(128);
  static constexpr std::uint64_t kNu = nu();
  static constexpr std::uint64_t kPi = Poly << 1;  // P' x^(64 - w) / x, its x^0 term dropped
};

// The keys that fold lane i of Count lanes of Bytes bytes over the lanes after it.
template <class K, unsigned Count, unsigned Bytes>
struct JoinKeys {
  KeyPair lane[Count];
  constexpr JoinKeys() : lane() {
    for (unsigned i = 0; i < Count; ++i) lane[i] = K::fold((Count - 1 - i) * Bytes * 8);
  }
};

template <class Ops>
inline typename Ops::V fold_step(typename Ops::V a, typename Ops::V keys, typename Ops::V next) {
  return Ops::xor3(Ops::clmul_lo(a, keys), Ops::clmul_hi(a, keys), next);
}

// Barrett, as described above, from a lane r whose low half is R_hi and
// high half R_lo; all in vector registers.
template <class K, class Ops>
inline std::uint64_t barrett(typename Ops::V r) {
  const typename Ops::V q = Ops::xor2(r, Ops::clmul_lo(r, Ops::first(K::kNu)));  // low half
  std::uint64_t reg = Ops::hi64(Ops::xor2(r, Ops::clmul_lo(q, Ops::first(K::kPi))));
  if constexpr (K::kWidth == 64) reg ^= Ops::lo64(q);
  return reg & K::kMask;
}

// A lane A to the register A x^w mod P: R = clmul(H, key(128)) + L, L moved
// to the low half by a multiply by 1.
template <class K, class Ops>
inline std::uint64_t reduce(typename Ops::V a) {
  const typename Ops::V keys = Ops::keys(K::kReduce, 1);
  return barrett<K, Ops>(Ops::xor2(Ops::clmul_lo(a, keys), Ops::clmul_hi(a, keys)));
}

// a * b mod P, for registers a and b, as a lane R read as above.
//  - w = 32: a at the top of its half reads as a, and b moved up one place
//    as b x^31; their product reads as the lane a b x^32, which, read with
//    bit i as x^(95 - i), is a b.
//  - w = 64: with b' = b / x mod P, a b' x = a b mod P, of degree below 128.
//    Reflected, dividing by x shifts towards the top bit, after adding P
//    (with its x^64 term, which becomes bit 0) where b has the term x^0.
template <class K, class Ops>
inline std::uint64_t multiply(std::uint64_t a, std::uint64_t b) {
  std::uint64_t left = a << 32;
  std::uint64_t right = b << 1;
  if constexpr (K::kWidth == 64) {
    const std::uint64_t x0 = b >> 63;
    left = a;
    right = ((b ^ (K::kPoly & (0 - x0))) << 1) | x0;
  }
  return barrett<K, Ops>(Ops::clmul_lo(Ops::first(left), Ops::first(right)));
}

// For w = 64: a b x mod P, of registers a and b in the low halves of lanes
// (their high halves are not read), in the low half of a lane: multiply's
// product of a and b (read as a lane, a b x) and its Barrett reduction, with
// no step out of the vector registers.
template <class K, class Ops>
inline typename Ops::V multiply_x(typename Ops::V a, typename Ops::V b) {
  static_assert(K::kWidth == 64, "for the 64-bit registers");
  const typename Ops::V r = Ops::clmul_lo(a, b);
  const typename Ops::V q = Ops::xor2(r, Ops::clmul_lo(r, Ops::first(K::kNu)));
  return Ops::xor2(Ops::high(Ops::xor2(r, Ops::clmul_lo(q, Ops::first(K::kPi)))), q);
}

// For w = 64 and a P for which x^(2^64 - 1) = 1: crc_a x^e + crc_b mod P,
// from power[i][v] = x^(v 256^i) mod P. Its eight multiply_x (seven for the
// product of the eight terms, one for crc_a) add a factor x each, so the
// terms are those of the bytes of e - 8 modulo 2^64 - 1. crc_a meets only the
// last multiply.
template <class K, class Ops>
std::uint64_t join64(const std::uint64_t (*power)[256], std::uint64_t e, std::uint64_t crc_a,
                     std::uint64_t crc_b) {
  typedef typename Ops::V V;
  const std::uint64_t d = e - 8 - static_cast<std::uint64_t>(e < 8);
  const auto term = [&](int i) { return Ops::first(power[i][(d >> (8 * i)) & 0xff]); };
  const auto times = [](V a, V b) { return multiply_x<K, Ops>(a, b); };
  const V low = times(times(term(0), term(1)), times(term(2), term(3)));
  const V high = times(times(term(4), term(5)), times(term(6), term(7)));
  return Ops::lo64(times(Ops::first(crc_a), times(low, high))) ^ crc_b;
}

// Inputs shorter than this go to the tail whole: on an x86-64 core here, the
// table path was as fast up to 32 bytes.
constexpr std::size_t kShort = 32;

// Lanes' work on a block, one statement per lane so that the lanes stay in
// registers.
template <class Ops, std::size_t... I>
inline void load_block(typename Ops::V* acc, const unsigned char* data, std::index_sequence<I...>) {
  ((acc[I] = Ops::load(data + I * Ops::kBytes)), ...);
}

template <class Ops, std::size_t... I>
inline void fold_block(typename Ops::V* acc, typename Ops::V keys, const unsigned char* data,
                       std::index_sequence<I...>) {
  ((acc[I] = fold_step<Ops>(acc[I], keys, Ops::load(data + I * Ops::kBytes))), ...);
}

// Lane i folded over the lanes after it, onto the last.
template <class K, class Ops, std::size_t... I>
inline typename Ops::V join_lanes(const typename Ops::V* acc, std::index_sequence<I...>) {
  constexpr std::size_t kLast = sizeof...(I);
  static constexpr JoinKeys<K, kLast + 1, Ops::kBytes> kJoin{};
  typename Ops::V w = acc[kLast];
  ((w = fold_step<Ops>(acc[I], Ops::keys(kJoin.lane[I].lo, kJoin.lane[I].hi), w)), ...);
  return w;
}

// The CRC (finished, as crc.h's) of the bytes crc covers and size more at
// data. Wide lanes, Lanes of them a block, fold the bulk; Narrow (16-byte)
// ones what is left of 16 bytes or more; tail(crc, data, size) hashes the
// last bytes, fewer than 16, and inputs shorter than kShort, for which
// folding costs more than it saves.
template <class K, class Wide, unsigned Lanes, class Narrow, class Tail>
std::uint64_t extend(std::uint64_t crc, const unsigned char* data, std::size_t size, Tail tail) {
  static_assert(Narrow::kBytes == 16, "the narrow lanes are 128 bits");
  static_assert(Lanes >= 2, "a block has lanes to join");
  constexpr std::size_t kWide = Wide::kBytes;
  constexpr std::size_t kBlock = Lanes * kWide;
  if (size < kShort) return tail(crc, data, size);
  const std::uint64_t reg = (crc ^ K::kMask) & K::kMask;
  typename Narrow::V a;
  if (size >= kBlock) {
    typename Wide::V acc[Lanes];
    load_block<Wide>(acc, data, std::make_index_sequence<Lanes>());
    acc[0] = Wide::xor2(acc[0], Wide::first(reg));
    data += kBlock;
    size -= kBlock;
    constexpr KeyPair kBlockKeys = K::fold(kBlock * 8);
    const typename Wide::V block_keys = Wide::keys(kBlockKeys.lo, kBlockKeys.hi);
    for (; size >= kBlock; data += kBlock, size -= kBlock)
      fold_block<Wide>(acc, block_keys, data, std::make_index_sequence<Lanes>());
    typename Wide::V w = join_lanes<K, Wide>(acc, std::make_index_sequence<Lanes - 1>());
    if constexpr (kWide > 16) {
      constexpr KeyPair kWideKeys = K::fold(kWide * 8);
      const typename Wide::V wide_keys = Wide::keys(kWideKeys.lo, kWideKeys.hi);
      for (; size >= kWide; data += kWide, size -= kWide)
        w = fold_step<Wide>(w, wide_keys, Wide::load(data));
      // The wide lane's 128-bit parts, folded onto the last one.
      constexpr std::size_t kParts = kWide / 16;
      unsigned char bytes[kWide];
      Wide::store(bytes, w);
      typename Narrow::V part[kParts];
      load_block<Narrow>(part, bytes, std::make_index_sequence<kParts>());
      a = join_lanes<K, Narrow>(part, std::make_index_sequence<kParts - 1>());
    } else {
      a = w;
    }
  } else {
    a = Narrow::xor2(Narrow::load(data), Narrow::first(reg));
    data += 16;
    size -= 16;
  }
  constexpr KeyPair k128 = K::fold(128);
  const typename Narrow::V keys = Narrow::keys(k128.lo, k128.hi);
  for (; size >= 16; data += 16, size -= 16) a = fold_step<Narrow>(a, keys, Narrow::load(data));
  return tail(reduce<K, Narrow>(a) ^ K::kMask, data, size);
}

}  // namespace
}  // namespace fold
}  // namespace crc

#endif  // CHAINSUM_CRC_FOLD_H_
