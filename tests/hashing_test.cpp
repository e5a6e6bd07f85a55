// SPDX-License-Identifier: MIT
// crcsum's reading of files against one serial pass over the same bytes
// (zlib's for CRC-32): whole files, ranges and parts on 1 to 15 threads,
// streams, the files it refuses, and files that change while they are read.
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <new>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "hashing.h"

// While set, the reading buffer (128 KiB, allocated without throwing) is
// refused, as by a system out of memory. Not under AddressSanitizer, whose
// run-time has its own operator new.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define HASHING_TEST_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define HASHING_TEST_ASAN 1
#endif
std::atomic<bool> g_refuse_buffer{false};

#ifndef HASHING_TEST_ASAN
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
  if (n == 128 * 1024 && g_refuse_buffer.load()) return nullptr;
  try {
    return ::operator new[](n);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
#endif

namespace {

using crcsum::hash_file;
using crcsum::Part;
using crcsum::Request;
using crcsum::Result;

constexpr crc::Model kModels[] = {crc::Model::kCrc32, crc::Model::kCrc32c, crc::Model::kCrc64Nvme};
// The reading's sizes that the cases are cut around: its buffer, and the
// bytes that one thread takes.
constexpr std::uint64_t kBuffer = 128 * 1024;
constexpr std::uint64_t kPerThread = 16 * 1024 * 1024;

std::uint64_t reference(crc::Model model, const std::string& data, std::uint64_t offset,
                        std::uint64_t length) {
  const auto* p = reinterpret_cast<const unsigned char*>(data.data()) + offset;
  if (model == crc::Model::kCrc32) return crc32_z(0, p, static_cast<z_size_t>(length));
  // One serial pass: no join (the models' own tests check the engine).
  return crc::extend(model, 0, p, static_cast<std::size_t>(length));
}

std::string random_bytes(std::size_t n, unsigned seed) {
  std::mt19937_64 gen(seed);
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; i += 8) {
    std::uint64_t v = gen();
    std::memcpy(&s[i], &v, std::min<std::size_t>(8, n - i));
  }
  return s;
}

void write_file(const std::string& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
  ASSERT_TRUE(out.good()) << path;
}

class Hashing : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const char* tmp = std::getenv("TMPDIR");
    std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/hashing_test.XXXXXX";
    ASSERT_NE(mkdtemp(&templ[0]), nullptr);
    dir_ = new std::string(templ);
    // Big enough for three threads (one per 16 MiB), and not a multiple of
    // the buffer.
    big_ = new std::string(random_bytes(2 * kPerThread + 12345, 1));
    write_file(path("big"), *big_);
  }
  static void TearDownTestSuite() {
    std::string cmd = "rm -rf '" + *dir_ + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    delete dir_;
    delete big_;
  }
  void TearDown() override {
    crcsum::set_read_hook(nullptr);
    crcsum::set_state_hook(nullptr);
  }

  static std::string path(const std::string& name) { return *dir_ + "/" + name; }

  static std::string* dir_;
  static std::string* big_;
};
std::string* Hashing::dir_;
std::string* Hashing::big_;

Request request(crc::Model model, unsigned jobs) {
  Request r;
  r.model = model;
  r.jobs = jobs;
  return r;
}

// Parts of data[offset, offset + length) as the request cuts them.
std::vector<Part> expected_parts(crc::Model model, const std::string& data, std::uint64_t offset,
                                 std::uint64_t length, const std::vector<std::uint64_t>& sizes) {
  std::vector<Part> parts;
  std::uint64_t at = 0;
  std::size_t k = 0;
  do {
    std::uint64_t n = sizes.size() == 1 ? std::min(sizes[0], length - at) : sizes[k++];
    parts.push_back(Part{at, n, reference(model, data, offset + at, n)});
    at += n;
  } while (at < length);
  return parts;
}

