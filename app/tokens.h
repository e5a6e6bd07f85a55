// SPDX-License-Identifier: MIT
// The tests and conversions of chainsum's argument tokens.
#ifndef CHAINSUM_APP_TOKENS_H_
#define CHAINSUM_APP_TOKENS_H_

#include <cstddef>
#include <cstdint>
#include <cstring>

// A CHUNKSIZE token: decimal digits only, not empty, no leading zero unless
// it is "0".
bool is_chunk_size_token(const char* token);

// A CRC token: exactly eight hexadecimal digits, in either case.
bool looks_like_crc(const char* token);

// The value of a token that is_chunk_size_token accepted. False when it does
// not fit in 64 bits.
bool chunk_size_value(const char* token, std::uint64_t* value);

// The value of a token that looks_like_crc accepted.
std::uint32_t crc_value(const char* token);

// The same tests and conversions in one call each, for the command line's
// loop over its pairs (inline: they run once per pair).
enum class ChunkSize {
  kValue,      // is_chunk_size_token and chunk_size_value are true
  kMalformed,  // is_chunk_size_token is false
  kTooBig,     // is_chunk_size_token is true, chunk_size_value is false
};

// The verdict on a CHUNKSIZE token, and with kValue its value in *value.
inline ChunkSize read_chunk_size(const char* token, std::uint64_t* value);

// looks_like_crc, and when it is true, crc_value in *value.
inline bool read_crc(const char* token, std::uint32_t* value);

namespace tokens_detail {

// The largest chunk size, 2^64 - 1: every token of fewer digits fits, and
// one of as many digits fits when it is not above this one.
inline constexpr char kLargest[] = "18446744073709551615";
inline constexpr std::size_t kLargestDigits = sizeof kLargest - 1;

// The value of a hexadecimal digit in either case, by its byte, or -1 for
// any other byte.
struct HexDigits {
  signed char value[256];
};

constexpr HexDigits make_hex_digits() {
  HexDigits t{};
  for (signed char& v : t.value) v = -1;
  for (int d = 0; d < 10; ++d) t.value['0' + d] = static_cast<signed char>(d);
  for (int d = 0; d < 6; ++d) {
    t.value['a' + d] = static_cast<signed char>(10 + d);
    t.value['A' + d] = static_cast<signed char>(10 + d);
  }
  return t;
}

inline constexpr HexDigits kHexDigits = make_hex_digits();

}  // namespace tokens_detail

inline ChunkSize read_chunk_size(const char* token, std::uint64_t* value) {
  using namespace tokens_detail;
  // The leading run of decimal digits, converted as it is measured, modulo
  // 2^64: exact for every value that fits.
  std::uint64_t v = 0;
  const char* end = token;
  std::uint64_t d;  // the character after the digits less '0': 0 - '0' for the NUL
  while ((d = static_cast<unsigned char>(*end) - std::uint64_t{'0'}) < 10) {
    v = v * 10 + d;
    ++end;
  }
  const std::size_t digits = static_cast<std::size_t>(end - token);
  // The run must be the whole token (it ends at the NUL), not empty, and
  // start with 0 only as "0".
  if (d != std::uint64_t{0} - '0' || digits == 0 || (token[0] == '0' && digits > 1)) {
    return ChunkSize::kMalformed;
  }
  if (digits > kLargestDigits) return ChunkSize::kTooBig;
  // Digits of the same count compare as their values do.
  if (digits == kLargestDigits && std::strcmp(token, kLargest) > 0) return ChunkSize::kTooBig;
  *value = v;
  return ChunkSize::kValue;
}

inline bool read_crc(const char* token, std::uint32_t* value) {
  using namespace tokens_detail;
  std::uint32_t v = 0;
  for (int i = 0; i < 8; ++i) {
    // A NUL is no hexadecimal digit, so a shorter token fails at its end.
    const int d = kHexDigits.value[static_cast<unsigned char>(token[i])];
    if (d < 0) return false;
    v = v << 4 | static_cast<std::uint32_t>(d);
  }
  if (token[8] != '\0') return false;
  *value = v;
  return true;
}

#endif  // CHAINSUM_APP_TOKENS_H_
