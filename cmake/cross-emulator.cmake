# SPDX-License-Identifier: MIT
# chainsum_cross_emulator(<triple> <var>): sets <var> to the command (a list)
# that runs a program built for the GNU triple <triple> here, on x86-64 Linux:
# qemu-user with the cross C library of Debian's cross compiler, or nothing for
# i686, which runs natively (qemu-i386 would mix the host's /lib32 C library
# with the cross one). LD_LIBRARY_PATH keeps the cross C library in use where
# the target's multiarch one is installed too, which the host's ld.so.cache
# lists: the cross ld.so with another build's libc.so.6 crashes in fork.
function(chainsum_cross_emulator triple var)
  string(REGEX MATCH "^[^-]+" processor "${triple}")
  set(qemu_arm arm)
  set(qemu_aarch64 aarch64)
  set(qemu_mips64el mips64el)
  set(qemu_mipsel mipsel)
  set(qemu_powerpc64le ppc64le)
  set(qemu_s390x s390x)
  if(DEFINED qemu_${processor})
    set(${var} qemu-${qemu_${processor}} -L /usr/${triple} -E LD_LIBRARY_PATH=/usr/${triple}/lib
        PARENT_SCOPE)
  elseif(processor STREQUAL "i686")
    set(${var} "" PARENT_SCOPE)
  else()
    message(FATAL_ERROR "No emulator known for ${triple}")
  endif()
endfunction()