void expect_parts(const std::vector<Part>& got, const std::vector<Part>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(got[i].offset, want[i].offset) << "part " << i;
    EXPECT_EQ(got[i].size, want[i].size) << "part " << i;
    EXPECT_EQ(got[i].crc, want[i].crc) << "part " << i;
  }
}

TEST_F(Hashing, WholeFilesOfEverySizeOnAnyNumberOfThreads) {
  const std::uint64_t sizes[] = {0,           1,           kBuffer - 1, kBuffer,
                                 kBuffer + 1, 3 * kBuffer, kPerThread,  kPerThread + 1};
  for (std::uint64_t size : sizes) {
    std::string name = "whole" + std::to_string(size);
    write_file(path(name), big_->substr(0, size));
    for (crc::Model model : kModels) {
      const std::uint64_t want = reference(model, *big_, 0, size);
      for (unsigned jobs : {0u, 2u}) {
        Result got;
        std::string error;
        ASSERT_TRUE(hash_file(path(name), request(model, jobs), &got, &error)) << error;
        EXPECT_EQ(got.size, size);
        EXPECT_EQ(got.crc, want) << crc::params(model).name << " size " << size << " jobs " << jobs;
        EXPECT_TRUE(got.parts.empty());
      }
    }
  }
  // The file of three threads, on every number of them up to more than it
  // takes.
  for (crc::Model model : kModels) {
    const std::uint64_t want = reference(model, *big_, 0, big_->size());
    for (unsigned jobs : {1u, 2u, 4u}) {
      Result got;
      std::string error;
      ASSERT_TRUE(hash_file(path("big"), request(model, jobs), &got, &error)) << error;
      EXPECT_EQ(got.size, big_->size());
      EXPECT_EQ(got.crc, want) << crc::params(model).name << " jobs " << jobs;
    }
  }
}

TEST_F(Hashing, RangesAndParts) {
  struct Case {
    std::uint64_t offset;
    bool has_length;
    std::uint64_t length;
    std::vector<std::uint64_t> parts;
  };
  const std::uint64_t size = big_->size();
  const Case cases[] = {
      {0, false, 0, {}},
      {0, true, 0, {}},
      {size, false, 0, {}},
      {size - 1, true, 1, {}},
      {7, true, 2 * kPerThread + 5, {}},
      {kBuffer + 3, false, 0, {}},
      // Parts of one size: a shorter last part, an exact multiple, one part
      // bigger than the bytes, one part of no bytes.
      {0, false, 0, {5 * 1024 * 1024 + 7}},
      {0, true, 2 * kPerThread, {8 * 1024 * 1024}},
      {3, true, 1000, {4096}},
      {3, true, 1000, {1}},
      {size, false, 0, {4096}},
      // A list that adds up, parts of one byte and parts past thread ranges.
      {0, false, 0, {1, kPerThread - 1, kPerThread + 1, 12344}},
      {100, true, 10, {1, 2, 3, 4}},
  };
  for (const Case& c : cases) {
    Request req;
    req.offset = c.offset;
    req.has_length = c.has_length;
    req.length = c.length;
    req.part_sizes = c.parts;
    const std::uint64_t length = c.has_length ? c.length : size - c.offset;
    // Each case with one model (in turn), on one thread and on more.
    const crc::Model model = kModels[(&c - cases) % 3];
    req.model = model;
    for (unsigned jobs : {1u, 5u}) {
      req.jobs = jobs;
      Result got;
      std::string error;
      SCOPED_TRACE(::testing::Message()
                   << crc::params(model).name << " offset " << c.offset << " length " << length
                   << " parts " << c.parts.size() << " jobs " << jobs);
      ASSERT_TRUE(hash_file(path("big"), req, &got, &error)) << error;
      EXPECT_EQ(got.size, length);
      EXPECT_EQ(got.crc, reference(model, *big_, c.offset, length));
      if (c.parts.empty())
        EXPECT_TRUE(got.parts.empty());
      else
        expect_parts(got.parts, expected_parts(model, *big_, c.offset, length, c.parts));
    }
  }
}

