// SPDX-License-Identifier: MIT
// The token tests and conversions, as functions of their own (the command
// line calls the inline forms in tokens.h).
#include "tokens.h"

#include <cstdint>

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
