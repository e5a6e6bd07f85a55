// SPDX-License-Identifier: MIT
// Fuzz target: the argument checks and conversions on arbitrary bytes, and
// the whole command line on them.
//
// The input is cut at NUL bytes into tokens. Each token is tested with both
// predicates against their definitions; a token a predicate accepts is
// converted and checked against the C library's conversion (a rejected one is
// never converted, as in the tool). Then the tokens run through the tool's
// own main, its output going to /dev/null: no crash, no undefined behaviour,
// no leak.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "tokens.h"

int chainsum_main(int argc, char** argv);  // the tool's main, renamed for this target

namespace {

bool defined_chunk_size_token(const std::string& t) {
  if (t.empty() || t.find_first_not_of("0123456789") != std::string::npos) return false;
  return t[0] != '0' || t.size() == 1;
}

bool defined_crc_token(const std::string& t) {
  return t.size() == 8 && t.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
}

void check_token(const std::string& t) {
  if (is_chunk_size_token(t.c_str()) != defined_chunk_size_token(t)) abort();
  if (looks_like_crc(t.c_str()) != defined_crc_token(t)) abort();
  if (defined_chunk_size_token(t)) {
    std::uint64_t value = 0;
    errno = 0;
    const unsigned long long expected = strtoull(t.c_str(), nullptr, 10);
    const bool fits = errno != ERANGE;
    if (chunk_size_value(t.c_str(), &value) != fits) abort();
    if (fits && value != expected) abort();
  }
  if (defined_crc_token(t) && crc_value(t.c_str()) != strtoul(t.c_str(), nullptr, 16)) abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The tool's output is not looked at, and its diagnostics would drown the
  // fuzzer's: its standard streams go to /dev/null. Only the streams change
  // (glibc lets stderr be assigned): file descriptor 2 stays, and with it the
  // sanitizers' and libFuzzer's reports.
  FILE* null = fopen("/dev/null", "w");
  if (null == nullptr || freopen("/dev/null", "w", stdout) == nullptr) abort();
  stderr = null;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* input, std::size_t size) {
  std::vector<std::string> tokens = {"chainsum"};
  std::string token;
  for (std::size_t i = 0; i < size; ++i) {
    if (input[i] == '\0') {
      tokens.push_back(token);
      token.clear();
    } else {
      token += static_cast<char>(input[i]);
    }
  }
  tokens.push_back(token);

  for (std::size_t i = 1; i < tokens.size(); ++i) check_token(tokens[i]);

  std::vector<char*> argv;
  for (std::string& t : tokens) argv.push_back(&t[0]);
  argv.push_back(nullptr);
  chainsum_main(static_cast<int>(tokens.size()), argv.data());
  return 0;
}
