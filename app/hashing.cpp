// SPDX-License-Identifier: MIT
// crcsum's reading of files: a regular file in ranges read in place on
// several threads, each range's CRC joined in order; anything else as a
// stream to its end. Parts are cut so that no range straddles one, so each
// part's CRC and the whole's come from the same reads.
#if !defined(_WIN32) && !defined(_FILE_OFFSET_BITS)
#define _FILE_OFFSET_BITS 64  // 64-bit off_t and st_size on 32-bit systems too
#endif

#include "hashing.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#ifdef __linux__
#include <sched.h>
#endif
#endif

namespace crcsum {
namespace {

// Each thread reads into a buffer of this size and hashes it while it is in
// the core's cache.
constexpr std::size_t kBufferSize = 128 * 1024;
// A thread is started for each kBytesPerThread of a file (up to the jobs
// asked), so a small file is not shared among threads that cost more to
// start than its hashing.
constexpr std::uint64_t kBytesPerThread = 16 * 1024 * 1024;
// With several threads, a file is cut into about kRangesPerThread ranges a
// thread, taken in turn by whichever thread is free: a thread slowed by the
// machine's other work is not left with a fixed share.
constexpr std::uint64_t kRangesPerThread = 4;

std::atomic<ReadHook> g_read_hook{nullptr};
std::atomic<StateHook> g_state_hook{nullptr};

void after_read(std::uint64_t end) {
  if (ReadHook hook = g_read_hook.load(std::memory_order_relaxed)) hook(end);
}

std::string text_of(int errnum) { return std::strerror(errnum); }

const char kChanged[] = "changed while it was read";
const char kPastEnd[] = "range past the end of the file";

using Snapshot = FileState;

bool operator==(const Snapshot& a, const Snapshot& b) {
  return a.size == b.size && a.mtime_sec == b.mtime_sec && a.mtime_nsec == b.mtime_nsec &&
         a.ctime_sec == b.ctime_sec && a.ctime_nsec == b.ctime_nsec && a.ino == b.ino &&
         a.dev == b.dev;
}

enum class Kind { kRegular, kDirectory, kOther };

#ifdef _WIN32

using StatBuf = struct _stat64;

int open_file(const std::string& path) {
  return _open(path.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
}
int close_file(int fd) { return _close(fd); }
int stat_fd(int fd, StatBuf* st) { return _fstat64(fd, st); }
Kind kind_of(const StatBuf& st) {
  if ((st.st_mode & _S_IFMT) == _S_IFREG) return Kind::kRegular;
  if ((st.st_mode & _S_IFMT) == _S_IFDIR) return Kind::kDirectory;
  return Kind::kOther;
}

// Windows opens no directory with _open: the reason is EACCES then.
std::string open_error(const std::string& path, int errnum) {
  StatBuf st;
  if (errnum == EACCES && _stat64(path.c_str(), &st) == 0 && (st.st_mode & _S_IFMT) == _S_IFDIR)
    errnum = EISDIR;
  return text_of(errnum);
}

HANDLE handle_of(int fd) { return reinterpret_cast<HANDLE>(_get_osfhandle(fd)); }

std::uint64_t filetime(const FILETIME& t) {
  return (std::uint64_t{t.dwHighDateTime} << 32) | t.dwLowDateTime;
}

Snapshot snapshot_of(int fd, const StatBuf& st) {
  Snapshot s;
  s.size = static_cast<std::uint64_t>(st.st_size);
  s.mtime_sec = st.st_mtime;
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileInformationByHandle(handle_of(fd), &info)) {
    s.size = (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
    s.mtime_sec = 0;
    s.mtime_nsec = static_cast<std::int64_t>(filetime(info.ftLastWriteTime));
    s.ino = (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
    s.dev = info.dwVolumeSerialNumber;
  }
  FILE_BASIC_INFO basic;
  if (GetFileInformationByHandleEx(handle_of(fd), FileBasicInfo, &basic, sizeof basic))
    s.ctime_nsec = basic.ChangeTime.QuadPart;
  return s;
}

// Whether path still names the file that was read. Windows gives a file's
// identity through an open handle only; the handle's own times and size are
// compared instead.
bool path_names(const std::string&, const Snapshot&) { return true; }

// Up to n bytes at offset off: the count (0 at the end) or -1 with errno set.
// ReadFile with an offset leaves other threads' reads of the handle alone.
long long read_at(int fd, void* buf, std::size_t n, std::uint64_t off) {
  OVERLAPPED where{};
  where.Offset = static_cast<DWORD>(off);
  where.OffsetHigh = static_cast<DWORD>(off >> 32);
  DWORD got = 0;
  DWORD want = static_cast<DWORD>(std::min<std::size_t>(n, 1u << 30));
  if (ReadFile(handle_of(fd), buf, want, &got, &where)) return got;
  DWORD e = GetLastError();
  if (e == ERROR_HANDLE_EOF) return 0;
  errno = e == ERROR_ACCESS_DENIED ? EACCES : EIO;
  return -1;
}

long long read_next(int fd, void* buf, std::size_t n) {
  for (;;) {
    int got = _read(fd, buf, static_cast<unsigned>(std::min<std::size_t>(n, 1u << 30)));
    if (got >= 0 || errno != EINTR) return got;
  }
}

void binary_stdin() { _setmode(0, _O_BINARY); }

#else  // POSIX

using StatBuf = struct stat;

int open_file(const std::string& path) {
  // O_NOCTTY: a terminal named as a file does not become this process's.
  int fd;
  do fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  while (fd < 0 && errno == EINTR);  // a FIFO's open waits for a writer
  return fd;
}
int close_file(int fd) { return close(fd); }
int stat_fd(int fd, StatBuf* st) { return fstat(fd, st); }
Kind kind_of(const StatBuf& st) {
  if (S_ISREG(st.st_mode)) return Kind::kRegular;
  if (S_ISDIR(st.st_mode)) return Kind::kDirectory;
  return Kind::kOther;
}
std::string open_error(const std::string&, int errnum) { return text_of(errnum); }

Snapshot snapshot_of(int, const StatBuf& st) {
  Snapshot s;
  s.size = static_cast<std::uint64_t>(st.st_size);
#if defined(__APPLE__)
  s.mtime_sec = st.st_mtimespec.tv_sec;
  s.mtime_nsec = st.st_mtimespec.tv_nsec;
  s.ctime_sec = st.st_ctimespec.tv_sec;
  s.ctime_nsec = st.st_ctimespec.tv_nsec;
#else
  s.mtime_sec = st.st_mtim.tv_sec;
  s.mtime_nsec = st.st_mtim.tv_nsec;
  s.ctime_sec = st.st_ctim.tv_sec;
  s.ctime_nsec = st.st_ctim.tv_nsec;
#endif
  s.ino = static_cast<std::uint64_t>(st.st_ino);
  s.dev = static_cast<std::uint64_t>(st.st_dev);
  return s;
}

// Whether path still names the file that was read: not when it was removed,
// or replaced by another (as an editor saves, renaming a new file over it).
bool path_names(const std::string& path, const Snapshot& before) {
  StatBuf st;
  if (stat(path.c_str(), &st) != 0) return false;
  // Branch not counted in the coverage: the same inode number on another
  // device (a file moved over from another file system) is not made in a test.
  return static_cast<std::uint64_t>(st.st_ino) == before.ino &&
         static_cast<std::uint64_t>(st.st_dev) == before.dev;  // GCOVR_EXCL_BR_LINE
}

long long read_at(int fd, void* buf, std::size_t n, std::uint64_t off) {
  for (;;) {
    ssize_t got = pread(fd, buf, n, static_cast<off_t>(off));
    // Branches not counted in the coverage: a regular file's pread is not
    // interrupted, and fails only by a device's I/O error.
    if (got >= 0 || errno != EINTR) return got;  // GCOVR_EXCL_BR_LINE
  }
}

long long read_next(int fd, void* buf, std::size_t n) {
  for (;;) {
    ssize_t got = read(fd, buf, n);
    if (got >= 0 || errno != EINTR) return got;
  }
}

void binary_stdin() {}

#endif

class File {
 public:
  explicit File(int fd, bool owned) : fd_(fd), owned_(owned) {}
  ~File() {
    if (owned_) close_file(fd_);
  }
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
  bool owned_;
};

// How the bytes hashed are cut into parts: none (one segment), parts of one
// size with a shorter last one, or a list of sizes.
class Cutter {
 public:
  explicit Cutter(const std::vector<std::uint64_t>& sizes) : sizes_(sizes) {}
  bool parts() const { return !sizes_.empty(); }
  // The size of part k, or 0 past the end of the list.
  std::uint64_t size_of(std::size_t k) const {
    if (sizes_.size() == 1) return sizes_[0];
    return k < sizes_.size() ? sizes_[k] : 0;
  }
  // The reason a list does not cut total bytes exactly, or empty.
  std::string mismatch(std::uint64_t total, bool range) const {
    if (sizes_.size() < 2) return {};
    std::uint64_t sum = 0;
    bool over = false;
    for (std::uint64_t s : sizes_) {
      if (s > std::numeric_limits<std::uint64_t>::max() - sum) {
        over = true;
        break;
      }
      sum += s;
    }
    if (!over && sum == total) return {};
    // Branches not counted in the coverage: those of the inlined to_string.
    std::string said =
        over ? "more than " +
                   std::to_string(std::numeric_limits<std::uint64_t>::max())  // GCOVR_EXCL_BR_LINE
             : std::to_string(sum);
    return "part sizes add up to " + said + (range ? ", the range has " : ", the file has ") +
           std::to_string(total) + " bytes";
  }

 private:
  const std::vector<std::uint64_t>& sizes_;
};

// A range of the file that one thread reads and hashes in turn.
struct Range {
  std::uint64_t offset;  // in the file
  std::uint64_t size;
  std::size_t part;
  std::uint64_t crc;
};

// The first failure of any thread: 0 none, kShort a read that ended early,
// else an errno value.
constexpr int kShort = -1;

struct Shared {
  crc::Model model;
  int fd;
  std::vector<Range>* ranges;
  std::atomic<std::size_t> next{0};
  std::atomic<int> fault{0};

  void fail(int why) {
    int none = 0;
    fault.compare_exchange_strong(none, why);
  }
};

void work(Shared* shared) {
  // No exception may leave a thread: without its buffer it fails the file.
  std::unique_ptr<unsigned char[]> buffer(new (std::nothrow) unsigned char[kBufferSize]);
  if (!buffer) {
    shared->fail(ENOMEM);
    return;
  }
  std::vector<Range>& ranges = *shared->ranges;
  for (;;) {
    // Branch not counted in the coverage: another thread failing between this
    // one's last read of a range and its next range is timing, not a test.
    if (shared->fault.load(std::memory_order_relaxed) != 0) return;  // GCOVR_EXCL_BR_LINE
    std::size_t i = shared->next.fetch_add(1, std::memory_order_relaxed);
    if (i >= ranges.size()) return;
    Range& r = ranges[i];
    std::uint64_t crc = 0;
    std::uint64_t at = r.offset;
    const std::uint64_t end = r.offset + r.size;
    while (at < end) {
      std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kBufferSize, end - at));
      long long got = read_at(shared->fd, buffer.get(), want, at);
      if (got <= 0) {
        shared->fail(got == 0 ? kShort : errno);  // GCOVR_EXCL_BR_LINE: as in read_at
        return;
      }
      crc = crc::extend(shared->model, crc, buffer.get(), static_cast<std::size_t>(got));
      at += static_cast<std::uint64_t>(got);
      after_read(at);
      if (shared->fault.load(std::memory_order_relaxed) != 0) return;
    }
    r.crc = crc;
  }
}

// Joins the threads it holds when it goes, whatever way.
class Threads {
 public:
  ~Threads() {
    for (std::thread& t : threads_) t.join();
  }
  // Starts one more running fn(arg); false if the system has no thread for it.
  template <typename Fn, typename Arg>
  bool start(Fn fn, Arg arg) {
    try {
      threads_.emplace_back(fn, arg);
      return true;
    } catch (const std::system_error&) {  // GCOVR_EXCL_BR_LINE: what std::thread throws
      return false;
    }
  }

