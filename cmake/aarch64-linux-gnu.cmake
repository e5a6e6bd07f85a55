# SPDX-License-Identifier: MIT
# Linux on aarch64 (Debian arm64), under qemu-aarch64.
include(${CMAKE_CURRENT_LIST_DIR}/cross-common.cmake)
