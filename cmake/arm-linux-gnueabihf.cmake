# SPDX-License-Identifier: MIT
# Linux on 32-bit ARM, hard-float EABI (Debian armhf), under qemu-arm.
include(${CMAKE_CURRENT_LIST_DIR}/cross-common.cmake)
