// SPDX-License-Identifier: MIT
// The helper of bench/crcsum.sh.
//
//   crcsum_bench read FILE BUFFER THREADS [MODEL]
//       reads the regular file FILE with pread in BUFFER-byte blocks, on
//       THREADS threads (with several, the file is cut into 4 ranges a
//       thread, each taken by the next thread free), and does nothing else
//       with the bytes; prints the bytes read. With
//       MODEL, hashes each block as it is read (crc::extend) and joins the
//       ranges' CRCs: prints `SIZE CRC`
//   crcsum_bench hash BUFFER MODEL TOTAL
//       crc::extend over one BUFFER-byte block, again and again, until TOTAL
//       bytes are hashed, with no read: prints the CRC
//   crcsum_bench paths
//       the data path that crc::extend takes on this CPU for each model
//   crcsum_bench pairs COUNT WIDTH SEED
//       COUNT lines `SIZE CRC`: random sizes from 1 to 2^63, random CRCs of
//       WIDTH (32 or 64) bits in hex
//   crcsum_bench time ROUNDS PLAN
//       runs every command of PLAN once (a warm-up round, not printed), then
//       ROUNDS rounds of every command once each, the first command of round
//       r being command r mod n, and prints a line `NAME ROUND SECONDS KIB`
//       for each run: its wall time and its peak RSS (the child's ru_maxrss).
//       A run that does not exit with status 0 stops it, with status 1.
//
// PLAN holds one command a block, blocks separated by a blank line; each line
// of a block is KEY VALUE: `name NAME` (once), `root DIR` (the child
// chroots there first), `stdin FILE` (else /dev/null), then `arg WORD` for
// each word of its argument vector, the program's path first. Standard
// output goes to /dev/null; the environment is this program's.
#include <errno.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "crc.h"

extern char** environ;

namespace {

int fail(const std::string& what) {
  std::fprintf(stderr, "crcsum_bench: %s\n", what.c_str());
  return 1;
}

bool parse_number(const char* text, unsigned long long low, unsigned long long high,
                  unsigned long long* value) {
  char* end = nullptr;
  errno = 0;
  const unsigned long long v = std::strtoull(text, &end, 10);
  if (end == text || *end != '\0' || errno != 0 || v < low || v > high || text[0] == '-')
    return false;
  *value = v;
  return true;
}

bool parse_model(const std::string& name, crc::Model* model) {
  const crc::Model models[] = {crc::Model::kCrc32, crc::Model::kCrc32c, crc::Model::kCrc64Nvme};
  for (crc::Model m : models) {
    if (name == crc::params(m).name) {
      *model = m;
      return true;
    }
  }
  return false;
}

// Reads [begin, end) of fd in blocks of buffer bytes, hashing them by model
// into *crc when model is set; the bytes read, or -1.
long long read_range(int fd, std::uint64_t begin, std::uint64_t end, std::size_t buffer,
                     const crc::Model* model, std::uint64_t* crc) {
  std::vector<unsigned char> block(buffer);
  long long total = 0;
  *crc = 0;
  for (std::uint64_t at = begin; at < end;) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer, end - at));
    const ssize_t got = pread(fd, block.data(), want, static_cast<off_t>(at));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return -1;
    if (model != nullptr)
      *crc = crc::extend(*model, *crc, block.data(), static_cast<std::size_t>(got));
    at += static_cast<std::uint64_t>(got);
    total += got;
  }
  return total;
}

