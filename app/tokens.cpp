// SPDX-License-Identifier: MIT
// The token tests and conversions run once per argument, so they stay cheap:
// no locale and no set-up per call. A CHUNKSIZE token of 8 to 20 characters
// is tested and converted eight or sixteen digits at a time (tokens.h); the
// shorter and longer ones one character at a time, here.
#include "tokens.h"

#include <cstddef>
#include <cstdint>

namespace tokens_detail {

ChunkSizeRead read_short_or_long(const char* token, std::size_t length) {
  // The leading run of decimal digits must be the whole token, and not empty.
  std::size_t digits = 0;
  while (static_cast<unsigned>(static_cast<unsigned char>(token[digits]) - '0') < 10) ++digits;
  if (length == 0 || digits != length || (token[0] == '0' && length > 1)) {
    return {ChunkSize::kMalformed, 0};
  }
  if (length > kLargestDigits) return {ChunkSize::kTooBig, 0};
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < length; ++i) v = v * 10 + static_cast<unsigned>(token[i] - '0');
  return {ChunkSize::kValue, v};
}

}  // namespace tokens_detail

bool is_chunk_size_token(const char* token) {
  std::uint64_t value;
  return read_chunk_size(token, &value) != ChunkSize::kMalformed;
}

bool looks_like_crc(const char* token) {
  std::uint32_t value;
  return read_crc(token, &value);
}

bool chunk_size_value(const char* token, std::uint64_t* value) {
  return read_chunk_size(token, value) == ChunkSize::kValue;
}

std::uint32_t crc_value(const char* token) {
  std::uint32_t value = 0;
  read_crc(token, &value);
  return value;
}
