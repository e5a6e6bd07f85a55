// SPDX-License-Identifier: MIT
// crc/fold.h: its keys and Barrett constants against the same quantities
// computed a bit at a time here (powers of x by a shift register, the
// quotient by long division in plain bit order), and the folding template
// itself, run on every architecture over a software carry-less multiply,
// against a bit-at-a-time CRC.
#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

#include "fold.h"
#include "gtest/gtest.h"

namespace {

struct Model {
  std::uint64_t poly;  // reflected, without x^width
  unsigned width;
};

std::uint64_t mask(const Model& m) {
  return m.width == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << m.width) - 1;
}

// x^n mod P, reflected (bit width - 1 is x^0), one multiplication by x at a time.
std::uint64_t x_to(const Model& m, std::uint64_t n) {
  std::uint64_t r = std::uint64_t{1} << (m.width - 1);
  for (std::uint64_t i = 0; i < n; ++i) r = (r >> 1) ^ ((r & 1) != 0 ? m.poly : 0);
  return r;
}

std::uint64_t reflect(std::uint64_t v, unsigned bits) {
  std::uint64_t r = 0;
  for (unsigned i = 0; i < bits; ++i) r |= ((v >> i) & 1) << (bits - 1 - i);
  return r;
}

// floor(x^(64 + w) / P) by schoolbook long division, one coefficient a
// place (plain order: quotient[i] is the coefficient of x^i).
std::vector<int> mu(const Model& m) {
  const unsigned n = 64 + m.width;
  std::vector<int> rest(n + 1, 0), p(m.width + 1, 0), quotient(n - m.width + 1, 0);
  rest[n] = 1;
  p[m.width] = 1;
  for (unsigned j = 0; j < m.width; ++j) p[j] = static_cast<int>((m.poly >> (m.width - 1 - j)) & 1);
  for (unsigned i = n + 1; i-- > m.width;) {
    if (rest[i] == 0) continue;
    quotient[i - m.width] = 1;
    for (unsigned j = 0; j <= m.width; ++j) rest[i - m.width + j] ^= p[j];
  }
  return quotient;
}

template <std::uint64_t Poly, unsigned Width>
void check_keys() {
  using K = crc::fold::Keys<Poly, Width>;
  const Model m{Poly, Width};
  SCOPED_TRACE(::testing::Message() << "width " << Width << ", poly " << std::hex << Poly);
  // Every fold distance that a block of up to eight 512-bit lanes uses.
  for (unsigned e = 128; e <= 8 * 512 + 64; e += 64)
    ASSERT_EQ(K::key(e), x_to(m, e - 65 + Width)) << e;
  EXPECT_EQ(K::kReduce, x_to(m, 63 + Width));
  const std::vector<int> q = mu(m);
  ASSERT_EQ(q.size(), 65u);
  EXPECT_EQ(q[64], 1);
  // nu = floor((mu - x^64) / x): bit j (reflected, 64 bits) is x^(63 - j).
  std::uint64_t nu = 0;
  for (unsigned i = 0; i < 63; ++i) nu |= static_cast<std::uint64_t>(q[i + 1]) << (63 - i);
  EXPECT_EQ(K::kNu, nu);
  // pi = floor((P - x^w) x^(64 - w) / x), reflected in 64 bits.
  const std::uint64_t p = reflect(Poly, Width) << (64 - Width);
  EXPECT_EQ(K::kPi, reflect(p >> 1, 64));
}

TEST(FoldKeys, AgreeWithABitAtATime) {
  check_keys<0xEDB88320, 32>();
  check_keys<0x82F63B78, 32>();
  check_keys<0x9A6C9329AC4BC9B5, 64>();
}

// --- The template over a software carry-less multiply, Lanes 128-bit lanes a vector.

struct Pair {
  std::uint64_t lo, hi;
};

Pair clmul(std::uint64_t a, std::uint64_t b) {
  Pair p{0, 0};
  for (unsigned i = 0; i < 64; ++i) {
    if (((b >> i) & 1) == 0) continue;
    p.lo ^= a << i;
    if (i != 0) p.hi ^= a >> (64 - i);
  }
  return p;
}

