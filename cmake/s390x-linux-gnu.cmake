# SPDX-License-Identifier: MIT
# Linux on IBM Z, big-endian (Debian s390x), under qemu-s390x.
include(${CMAKE_CURRENT_LIST_DIR}/cross-common.cmake)
