# SPDX-License-Identifier: MIT
# Linux on 32-bit x86 (Debian i386), run natively on x86-64.
include(${CMAKE_CURRENT_LIST_DIR}/cross-common.cmake)