TEST_F(Hashing, RefusedRangesAndParts) {
  write_file(path("ten"), "0123456789");
  write_file(path("empty"), "");
  struct Case {
    std::string file;
    std::uint64_t offset;
    bool has_length;
    std::uint64_t length;
    std::vector<std::uint64_t> parts;
    std::string error;
  };
  const std::uint64_t max = UINT64_MAX;
  const Case cases[] = {
      {"ten", 11, false, 0, {}, "range past the end of the file"},
      {"ten", 10, true, 1, {}, "range past the end of the file"},
      {"ten", 1, true, 10, {}, "range past the end of the file"},
      {"ten", 2, true, max, {}, "range past the end of the file"},
      {"empty", 1, false, 0, {}, "range past the end of the file"},
      {"empty", 0, true, 1, {}, "range past the end of the file"},
      {"ten", 0, false, 0, {4, 5}, "part sizes add up to 9, the file has 10 bytes"},
      {"ten", 0, false, 0, {4, 5, 2}, "part sizes add up to 11, the file has 10 bytes"},
      {"ten", 2, false, 0, {4, 5}, "part sizes add up to 9, the range has 8 bytes"},
      {"ten", 0, true, 3, {1, 1}, "part sizes add up to 2, the range has 3 bytes"},
      {"ten",
       0,
       false,
       0,
       {max, 2},
       "part sizes add up to more than 18446744073709551615, the file has 10 bytes"},
      {"empty", 0, false, 0, {5, 5}, "part sizes add up to 10, the file has 0 bytes"},
  };
  for (const Case& c : cases) {
    Request req;
    req.offset = c.offset;
    req.has_length = c.has_length;
    req.length = c.length;
    req.part_sizes = c.parts;
    for (unsigned jobs : {1u, 4u}) {
      req.jobs = jobs;
      Result got;
      got.size = 99;
      std::string error;
      EXPECT_FALSE(hash_file(path(c.file), req, &got, &error));
      EXPECT_EQ(error, c.error) << c.file << " offset " << c.offset;
      EXPECT_EQ(got.size, 0u);
      EXPECT_TRUE(got.parts.empty());
    }
  }
}

TEST_F(Hashing, ThreadWithoutItsBufferFailsTheFile) {
#ifdef HASHING_TEST_ASAN
  GTEST_SKIP() << "operator new is AddressSanitizer's";
#endif
  for (unsigned jobs : {1u, 4u}) {
    Result got;
    std::string error;
    g_refuse_buffer = true;
    const bool ok = hash_file(path("big"), request(crc::Model::kCrc32, jobs), &got, &error);
    g_refuse_buffer = false;
    EXPECT_FALSE(ok) << "jobs " << jobs;
    EXPECT_EQ(error, std::strerror(ENOMEM));
    EXPECT_EQ(got.size, 0u);
  }
}

TEST_F(Hashing, EmptyFileHasOnePartOfNoBytes) {
  write_file(path("empty"), "");
  Request req = request(crc::Model::kCrc32c, 4);
  req.part_sizes = {8 * 1024 * 1024};
  Result got;
  std::string error;
  ASSERT_TRUE(hash_file(path("empty"), req, &got, &error)) << error;
  EXPECT_EQ(got.size, 0u);
  EXPECT_EQ(got.crc, 0u);
  expect_parts(got.parts, {Part{0, 0, 0}});
}

