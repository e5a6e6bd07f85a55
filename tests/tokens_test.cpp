// SPDX-License-Identifier: MIT
// The token tests against their definitions and the conversions against the
// C library's, for every length of token and any byte in any place.
#include <errno.h>
#include <stdlib.h>

#include <cstdint>
#include <cstring>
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
  std::vector<std::string> tokens = {
      "0", "18446744073709551615", "18446744073709551616", "18446744073709551610",
      "19999999999999999999", "99999999999999999999", "100000000000000000000",
      "10000000000000000000",
      // 20 digits: the first 4 or 12 at 2^64 - 1's, the rest above or not.
      "18440000000000000000", "18449999999999999999", "18450000000000000000",
      "18446744073700000000", "18446744073799999999", "18446744073809551615",
      "18446744072999999999"};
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

// The definitions of the two token tests.
bool defined_chunk_size_token(const std::string& t) {
  if (t.empty() || t.find_first_not_of("0123456789") != std::string::npos) return false;
  return t[0] != '0' || t.size() == 1;
}

bool defined_crc_token(const std::string& t) {
  return t.size() == 8 && t.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
}

// A token checked against the definition and, where accepted, strtoull.
void check_chunk_size(const std::string& t) {
  const bool accepted = defined_chunk_size_token(t);
  ASSERT_EQ(is_chunk_size_token(t.c_str()), accepted) << t;
  if (!accepted) return;
  std::uint64_t expected = 0, actual = 0;
  const bool fits = reference_value(t, &expected);
  ASSERT_EQ(chunk_size_value(t.c_str(), &actual), fits) << t;
  if (fits) {
    ASSERT_EQ(actual, expected) << t;
  }
}

void check_crc(const std::string& t) {
  const bool accepted = defined_crc_token(t);
  ASSERT_EQ(looks_like_crc(t.c_str()), accepted) << t;
  if (accepted) {
    ASSERT_EQ(crc_value(t.c_str()), strtoul(t.c_str(), nullptr, 16)) << t;
  }
}

// No character may hide another: every byte value in every place of a token
// of digits of each length up to 24, and every pair of byte values in
// neighbouring places of tokens of 12 and 19 digits.
TEST(ChunkSizeToken, AnyByteInAnyPlace) {
  std::mt19937_64 rng(7);
  for (std::size_t length = 1; length <= 24; ++length) {
    std::string digits(1, static_cast<char>('1' + rng() % 9));
    while (digits.size() < length) digits += static_cast<char>('0' + rng() % 10);
    for (std::size_t place = 0; place < length; ++place) {
      for (int byte = 1; byte < 256; ++byte) {
        std::string t = digits;
        t[place] = static_cast<char>(byte);
        ASSERT_NO_FATAL_FAILURE(check_chunk_size(t));
      }
    }
  }
  for (std::size_t length : {12, 19}) {
    const std::string digits = std::string("1234567890123456789").substr(0, length);
    for (std::size_t place = 0; place + 1 < length; ++place) {
      for (int a = 1; a < 256; ++a) {
        for (int b = 1; b < 256; ++b) {
          std::string t = digits;
          t[place] = static_cast<char>(a);
          t[place + 1] = static_cast<char>(b);
          if (is_chunk_size_token(t.c_str()) != defined_chunk_size_token(t)) {
            FAIL() << "bytes " << a << " and " << b << " at " << place << " of " << length;
          }
        }
      }
    }
  }
}

TEST(CrcToken, AnyByteInAnyPlaceAndEveryLength) {
  const std::string valid = "09afAF7e";
  for (std::size_t place = 0; place < 8; ++place) {
    for (int byte = 1; byte < 256; ++byte) {
      std::string t = valid;
      t[place] = static_cast<char>(byte);
      ASSERT_NO_FATAL_FAILURE(check_crc(t));
    }
  }
  for (std::size_t length = 0; length <= 10; ++length) {
    ASSERT_NO_FATAL_FAILURE(check_crc(std::string("0123456789ab").substr(0, length)));
  }
}

}  // namespace
