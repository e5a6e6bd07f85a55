// SPDX-License-Identifier: MIT
// The CRC models of crc.h: every data path this build has and this CPU runs,
// against a bit-at-a-time CRC written here and against zlib (CRC-32); the
// joins against x^(8 n) mod P computed here by square-and-multiply; the order
// of x mod each P, which each join's reduction of the exponent rests on; and
// the path picked, against what the CPU itself reports.
#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#if defined(__x86_64__)
#include <cpuid.h>
#elif defined(__aarch64__) && defined(__linux__)
#include <sys/auxv.h>
#endif

#include "crc.h"
#include "gtest/gtest.h"

namespace {

using crc::Length;
using crc::Model;
using crc::Path;

struct ModelDef {
  Model model;
  const char* name;
  unsigned width;
  std::uint64_t poly;
  std::uint64_t check;
};

void PrintTo(const ModelDef& s, std::ostream* os) { *os << s.name; }

const ModelDef kSpecs[] = {
    {Model::kCrc32, "crc32", 32, 0xEDB88320, 0xCBF43926},
    {Model::kCrc32c, "crc32c", 32, 0x82F63B78, 0xE3069283},
    {Model::kCrc64Nvme, "crc64nvme", 64, 0x9A6C9329AC4BC9B5, 0xAE8B14860A799888},
};

const Path kAllPaths[] = {Path::kTable,   Path::kSse42,  Path::kPclmul,
                          Path::kVpclmul, Path::kArmCrc, Path::kPmull};

std::uint64_t mask(const ModelDef& s) {
  return s.width == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << s.width) - 1;
}

// --- References, a bit at a time.

std::uint64_t times_x(const ModelDef& s, std::uint64_t v) {
  return (v >> 1) ^ (s.poly & (0 - (v & 1)));
}

std::uint64_t bitwise_crc(const ModelDef& s, std::uint64_t crc, const unsigned char* p,
                          std::size_t n) {
  std::uint64_t r = ~crc & mask(s);
  for (std::size_t i = 0; i < n; ++i) {
    r ^= p[i];
    for (int bit = 0; bit < 8; ++bit) r = times_x(s, r);
  }
  return ~r & mask(s);
}

std::uint64_t one(const ModelDef& s) { return std::uint64_t{1} << (s.width - 1); }

// a * b mod P: the reflected register's top bit is x^0.
std::uint64_t mul(const ModelDef& s, std::uint64_t a, std::uint64_t b) {
  std::uint64_t r = 0;
  for (unsigned i = 0; i < s.width; ++i) {
    if (((a >> (s.width - 1 - i)) & 1) != 0) r ^= b;
    b = times_x(s, b);
  }
  return r;
}

// x^(8 n) mod P for n below 2^128: x^n by square-and-multiply from n's top
// bit, then three squarings.
std::uint64_t x_to_8n(const ModelDef& s, Length n) {
  std::uint64_t r = one(s);
  for (int bit = 127; bit >= 0; --bit) {
    r = mul(s, r, r);
    const std::uint64_t half = bit >= 64 ? n.hi : n.lo;
    if (((half >> (bit & 63)) & 1) != 0) r = times_x(s, r);
  }
  for (int i = 0; i < 3; ++i) r = mul(s, r, r);
  return r;
}

// x^e mod P.
std::uint64_t x_to(const ModelDef& s, std::uint64_t e) {
  std::uint64_t r = one(s);
  for (int bit = 63; bit >= 0; --bit) {
    r = mul(s, r, r);
    if (((e >> bit) & 1) != 0) r = times_x(s, r);
  }
  return r;
}

const std::vector<unsigned char>& random_data() {
  static const std::vector<unsigned char> data = [] {
    std::vector<unsigned char> d((std::size_t{4} << 20) + 256);
    std::mt19937_64 rng(27);
    for (auto& b : d) b = static_cast<unsigned char>(rng());
    return d;
  }();
  return data;
}

std::vector<Path> available_paths(Model model) {
  std::vector<Path> paths;
  for (Path p : kAllPaths) {
    if (crc::path_available(model, p)) paths.push_back(p);
  }
  return paths;
}

