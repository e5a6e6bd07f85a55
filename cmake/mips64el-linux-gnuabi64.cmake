# SPDX-License-Identifier: MIT
# Linux on 64-bit little-endian MIPS (Debian mips64el), under qemu-mips64el.
include(${CMAKE_CURRENT_LIST_DIR}/cross-common.cmake)
