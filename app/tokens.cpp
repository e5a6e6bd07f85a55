#include "tokens.h"

#include <charconv>
#include <cstdint>
#include <cstring>
#include <system_error>

bool is_chunk_size_token(const char* token) {
  const std::size_t length = std::strlen(token);
  if (length == 0 || std::strspn(token, "0123456789") != length) return false;
  return token[0] != '0' || length == 1;
}

bool looks_like_crc(const char* token) {
  return std::strlen(token) == 8 && std::strspn(token, "0123456789abcdefABCDEF") == 8;
}

bool chunk_size_value(const char* token, std::uint64_t* value) {
  // The token is all digits, so the conversion reads all of it and can fail
  // only by overflow.
  return std::from_chars(token, token + std::strlen(token), *value).ec == std::errc();
}

std::uint32_t crc_value(const char* token) {
  std::uint32_t value = 0;
  std::from_chars(token, token + 8, value, 16);
  return value;
}
