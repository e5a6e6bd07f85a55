// SPDX-License-Identifier: MIT
// Preloaded into chainsum by the write-failure test: printf writes nothing,
// fails and leaves errno as it was, as the C standard allows a C library to
// do. The checked form is what printf becomes with _FORTIFY_SOURCE.
#include <stdio.h>

extern "C" int printf(const char*, ...) { return -1; }

extern "C" int __printf_chk(int, const char*, ...) { return -1; }