 private:
  std::vector<std::thread> threads_;
};

// The length bytes of a regular file from offset, by ranges on the threads.
bool hash_ranges(int fd, const Request& req, std::uint64_t offset, std::uint64_t length, bool range,
                 Result* result, std::string* error) {
  Cutter cutter(req.part_sizes);
  if (std::string why = cutter.mismatch(length, range); !why.empty()) {
    *error = why;
    return false;
  }
  const std::uint64_t threads = std::min<std::uint64_t>(
      std::max(1u, req.jobs), (length + kBytesPerThread - 1) / kBytesPerThread);
  std::uint64_t range_size = std::numeric_limits<std::uint64_t>::max();
  if (threads > 1) {
    range_size = std::max<std::uint64_t>(length / (threads * kRangesPerThread), kBufferSize);
    range_size = (range_size + kBufferSize - 1) / kBufferSize * kBufferSize;
  }

  std::vector<Range> ranges;
  std::uint64_t at = 0;
  std::size_t part = 0;
  do {
    std::uint64_t part_size = cutter.parts() ? std::min(cutter.size_of(part), length - at) : length;
    if (cutter.parts()) result->parts.push_back(Part{at, part_size, 0});
    for (std::uint64_t in = 0; in < part_size;) {
      std::uint64_t n = std::min(range_size, part_size - in);
      ranges.push_back(Range{offset + at + in, n, part, 0});
      in += n;
    }
    at += part_size;
    ++part;
  } while (at < length);

  Shared shared;
  shared.model = req.model;
  shared.fd = fd;
  shared.ranges = &ranges;
  {
    Threads others;
    for (std::uint64_t t = 1; t < std::min<std::uint64_t>(threads, ranges.size()); ++t)
      if (!others.start(work, &shared)) break;
    work(&shared);
  }
  if (int fault = shared.fault.load(); fault != 0) {
    *error = fault == kShort ? kChanged : text_of(fault);  // GCOVR_EXCL_BR_LINE: the string's own
    return false;
  }

  std::uint64_t whole = 0;
  for (const Range& r : ranges) {
    whole = crc::join(req.model, whole, r.crc, r.size);
    if (cutter.parts()) {
      Part& p = result->parts[r.part];
      p.crc = crc::join(req.model, p.crc, r.crc, r.size);
    }
  }
  result->size = length;
  result->crc = whole;
  return true;
}

// A stream from where it stands to its end, cut into parts as it comes. A
// range (of a regular file whose size reads 0) skips and stops as asked.
bool hash_stream(int fd, const Request& req, bool range, Result* result, std::string* error) {
  Cutter cutter(req.part_sizes);
  std::uint64_t stop = std::numeric_limits<std::uint64_t>::max();
  if (req.has_length) {
    if (req.length > stop - req.offset) {
      *error = kPastEnd;
      return false;
    }
    stop = req.offset + req.length;
  }
  std::unique_ptr<unsigned char[]> buffer(new unsigned char[kBufferSize]);
  std::uint64_t pos = 0;    // bytes read
  std::uint64_t whole = 0;  // CRC of the parts completed, or of all without parts
  std::size_t part = 0;     // the part being filled
  std::uint64_t part_left = cutter.size_of(0);
  std::uint64_t part_crc = 0;
  std::uint64_t part_at = 0;  // its offset in the bytes hashed
  while (pos < stop) {
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kBufferSize, stop - pos));
    long long got = read_next(fd, buffer.get(), want);
    if (got < 0) {
      *error = text_of(errno);
      return false;
    }
    if (got == 0) break;
    const unsigned char* p = buffer.get();
    std::uint64_t n = static_cast<std::uint64_t>(got);
    std::uint64_t end = pos + n;
    after_read(end);
    if (pos < req.offset) {
      std::uint64_t skip = std::min(n, req.offset - pos);
      p += skip;
      n -= skip;
    }
    pos = end;
    if (!cutter.parts()) {
      whole = crc::extend(req.model, whole, p, static_cast<std::size_t>(n));
      continue;
    }
    while (n > 0) {
      if (part_left == 0) break;  // past a list's end: counted, not hashed
      std::uint64_t take = std::min(n, part_left);
      part_crc = crc::extend(req.model, part_crc, p, static_cast<std::size_t>(take));
      p += take;
      n -= take;
      part_left -= take;
      if (part_left == 0) {
        std::uint64_t size = cutter.size_of(part);
        result->parts.push_back(Part{part_at, size, part_crc});
        whole = crc::join(req.model, whole, part_crc, size);
        part_at += size;
        part_crc = 0;
        part_left = cutter.size_of(++part);
      }
    }
  }
  if (pos < stop && stop != std::numeric_limits<std::uint64_t>::max()) {
    *error = kPastEnd;
    return false;
  }
  if (pos < req.offset) {
    *error = kPastEnd;
    return false;
  }
  const std::uint64_t length = pos - req.offset;
  if (std::string why = cutter.mismatch(length, range); !why.empty()) {
    *error = why;
    return false;
  }
  if (cutter.parts()) {
    // The shorter last part of one size, or the one part of no bytes.
    if (part_at < length || result->parts.empty()) {
      result->parts.push_back(Part{part_at, length - part_at, part_crc});
      whole = crc::join(req.model, whole, part_crc, length - part_at);
    }
  }
  result->size = length;
  result->crc = whole;
  return true;
}

}  // namespace

