// SPDX-License-Identifier: MIT
// The tests and conversions of chainsum's argument tokens.
#ifndef CHAINSUM_APP_TOKENS_H_
#define CHAINSUM_APP_TOKENS_H_

#include <cstdint>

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

#endif  // CHAINSUM_APP_TOKENS_H_
