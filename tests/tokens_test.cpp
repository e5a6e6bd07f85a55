// SPDX-License-Identifier: MIT
// The token conversions against the C library's, for every length of token.
#include <errno.h>
#include <stdlib.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "tokens.h"

namespace {

// strtoull's verdict on a decimal token: the value, or false when out of range.
bool reference_value(const std::string& token, std::uint64_t* value) {
  errno = 0;
  *value = strtoull(token.c_str(), nullptr, 10);
  return errno != ERANGE;
}

TEST(ChunkSizeValue, MatchesStrtoullForEveryLength) {
  std::vector<std::string> tokens = {"0",
                                     "18446744073709551615",
                                     "18446744073709551616",
                                     "18446744073709551610",
                                     "19999999999999999999",
                                     "99999999999999999999",
                                     "100000000000000000000",
                                     "10000000000000000000"};
  std::mt19937_64 rng(5);
  for (int digits = 1; digits <= 21; ++digits) {
    tokens.push_back(std::string(static_cast<std::size_t>(digits), '9'));
    tokens.push_back("1" + std::string(static_cast<std::size_t>(digits - 1), '0'));
    for (int i = 0; i < 50; ++i) {
      std::string t(1, static_cast<char>('1' + rng() % 9));
      while (t.size() < static_cast<std::size_t>(digits)) t += static_cast<char>('0' + rng() % 10);
      tokens.push_back(t);
    }
  }
  for (const std::string& t : tokens) {
    ASSERT_TRUE(is_chunk_size_token(t.c_str())) << t;
    std::uint64_t expected = 0, actual = 0;
    const bool fits = reference_value(t, &expected);
    ASSERT_EQ(chunk_size_value(t.c_str(), &actual), fits) << t;
    if (fits) {
      ASSERT_EQ(actual, expected) << t;
    }
  }
}

TEST(CrcValue, MatchesStrtoulInEitherCase) {
  std::mt19937_64 rng(6);
  const char digits[] = "0123456789abcdefABCDEF";
  for (int i = 0; i < 2000; ++i) {
    std::string t;
    for (int k = 0; k < 8; ++k) t += digits[rng() % 22];
    ASSERT_TRUE(looks_like_crc(t.c_str())) << t;
    ASSERT_EQ(crc_value(t.c_str()), strtoul(t.c_str(), nullptr, 16)) << t;
  }
}

}  // namespace