int read_file(const char* path, std::size_t buffer, unsigned threads, const crc::Model* model) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0) return fail(std::string(path) + ": " + std::strerror(errno));
  if (!S_ISREG(st.st_mode)) return fail(std::string(path) + ": not a regular file");
  const auto size = static_cast<std::uint64_t>(st.st_size);
  // One range, or kRangesPerThread a thread of whole blocks, taken in turn
  // by whichever thread is free: a range that reads slower holds up no
  // thread's share.
  constexpr std::uint64_t kRangesPerThread = 4;
  std::uint64_t range = size;
  if (threads > 1) {
    range = std::max<std::uint64_t>(size / (threads * kRangesPerThread), 1);
    range = (range + buffer - 1) / buffer * buffer;
  }
  const std::size_t ranges = static_cast<std::size_t>(size == 0 ? 1 : (size + range - 1) / range);
  std::vector<long long> got(ranges, 0);
  std::vector<std::uint64_t> crcs(ranges, 0);
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (std::size_t i; (i = next.fetch_add(1)) < ranges;) {
      const std::uint64_t begin = range * i;
      got[i] = read_range(fd, begin, std::min(size, begin + range), buffer, model, &crcs[i]);
    }
  };
  std::vector<std::thread> workers;
  for (unsigned i = 1; i < threads; ++i) workers.emplace_back(work);
  work();
  for (auto& w : workers) w.join();
  long long total = 0;
  std::uint64_t whole = 0;
  for (std::size_t i = 0; i < ranges; ++i) {
    if (got[i] < 0) return fail(std::string(path) + ": read failed or came short");
    total += got[i];
    if (model != nullptr)
      whole = crc::join(*model, whole, crcs[i], static_cast<std::uint64_t>(got[i]));
  }
  if (model == nullptr) {
    std::printf("%lld\n", total);
  } else {
    std::printf("%lld %" PRIx64 "\n", total, whole);
  }
  return 0;
}

int hash_only(std::size_t buffer, crc::Model model, unsigned long long total) {
  std::vector<unsigned char> block(buffer);
  std::mt19937_64 rng(28);
  for (auto& b : block) b = static_cast<unsigned char>(rng());
  std::uint64_t crc = 0;
  for (unsigned long long done = 0; done < total;) {
    const std::size_t n =
        static_cast<std::size_t>(std::min<unsigned long long>(buffer, total - done));
    crc = crc::extend(model, crc, block.data(), n);
    done += n;
  }
  std::printf("%" PRIx64 "\n", crc);
  return 0;
}

int paths() {
  const crc::Model models[] = {crc::Model::kCrc32, crc::Model::kCrc32c, crc::Model::kCrc64Nvme};
  for (crc::Model m : models)
    std::printf("%s %s\n", crc::params(m).name, crc::path_name(crc::best_path(m)));
  return 0;
}

int pairs(unsigned long long count, unsigned width, unsigned seed) {
  std::mt19937_64 rng(seed);
  for (unsigned long long i = 0; i < count; ++i) {
    const std::uint64_t size = (rng() >> 1) + 1;  // 1 to 2^63
    const std::uint64_t crc = rng();
    if (width == 32) {
      std::printf("%" PRIu64 " %08" PRIx32 "\n", size, static_cast<std::uint32_t>(crc));
    } else {
      std::printf("%" PRIu64 " %016" PRIx64 "\n", size, crc);
    }
  }
  return std::fflush(stdout) == 0 ? 0 : fail("write error");
}

struct Command {
  std::string name, root, input;
  std::vector<std::string> args;
};

bool read_plan(const char* path, std::vector<Command>* plan) {
  std::ifstream in(path);
  if (!in) return false;
  std::string line;
  Command c;
  auto finish = [&] {
    if (c.name.empty() && c.args.empty()) return true;
    if (c.name.empty() || c.args.empty()) return false;
    plan->push_back(c);
    c = Command();
    return true;
  };
  while (std::getline(in, line)) {
    if (line.empty()) {
      if (!finish()) return false;
      continue;
    }
    const auto space = line.find(' ');
    const std::string key = line.substr(0, space);
    const std::string value = space == std::string::npos ? "" : line.substr(space + 1);
    if (key == "name") {
      c.name = value;
    } else if (key == "root") {
      c.root = value;
    } else if (key == "stdin") {
      c.input = value;
    } else if (key == "arg") {
      c.args.push_back(value);
    } else {
      return false;
    }
  }
  return finish() && !plan->empty();
}

