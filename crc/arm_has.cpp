// SPDX-License-Identifier: MIT
// Which AArch64 data paths this CPU can run. Built without any extension:
// it only asks the kernel.
#include <cstdint>

#if defined(__linux__)
#include <sys/auxv.h>
#endif

#include "paths.h"

namespace crc {
namespace paths {
namespace {

enum class Feature { kCrc32, kPmull };

bool cpu_has(Feature feature) {
#if defined(__APPLE__)
  static_cast<void>(feature);
  return true;  // every Apple CPU on AArch64 has both
#elif defined(__linux__)
  const unsigned long hwcap = getauxval(AT_HWCAP);
  return (hwcap & (feature == Feature::kCrc32 ? HWCAP_CRC32 : HWCAP_PMULL)) != 0;
#else
  static_cast<void>(feature);
  return false;
#endif
}

}  // namespace

bool arm_has(Model model, Path path) {
  switch (path) {
    case Path::kArmCrc:  // CRC32 and CRC32C only: no instruction for a 64-bit CRC
      return model != Model::kCrc64Nvme && cpu_has(Feature::kCrc32);
    case Path::kPmull:
      return cpu_has(Feature::kPmull);
    default:
      return false;
  }
}

}  // namespace paths
}  // namespace crc
