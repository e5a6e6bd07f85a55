// SPDX-License-Identifier: MIT
// PCLMULQDQ folding of every model, 128 bits a lane, and the multiply mod P
// for the joins. Built with PCLMULQDQ and SSE4.2 enabled; used only where
// x86_has says the CPU has both (CRC-32C's short inputs take the crc32
// instruction).
#include <cstddef>
#include <cstdint>

#include "crc.h"
#include "fold.h"
#include "paths.h"
#include "x86_ops.h"

namespace crc {
namespace paths {
std::uint64_t pclmul_extend(Model model, std::uint64_t crc, const unsigned char* data,
                            std::size_t size) {
  switch (model) {
    case Model::kCrc32:
      return x86::sse_fold<x86::Crc32Keys>(model, table_extend, crc, data, size);
    case Model::kCrc32c:
      // Measured here: the crc32 instruction is faster below 256 bytes, and
      // for the last bytes.
      if (size < 256) return sse42_extend(model, crc, data, size);
      return x86::sse_fold<x86::Crc32cKeys>(model, sse42_extend, crc, data, size);
    case Model::kCrc64Nvme:
      break;
  }
  return x86::sse_fold<x86::Crc64NvmeKeys>(model, table_extend, crc, data, size);
}

std::uint64_t pclmul_multiply(Model model, std::uint64_t a, std::uint64_t b) {
  switch (model) {
    case Model::kCrc32:
      return fold::multiply<x86::Crc32Keys, x86::Sse>(a, b);
    case Model::kCrc32c:
      return fold::multiply<x86::Crc32cKeys, x86::Sse>(a, b);
    case Model::kCrc64Nvme:
      break;
  }
  return fold::multiply<x86::Crc64NvmeKeys, x86::Sse>(a, b);
}

}  // namespace paths
}  // namespace crc
