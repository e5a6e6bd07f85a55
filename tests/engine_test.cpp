// SPDX-License-Identifier: MIT
// The CRC engines against zlib, against a bit-at-a-time CRC, and against
// identities of the polynomial arithmetic.
#include <zlib.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <typeinfo>
#include <vector>

#if defined(_MSC_VER) && defined(_M_X64)
#include <intrin.h>
#elif defined(__x86_64__)
#include <cpuid.h>
#elif defined(__aarch64__) && defined(__linux__)
#include <sys/auxv.h>
#endif

#include "engines.h"
#include "gf2.h"
#include "gtest/gtest.h"
#include "interface.h"

namespace {

using crcutil_interface::CRC;

struct EngineKind {
  const char* name;
  std::function<CRC*()> make;
};

void PrintTo(const EngineKind& kind, std::ostream* os) { *os << kind.name; }

std::vector<EngineKind> crc32_engines() {
  std::vector<EngineKind> kinds = {
      {"factory", [] { return CRC::Create(0xEDB88320, 0, 32, true, 0, 0, 0, false, nullptr); }},
      {"generic", [] { return crcutil::new_generic_engine(0xEDB88320, 32); }},
      {"portable", [] { return crcutil::new_crc32_portable_engine(); }},
      // What the factory makes where the CPU lacks the carry-less multiply
      // (under qemu -cpu Nehalem, x86-64-cpus, the factory's own engine is
      // that one, and dies on the instruction if it uses it).
      {"made_without_clmul", [] { return crcutil::new_crc32_engine(false); }},
  };
#if CHAINSUM_HAVE_CLMUL
  if (crcutil::cpu_has_clmul())
    kinds.push_back({"clmul", [] { return crcutil::new_crc32_clmul_engine(); }});
#endif
  return kinds;
}

// Owns an engine for the length of a test.
struct Engine {
  explicit Engine(CRC* e) : crc(e) {}
  ~Engine() {
    if (crc != nullptr) crc->Delete();
  }
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  std::uint64_t join(std::uint64_t a, std::uint64_t b, std::uint64_t length) const {
    crc->Concatenate(b, 0, length, &a, nullptr);
    return a;
  }

