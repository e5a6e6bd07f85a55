# SPDX-License-Identifier: MIT
# Linux on 64-bit RISC-V (Debian riscv64), under qemu-riscv64.
include(${CMAKE_CURRENT_LIST_DIR}/cross-common.cmake)
