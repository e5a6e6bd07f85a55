# SPDX-License-Identifier: MIT
# Linux on 32-bit ARM, soft-float EABI (Debian armel), under qemu-arm.
include(${CMAKE_CURRENT_LIST_DIR}/cross-common.cmake)