  CRC* crc;
};

class Crc32 : public ::testing::TestWithParam<EngineKind> {
 protected:
  Engine engine{GetParam().make()};
};

std::uint32_t zlib_crc(const std::vector<unsigned char>& data, std::size_t start,
                       std::size_t length) {
  return static_cast<std::uint32_t>(crc32(0, data.data() + start, static_cast<uInt>(length)));
}

// zlib's join for any 64-bit length: it takes lengths below 2^63, so a longer
// one is joined as several, the first ones with the CRC of zero-CRC chunks.
std::uint32_t zlib_join(std::uint32_t crc, std::uint32_t chunk_crc, std::uint64_t length) {
  const std::uint64_t kMax = std::uint64_t{1} << 62;
  for (; length > kMax; length -= kMax) {
    crc = static_cast<std::uint32_t>(crc32_combine64(crc, 0, static_cast<z_off64_t>(kMax)));
  }
  return static_cast<std::uint32_t>(
      crc32_combine64(crc, chunk_crc, static_cast<z_off64_t>(length)));
}

TEST_P(Crc32, CheckValue) {
  const unsigned char digits[] = "123456789";
  const std::vector<unsigned char> data(digits, digits + 9);
  const std::uint32_t whole = zlib_crc(data, 0, 9);
  EXPECT_EQ(whole, 0xcbf43926u);  // the CRC-32 check value: zlib is the CRC meant
  EXPECT_EQ(engine.join(zlib_crc(data, 0, 4), zlib_crc(data, 4, 5), 5), whole);
  EXPECT_EQ(engine.join(0, whole, 9), whole);
}

// Random data cut at random points, empty parts included.
TEST_P(Crc32, RealDataSplits) {
  std::mt19937_64 rng(1);
  for (int trial = 0; trial < 200; ++trial) {
    std::vector<unsigned char> data(rng() % 5000);
    for (unsigned char& b : data) b = static_cast<unsigned char>(rng());
    std::uint64_t crc = 0;
    for (std::size_t start = 0; start < data.size();) {
      const std::size_t length =
          rng() % 4 == 0 ? 0 : std::min<std::size_t>(data.size() - start, rng() % 700);
      crc = engine.join(crc, zlib_crc(data, start, length), length);
      start += length;
    }
    ASSERT_EQ(crc, zlib_crc(data, 0, data.size())) << "trial " << trial;
  }
}

// Every length that zlib takes (below 2^63): random ones of up to 63 bits,
// below 2^32, single bits and small ones.
TEST_P(Crc32, MatchesZlibCombine64) {
  std::mt19937_64 rng(2);
  std::vector<std::uint64_t> lengths = {
      0, 1, 2, 3, 7, 8, 255, 256, 65535, 65536, 0xffffffff, 0x100000000, 0x7fffffffffffffff};
  for (int k = 0; k < 63; ++k) lengths.push_back(std::uint64_t{1} << k);
  for (int i = 0; i < 3000; ++i) {
    lengths.push_back(rng() >> 1);
    lengths.push_back(rng() >> 32);
    lengths.push_back(rng() >> (1 + rng() % 63));
  }
  for (std::uint64_t n : lengths) {
    const std::uint32_t a = static_cast<std::uint32_t>(rng());
    const std::uint32_t b = static_cast<std::uint32_t>(rng());
    const std::uint32_t expected =
        static_cast<std::uint32_t>(crc32_combine64(a, b, static_cast<z_off64_t>(n)));
    ASSERT_EQ(engine.join(a, b, n), expected) << "length " << n;
  }
}

// Lengths of 2^63 and more, beyond zlib's: against zlib's join in steps of
// 2^62 bytes. And as x^(2^32 - 1) = 1 mod P and 2^64 - 1 is a multiple of
// 2^32 - 1, a chunk of 2^64 - 1 bytes joins like one of 0 bytes.
TEST_P(Crc32, LongLengths) {
  std::mt19937_64 rng(3);
  std::vector<std::uint64_t> lengths = {std::uint64_t{1} << 63, (std::uint64_t{1} << 63) + 1,
                                        0xfffffffffffffffe, 0xffffffffffffffff};
  for (int i = 0; i < 2000; ++i) lengths.push_back(rng() | (std::uint64_t{1} << 63));
  for (std::uint64_t n : lengths) {
    const std::uint32_t r = static_cast<std::uint32_t>(rng());
    const std::uint32_t b = static_cast<std::uint32_t>(rng());
    ASSERT_EQ(engine.join(r, b, n), zlib_join(r, b, n)) << n;
  }
  EXPECT_EQ(engine.join(0x12345678, 0x9abcdef0, 0xffffffffffffffff), 0x12345678u ^ 0x9abcdef0u);
  EXPECT_EQ(engine.join(0x12345678, 0, 0xffffffff), 0x12345678u);
  // 2^61 bytes are 2^64 bits: not the same as 0 bytes.
  EXPECT_EQ(engine.join(0x12345678, 0, std::uint64_t{1} << 61),
            zlib_join(0x12345678, 0, std::uint64_t{1} << 61));
  EXPECT_NE(engine.join(0x12345678, 0, std::uint64_t{1} << 61), 0x12345678u);
}

// The high halves: the chunk's is not read, the running CRC's is written 0.
TEST_P(Crc32, HighHalves) {
  const unsigned char digits[] = "123456789";
  const std::vector<unsigned char> data(digits, digits + 9);
  std::uint64_t crc = zlib_crc(data, 0, 4), high = 0xdead;
  engine.crc->Concatenate(zlib_crc(data, 4, 5), 0xffffffffffffffff, 5, &crc, &high);
  EXPECT_EQ(crc, zlib_crc(data, 0, 9));
  EXPECT_EQ(high, 0u);
}

INSTANTIATE_TEST_SUITE_P(Engines, Crc32, ::testing::ValuesIn(crc32_engines()),
                         [](const ::testing::TestParamInfo<EngineKind>& info) {
                           return std::string(info.param.name);
                         });

// A reflected CRC of any degree, one bit at a time: the reference for the
// generic engine.
std::uint64_t bitwise_crc(std::uint64_t poly, unsigned degree, std::uint64_t start,
                          const std::vector<unsigned char>& data, std::size_t from,
                          std::size_t length) {
  const std::uint64_t mask = degree == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << degree) - 1;
  std::uint64_t reg = start;
  for (std::size_t i = from; i < from + length; ++i) {
    for (int bit = 0; bit < 8; ++bit) {
      const bool feedback = ((reg ^ (data[i] >> bit)) & 1) != 0;
      reg = feedback ? (reg >> 1) ^ poly : reg >> 1;
    }
  }
  return (reg ^ start) & mask;
}

struct Polynomial {
  const char* name;
  std::uint64_t poly;
  unsigned degree;
};