TEST_F(Hashing, FilesItRefuses) {
  ASSERT_EQ(mkdir(path("dir").c_str(), 0755), 0);
  Result got;
  std::string error;
  EXPECT_FALSE(hash_file(path("dir"), Request(), &got, &error));
  EXPECT_EQ(error, std::strerror(EISDIR));
  EXPECT_FALSE(hash_file(path("missing"), Request(), &got, &error));
  EXPECT_EQ(error, std::strerror(ENOENT));
  EXPECT_FALSE(hash_file(path("missing") + "/x", Request(), &got, &error));
  EXPECT_EQ(error, std::strerror(ENOENT));
  write_file(path("file"), "x");
  EXPECT_FALSE(hash_file(path("file") + "/x", Request(), &got, &error));
  EXPECT_EQ(error, std::strerror(ENOTDIR));
  // A stream whose read fails: nothing is mapped at address 0.
  struct stat st;
  if (stat("/proc/self/mem", &st) == 0 && st.st_size == 0) {
    EXPECT_FALSE(hash_file("/proc/self/mem", Request(), &got, &error));
    EXPECT_EQ(error, std::strerror(EIO));
  }
  // Root reads a file of mode 000.
  if (geteuid() != 0) {
    write_file(path("secret"), "x");
    ASSERT_EQ(chmod(path("secret").c_str(), 0), 0);
    EXPECT_FALSE(hash_file(path("secret"), Request(), &got, &error));
    EXPECT_EQ(error, std::strerror(EACCES));
  }
}

// Writes data into the FIFO at path from another thread, in pieces of
// uneven size, so that the reader gets short reads.
std::thread fifo_writer(const std::string& path, const std::string& data) {
  return std::thread([path, data] {
    int fd = open(path.c_str(), O_WRONLY);
    if (fd < 0) return;
    std::size_t at = 0, piece = 1;
    while (at < data.size()) {
      std::size_t n = std::min(piece, data.size() - at);
      ssize_t put = write(fd, data.data() + at, n);
      if (put <= 0) break;
      at += static_cast<std::size_t>(put);
      piece = piece * 7 % 100003 + 1;
    }
    close(fd);
  });
}

TEST_F(Hashing, FifoIsReadAsAStream) {
  const std::string fifo = path("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string data = big_->substr(0, 3 * kBuffer + 17);
  struct Case {
    std::vector<std::uint64_t> parts;
    std::string data;
    std::string error;
  };
  const Case cases[] = {
      {{}, data, ""},
      {{}, "", ""},
      {{100000}, data, ""},
      {{100000}, "", ""},
      {{kBuffer, 2 * kBuffer, 17}, data, ""},
      {{kBuffer, 2 * kBuffer}, data, "part sizes add up to 393216, the file has 393233 bytes"},
      {{kBuffer, 2 * kBuffer, 18}, data, "part sizes add up to 393234, the file has 393233 bytes"},
  };
  for (const Case& c : cases) {
    for (crc::Model model : kModels) {
      Request req = request(model, 8);
      req.part_sizes = c.parts;
      std::thread writer = fifo_writer(fifo, c.data);
      Result got;
      std::string error;
      bool ok = hash_file(fifo, req, &got, &error);
      writer.join();
      SCOPED_TRACE(::testing::Message() << crc::params(model).name << " parts " << c.parts.size()
                                        << " size " << c.data.size());
      if (!c.error.empty()) {
        EXPECT_FALSE(ok);
        EXPECT_EQ(error, c.error);
        continue;
      }
      ASSERT_TRUE(ok) << error;
      EXPECT_EQ(got.size, c.data.size());
      EXPECT_EQ(got.crc, reference(model, c.data, 0, c.data.size()));
      if (c.parts.empty())
        EXPECT_TRUE(got.parts.empty());
      else
        expect_parts(got.parts, expected_parts(model, c.data, 0, c.data.size(), c.parts));
    }
  }
  // No range of a stream: refused before it is read (/dev/null would read
  // as no bytes, a range of it as past its end).
  Request req;
  req.offset = 1;
  Result got;
  std::string error;
  EXPECT_FALSE(hash_file("/dev/null", req, &got, &error));
  EXPECT_EQ(error, "--offset and --length need a regular file");
  req.offset = 0;
  req.has_length = true;
  EXPECT_FALSE(hash_file("/dev/null", req, &got, &error));
  EXPECT_EQ(error, "--offset and --length need a regular file");
  req.has_length = false;
  ASSERT_TRUE(hash_file("/dev/null", req, &got, &error)) << error;
  EXPECT_EQ(got.size, 0u);
}

// A signal whose handler does not restart calls, sent while the FIFO's open
// and its reads wait for the writer: both go on (EINTR).
void on_signal(int) {}

TEST_F(Hashing, OpenAndReadsGoOnAfterASignal) {
  const std::string fifo = path("slow");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  struct sigaction action {
  }, old{};
  action.sa_handler = on_signal;  // no SA_RESTART
  sigemptyset(&action.sa_mask);
  ASSERT_EQ(sigaction(SIGUSR1, &action, &old), 0);
  const pthread_t reader = pthread_self();
  const std::string data = "some bytes, late";
  std::atomic<bool> done{false};
  std::thread writer([&] {
    auto signals = [reader] {
      for (int i = 0; i < 20; ++i) {
        pthread_kill(reader, SIGUSR1);
        usleep(1000);
      }
    };
    // A reader that gave up fails the test, not hangs it: the open does not
    // wait for a reader, and a write to none fails.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    signals();  // while the open waits
    int fd;
    while ((fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK)) < 0 && !done) usleep(1000);
    if (fd < 0) return;
    signals();                                          // while the read waits
    ssize_t put = write(fd, data.data(), data.size());  // the reader checks what came
    (void)put;
    close(fd);
  });
  Result got;
  std::string error;
  bool ok = hash_file(fifo, Request(), &got, &error);
  done = true;
  writer.join();
  sigaction(SIGUSR1, &old, nullptr);
  ASSERT_TRUE(ok) << error;
  EXPECT_EQ(got.size, data.size());
  EXPECT_EQ(got.crc, reference(crc::Model::kCrc32, data, 0, data.size()));
}