double seconds() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Runs c once: its wall time and peak RSS in KiB, or false on a failure.
bool run(const Command& c, double* wall, long* kib) {
  std::vector<char*> argv;
  for (const auto& a : c.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const char* input = c.input.empty() ? "/dev/null" : c.input.c_str();
  // Opened here, before the chroot, so that the paths are this side's.
  const int in = open(input, O_RDONLY | O_CLOEXEC);
  const int out = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (in < 0 || out < 0) {
    std::fprintf(stderr, "crcsum_bench: %s: %s\n", input, std::strerror(errno));
    return false;
  }
  const double start = seconds();
  const pid_t pid = fork();
  if (pid == 0) {
    if (dup2(in, 0) < 0 || dup2(out, 1) < 0) _exit(126);
    if (!c.root.empty() && (chroot(c.root.c_str()) != 0 || chdir("/") != 0)) {
      std::perror("crcsum_bench: chroot");
      _exit(126);
    }
    execve(argv[0], argv.data(), environ);
    std::perror(argv[0]);
    _exit(127);
  }
  int status = 0;
  rusage usage;
  const pid_t waited = pid < 0 ? -1 : wait4(pid, &status, 0, &usage);
  *wall = seconds() - start;
  close(in);
  close(out);
  if (waited != pid) {
    std::perror("crcsum_bench: fork or wait");
    return false;
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "crcsum_bench: %s: status %d\n", c.name.c_str(), status);
    return false;
  }
  *kib = usage.ru_maxrss;
  return true;
}

int time_plan(unsigned long long rounds, const char* path) {
  std::vector<Command> plan;
  if (!read_plan(path, &plan)) return fail(std::string(path) + ": not a plan");
  const std::size_t n = plan.size();
  double wall;
  long kib;
  for (const auto& c : plan)
    if (!run(c, &wall, &kib)) return 1;
  for (unsigned long long r = 1; r <= rounds; ++r) {
    for (std::size_t k = 0; k < n; ++k) {
      const Command& c = plan[(r + k) % n];
      if (!run(c, &wall, &kib)) return 1;
      std::printf("%s %llu %.6f %ld\n", c.name.c_str(), r, wall, kib);
    }
  }
  return std::fflush(stdout) == 0 ? 0 : fail("write error");
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  unsigned long long a = 0, b = 0, c = 0;
  crc::Model model = crc::Model::kCrc32;
  if (mode == "read" && (argc == 5 || (argc == 6 && parse_model(argv[5], &model))) &&
      parse_number(argv[3], 1, 1 << 30, &a) && parse_number(argv[4], 1, 4096, &b))
    return read_file(argv[2], a, static_cast<unsigned>(b), argc == 6 ? &model : nullptr);
  if (mode == "hash" && argc == 5 && parse_number(argv[2], 1, 1 << 30, &a) &&
      parse_model(argv[3], &model) && parse_number(argv[4], 0, ~0ULL, &b))
    return hash_only(a, model, b);
  if (mode == "paths" && argc == 2) return paths();
  if (mode == "pairs" && argc == 5 && parse_number(argv[2], 0, 1ULL << 40, &a) &&
      parse_number(argv[3], 32, 64, &b) && (b == 32 || b == 64) &&
      parse_number(argv[4], 0, 0xffffffffULL, &c))
    return pairs(a, static_cast<unsigned>(b), static_cast<unsigned>(c));
  if (mode == "time" && argc == 4 && parse_number(argv[2], 1, 100000, &a))
    return time_plan(a, argv[3]);
  return fail(
      "usage: crcsum_bench read FILE BUFFER THREADS [MODEL] | hash BUFFER MODEL TOTAL | paths"
      " | pairs COUNT WIDTH SEED | time ROUNDS PLAN");
}