void PrintTo(const Polynomial& p, std::ostream* os) { *os << p.name; }

class Generic : public ::testing::TestWithParam<Polynomial> {};

// Every degree joins real data, with the register starting at all ones
// (canonical) and at zero alike.
TEST_P(Generic, RealDataSplits) {
  const Polynomial p = GetParam();
  std::mt19937_64 rng(p.degree);
  for (bool canonical : {true, false}) {
    Engine engine(CRC::Create(p.poly, 0, p.degree, canonical, 0, 0, 0, false, nullptr));
    ASSERT_NE(engine.crc, nullptr);
    const std::uint64_t start = !canonical       ? 0
                                : p.degree == 64 ? ~std::uint64_t{0}
                                                 : (std::uint64_t{1} << p.degree) - 1;
    for (int trial = 0; trial < 40; ++trial) {
      std::vector<unsigned char> data(rng() % 600);
      for (unsigned char& b : data) b = static_cast<unsigned char>(rng());
      std::uint64_t crc = bitwise_crc(p.poly, p.degree, start, data, 0, 0);
      for (std::size_t at = 0; at < data.size();) {
        const std::size_t length = std::min<std::size_t>(data.size() - at, rng() % 90);
        crc = engine.join(crc, bitwise_crc(p.poly, p.degree, start, data, at, length), length);
        at += length;
      }
      ASSERT_EQ(crc, bitwise_crc(p.poly, p.degree, start, data, 0, data.size()))
          << "canonical " << canonical << ", trial " << trial;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Degrees, Generic,
    ::testing::Values(Polynomial{"parity", 0x1, 1}, Polynomial{"crc5_usb", 0x14, 5},
                      Polynomial{"crc8_rohc", 0xe0, 8}, Polynomial{"crc16_arc", 0xa001, 16},
                      Polynomial{"crc32c", 0x82f63b78, 32},
                      Polynomial{"crc64_xz", 0xc96c5795d7870f42, 64}),
    [](const ::testing::TestParamInfo<Polynomial>& info) { return std::string(info.param.name); });

// The reference product of two CRC-32 registers mod P, made apart from the
// engines' own arithmetic (gf2.h): the registers turned to the plain bit order
// (bit i the coefficient of x^i), multiplied without carries into 63 bits,
// reduced by P = 0x104C11DB7 from the top bit down, and turned back.
std::uint32_t reflect32(std::uint32_t v) {
  std::uint32_t r = 0;
  for (int i = 0; i < 32; ++i) r |= ((v >> i) & 1u) << (31 - i);
  return r;
}

std::uint32_t reference_multiply(std::uint32_t a, std::uint32_t b) {
  const std::uint64_t pa = reflect32(a), pb = reflect32(b);
  std::uint64_t product = 0;
  for (int i = 0; i < 32; ++i) {
    if (((pa >> i) & 1) != 0) product ^= pb << i;
  }
  for (int bit = 62; bit >= 32; --bit) {
    if (((product >> bit) & 1) != 0) product ^= std::uint64_t{0x104C11DB7} << (bit - 32);
  }
  return reflect32(static_cast<std::uint32_t>(product));
}

// Why the CRC-32 engines may count exponents modulo 2^32 - 1: x has order
// exactly 2^32 - 1 mod P (P is primitive). x^e by square-and-multiply with the
// reference product: 1 for e = 2^32 - 1, not 1 for 2^32 - 1 over any of its
// prime factors 3, 5, 17, 257 and 65537.
TEST(Crc32Polynomial, XHasOrder2To32Minus1) {
  const std::uint32_t one = 0x80000000, x = 0x40000000;  // reflected
  const auto x_to = [&](std::uint64_t e) {
    std::uint32_t result = one, base = x;
    for (; e != 0; e >>= 1) {
      if ((e & 1) != 0) result = reference_multiply(result, base);
      base = reference_multiply(base, base);
    }
    return result;
  };
  const std::uint64_t order = 0xffffffff;
  EXPECT_EQ(x_to(order), one);
  for (std::uint64_t q : {3, 5, 17, 257, 65537}) {
    EXPECT_NE(x_to(order / q), one) << "2^32 - 1 over " << q;
  }
  // x^(8 n) is what zlib joins n zero bytes with: x^8 and x^4096 agree with it.
  EXPECT_EQ(x_to(8), static_cast<std::uint32_t>(crc32_combine(one, 0, 1)));
  EXPECT_EQ(x_to(4096), static_cast<std::uint32_t>(crc32_combine(one, 0, 512)));
}

// The CRC-32 multiplies, and the generic shift-and-add one, against the
// reference product, on edge operands and random ones.
TEST(Crc32Multiply, MatchesTheReferenceProduct) {
  std::vector<std::uint32_t> operands = {0, 1, 0x80000000, 0xffffffff, 0xedb88320, 0x40000000};
  std::mt19937_64 rng(4);
  for (int i = 0; i < 200; ++i) operands.push_back(static_cast<std::uint32_t>(rng()));
  for (std::uint32_t a : operands) {
    for (std::uint32_t b : operands) {
      const std::uint32_t expected = reference_multiply(a, b);
      ASSERT_EQ(crcutil::gf2_multiply(a, b, 0xEDB88320, 32), expected) << a << " * " << b;
      ASSERT_EQ(crcutil::crc32_portable_multiply(a, b), expected) << a << " * " << b;
#if CHAINSUM_HAVE_CLMUL
      if (crcutil::cpu_has_clmul()) {
        ASSERT_EQ(crcutil::crc32_clmul_multiply(a, b), expected) << a << " * " << b;
      }
#endif
    }
  }
}

TEST(Factory, RefusesWhatItCannotServe) {
  struct Config {
    std::uint64_t poly_lo, poly_hi;
    std::size_t degree, roll_bytes;
  };
  for (const Config& c :
       {Config{0xEDB88320, 1, 32, 0}, Config{0xEDB88320, 0, 32, 8}, Config{0x1, 0, 0, 0},
        Config{0x1, 0, 65, 0}, Config{0x1EDB88320, 0, 32, 0}, Config{0x20, 0, 5, 0}}) {
    EXPECT_EQ(CRC::Create(c.poly_lo, c.poly_hi, c.degree, true, 0, 0, c.roll_bytes, false, nullptr),
              nullptr)
        << std::hex << c.poly_lo << " degree " << std::dec << c.degree;
  }
}

TEST(Factory, ReportsTheEnginesMemory) {
  for (std::uint64_t poly : {std::uint64_t{0xEDB88320}, std::uint64_t{0x82F63B78}}) {
    const void* memory = nullptr;
    CRC* crc = CRC::Create(poly, 0, 32, true, 0, 0, 0, true, &memory);
    ASSERT_NE(crc, nullptr);
    EXPECT_EQ(memory, static_cast<const void*>(crc));
    crc->Delete();
  }
}

// What the CPU itself reports of the carry-less multiply instruction, read
// apart from the engine's own detection: CPUID leaf 1, ECX bit 1 on x86-64;
// the kernel's HWCAP bit 4 (PMULL) on AArch64 Linux. Nothing where there is
// no such report.
std::optional<bool> cpu_reports_clmul() {
#if defined(_MSC_VER) && defined(_M_X64)
  int info[4];
  __cpuid(info, 1);
  return ((info[2] >> 1) & 1) != 0;
#elif defined(__x86_64__)
  unsigned eax, ebx, ecx, edx;
  __cpuid(1, eax, ebx, ecx, edx);
  return ((ecx >> 1) & 1) != 0;
#elif defined(__aarch64__) && defined(__linux__)
  return ((getauxval(AT_HWCAP) >> 4) & 1) != 0;
#else
  return std::nullopt;
#endif
}

// Whether a and b are engines of the same kind.
::testing::AssertionResult SameKind(CRC* a, CRC* b) {
  if (typeid(*a) == typeid(*b)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << typeid(*a).name() << " is not " << typeid(*b).name();
}

// The factory picks the engine for what the CPU reports: the portable one
// where the instruction is missing (the other dies on it), the clmul one where
// it is there (the portable one is slower).
TEST(Factory, PicksTheEngineTheCpuReports) {
  const std::optional<bool> reported = cpu_reports_clmul();
  if (!reported) GTEST_SKIP() << "no report of the instruction to compare with here";
  const bool clmul = CHAINSUM_HAVE_CLMUL && *reported;
  EXPECT_EQ(crcutil::cpu_has_clmul(), clmul);
  Engine picked(CRC::Create(0xEDB88320, 0, 32, true, 0, 0, 0, false, nullptr));
#if CHAINSUM_HAVE_CLMUL
  Engine expected(clmul ? crcutil::new_crc32_clmul_engine() : crcutil::new_crc32_portable_engine());
#else
  Engine expected(crcutil::new_crc32_portable_engine());
#endif
  EXPECT_TRUE(SameKind(picked.crc, expected.crc)) << "CPU reports the instruction: " << *reported;
}

}  // namespace
