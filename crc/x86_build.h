// SPDX-License-Identifier: MIT
// Which x86-64 paths this build has. The VPCLMULQDQ path keeps 512-bit
// vectors, which the compiler may spill to the stack aligned to 64 bytes;
// MinGW-w64's GCC cannot align the stack beyond 16 bytes (GCC bug 54412), so
// spills there would fault: that build has no VPCLMULQDQ path.
#ifndef CHAINSUM_CRC_X86_BUILD_H_
#define CHAINSUM_CRC_X86_BUILD_H_

#if defined(_WIN32) && defined(__GNUC__) && !defined(__clang__)
#define CHAINSUM_CRC_VPCLMUL 0
#else
#define CHAINSUM_CRC_VPCLMUL 1
#endif

#endif  // CHAINSUM_CRC_X86_BUILD_H_
