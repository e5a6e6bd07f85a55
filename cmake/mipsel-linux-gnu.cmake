# SPDX-License-Identifier: MIT
# Linux on 32-bit little-endian MIPS (Debian mipsel), under qemu-mipsel.
include(${CMAKE_CURRENT_LIST_DIR}/cross-common.cmake)
