// SPDX-License-Identifier: MIT
// Preloaded into crcsum by tests/crcsum_e2e.py: alters the file named by
// CRCSUM_SHIM_FILE at the first read of it (read, pread), before that read,
// as CRCSUM_SHIM_ACTION says: change (one byte rewritten, same size), shrink
// (cut to half) or grow (4096 bytes appended). Only once per process, so the
// run is the same every time. One more, nothread, fails every thread's start
// (EAGAIN), as a system out of threads does.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <pthread.h>

namespace {

std::atomic<bool> g_done{false};

void alter(int fd) {
  if (g_done.load()) return;
  const char* path = getenv("CRCSUM_SHIM_FILE");
  const char* action = getenv("CRCSUM_SHIM_ACTION");
  if (path == nullptr || action == nullptr) return;
  struct stat target, st;
  if (fstat(fd, &st) != 0 || stat(path, &target) != 0) return;
  if (st.st_dev != target.st_dev || st.st_ino != target.st_ino) return;
  if (g_done.exchange(true)) return;
  const int w = open(path, O_WRONLY);
  if (w < 0) abort();
  bool ok = false;
  if (strcmp(action, "change") == 0) {
    // The first byte, inverted: read through fd (g_done is set, so this
    // read passes straight on).
    unsigned char byte = 0;
    ok = ::pread(fd, &byte, 1, 0) == 1;
    byte = static_cast<unsigned char>(byte ^ 0xff);
    ok = ok && pwrite(w, &byte, 1, 0) == 1;
  } else if (strcmp(action, "shrink") == 0) {
    ok = ftruncate(w, target.st_size / 2) == 0;
  } else if (strcmp(action, "grow") == 0) {
    static const char kMore[4096] = {1};
    ok = pwrite(w, kMore, sizeof kMore, target.st_size) == static_cast<ssize_t>(sizeof kMore);
  }
  if (!ok || close(w) != 0) abort();
}

template <typename F>
F next(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

bool action_is(const char* name) {
  const char* action = getenv("CRCSUM_SHIM_ACTION");
  return action != nullptr && strcmp(action, name) == 0;
}

}  // namespace

extern "C" {

int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*fn)(void*), void* arg) {
  static const auto real =
      next<int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*)>("pthread_create");
  if (action_is("nothread")) return EAGAIN;
  return real(thread, attr, fn, arg);
}

ssize_t read(int fd, void* buf, size_t n) {
  static const auto real = next<ssize_t (*)(int, void*, size_t)>("read");
  alter(fd);
  return real(fd, buf, n);
}

ssize_t pread(int fd, void* buf, size_t n, off_t offset) {
  static const auto real = next<ssize_t (*)(int, void*, size_t, off_t)>("pread");
  alter(fd);
  return real(fd, buf, n, offset);
}

ssize_t pread64(int fd, void* buf, size_t n, off64_t offset) {
  static const auto real = next<ssize_t (*)(int, void*, size_t, off64_t)>("pread64");
  alter(fd);
  return real(fd, buf, n, offset);
}

}  // extern "C"