void set_read_hook(ReadHook hook) { g_read_hook.store(hook); }
void set_state_hook(StateHook hook) { g_state_hook.store(hook); }

bool hash_file(const std::string& path, const Request& request, Result* result,
               std::string* error) {
  *result = Result();
  error->clear();
  const bool is_stdin = path == "-";
  int fd = 0;
  if (is_stdin) {
    binary_stdin();
  } else {
    fd = open_file(path);
    if (fd < 0) {
      *error = open_error(path, errno);
      return false;
    }
  }
  File file(fd, !is_stdin);
  StatBuf st;
  if (stat_fd(fd, &st) != 0) {
    *error = text_of(errno);
    return false;
  }
  const Kind kind = kind_of(st);
  if (kind == Kind::kDirectory) {
    *error = text_of(EISDIR);
    return false;
  }
  const bool range = request.offset != 0 || request.has_length;
  if (kind != Kind::kRegular && range) {
    *error = "--offset and --length need a regular file";
    return false;
  }

  bool done;
  Snapshot before;
  if (kind == Kind::kRegular) before = snapshot_of(fd, st);
  if (kind == Kind::kRegular && !is_stdin && before.size > 0) {
    const std::uint64_t size = before.size;
    if (request.offset > size || (request.has_length && request.length > size - request.offset)) {
      *error = kPastEnd;
      return false;
    }
    std::uint64_t length = request.has_length ? request.length : size - request.offset;
    done = hash_ranges(fd, request, request.offset, length, range, result, error);
  } else {
    // Standard input from where it stands, a file of /proc whose size reads
    // 0, a FIFO, a device: to the end, whatever stat says.
    done = hash_stream(fd, request, range, result, error);
  }
  if (!done) {
    *result = Result();
    return false;
  }
  if (kind == Kind::kRegular) {
    StatBuf now;
    bool same = stat_fd(fd, &now) == 0;
    // Branch not counted in the coverage: fstat of a descriptor that served
    // the reads does not fail.
    if (same) {  // GCOVR_EXCL_BR_LINE
      Snapshot after = snapshot_of(fd, now);
      if (StateHook hook = g_state_hook.load()) hook(&after);
      same = after == before && (is_stdin || path_names(path, before));
    }
    if (!same) {
      *result = Result();
      *error = kChanged;
      return false;
    }
  }
  return true;
}

