// SPDX-License-Identifier: MIT
// Whole-process benchmark helper.
//
//   procbench args PAIRS BITS SEED   argument pairs on standard output: random
//                                    sizes below 2^BITS (0 to 64), random CRCs
//   procbench time RUNS FILE PROG... runs each PROG with the arguments in FILE,
//                                    RUNS (1 or more) times, interleaved, and prints each
//                                    one's median and fastest wall time in ms
//
// Argument vectors this long exceed what one shell word may hold, so the
// programs are started here, by posix_spawn, not through a shell.
#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

extern char** environ;

namespace {

// The decimal number in `text`, when it is one from `low` to `high`.
bool parse_number(const char* text, long low, long high, long* value) {
  char* end = nullptr;
  errno = 0;
  const long v = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || errno != 0 || v < low || v > high) return false;
  *value = v;
  return true;
}

int make_args(long pairs, int bits, unsigned seed) {
  std::mt19937_64 rng(seed);
  for (long i = 0; i < pairs; ++i) {
    // A shift by 64 is undefined: 0 bits and 64 bits are their own cases.
    const std::uint64_t draw = rng();
    const std::uint64_t size = bits == 0 ? 0 : bits == 64 ? draw : draw >> (64 - bits);
    std::printf("%s%" PRIu64 " %08" PRIx32, i == 0 ? "" : " ", size,
                static_cast<std::uint32_t>(rng()));
  }
  std::printf("\n");
  return 0;
}

double seconds() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

int time_programs(long runs, const char* file, const std::vector<std::string>& programs) {
  std::ifstream in(file);
  const std::vector<std::string> words{std::istream_iterator<std::string>(in),
                                       std::istream_iterator<std::string>()};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);

  std::vector<std::vector<double>> times(programs.size());
  for (long run = 0; run < runs; ++run) {
    for (std::size_t p = 0; p < programs.size(); ++p) {
      std::vector<char*> argv = {const_cast<char*>(programs[p].c_str())};
      for (const std::string& w : words) argv.push_back(const_cast<char*>(w.c_str()));
      argv.push_back(nullptr);
      const double start = seconds();
      pid_t pid;
      if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
        std::perror(argv[0]);
        return 1;
      }
      int status;
      waitpid(pid, &status, 0);
      times[p].push_back(seconds() - start);
      if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "%s failed\n", argv[0]);
        return 1;
      }
    }
  }
  for (std::size_t p = 0; p < programs.size(); ++p) {
    std::vector<double>& t = times[p];
    std::sort(t.begin(), t.end());
    std::printf("%s median %.3f ms fastest %.3f ms\n", programs[p].c_str(), t[t.size() / 2] * 1e3,
                t[0] * 1e3);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  long pairs, bits, seed, runs;
  if (command == "args" && argc == 5 && parse_number(argv[2], 0, 10000000, &pairs) &&
      parse_number(argv[3], 0, 64, &bits) && parse_number(argv[4], 0, 0xffffffff, &seed)) {
    return make_args(pairs, static_cast<int>(bits), static_cast<unsigned>(seed));
  }
  // At least one run, so that each program has a median.
  if (command == "time" && argc >= 5 && parse_number(argv[2], 1, 100000000, &runs)) {
    return time_programs(runs, argv[3], std::vector<std::string>(argv + 4, argv + argc));
  }
  std::fprintf(stderr,
               "usage: procbench args PAIRS BITS SEED   (BITS 0 to 64)\n"
               "       procbench time RUNS FILE PROGRAM...   (RUNS 1 or more)\n");
  return 2;
}
