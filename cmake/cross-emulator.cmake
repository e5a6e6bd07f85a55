# SPDX-License-Identifier: MIT
# chainsum_cross_emulator(<triple> <var>): sets <var> to the command (a list)
# that runs a program built for the GNU triple <triple> here, on x86-64 Linux:
# qemu-user with the cross C library of Debian's cross compiler, or nothing for
# i686, which runs natively (qemu-i386 would mix the host's /lib32 C library
# with the cross one). qemu-user names each CPU as the triple does, but for
# powerpc64le (qemu-ppc64le). LD_LIBRARY_PATH keeps the cross C library in use
# where the target's multiarch one is installed too, which the host's
# ld.so.cache lists: the cross ld.so with another build's libc.so.6 crashes in
# fork.
function(chainsum_cross_emulator triple var)
  string(REGEX MATCH "^[^-]+" processor "${triple}")
  string(REPLACE "powerpc64le" "ppc64le" qemu "${processor}")
  if(processor STREQUAL "i686")
    set(${var} "" PARENT_SCOPE)
  else()
    set(${var} qemu-${qemu} -L /usr/${triple} -E LD_LIBRARY_PATH=/usr/${triple}/lib PARENT_SCOPE)
  endif()
endfunction()
