# SPDX-License-Identifier: MIT
# Cross-building for Linux with Debian's cross compiler <triple>-g++, included
# by cmake/<triple>.cmake, which gives the GNU triple by its file name. The
# result runs here under its emulator (cmake/cross-emulator.cmake). Libraries
# for the target (GoogleTest and zlib, for the tests) come from Debian's
# multiarch packages, <package>:<arch>, in /usr/lib/<triple>.
get_filename_component(triple "${CMAKE_PARENT_LIST_FILE}" NAME_WE)
string(REGEX MATCH "^[^-]+" processor "${triple}")

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${processor})
set(CMAKE_LIBRARY_ARCHITECTURE ${triple})
find_program(CMAKE_CXX_COMPILER NAMES ${triple}-g++ REQUIRED)

include(${CMAKE_CURRENT_LIST_DIR}/cross-emulator.cmake)
chainsum_cross_emulator(${triple} CMAKE_CROSSCOMPILING_EMULATOR)

# The cross compiler's own tree first, then the multiarch libraries.
set(CMAKE_FIND_ROOT_PATH /usr/${triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
