// SPDX-License-Identifier: MIT
// The token tests and conversions run once per argument, so they stay cheap:
// no locale, no set-up per call, and decimal digits converted eight at a time.
#include "tokens.h"

#include <cstdint>
#include <cstring>

namespace {

// kHex[c] is the value of the hexadecimal digit c, or kNotHex.
constexpr std::uint8_t kNotHex = 0x10;

struct HexTable {
  std::uint8_t value[256];
};

constexpr HexTable make_hex_table() {
  HexTable t{};
  for (int c = 0; c < 256; ++c) t.value[c] = kNotHex;
  for (int d = 0; d < 10; ++d) t.value['0' + d] = static_cast<std::uint8_t>(d);
  for (int d = 0; d < 6; ++d) {
    t.value['a' + d] = static_cast<std::uint8_t>(10 + d);
    t.value['A' + d] = static_cast<std::uint8_t>(10 + d);
  }
  return t;
}

constexpr HexTable kHex = make_hex_table();

std::uint8_t hex_value(char c) { return kHex.value[static_cast<unsigned char>(c)]; }

// The value of eight decimal digits. They are read as one 64-bit word, the
// first digit in the low byte, then pairs, quads and the octet are joined by
// one multiply each: a lane holding tens t and units u becomes 10 t + u.
std::uint64_t eight_digits(const char* p) {
  std::uint64_t word = 0;
  for (int i = 0; i < 8; ++i)
    word |= static_cast<std::uint64_t>(static_cast<unsigned char>(p[i])) << (8 * i);
  word -= 0x3030303030303030u;                               // digits 0-9 per byte
  word = (word * 10 + (word >> 8)) & 0x00ff00ff00ff00ffu;    // two digits per 16 bits
  word = (word * 100 + (word >> 16)) & 0x0000ffff0000ffffu;  // four per 32 bits
  return (word * 10000 + (word >> 32)) & 0xffffffffu;        // eight
}

// 2^64 - 1, the largest chunk size.
constexpr char kLargest[] = "18446744073709551615";
constexpr std::size_t kLargestDigits = sizeof kLargest - 1;

}  // namespace

bool is_chunk_size_token(const char* token) {
  // The leading run of decimal digits must be the whole token, and not empty.
  const std::size_t length = std::strlen(token);
  if (length == 0 || std::strspn(token, "0123456789") != length) return false;
  return token[0] != '0' || length == 1;
}

bool looks_like_crc(const char* token) {
  // A NUL is not a hexadecimal digit, so a shorter token fails before its end.
  for (int i = 0; i < 8; ++i) {
    if (hex_value(token[i]) == kNotHex) return false;
  }
  return token[8] == '\0';
}

bool chunk_size_value(const char* token, std::uint64_t* value) {
  // The token is digits without a leading zero: with fewer digits than
  // 2^64 - 1 it always fits, with more never, with as many when not larger.
  const std::size_t digits = std::strlen(token);
  if (digits > kLargestDigits) return false;
  if (digits == kLargestDigits && std::memcmp(token, kLargest, kLargestDigits) > 0) return false;
  std::uint64_t v = 0;
  std::size_t i = 0;
  for (; i + 8 <= digits; i += 8) v = v * 100000000 + eight_digits(token + i);
  for (; i < digits; ++i) v = v * 10 + static_cast<unsigned>(token[i] - '0');
  *value = v;
  return true;
}

std::uint32_t crc_value(const char* token) {
  std::uint32_t v = 0;
  for (int i = 0; i < 8; ++i) v = (v << 4) | hex_value(token[i]);
  return v;
}
