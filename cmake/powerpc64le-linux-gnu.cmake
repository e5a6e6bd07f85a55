# SPDX-License-Identifier: MIT
# Linux on little-endian POWER (Debian ppc64el), under qemu-ppc64le.
include(${CMAKE_CURRENT_LIST_DIR}/cross-common.cmake)