TEST_F(Hashing, ProcFileIsReadToItsEnd) {
  // Its size reads 0, and it has bytes.
  const char* proc = "/proc/version";
  struct stat st;
  if (stat(proc, &st) != 0 || st.st_size != 0) GTEST_SKIP() << "no /proc/version of size 0";
  std::ifstream in(proc, std::ios::binary);
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(data.empty());
  for (crc::Model model : kModels) {
    Request req = request(model, 4);
    req.part_sizes = {5};
    Result got;
    std::string error;
    ASSERT_TRUE(hash_file(proc, req, &got, &error)) << error;
    EXPECT_EQ(got.size, data.size());
    EXPECT_EQ(got.crc, reference(model, data, 0, data.size()));
    expect_parts(got.parts, expected_parts(model, data, 0, data.size(), {5}));
    // A range of it, as of a regular file.
    req.part_sizes.clear();
    req.offset = 2;
    req.has_length = true;
    req.length = data.size() - 3;
    ASSERT_TRUE(hash_file(proc, req, &got, &error)) << error;
    EXPECT_EQ(got.crc, reference(model, data, 2, data.size() - 3));
    req.length = data.size();
    EXPECT_FALSE(hash_file(proc, req, &got, &error));
    EXPECT_EQ(error, "range past the end of the file");
    req.offset = 1;
    req.length = UINT64_MAX;  // its end past 2^64 - 1
    EXPECT_FALSE(hash_file(proc, req, &got, &error));
    EXPECT_EQ(error, "range past the end of the file");
  }
}

