// SPDX-License-Identifier: MIT
// For tests/models_crcmod.py: reads each file named and prints, for each
// model, its CRC by every path available and by joins of its first third and
// the rest, one "<file> <model> <how> <hex>" line each.
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

#include "crc.h"

int main(int argc, char** argv) {
  const crc::Model models[] = {crc::Model::kCrc32, crc::Model::kCrc32c, crc::Model::kCrc64Nvme};
  const crc::Path paths[] = {crc::Path::kTable,   crc::Path::kSse42,  crc::Path::kPclmul,
                             crc::Path::kVpclmul, crc::Path::kArmCrc, crc::Path::kPmull};
  for (int i = 1; i < argc; ++i) {
    std::ifstream in(argv[i], std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "models_harness: cannot read %s\n", argv[i]);
      return 1;
    }
    const std::vector<unsigned char> data((std::istreambuf_iterator<char>(in)),
                                          std::istreambuf_iterator<char>());
    const std::size_t k = data.size() / 3;
    for (crc::Model m : models) {
      const char* name = crc::params(m).name;
      auto print = [&](const char* how, std::uint64_t value) {
        std::printf("%s %s %s %" PRIx64 "\n", argv[i], name, how, value);
      };
      for (crc::Path p : paths) {
        if (crc::path_available(m, p)) {
          print(crc::path_name(p), crc::extend_with(p, m, 0, data.data(), data.size()));
        }
      }
      const std::uint64_t a = crc::extend(m, 0, data.data(), k);
      const std::uint64_t b = crc::extend(m, 0, data.data() + k, data.size() - k);
      const crc::Length size_b{data.size() - k, 0};
      print("join", crc::join(m, a, b, size_b));
      print("join-portable", crc::join_with(false, m, a, b, size_b));
      if (crc::path_available(m, crc::Path::kPclmul) || crc::path_available(m, crc::Path::kPmull)) {
        print("join-hardware", crc::join_with(true, m, a, b, size_b));
      }
    }
  }
  return std::fflush(stdout) == 0 ? 0 : 1;
}