bool hardware_multiply(Model model) {
  return crc::path_available(model, Path::kPclmul) || crc::path_available(model, Path::kPmull);
}

class Models : public ::testing::TestWithParam<ModelDef> {};

INSTANTIATE_TEST_SUITE_P(All, Models, ::testing::ValuesIn(kSpecs),
                         [](const ::testing::TestParamInfo<ModelDef>& info) {
                           return std::string(info.param.name);
                         });

TEST_P(Models, ParamsAndCheckValue) {
  const ModelDef& s = GetParam();
  const crc::Params& p = crc::params(s.model);
  EXPECT_STREQ(p.name, s.name);
  EXPECT_EQ(p.width, s.width);
  EXPECT_EQ(p.poly, s.poly);
  EXPECT_EQ(p.check, s.check);
  const unsigned char digits[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
  EXPECT_EQ(bitwise_crc(s, 0, digits, 9), s.check);
  EXPECT_EQ(crc::extend(s.model, 0, digits, 9), s.check);
  EXPECT_EQ(crc::extend(s.model, 0, nullptr, 0), 0u);
  for (Path path : available_paths(s.model)) {
    EXPECT_EQ(crc::extend_with(path, s.model, 0, digits, 9), s.check) << crc::path_name(path);
  }
}

// Lengths around the data paths' boundaries (lanes of 16 bytes, blocks of
// up to 64 KiB) and a few MiB, each at offsets that break every alignment.
struct Sizes {
  std::vector<std::size_t> offsets;
  std::vector<std::size_t> lengths;  // ascending
};

std::vector<Sizes> size_table() {
  Sizes small{{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 12, 15, 16, 31, 33, 63}, {}};
  for (std::size_t n = 0; n <= 272; ++n) small.lengths.push_back(n);
  Sizes blocks{{0, 1, 7, 8, 15, 33, 63}, {}};
  for (std::size_t b : {320, 384, 448, 512, 640, 768, 1024, 1536, 2048, 3072, 4096, 6144, 8192,
                        12288, 16384, 24576, 32768, 49152, 65536}) {
    for (std::size_t n : {b - 1, b, b + 1, b + 63}) blocks.lengths.push_back(n);
  }
  Sizes large{{0, 1},
              {(std::size_t{1} << 20) - 1, std::size_t{1} << 20, (std::size_t{3} << 20) + 517,
               (std::size_t{4} << 20) + 13}};
  return {small, blocks, large};
}

TEST_P(Models, EveryPathAgreesWithTheReferenceOverLengthsAndAlignments) {
  const ModelDef& s = GetParam();
  const unsigned char* data = random_data().data();
  const std::vector<Path> paths = available_paths(s.model);
  for (const Sizes& sizes : size_table()) {
    for (std::size_t offset : sizes.offsets) {
      const unsigned char* p = data + offset;
      std::uint64_t reference = 0;  // of p[0 .. done)
      std::size_t done = 0;
      for (std::size_t n : sizes.lengths) {
        reference = bitwise_crc(s, reference, p + done, n - done);
        done = n;
        if (s.model == Model::kCrc32) {
          ASSERT_EQ(crc32(0, p, static_cast<uInt>(n)), reference) << "zlib, length " << n;
        }
        ASSERT_EQ(crc::extend(s.model, 0, p, n), reference)
            << "offset " << offset << " length " << n;
        for (Path path : paths) {
          ASSERT_EQ(crc::extend_with(path, s.model, 0, p, n), reference)
              << crc::path_name(path) << ", offset " << offset << ", length " << n;
        }
      }
    }
  }
}

// Pieces of every size, some empty, some crossing several blocks, continue one
// another as the whole does.
TEST_P(Models, ExtendInPiecesIsExtendWhole) {
  const ModelDef& s = GetParam();
  const std::size_t size = (std::size_t{1} << 20) + 77;
  const unsigned char* data = random_data().data() + 5;
  const std::uint64_t whole = bitwise_crc(s, 0, data, size);
  std::mt19937_64 rng(s.width + static_cast<unsigned>(s.model));
  std::vector<std::size_t> pieces;
  for (std::size_t done = 0; done < size;) {
    std::size_t n = rng() % 2 == 0 ? rng() % 300 : rng() % 70000;
    n = std::min(n, size - done);
    pieces.push_back(n);
    done += n;
  }
  for (Path path : available_paths(s.model)) {
    std::uint64_t r = 0;
    const unsigned char* p = data;
    for (std::size_t n : pieces) {
      r = crc::extend_with(path, s.model, r, p, n);
      p += n;
    }
    EXPECT_EQ(r, whole) << crc::path_name(path);
  }
  std::uint64_t r = 0;
  const unsigned char* p = data;
  for (std::size_t n : pieces) {
    r = crc::extend(s.model, r, p, n);
    p += n;
  }
  EXPECT_EQ(r, whole);
}

// Lengths of B for the joins: small ones, those around each model's order
// and its multiples, around 2^64, and up to 2^128 - 1.
std::vector<Length> join_lengths() {
  const std::uint64_t all = ~std::uint64_t{0};
  std::vector<Length> lengths;
  for (std::uint64_t n : {0, 1, 2, 3, 7, 8, 255, 256, 4096, 65537}) lengths.push_back({n, 0});
  for (std::uint64_t order : {std::uint64_t{0x7fffffff}, std::uint64_t{0xffffffff}}) {
    for (std::uint64_t k : {std::uint64_t{1}, std::uint64_t{3}, std::uint64_t{0x100000007}}) {
      const std::uint64_t m = order * k;
      for (std::uint64_t n : {m - 1, m, m + 1}) lengths.push_back({n, 0});
    }
  }
  for (std::uint64_t n :
       {all / 8 - 1, all / 8, all / 8 + 1, std::uint64_t{1} << 63, all - 8, all - 1, all}) {
    lengths.push_back({n, 0});
  }
  for (Length n : {Length{0, 1}, Length{1, 1}, Length{all, 1}, Length{5, 7}, Length{all, all >> 3},
                   Length{0, all}, Length{all, all}}) {
    lengths.push_back(n);
  }
  std::mt19937_64 rng(64);
  for (int i = 0; i < 12; ++i) lengths.push_back({rng(), i % 2 == 0 ? rng() : 0});
  return lengths;
}

TEST_P(Models, JoinIsTimesXTo8nPlusB) {
  const ModelDef& s = GetParam();
  std::mt19937_64 rng(s.poly);
  for (Length n : join_lengths()) {
    const std::uint64_t a = rng() & mask(s), b = rng() & mask(s);
    const std::uint64_t expected = mul(s, a, x_to_8n(s, n)) ^ b;
    SCOPED_TRACE(::testing::Message() << "length " << n.hi << " * 2^64 + " << n.lo);
    ASSERT_EQ(crc::join_with(false, s.model, a, b, n), expected);
    if (hardware_multiply(s.model)) {
      ASSERT_EQ(crc::join_with(true, s.model, a, b, n), expected);
    }
    ASSERT_EQ(crc::join(s.model, a, b, n), expected);
    if (n.hi == 0) {
      ASSERT_EQ(crc::join(s.model, a, b, n.lo), expected);
    }
  }
  // No bytes of B: A's CRC and B's add.
  EXPECT_EQ(crc::join(s.model, 0x12345678, 0x9abcdef0, 0), 0x12345678u ^ 0x9abcdef0u);
}

// Joins of real data, by every multiply; and three lengths whose total passes
// 2^64, joined either way round.
TEST_P(Models, JoinOfDataIsTheCrcOfTheWhole) {
  const ModelDef& s = GetParam();
  const unsigned char* data = random_data().data();
  std::mt19937_64 rng(s.check);
  for (int i = 0; i < 40; ++i) {
    const std::size_t size = rng() % 100000, k = size == 0 ? 0 : rng() % (size + 1);
    const std::uint64_t whole = crc::extend(s.model, 0, data, size);
    const std::uint64_t a = crc::extend(s.model, 0, data, k);
    const std::uint64_t b = crc::extend(s.model, 0, data + k, size - k);
    ASSERT_EQ(crc::join(s.model, a, b, size - k), whole) << size << " split at " << k;
    ASSERT_EQ(crc::join_with(false, s.model, a, b, Length{size - k, 0}), whole);
    if (hardware_multiply(s.model)) {
      ASSERT_EQ(crc::join_with(true, s.model, a, b, Length{size - k, 0}), whole);
    }
  }
  const std::uint64_t all = ~std::uint64_t{0};
  const std::uint64_t a = rng() & mask(s), b = rng() & mask(s), c = rng() & mask(s);
  const Length nb{all - 2, 0}, nc{all - 4, 0}, total{all - 7, 1};  // nb + nc
  EXPECT_EQ(crc::join(s.model, crc::join(s.model, a, b, nb), c, nc),
            crc::join(s.model, a, crc::join(s.model, b, c, nc), total));
}

// Asking for a path or multiply that is not there throws.
TEST(Models, UnavailablePathOrMultiplyThrows) {
  int unavailable = 0;
  for (const ModelDef& s : kSpecs) {
    for (Path path : kAllPaths) {
      if (!crc::path_available(s.model, path)) {
        EXPECT_THROW(crc::extend_with(path, s.model, 0, "1", 1), std::invalid_argument)
            << crc::path_name(path);
        ++unavailable;
      }
    }
    if (!hardware_multiply(s.model)) {
      EXPECT_THROW(crc::join_with(true, s.model, 1, 2, Length{3, 0}), std::invalid_argument);
    }
  }
  EXPECT_GT(unavailable, 0);  // no build has them all: x86-64's and AArch64's exclude each other
}

// --- The order of x mod each P, on which the joins' reductions rest.

// CRC-32: x^(2^32 - 1) = 1, and x to 2^32 - 1 over any of its prime factors
// is not: P is primitive.
TEST(ExponentOrder, Crc32IsPrimitive) {
  const ModelDef& s = kSpecs[0];
  const std::uint64_t order = 0xffffffff;
  EXPECT_EQ(x_to(s, order), one(s));
  for (std::uint64_t q : {3, 5, 17, 257, 65537}) EXPECT_NE(x_to(s, order / q), one(s)) << q;
  EXPECT_EQ(3ull * 5 * 17 * 257 * 65537, order);
}

// A polynomial of degree 31 or less, normal order (bit i is x^i), times x mod
// q (degree 31, with its x^31 bit).
std::uint64_t normal_mulmod(std::uint64_t a, std::uint64_t b, std::uint64_t q) {
  std::uint64_t r = 0;
  for (int bit = 30; bit >= 0; --bit) {
    r <<= 1;
    if ((r >> 31) != 0) r ^= q;
    if (((a >> bit) & 1) != 0) r ^= b;
  }
  return r;
}

// CRC-32C: x^(2^31 - 1) = 1 (so x's order divides the prime 2^31 - 1, and is
// it), x^(2^32 - 1) is not 1; and P is (x + 1) times an irreducible Q of
// degree 31, by Rabin's test: x^(2^31) = x mod Q, and Q has no root (31 being
// prime, no other factor degree is possible).
TEST(ExponentOrder, Crc32cCountsModulo2To31Minus1) {
  const ModelDef& s = kSpecs[1];
  EXPECT_EQ(x_to(s, 0x7fffffff), one(s));
  EXPECT_NE(x_to(s, 1), one(s));
  EXPECT_NE(x_to(s, 0xffffffff), one(s));

  std::uint64_t p = std::uint64_t{1} << 32;  // P in normal order
  for (int i = 0; i < 32; ++i) p |= ((s.poly >> i) & 1) << (31 - i);
  // Q = P / (x + 1), from the top: q_(i-1) = p_i + q_i.
  std::uint64_t q = 0, carry = 0;
  for (int i = 32; i >= 1; --i) {
    carry ^= (p >> i) & 1;
    q |= carry << (i - 1);
  }
  ASSERT_EQ((q << 1) ^ q, p);  // Q (x + 1) = P: no remainder
  ASSERT_EQ(q >> 31, 1u);      // degree 31
  EXPECT_EQ(q & 1, 1u);        // Q(0) = 1
  int weight = 0;
  for (int i = 0; i < 32; ++i) weight += static_cast<int>((q >> i) & 1);
  EXPECT_EQ(weight % 2, 1);   // Q(1) = 1
  std::uint64_t x_to_2k = 2;  // x
  for (int k = 0; k < 31; ++k) x_to_2k = normal_mulmod(x_to_2k, x_to_2k, q);
  EXPECT_EQ(x_to_2k, 2u);  // x^(2^31) = x mod Q
}

// CRC-64/NVME: x^(2^64 - 1) = 1.
TEST(ExponentOrder, Crc64NvmeCountsModulo2To64Minus1) {
  const ModelDef& s = kSpecs[2];
  EXPECT_EQ(x_to(s, ~std::uint64_t{0}), one(s));
  EXPECT_NE(x_to(s, 1), one(s));
}

// --- The path picked, against what the CPU reports, read here apart from
// the library's own detection.

struct Expected {
  bool has[6] = {true, false, false, false, false, false};  // by Path
};

Expected expected_paths(Model model) {
  Expected e;
#if defined(__x86_64__) && CHAINSUM_CRC_X86
  unsigned eax, ebx, ecx, edx;
  __cpuid(1, eax, ebx, ecx, edx);
  const bool pclmul = ((ecx >> 1) & 1) != 0, sse42 = ((ecx >> 20) & 1) != 0;
  const bool osxsave = ((ecx >> 27) & 1) != 0;
  unsigned ebx7 = 0, ecx7 = 0;
  if (__get_cpuid_max(0, nullptr) >= 7) __cpuid_count(7, 0, eax, ebx7, ecx7, edx);
  const bool avx512 = ((ebx7 >> 16) & 1) != 0 && ((ebx7 >> 30) & 1) != 0 && ((ebx7 >> 31) & 1) != 0;
  const bool vpclmul = ((ecx7 >> 10) & 1) != 0;
  bool zmm_state = false;
  if (osxsave) {
    unsigned lo, hi;
    __asm__("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    zmm_state = (lo & 0xe6) == 0xe6;  // SSE, AVX, opmask and both halves of the zmm registers
  }
  e.has[static_cast<int>(Path::kSse42)] = model == Model::kCrc32c && sse42;
  e.has[static_cast<int>(Path::kPclmul)] = pclmul && sse42;
  e.has[static_cast<int>(Path::kVpclmul)] =
      CHAINSUM_CRC_VPCLMUL && pclmul && sse42 && avx512 && vpclmul && zmm_state;
#elif defined(__aarch64__) && defined(__linux__) && CHAINSUM_CRC_ARM
  const unsigned long hwcap = getauxval(AT_HWCAP);
  e.has[static_cast<int>(Path::kArmCrc)] = model != Model::kCrc64Nvme && ((hwcap >> 7) & 1) != 0;
  e.has[static_cast<int>(Path::kPmull)] = ((hwcap >> 4) & 1) != 0;
#else
  static_cast<void>(model);
#endif
  return e;
}

TEST_P(Models, PicksThePathTheCpuReports) {
  const ModelDef& s = GetParam();
  const Expected e = expected_paths(s.model);
  std::string names;
  for (Path path : kAllPaths) {
    EXPECT_EQ(crc::path_available(s.model, path), e.has[static_cast<int>(path)])
        << crc::path_name(path);
    if (e.has[static_cast<int>(path)]) names += std::string(" ") + crc::path_name(path);
  }
  // The widest folding first; then SSE4.2's crc32, faster than PCLMULQDQ
  // folding; then PMULL folding, the AArch64 CRC32 instructions, the tables.
  Path best = Path::kTable;
  for (Path path : {Path::kVpclmul, Path::kSse42, Path::kPclmul, Path::kPmull, Path::kArmCrc}) {
    if (e.has[static_cast<int>(path)]) {
      best = path;
      break;
    }
  }
  EXPECT_EQ(crc::path_name(crc::best_path(s.model)), std::string(crc::path_name(best)))
      << "the CPU reports:" << names;
}

}  // namespace