// Standard input from where it stands, as a stream.
TEST_F(Hashing, StandardInput) {
  const std::string data = big_->substr(0, 2 * kBuffer + 3);
  write_file(path("stdin"), data);
  int saved = dup(0);
  ASSERT_GE(saved, 0);
  int fd = open(path("stdin").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(lseek(fd, 10, SEEK_SET), 10);
  ASSERT_EQ(dup2(fd, 0), 0);
  close(fd);
  Result got;
  std::string error;
  bool ok = hash_file("-", request(crc::Model::kCrc32, 4), &got, &error);
  dup2(saved, 0);
  close(saved);
  ASSERT_TRUE(ok) << error;
  EXPECT_EQ(got.size, data.size() - 10);
  EXPECT_EQ(got.crc, reference(crc::Model::kCrc32, data, 10, data.size() - 10));
}

TEST(AvailableProcessors, CountsTheCpusThisThreadMayRunOn) {
  EXPECT_GE(crcsum::available_processors(), 1u);
  unsigned one = 0;
  std::thread t([&one] {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return;
    int first = 0;
    while (!CPU_ISSET(first, &set)) ++first;
    CPU_ZERO(&set);
    CPU_SET(first, &set);
    if (sched_setaffinity(0, sizeof set, &set) == 0) one = crcsum::available_processors();
  });
  t.join();
  EXPECT_EQ(one, 1u);
}

// What a read hook does to the file, once, when a read ends at or past
// g_when: the change under test.
std::function<void()> g_change;
std::atomic<std::uint64_t> g_when{0};
std::atomic<bool> g_done{false};
crcsum::FileState g_state;
void change_once(std::uint64_t end) {
  if (end >= g_when && !g_done.exchange(true)) g_change();
}

// Waits until the kernel's clock for file times has passed the times that
// path has, so that a change made now gives it another ctime.
void wait_for_new_ctime(const std::string& dir, const std::string& path) {
  struct stat st, probe;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  const std::string p = dir + "/probe";
  for (int i = 0; i < 100000; ++i) {
    write_file(p, "");
    ASSERT_EQ(stat(p.c_str(), &probe), 0);
    if (probe.st_ctim.tv_sec != st.st_ctim.tv_sec || probe.st_ctim.tv_nsec != st.st_ctim.tv_nsec)
      return;
  }
  FAIL() << "the file times' clock did not move";
}

TEST_F(Hashing, FileThatChangesWhileItIsRead) {
  // Two threads' worth.
  const std::string data = big_->substr(0, kPerThread + kBuffer + 5);
  const std::string file = path("changing");
  const std::string other = path("other");
  const std::uint64_t size = data.size();
  struct Case {
    const char* what;
    std::uint64_t when;  // after the read that ends here or past it
    std::function<void()> change;
    // The state after the reads made the same as before (by the state
    // hook), so that the case is caught by the short read or the path alone.
    bool as_before = false;
  };
  const Case cases[] = {
      // Shrinks under the reads: a read comes back short.
      {"shrinks", kBuffer, [&] { ASSERT_EQ(truncate(file.c_str(), size / 2), 0); }},
      {"shrinks, with fstat showing nothing", kBuffer,
       [&] { ASSERT_EQ(truncate(file.c_str(), size / 2), 0); }, true},
      // Only fstat can tell these: after the last read.
      {"shrinks at the end", size, [&] { ASSERT_EQ(truncate(file.c_str(), size - 1), 0); }},
      {"grows", size,
       [&] {
         std::ofstream out(file, std::ios::binary | std::ios::app);
         out << "more";
       }},
      {"is rewritten with its old size and a new mtime", size,
       [&] {
         int fd = open(file.c_str(), O_WRONLY);
         ASSERT_GE(fd, 0);
         ASSERT_EQ(pwrite(fd, "x", 1, 0), 1);
         struct timespec times[2] = {{0, UTIME_OMIT}, {1000000000, 0}};
         ASSERT_EQ(futimens(fd, times), 0);
         close(fd);
       }},
      {"has only its ctime changed (chmod)", size,
       [&] { ASSERT_EQ(chmod(file.c_str(), 0600), 0); }},
      {"is replaced by another file of the same bytes", size,
       [&] { ASSERT_EQ(rename(other.c_str(), file.c_str()), 0); }},
      {"is removed", size, [&] { ASSERT_EQ(unlink(file.c_str()), 0); }},
      {"is replaced, with fstat showing nothing", size,
       [&] { ASSERT_EQ(rename(other.c_str(), file.c_str()), 0); }, true},
      {"is removed, with fstat showing nothing", size, [&] { ASSERT_EQ(unlink(file.c_str()), 0); },
       true},
  };
  for (const Case& c : cases) {
    for (unsigned jobs : {1u, 4u}) {
      SCOPED_TRACE(::testing::Message() << "a file that " << c.what << ", jobs " << jobs);
      write_file(file, data);
      write_file(other, data);
      ASSERT_EQ(chmod(file.c_str(), 0644), 0);
      struct timespec times[2] = {{0, UTIME_OMIT}, {2000000000, 0}};
      ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
      wait_for_new_ctime(*dir_, file);
      Result got;
      std::string error;
      if (c.as_before) {
        crcsum::set_state_hook([](crcsum::FileState* after) { g_state = *after; });
        ASSERT_TRUE(hash_file(file, request(crc::Model::kCrc32, jobs), &got, &error)) << error;
        crcsum::set_state_hook([](crcsum::FileState* after) { *after = g_state; });
      }
      g_change = c.change;
      g_when = c.when;
      g_done = false;
      crcsum::set_read_hook(change_once);
      EXPECT_FALSE(hash_file(file, request(crc::Model::kCrc32, jobs), &got, &error));
      crcsum::set_read_hook(nullptr);
      crcsum::set_state_hook(nullptr);
      EXPECT_TRUE(g_done);
      EXPECT_EQ(error, "changed while it was read");
      EXPECT_EQ(got.size, 0u);
    }
  }
  // The same reads with a hook that changes nothing: the file is hashed.
  write_file(file, data);
  g_change = [] {};
  g_when = size;
  g_done = false;
  crcsum::set_read_hook(change_once);
  Result got;
  std::string error;
  EXPECT_TRUE(hash_file(file, request(crc::Model::kCrc32, 4), &got, &error)) << error;
  EXPECT_TRUE(g_done);
  EXPECT_EQ(got.crc, reference(crc::Model::kCrc32, data, 0, size));
}

// Each field that fstat gives, changed alone, for a named file and for
// standard input: no change to a file changes one alone on Linux (a write
// changes mtime and ctime, a rename ctime), and none changes dev.

TEST_F(Hashing, EachFieldOfTheFileStateIsCompared) {
  using Field = void (*)(crcsum::FileState*);
  const Field fields[] = {
      [](crcsum::FileState* s) { s->size += 1; },
      [](crcsum::FileState* s) { s->mtime_sec += 1; },
      [](crcsum::FileState* s) { s->mtime_nsec += 1; },
      [](crcsum::FileState* s) { s->ctime_sec += 1; },
      [](crcsum::FileState* s) { s->ctime_nsec += 1; },
      [](crcsum::FileState* s) { s->ino += 1; },
      [](crcsum::FileState* s) { s->dev += 1; },
  };
  static Field g;
  crcsum::set_state_hook([](crcsum::FileState* after) { g(after); });
  const std::string data = big_->substr(0, kPerThread + 1);
  write_file(path("state"), data);
  for (std::size_t i = 0; i < sizeof fields / sizeof *fields; ++i) {
    g = fields[i];
    for (const char* name : {"state", "-"}) {
      int saved = dup(0);
      int fd = open(path("state").c_str(), O_RDONLY);
      ASSERT_GE(fd, 0);
      dup2(fd, 0);
      close(fd);
      Result got;
      std::string error;
      bool ok = hash_file(name[0] == '-' ? "-" : path(name), request(crc::Model::kCrc32, 2), &got,
                          &error);
      dup2(saved, 0);
      close(saved);
      EXPECT_FALSE(ok) << "field " << i << " of " << name;
      EXPECT_EQ(error, "changed while it was read") << "field " << i << " of " << name;
    }
  }
  g = [](crcsum::FileState*) {};
  Result got;
  std::string error;
  EXPECT_TRUE(hash_file(path("state"), request(crc::Model::kCrc32, 2), &got, &error)) << error;
  EXPECT_EQ(got.crc, reference(crc::Model::kCrc32, data, 0, data.size()));
  crcsum::set_state_hook(nullptr);
}

}  // namespace
