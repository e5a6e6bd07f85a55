// SPDX-License-Identifier: MIT
// chainsum: the CRC-32 and the size of a stream, from the sizes and CRC-32s of
// its chunks, without the data.
//
// The C headers come first: with MinGW-w64 they then declare the Windows
// run-time's own printf, whose 64-bit conversion is "%I64u" (PRIu64).
#include <errno.h>
#include <inttypes.h>
#include <stdint.h>
#include <stdio.h>

#include "common.h"
#include "interface.h"
#include "tokens.h"

#ifdef __MINGW32__
// The result line is written by the Windows run-time's printf. A C++ header
// included before the C headers, or __USE_MINGW_ANSI_STDIO, would switch the
// build to MinGW-w64's own printf, whose 64-bit conversion is "%llu".
constexpr bool same_text(const char* a, const char* b) {
  return *a == *b && (*a == '\0' || same_text(a + 1, b + 1));
}
static_assert(same_text(PRIu64, "I64u"), "printf must be the Windows run-time's own");

// Ask the MinGW-w64 start-up code for the run-time's wildcard expansion of
// arguments, as linking setargv.obj does with MSVC.
extern "C" {
int _dowildcard = -1;
}
#endif

static void print_usage() {
  fputs("\n", stderr);
  fputs("Usage: chainsum <CHUNKSIZE> <CRC> [<CHUNKSIZE> <CRC>]...\n", stderr);
  fputs("\n", stderr);
  fputs("Calculates a combined crc from each CRC which would match a datastream of all\n", stderr);
  fputs("the chunks combined.\n", stderr);
  fputs("\n", stderr);
}

// Prints the result line. A line that could not be written is an error;
// errno says why where the C library sets it.
static int print_result(uint64_t total_high, uint64_t total, uint64_t crc) {
  const unsigned crc32 = static_cast<unsigned>(crc & 0xffffffff);
  errno = 0;
  int written;
  if (total_high == 0) {
    written = printf("%" PRIu64 " %08x\n", total, crc32);
  } else {
    char digits[chainsum::kU128Chars];
    written =
        printf("%s %08x\n",
               chainsum::format_u128(total_high, total, digits + chainsum::kU128Chars - 1), crc32);
  }
  return chainsum::commit_stdout("chainsum", written < 0) ? 0 : 1;
}

// The end of a run after its diagnostic.
static int fail(crcutil_interface::CRC* engine) {
  engine->Delete();
  return 1;
}

int main(int argc, char** argv) {
  if (argc <= 2 || argc % 2 == 0) {
    print_usage();
    return 1;
  }

  // CRC-32, bit-reflected, starting at all ones and complemented at the end.
  crcutil_interface::CRC* engine =
      crcutil_interface::CRC::Create(0xEDB88320, 0, 32, true, 0, 0, 0, false, nullptr);

  uint64_t crc = 0;  // the CRC-32 of no data
  uint64_t total = 0;
  uint64_t total_high = 0;  // how often total wrapped: the sum stays exact
  for (int i = 1; i < argc; i += 2) {
    const char* size_token = argv[i];
    const char* crc_token = argv[i + 1];
    // The CHUNKSIZE token is tested and converted before the CRC token is
    // looked at.
    uint64_t size;
    const ChunkSize size_verdict = read_chunk_size(size_token, &size);
    if (size_verdict == ChunkSize::kMalformed) {
      fputs("chainsum: chunksize size must be a positive integer\n", stderr);
      return fail(engine);
    }
    if (size_verdict == ChunkSize::kTooBig) {
      fputs("chainsum: chunk size too big\n", stderr);
      return fail(engine);
    }
    uint32_t chunk_crc;
    if (!read_crc(crc_token, &chunk_crc)) {
      fprintf(stderr, "chainsum: %s does not look like an crc\n", crc_token);
      return fail(engine);
    }
    engine->Concatenate(chunk_crc, 0, size, &crc, nullptr);
    total += size;
    total_high += total < size;
  }
  engine->Delete();
  return print_result(total_high, total, crc);
}
