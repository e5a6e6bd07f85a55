// SPDX-License-Identifier: MIT
// What chainsum and crcsum share: the decimal form of a 128-bit number, the
// diagnostic line, and the write that commits standard output.
//
// Only C headers here: chainsum includes this after its C headers, so that
// MinGW-w64 keeps the Windows run-time's printf (see app/main.cpp).
#ifndef CHAINSUM_APP_COMMON_H_
#define CHAINSUM_APP_COMMON_H_

#include <stddef.h>
#include <stdint.h>

namespace chainsum {

// Room for the digits of any 128-bit number and its NUL.
inline constexpr size_t kU128Chars = 40;

// Writes high * 2^64 + low in decimal, ending with a NUL at `end`, and
// returns its first digit: a buffer of kU128Chars ends at buffer + 39.
char* format_u128(uint64_t high, uint64_t low, char* end);

// "PROG: MESSAGE" and a newline on standard error.
void diagnose(const char* prog, const char* message);

// "PROG: write error: REASON" (strerror of error), or "PROG: write error"
// when error is 0, on standard error.
void report_write_error(const char* prog, int error);

// Commits what was written to standard output: flushes it (unless failed,
// when a write already failed) and checks its error flag. On a failure
// reports it with report_write_error, errno saying why where the C library
// set it (the caller clears errno before its writes), and returns false.
bool commit_stdout(const char* prog, bool failed);

}  // namespace chainsum

#endif  // CHAINSUM_APP_COMMON_H_
