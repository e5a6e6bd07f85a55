// SPDX-License-Identifier: MIT
// PCLMULQDQ folding of every model, 128 bits a lane, and the joins by the
// multiply mod P. Built with PCLMULQDQ and SSE4.2 enabled; used only where
// x86_has says the CPU has both (CRC-32C's short inputs take the crc32
// instruction).
#include <cstddef>
#include <cstdint>

#include "crc.h"
#include "fold.h"
#include "join.h"
#include "paths.h"
#include "x86_ops.h"

namespace crc {
namespace paths {
namespace {

std::uint64_t crc32(Model model, std::uint64_t crc, const unsigned char* data, std::size_t size) {
  return x86::sse_fold<x86::Crc32Keys>(model, table_extend, crc, data, size);
}

// Measured here: the crc32 instruction is faster below 256 bytes, and for
// the last bytes.
std::uint64_t crc32c(Model model, std::uint64_t crc, const unsigned char* data, std::size_t size) {
  if (size < 256) return sse42_extend(model, crc, data, size);
  return x86::fold_by<x86::Crc32cKeys, x86::Sse, 8>(model, sse42_extend, crc, data, size);
}

std::uint64_t crc64nvme(Model model, std::uint64_t crc, const unsigned char* data,
                        std::size_t size) {
  return x86::sse_fold<x86::Crc64NvmeKeys>(model, table_extend, crc, data, size);
}

// By Model.
constexpr x86::Extend kExtend[] = {crc32, crc32c, crc64nvme};
constexpr Join kJoin[] = {join<32, fold::multiply<x86::Crc32Keys, x86::Sse>>,
                          join<32, fold::multiply<x86::Crc32cKeys, x86::Sse>>,
                          fold::join64<x86::Crc64NvmeKeys, x86::Sse>};

}  // namespace

std::uint64_t pclmul_extend(Model model, std::uint64_t crc, const unsigned char* data,
                            std::size_t size) {
  return kExtend[static_cast<unsigned>(model)](model, crc, data, size);
}

Join pclmul_join(Model model) { return kJoin[static_cast<unsigned>(model)]; }

}  // namespace paths
}  // namespace crc
