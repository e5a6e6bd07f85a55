// SPDX-License-Identifier: MIT
// crcsum's argument reader (see crcsum_args.h). In progress.
#include "crcsum_args.h"

namespace crcsum {

bool parse_args(int, const char* const*, Options*, std::string* reason) {
  *reason = "not implemented yet";
  return false;
}

}  // namespace crcsum
