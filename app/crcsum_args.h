// SPDX-License-Identifier: MIT
// crcsum's argument reader: the command line to Options, or one diagnostic.
// Pure (no I/O), the same on every platform.
#ifndef CHAINSUM_APP_CRCSUM_ARGS_H_
#define CHAINSUM_APP_CRCSUM_ARGS_H_

#include <cstdint>
#include <string>
#include <vector>

#include "crc.h"

namespace crcsum {

enum class Mode { kHash, kJoin, kCheck, kHelp, kVersion };

struct Options {
  Mode mode = Mode::kHash;
  crc::Model model = crc::Model::kCrc32;
  unsigned jobs = 0;  // -j; 0: not given (available_processors())
  bool base64 = false;
  bool tag = false;
  bool zero = false;
  std::vector<std::uint64_t> part_sizes;  // empty: no --part-size
  bool has_offset = false;
  std::uint64_t offset = 0;
  bool has_length = false;
  std::uint64_t length = 0;
  bool ignore_missing = false;
  bool quiet = false;
  bool status = false;
  bool strict = false;  // accepted with -c; changes nothing
  bool warn = false;    // accepted with -c; changes nothing
  // FILEs, --join's SIZE CRC tokens, or -c's LISTs, in order.
  std::vector<std::string> operands;
};

// Reads argv[1] to argv[argc - 1]. Options and operands mix as GNU getopt
// permutes them ("--" ends the options); long options take "--opt=VALUE" or
// "--opt VALUE" and may be shortened to a prefix that names one option; short
// ones bundle ("-zj4"). The first --help or --version gives that mode at once.
// On bad usage returns false with *reason set (without "crcsum: ").
bool parse_args(int argc, const char* const* argv, Options* options, std::string* reason);

}  // namespace crcsum

#endif  // CHAINSUM_APP_CRCSUM_ARGS_H_
