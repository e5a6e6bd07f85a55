// SPDX-License-Identifier: MIT
// crcsum: the CRC-32, CRC-32C or CRC-64/NVME and the size of files. In
// progress: it only reads its arguments for now.
#include <stdio.h>

#include <string>

#include "common.h"
#include "crcsum_args.h"
#include "hashing.h"

int main(int argc, char** argv) {
  crcsum::Options options;
  std::string reason;
  if (!crcsum::parse_args(argc, argv, &options, &reason)) {
    chainsum::diagnose("crcsum", reason.c_str());
    return 1;
  }
  return 0;
}
