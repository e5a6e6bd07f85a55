# SPDX-License-Identifier: MIT
# Other builds of the tool and other CPUs, each checked by tests that
# `ctest -j` runs side by side:
# - CHAINSUM_CROSS_TARGETS: for each entry <triple>[:suite][:portable], the tool
#   cross-built with cmake/<triple>.cmake in <triple>[-portable] and the
#   end-to-end table run here against it under its emulator (test
#   cross_<triple>[-portable]), and crcsum's suite with smaller files
#   (cross_<triple>[-portable]_crcsum). With :suite the whole test suite is
#   built for the target instead and run there under the emulator; it needs GoogleTest
#   and zlib for the target (scripts/install-cross-deps.sh installs them).
#   :portable builds it without the carry-less multiply.
# - CHAINSUM_CPU_MODELS: x86-64 CPU models for qemu-x86_64 -cpu; under each
#   the engine tests run, comparing the engine picked with the model's CPUID
#   (test cpu_<model>_engine), and the end-to-end table runs against the tool
#   built here (cpu_<model>_e2e) and crcsum's (cpu_<model>_crcsum), which die
#   on an instruction the model lacks;
#   so do the CRC models' tests, comparing the paths available with the
#   model's CPUID (cpu_<model>_models), and their check against crcmod
#   (cpu_<model>_crcmod).
include(ExternalProject)
include(${CMAKE_CURRENT_LIST_DIR}/cross-emulator.cmake)

set(CHAINSUM_CROSS_TARGETS "" CACHE STRING
    "Cross-builds checked under their emulators: <triple>[:suite][:portable] for cmake/<triple>.cmake")
set(CHAINSUM_CPU_MODELS "" CACHE STRING "x86-64 CPU models to run the tests under qemu-x86_64")

set(cross_builds)
foreach(entry IN LISTS CHAINSUM_CROSS_TARGETS)
  string(REPLACE ":" ";" flags "${entry}")
  list(POP_FRONT flags triple)
  set(name ${triple})
  set(suite OFF)
  set(clmul ${CHAINSUM_CLMUL})
  foreach(flag IN LISTS flags)
    if(flag STREQUAL "suite")
      set(suite ON)
    elseif(flag STREQUAL "portable")
      set(clmul OFF)
      string(APPEND name -portable)
    else()
      message(FATAL_ERROR "CHAINSUM_CROSS_TARGETS: unknown flag '${flag}' in '${entry}'")
    endif()
  endforeach()
  if(NOT EXISTS ${PROJECT_SOURCE_DIR}/cmake/${triple}.cmake)
    message(FATAL_ERROR "CHAINSUM_CROSS_TARGETS: no cmake/${triple}.cmake")
  endif()

  set(dir ${CMAKE_BINARY_DIR}/${name})
  # The suite links zlib statically: its shared library need not be where
  # the emulator's C library looks. Without the suite zlib is not used.
  set(zlib_static)
  if(suite)
    set(zlib_static -DZLIB_USE_STATIC_LIBS=ON)
  endif()
  # Always built: the sub-build's own make decides what is out of date.
  ExternalProject_Add(cross_${name}
    SOURCE_DIR ${PROJECT_SOURCE_DIR}
    BINARY_DIR ${dir}
    CMAKE_ARGS -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/${triple}.cmake
               -DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE}
               -DCHAINSUM_WERROR=${CHAINSUM_WERROR}
               -DCHAINSUM_CLMUL=${clmul}
               -DBUILD_TESTING=${suite}
               ${zlib_static}
    BUILD_ALWAYS ON
    INSTALL_COMMAND ""
    EXCLUDE_FROM_ALL ON)
  list(APPEND cross_builds cross_${name})

  if(suite)
    add_test(NAME cross_${name}
             COMMAND ${CMAKE_CTEST_COMMAND} --test-dir ${dir} --output-on-failure
                     --no-tests=error)
  else()
    chainsum_cross_emulator(${triple} emulator)
    add_test(NAME cross_${name} COMMAND chainsum_e2e -- ${emulator} ${dir}/chainsum)
    if(NOT crcmod_skip)
      add_test(NAME cross_${name}_crcsum
               COMMAND ${CHAINSUM_DEBIAN_PYTHON3} ${CRCSUM_E2E_PY} --quick -- ${emulator} ${dir}/crcsum)
    endif()
  endif()
endforeach()

if(CHAINSUM_CPU_MODELS AND NOT CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
  message(FATAL_ERROR "CHAINSUM_CPU_MODELS: the tool is built for ${CMAKE_SYSTEM_PROCESSOR}, not x86-64")
endif()
foreach(model IN LISTS CHAINSUM_CPU_MODELS)
  set(qemu qemu-x86_64 -cpu ${model})
  add_test(NAME cpu_${model}_engine COMMAND ${qemu} $<TARGET_FILE:chainsum_engine_test>)
  add_test(NAME cpu_${model}_e2e COMMAND chainsum_e2e -- ${qemu} $<TARGET_FILE:chainsum>)
  if(NOT crcmod_skip)
    add_test(NAME cpu_${model}_crcsum
             COMMAND ${CHAINSUM_DEBIAN_PYTHON3} ${CRCSUM_E2E_PY} --quick -- ${qemu} $<TARGET_FILE:crcsum>)
  endif()
  add_test(NAME cpu_${model}_models COMMAND ${qemu} $<TARGET_FILE:chainsum_models_test>)
  if(NOT crcmod_skip)
    add_test(NAME cpu_${model}_crcmod
             COMMAND ${CHAINSUM_DEBIAN_PYTHON3} ${PROJECT_SOURCE_DIR}/tests/models_crcmod.py
                     ${qemu} $<TARGET_FILE:chainsum_models_harness>)
  endif()
endforeach()

# Everything these tests run: `cmake --build <dir> --target cross`.
add_custom_target(cross)
add_dependencies(cross chainsum crcsum chainsum_e2e chainsum_engine_test chainsum_models_test
                 chainsum_models_harness ${cross_builds})
