// SPDX-License-Identifier: MIT
// Preloaded into chainsum by the allocation-failure test: refuses the first
// request for memory made while main runs (the engine's), and serves every
// other one, the run-time's own before and after main and after the refusal.
#include <dlfcn.h>
#include <errno.h>
#include <stddef.h>

extern "C" void* __libc_malloc(size_t size);

namespace {

bool armed = false;
int (*real_main)(int, char**, char**);

int armed_main(int argc, char** argv, char** envp) {
  armed = true;
  const int status = real_main(argc, argv, envp);
  armed = false;  // exit processing (a coverage build's counters, say) is served
  return status;
}

}  // namespace

extern "C" void* malloc(size_t size) {
  if (armed) {
    armed = false;
    errno = ENOMEM;
    return nullptr;
  }
  return __libc_malloc(size);
}

// The C run-time calls main through this; the wrapper arms the refusal.
extern "C" int __libc_start_main(int (*main)(int, char**, char**), int argc, char** argv,
                                 void (*init)(), void (*fini)(), void (*rtld_fini)(),
                                 void* stack_end) {
  typedef int (*StartMain)(int (*)(int, char**, char**), int, char**, void (*)(), void (*)(),
                           void (*)(), void*);
  const StartMain next = reinterpret_cast<StartMain>(dlsym(RTLD_NEXT, "__libc_start_main"));
  real_main = main;
  return next(armed_main, argc, argv, init, fini, rtld_fini, stack_end);
}
