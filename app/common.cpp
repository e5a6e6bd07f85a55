// SPDX-License-Identifier: MIT
// What chainsum and crcsum share (see common.h).
#include "common.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

namespace chainsum {

// Long division by 10 in 32-bit limbs, most significant first.
char* format_u128(uint64_t high, uint64_t low, char* end) {
  uint32_t limb[4] = {static_cast<uint32_t>(high >> 32), static_cast<uint32_t>(high),
                      static_cast<uint32_t>(low >> 32), static_cast<uint32_t>(low)};
  char* p = end;
  *p = '\0';
  do {
    uint64_t remainder = 0;
    for (uint32_t& l : limb) {
      const uint64_t part = (remainder << 32) | l;
      l = static_cast<uint32_t>(part / 10);
      remainder = part % 10;
    }
    *--p = static_cast<char>('0' + remainder);
  } while ((limb[0] | limb[1] | limb[2] | limb[3]) != 0);
  return p;
}

void diagnose(const char* prog, const char* message) { fprintf(stderr, "%s: %s\n", prog, message); }

void report_write_error(const char* prog, int error) {
  if (error != 0) {
    fprintf(stderr, "%s: write error: %s\n", prog, strerror(error));
  } else {
    fprintf(stderr, "%s: write error\n", prog);
  }
}

bool commit_stdout(const char* prog, bool failed) {
  // glibc's fflush reports a failed write itself; the Windows run-time's may
  // only set the stream's error flag. Its branches are not counted in the
  // coverage: the tables under Wine take them, a glibc build cannot.
  failed = failed || fflush(stdout) != 0;
  if (failed || ferror(stdout)) {  // GCOVR_EXCL_BR_LINE
    report_write_error(prog, errno);
    return false;
  }
  return true;
}

}  // namespace chainsum