template <unsigned Lanes>
struct Soft {
  struct V {
    Pair lane[Lanes];
  };
  static constexpr std::size_t kBytes = 16 * Lanes;
  static V load(const unsigned char* p) {  // little-endian, whatever the host's order
    V v{};
    for (std::size_t i = 0; i < kBytes; ++i) {
      std::uint64_t& q = (i / 8) % 2 == 0 ? v.lane[i / 16].lo : v.lane[i / 16].hi;
      q |= std::uint64_t{p[i]} << (8 * (i % 8));
    }
    return v;
  }
  static void store(unsigned char* p, V v) {
    for (std::size_t i = 0; i < kBytes; ++i) {
      const std::uint64_t q = (i / 8) % 2 == 0 ? v.lane[i / 16].lo : v.lane[i / 16].hi;
      p[i] = static_cast<unsigned char>(q >> (8 * (i % 8)));
    }
  }
  static V keys(std::uint64_t lo, std::uint64_t hi) {
    V v{};
    for (Pair& l : v.lane) l = {lo, hi};
    return v;
  }
  static V first(std::uint64_t x) {
    V v{};
    v.lane[0].lo = x;
    return v;
  }
  static V clmul_lo(V a, V k) {
    for (unsigned i = 0; i < Lanes; ++i) a.lane[i] = clmul(a.lane[i].lo, k.lane[i].lo);
    return a;
  }
  static V clmul_hi(V a, V k) {
    for (unsigned i = 0; i < Lanes; ++i) a.lane[i] = clmul(a.lane[i].hi, k.lane[i].hi);
    return a;
  }
  static V xor2(V a, V b) {
    for (unsigned i = 0; i < Lanes; ++i)
      a.lane[i] = {a.lane[i].lo ^ b.lane[i].lo, a.lane[i].hi ^ b.lane[i].hi};
    return a;
  }
  static V xor3(V a, V b, V c) { return xor2(xor2(a, b), c); }
  static std::uint64_t lo64(V v) { return v.lane[0].lo; }
  static std::uint64_t hi64(V v) { return v.lane[0].hi; }
};

std::uint64_t bitwise_crc(const Model& m, std::uint64_t crc, const unsigned char* p,
                          std::size_t n) {
  std::uint64_t r = ~crc & mask(m);
  for (std::size_t i = 0; i < n; ++i) {
    r ^= p[i];
    for (int bit = 0; bit < 8; ++bit) r = (r >> 1) ^ ((r & 1) != 0 ? m.poly : 0);
  }
  return ~r & mask(m);
}

std::uint64_t bitwise_multiply(const Model& m, std::uint64_t a, std::uint64_t b) {
  std::uint64_t r = 0;
  for (unsigned i = 0; i < m.width; ++i) {
    if (((a >> (m.width - 1 - i)) & 1) != 0) r ^= b;
    b = (b >> 1) ^ ((b & 1) != 0 ? m.poly : 0);
  }
  return r;
}

template <std::uint64_t Poly, unsigned Width>
void check_template() {
  using K = crc::fold::Keys<Poly, Width>;
  const Model m{Poly, Width};
  SCOPED_TRACE(::testing::Message() << "width " << Width << ", poly " << std::hex << Poly);
  std::mt19937_64 rng(Width + Poly);
  std::vector<unsigned char> data(1200);
  for (unsigned char& c : data) c = static_cast<unsigned char>(rng());
  const auto tail = [&m](std::uint64_t c, const unsigned char* p, std::size_t n) {
    return bitwise_crc(m, c, p, n);
  };
  // Two 512-bit lanes a block (128 bytes), and four 128-bit lanes (64):
  // lengths across blocks, the wide lane's loop, and 16-byte steps.
  for (std::size_t n = 0; n <= 600; ++n) {
    const std::size_t offset = n % 7;
    const std::uint64_t start = rng() & mask(m);
    const std::uint64_t want = bitwise_crc(m, start, data.data() + offset, n);
    ASSERT_EQ((crc::fold::extend<K, Soft<4>, 2, Soft<1>>(start, data.data() + offset, n, tail)),
              want)
        << "length " << n;
    ASSERT_EQ((crc::fold::extend<K, Soft<1>, 4, Soft<1>>(start, data.data() + offset, n, tail)),
              want)
        << "length " << n;
  }
  for (int i = 0; i < 200; ++i) {
    const std::uint64_t a = rng() & mask(m), b = rng() & mask(m);
    ASSERT_EQ((crc::fold::multiply<K, Soft<1>>(a, b)), bitwise_multiply(m, a, b));
  }
}

TEST(FoldTemplate, AgreesWithABitAtATime) {
  check_template<0xEDB88320, 32>();
  check_template<0x82F63B78, 32>();
  check_template<0x9A6C9329AC4BC9B5, 64>();
}

}  // namespace