unsigned available_processors() {
#ifdef __linux__
  {
    cpu_set_t set;
    CPU_ZERO(&set);
    // Not counted in the coverage from here to the end: what follows is for
    // more CPUs than a cpu_set_t holds (1024), or a system that tells none;
    // the one where it is measured has fewer and tells them.
    if (sched_getaffinity(0, sizeof set, &set) == 0) {  // GCOVR_EXCL_BR_LINE
      int n = CPU_COUNT(&set);
      if (n > 0) return static_cast<unsigned>(n);  // GCOVR_EXCL_BR_LINE
    }
  }
  // GCOVR_EXCL_START
  // More CPUs than a cpu_set_t holds.
  for (int cpus = 2 * CPU_SETSIZE; cpus <= (1 << 20) && errno == EINVAL; cpus *= 2) {
    cpu_set_t* set = CPU_ALLOC(cpus);
    if (!set) break;
    std::size_t bytes = CPU_ALLOC_SIZE(cpus);
    CPU_ZERO_S(bytes, set);
    int n = sched_getaffinity(0, bytes, set) == 0 ? CPU_COUNT_S(bytes, set) : 0;
    CPU_FREE(set);
    if (n > 0) return static_cast<unsigned>(n);
  }
#endif
  unsigned n = std::thread::hardware_concurrency();
  return n > 0 ? n : 1;
  // GCOVR_EXCL_STOP
}

}  // namespace crcsum
