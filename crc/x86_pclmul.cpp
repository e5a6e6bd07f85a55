// SPDX-License-Identifier: MIT
// PCLMULQDQ folding of every model, 128 bits a lane, and the multiply mod P
// for the joins. Built with PCLMULQDQ enabled; used only where x86_has says
// the CPU has it.
#include <cstddef>
#include <cstdint>

#include "crc.h"
#include "fold.h"
#include "paths.h"
#include "x86_ops.h"

namespace crc {
namespace paths {
namespace {

// Eight lanes a block: enough multiplies in flight to cover their latency.
constexpr unsigned kLanes = 8;

template <class K>
std::uint64_t fold_extend(Model model, std::uint64_t crc, const unsigned char* data,
                          std::size_t size) {
  return fold::extend<K, x86::Sse, kLanes, x86::Sse>(
      crc, data, size, [model](std::uint64_t c, const unsigned char* d, std::size_t n) {
        return table_extend(model, c, d, n);
      });
}

}  // namespace

std::uint64_t pclmul_extend(Model model, std::uint64_t crc, const unsigned char* data,
                            std::size_t size) {
  switch (model) {
    case Model::kCrc32:
      return fold_extend<x86::Crc32Keys>(model, crc, data, size);
    case Model::kCrc32c:
      return fold_extend<x86::Crc32cKeys>(model, crc, data, size);
    case Model::kCrc64Nvme:
      break;
  }
  return fold_extend<x86::Crc64NvmeKeys>(model, crc, data, size);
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
