// SPDX-License-Identifier: MIT
// The command line end to end: each case runs the tool as a child process and
// compares standard output, standard error and the exit status exactly.
//
//   chainsum_e2e [gtest flags] [--target=posix|windows] -- COMMAND...
//
// COMMAND starts the tool (its last word is the executable), so the same table
// runs a native build, one under valgrind, or a cross-built one under an
// emulator. --target=windows expects CR LF line ends and adds the cases of
// the Windows run-time's wildcard expansion.
#include <errno.h>
#include <signal.h>
#include <string.h>
#include <sys/resource.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cinttypes>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "child.h"
#include "gtest/gtest.h"

extern char** environ;

namespace {

std::vector<std::string> g_command;
bool g_windows = false;

// The usage text, in the six writes that make it.
const std::vector<std::string> kUsageWrites = {
    "\n",
    "Usage: chainsum <CHUNKSIZE> <CRC> [<CHUNKSIZE> <CRC>]...\n",
    "\n",
    "Calculates a combined crc from each CRC which would match a datastream of all\n",
    "the chunks combined.\n",
    "\n"};
const char kBadSize[] = "chainsum: chunksize size must be a positive integer\n";
const char kTooBig[] = "chainsum: chunk size too big\n";

std::string bad_crc(const std::string& token) {
  return "chainsum: " + token + " does not look like an crc\n";
}

// What the tool's run-time writes for a line: LF, or CR LF in Windows text mode.
std::string lines(const std::string& text) {
  if (!g_windows) return text;
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

struct Expected {
  std::string out;
  std::string err;
  int status;
};

ChildResult run_tool(const std::vector<std::string>& args, const ChildOptions& options = {},
                     const std::vector<std::string>& command = g_command) {
  std::vector<std::string> argv = command;
  argv.insert(argv.end(), args.begin(), args.end());
  return run_child(argv, options);
}

void expect_run(const std::vector<std::string>& args, const Expected& expected,
                const ChildOptions& options = {},
                const std::vector<std::string>& command = g_command) {
  const ChildResult r = run_tool(args, options, command);
  EXPECT_EQ(r.out, lines(expected.out));
  EXPECT_EQ(r.err, lines(expected.err));
  EXPECT_TRUE(r.exited && r.status == expected.status)
      << "ended with " << r.describe() << ", expected status " << expected.status;
}

Expected result(const std::string& line) { return {line + "\n", "", 0}; }
Expected usage() {
  std::string text;
  for (const std::string& w : kUsageWrites) text += w;
  return {"", text, 1};
}
Expected error(const std::string& text) { return {"", text, 1}; }

std::string hex8(std::uint32_t crc) {
  char buffer[9];
  snprintf(buffer, sizeof buffer, "%08" PRIx32, crc);
  return buffer;
}

// An exact total of 64-bit sizes, beyond 64 bits: `total` (decimal digits)
// plus n, added digit by digit, so it shares nothing with the tool's own
// arithmetic.
std::string plus(const std::string& total, std::uint64_t n) {
  const std::string b = std::to_string(n);
  std::string sum;
  int carry = 0;
  for (std::size_t i = 0; i < total.size() || i < b.size() || carry != 0; ++i) {
    const int d = carry + (i < total.size() ? total[total.size() - 1 - i] - '0' : 0) +
                  (i < b.size() ? b[b.size() - 1 - i] - '0' : 0);
    sum.insert(sum.begin(), static_cast<char>('0' + d % 10));
    carry = d / 10;
  }
  return sum;
}

// zlib's join for any 64-bit length: it takes lengths below 2^63, so a longer
// one is joined as several, the first ones with the CRC of zero-CRC chunks.
std::uint32_t zlib_join(std::uint32_t crc, std::uint32_t chunk_crc, std::uint64_t length) {
  const std::uint64_t kMax = (std::uint64_t{1} << 62);
  while (length > kMax) {
    crc = static_cast<std::uint32_t>(crc32_combine64(crc, 0, static_cast<z_off64_t>(kMax)));
    length -= kMax;
  }
  return static_cast<std::uint32_t>(
      crc32_combine64(crc, chunk_crc, static_cast<z_off64_t>(length)));
}

// Pairs of random sizes drawn by `size` and random CRCs, with the line the
// tool must print for them, computed with zlib.
template <typename Draw>
Expected random_pairs(std::mt19937_64& rng, int pairs, Draw size, std::vector<std::string>* args) {
  std::uint32_t crc = 0;
  std::string total = "0";
  for (int i = 0; i < pairs; ++i) {
    const std::uint64_t n = size(rng);
    const std::uint32_t c = static_cast<std::uint32_t>(rng());
    args->push_back(std::to_string(n));
    args->push_back(hex8(c));
    crc = zlib_join(crc, c, n);
    total = plus(total, n);
  }
  return result(total + " " + hex8(crc));
}

struct Case {
  const char* name;
  std::vector<std::string> args;
  Expected expected;
  bool posix_only;  // arguments that a Windows run-time would pass otherwise
};

const std::vector<Case>& cases() {
  static const std::vector<Case> table = {
      // The argument count.
      {"no_arguments", {}, usage(), false},
      {"one_argument", {"4"}, usage(), false},
      {"three_arguments", {"4", "9be3e0a3", "5"}, usage(), false},
      {"five_arguments", {"4", "9be3e0a3", "5", "131da070", "1"}, usage(), false},
      // Results.
      {"check_value", {"4", "9be3e0a3", "5", "131da070"}, result("9 cbf43926"), false},
      {"upper_case_hex", {"4", "9BE3E0A3", "5", "131DA070"}, result("9 cbf43926"), false},
      {"single_pair", {"5", "131DA070"}, result("5 131da070"), false},
      {"leading_empty_chunk", {"0", "00000000", "9", "cbf43926"}, result("9 cbf43926"), false},
      {"empty_chunks_between",
       {"4", "9be3e0a3", "0", "00000000", "5", "131da070", "0", "00000000"},
       result("9 cbf43926"),
       false},
      {"zero_crc_of_empty", {"0", "00000000"}, result("0 00000000"), false},
      {"largest_size",
       {"18446744073709551615", "ffffffff"},
       result("18446744073709551615 ffffffff"),
       false},
      // Sizes past 2^64 in total are shown exactly.
      {"total_past_2_64",
       {"18446744073709551615", "00000000", "1", "00000000"},
       result("18446744073709551616 00000000"),
       false},
      {"total_three_largest",
       {"18446744073709551615", "00000000", "18446744073709551615", "00000000",
        "18446744073709551615", "00000000"},
       result("55340232221128654845 00000000"),
       false},
      // Landing exactly on 2^64, then more pairs, empty and not: one carry only.
      {"total_on_2_64_then_more",
       {"18446744073709551615", "00000000", "1", "00000000", "0", "00000000", "5", "00000000"},
       result("18446744073709551621 00000000"),
       false},
      // Malformed sizes.
      {"size_one_past_largest", {"18446744073709551616", "00000000"}, error(kTooBig), false},
      {"size_far_too_big", {"999999999999999999999999999999", "00000000"}, error(kTooBig), false},
      {"size_empty", {"", "00000000"}, error(kBadSize), false},
      {"size_00", {"00", "00000000"}, error(kBadSize), false},
      {"size_01", {"01", "00000000"}, error(kBadSize), false},
      {"size_plus", {"+1", "00000000"}, error(kBadSize), false},
      {"size_minus", {"-1", "00000000"}, error(kBadSize), false},
      {"size_leading_blank", {" 1", "00000000"}, error(kBadSize), false},
      {"size_trailing_blank", {"1 ", "00000000"}, error(kBadSize), false},
      {"size_hex", {"0x10", "00000000"}, error(kBadSize), false},
      {"size_letters", {"12a", "00000000"}, error(kBadSize), false},
      {"size_arabic_indic_digit", {"\xd9\xa1", "00000000"}, error(kBadSize), true},
      // A token too long for any 64-bit value is still malformed first.
      {"size_long_zeros", {"0000000000000000000000", "00000000"}, error(kBadSize), false},
      {"size_long_letter_last", {"1234567890123456789012x", "00000000"}, error(kBadSize), false},
      // Malformed CRCs, named as given.
      {"crc_seven", {"4", "9be3e0a"}, error(bad_crc("9be3e0a")), false},
      {"crc_nine", {"4", "9be3e0a30"}, error(bad_crc("9be3e0a30")), false},
      {"crc_0x", {"4", "0x123456"}, error(bad_crc("0x123456")), false},
      {"crc_empty", {"4", ""}, error(bad_crc("")), false},
      {"crc_not_hex", {"4", "9be3e0g3"}, error(bad_crc("9be3e0g3")), false},
      {"crc_blank", {"4", " 9be3e0a"}, error(bad_crc(" 9be3e0a")), false},
      {"crc_utf8",
       {"4",
        "\xc3\xa9"
        "1234567"},
       error(bad_crc("\xc3\xa9"
                     "1234567")),
       true},
      // A later pair: the diagnostic, and nothing of the pairs before it.
      {"later_bad_size", {"4", "9be3e0a3", "x", "131da070"}, error(kBadSize), false},
      {"later_too_big",
       {"4", "9be3e0a3", "18446744073709551616", "131da070"},
       error(kTooBig),
       false},
      {"later_bad_crc", {"4", "9be3e0a3", "5", "131da07"}, error(bad_crc("131da07")), false},
      // The order of the checks: a pair's size, then its value, then its CRC;
      // one pair wholly before the next; the first failure only.
      {"size_before_crc", {"01", "zz"}, error(kBadSize), false},
      {"size_value_before_crc", {"18446744073709551616", "zz"}, error(kTooBig), false},
      {"first_pair_first", {"4", "zz", "01", "00000000"}, error(bad_crc("zz")), false},
      {"first_failure_only", {"4", "yy", "5", "zz"}, error(bad_crc("yy")), false},
      {"odd_count_before_tokens", {"01", "zz", "x"}, usage(), false},
  };
  return table;
}

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// The table's CRCs are zlib's: of "1234", "56789" and the whole "123456789".
TEST(Reference, TableCrcsAreZlibs) {
  const auto crc_of = [](const char* text) {
    return hex8(static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(text), static_cast<uInt>(strlen(text)))));
  };
  EXPECT_EQ(crc_of("1234"), "9be3e0a3");
  EXPECT_EQ(crc_of("56789"), "131da070");
  EXPECT_EQ(crc_of("123456789"), "cbf43926");
}

class Table : public ::testing::TestWithParam<Case> {};

TEST_P(Table, Runs) {
  const Case& c = GetParam();
  if (c.posix_only && g_windows) GTEST_SKIP() << "arguments reach a Windows program recoded";
  expect_run(c.args, c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cli, Table, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           return std::string(info.param.name);
                         });

// Real data cut at random points, empty parts included: the parts' CRCs joined
// must be the CRC of the whole.
TEST(Cli, RealDataSplits) {
  std::mt19937_64 rng(20261222);
  for (int trial = 0; trial < 8; ++trial) {
    std::vector<unsigned char> data(rng() % 20000);
    for (unsigned char& b : data) b = static_cast<unsigned char>(rng());
    std::vector<std::string> args;
    std::size_t start = 0;
    while (start < data.size() || args.empty()) {
      const std::size_t length = std::min<std::size_t>(data.size() - start, rng() % 3000);
      const uLong crc = crc32(0, data.data() + start, static_cast<uInt>(length));
      args.push_back(std::to_string(length));
      std::string hex = hex8(static_cast<std::uint32_t>(crc));
      if (rng() % 2 != 0) {
        for (char& ch : hex) ch = static_cast<char>(toupper(ch));
      }
      args.push_back(hex);
      start += length;
    }
    const uLong whole = crc32(0, data.data(), static_cast<uInt>(data.size()));
    SCOPED_TRACE("trial " + std::to_string(trial));
    expect_run(args,
               result(std::to_string(data.size()) + " " + hex8(static_cast<std::uint32_t>(whole))));
  }
}

// Chunks of 2^61 bytes and more fold as their exact length.
TEST(Cli, LongChunks) {
  const std::vector<std::uint64_t> lengths = {std::uint64_t{1} << 61, (std::uint64_t{1} << 61) + 3,
                                              std::uint64_t{1} << 63, 0xfffffffffffffffe,
                                              0xffffffffffffffff};
  for (std::uint64_t n : lengths) {
    SCOPED_TRACE(n);
    const std::uint32_t crc = zlib_join(0x9be3e0a3, 0x131da070, n);
    expect_run({"4", "9be3e0a3", std::to_string(n), "131da070"},
               result(plus(std::to_string(n), 4) + " " + hex8(crc)));
  }
}

TEST(Cli, RandomSizes) {
  std::mt19937_64 rng(7);
  const auto any = [](std::mt19937_64& r) { return r() >> (r() % 64); };
  for (int trial = 0; trial < 4; ++trial) {
    std::vector<std::string> args;
    const Expected e = random_pairs(rng, 200, any, &args);
    expect_run(args, e);
  }
}

// Nearly as many pairs as a command line holds, up to 40,000. Linux takes
// arguments and environment up to a quarter of the stack limit
// (sysconf(_SC_ARG_MAX)), each string with its NUL and its pointer; a
// Windows command line holds 32,767 characters.
TEST(Cli, ManyPairs) {
  std::size_t room = 32767;
  std::size_t pair_cost = 19 + 8 + 2;  // a size below 2^63 and a CRC, each with a blank or NUL
  std::size_t used = 0;
  for (const std::string& word : g_command) used += word.size() + 1;
  if (!g_windows) {
    room = static_cast<std::size_t>(sysconf(_SC_ARG_MAX));
    rlimit stack;
    if (getrlimit(RLIMIT_STACK, &stack) == 0 && stack.rlim_cur != RLIM_INFINITY) {
      room = std::min<std::size_t>(room, stack.rlim_cur / 4);
    }
    pair_cost += 2 * sizeof(char*);
    used += (g_command.size() + 1) * sizeof(char*);
    for (char** e = environ; *e != nullptr; ++e) used += strlen(*e) + 1 + sizeof(char*);
  }
  // Half of what is left: an emulator or a wrapper may add arguments and
  // environment of its own.
  ASSERT_GT(room, used) << "no room for arguments";
  const int pairs = static_cast<int>(std::min<std::size_t>(40000, (room - used) / 2 / pair_cost));
  ASSERT_GE(pairs, 500) << "room for " << pairs << " pairs only";
  std::mt19937_64 rng(40000);
  std::vector<std::string> args;
  const auto below_2_63 = [](std::mt19937_64& r) { return r() >> 1; };
  const Expected e = random_pairs(rng, pairs, below_2_63, &args);
  expect_run(args, e);
}

// The lines of the first block between a line `open` and a line `close` after
// the line `heading` of the file at `path`; empty if there is none.
std::string doc_block(const std::string& path, const std::string& heading, const std::string& open,
                      const std::string& close) {
  std::ifstream in(path);
  std::string line, block;
  bool after_heading = false, inside = false;
  while (std::getline(in, line)) {
    if (inside && line == close) return block;
    if (inside) block += line + "\n";
    if (after_heading && line == open) inside = true;
    if (line == heading) after_heading = true;
  }
  return "";
}

// A word for a POSIX shell, in single quotes.
std::string shell_quoted(const std::string& word) {
  std::string quoted = "'";
  for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// The script that the man page gives for more pairs than one command line
// holds, taken from it: it prints the line of all the pairs, 1,000 to a call,
// and it fails with the tool's diagnostic.
TEST(Cli, JoinsBatchesAsDocumented) {
  if (g_windows) GTEST_SKIP() << "a bash script, for the Linux argument limit";
  const std::string heading = "More pairs than one command line holds";
  std::string script =
      doc_block(CHAINSUM_SOURCE_DIR "/doc/chainsum.1.in", ".SS " + heading, ".nf", ".fi");
  ASSERT_NE(script, "") << "no .nf block under \"" << heading << "\" in the man page";
  for (std::size_t at; (at = script.find("\\-")) != std::string::npos;) script.erase(at, 1);

  const std::string dir = make_temp_dir();
  std::ofstream(dir + "/join-pairs.sh") << script;
  // `chainsum` on PATH: the command that starts the tool.
  std::string wrapper = "#!/bin/sh\nexec";
  for (const std::string& word : g_command) wrapper += " " + shell_quoted(word);
  std::ofstream(dir + "/chainsum") << wrapper << " \"$@\"\n";
  std::filesystem::permissions(dir + "/chainsum", std::filesystem::perms::owner_all);
  ChildOptions on_path;
  const char* path = getenv("PATH");
  on_path.env = {"PATH=" + dir + ":" + (path != nullptr ? path : "/usr/bin:/bin")};

  // 2,500 pairs: two whole batches and a part of one. Their total stays
  // below 2^64, so that each batch's line is a pair for the next.
  std::mt19937_64 rng(2500);
  std::vector<std::string> args;
  const auto below_2_48 = [](std::mt19937_64& r) { return r() >> 16; };
  const Expected expected = random_pairs(rng, 2500, below_2_48, &args);
  const auto write_pairs = [&] {
    std::ofstream pairs(dir + "/pairs");
    for (std::size_t i = 0; i < args.size(); i += 2) pairs << args[i] << ' ' << args[i + 1] << '\n';
  };
  write_pairs();
  ChildResult r = run_child({"bash", dir + "/join-pairs.sh", dir + "/pairs"}, on_path);
  EXPECT_EQ(r.out, expected.out);
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(r.exited && r.status == 0) << r.describe();

  // A malformed size in the second batch.
  args[2 * 1500] = "x";
  write_pairs();
  r = run_child({"bash", dir + "/join-pairs.sh", dir + "/pairs"}, on_path);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, kBadSize);
  EXPECT_TRUE(r.exited && r.status == 1) << r.describe();
  remove_tree(dir);
}

// Where the result line cannot go. A reader that has gone raises SIGPIPE,
// whose default action ends the tool at once, without a word, as it ends
// other Unix filters; with SIGPIPE ignored the write fails with EPIPE, which
// is a write error.
struct OutputCase {
  const char* name;
  ChildOptions::Stdout stdout_mode;
  bool ignore_sigpipe;
  std::string err;  // what standard error must hold
  int status;       // the exit status, where the run is not ended by `signal`
  int signal;       // 0, or the signal that must end the run
};

void PrintTo(const OutputCase& c, std::ostream* os) { *os << c.name; }

std::string write_error(int error) {
  return std::string("chainsum: write error: ") + strerror(error) + "\n";
}

class Output : public ::testing::TestWithParam<OutputCase> {};

TEST_P(Output, Fails) {
  const OutputCase& c = GetParam();
  ChildOptions options;
  options.stdout_mode = c.stdout_mode;
  options.ignore_sigpipe = c.ignore_sigpipe;
  const ChildResult r = run_tool({"4", "9be3e0a3", "5", "131da070"}, options);
  EXPECT_EQ(r.out, "");
  if (c.stdout_mode == ChildOptions::Stdout::kGoneReader && g_windows) {
    // Windows has no SIGPIPE: the write fails, with a reason of the
    // run-time's choosing (EINVAL under Wine).
    const std::string start = "chainsum: write error: ";
    EXPECT_EQ(r.err.compare(0, start.size(), start), 0) << r.err;
    EXPECT_TRUE(r.exited && r.status == 1) << "ended with " << r.describe();
    return;
  }
  EXPECT_EQ(r.err, lines(c.err));
  if (c.signal != 0) {
    EXPECT_TRUE(!r.exited && r.signal == c.signal)
        << "ended with " << r.describe() << ", expected signal " << c.signal;
  } else {
    EXPECT_TRUE(r.exited && r.status == c.status)
        << "ended with " << r.describe() << ", expected status " << c.status;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cli, Output,
    ::testing::Values(
        OutputCase{"full_disk", ChildOptions::Stdout::kDevFull, false, write_error(ENOSPC), 1, 0},
        // As with `>&-`: the descriptor takes no writes.
        OutputCase{"closed", ChildOptions::Stdout::kReadOnly, false, write_error(EBADF), 1, 0},
        OutputCase{"reader_gone", ChildOptions::Stdout::kGoneReader, false, "", 0, SIGPIPE},
        OutputCase{"reader_gone_sigpipe_ignored", ChildOptions::Stdout::kGoneReader, true,
                   write_error(EPIPE), 1, 0}),
    [](const ::testing::TestParamInfo<OutputCase>& info) { return std::string(info.param.name); });

// The usage text goes out piece by piece, in six writes, as the pieces are
// written to an unbuffered standard error.
TEST(Cli, UsageInSixWrites) {
  if (g_windows) GTEST_SKIP() << "under Wine the writes reach the socket merged";
  ChildOptions packets;
  packets.count_err_writes = true;
  const ChildResult r = run_tool({"4"}, packets);
  std::vector<std::string> expected;
  for (const std::string& w : kUsageWrites) expected.push_back(lines(w));
  EXPECT_EQ(r.err_writes, expected);
  EXPECT_TRUE(r.exited && r.status == 1) << r.describe();
}

// Started under another file name, it still calls itself chainsum.
TEST(Cli, OtherName) {
  const std::string dir = make_temp_dir();
  const std::filesystem::path original = g_command.back();
  const std::filesystem::path renamed =
      std::filesystem::path(dir) / ("renamed-tool" + original.extension().string());
  std::filesystem::copy_file(original, renamed);
  std::vector<std::string> command = g_command;
  command.back() = renamed.string();
  expect_run({}, usage(), {}, command);
  expect_run({"4", "zz"}, error(bad_crc("zz")), {}, command);
  expect_run({"4", "9be3e0a3", "5", "131da070"}, result("9 cbf43926"), {}, command);
  remove_tree(dir);
}

// The Windows run-time expands wildcards that match file names and passes on
// those that match nothing.
TEST(Cli, Wildcards) {
  if (!g_windows) GTEST_SKIP() << "a POSIX shell, not the program, expands wildcards";
  const std::string dir = make_temp_dir();
  std::ofstream(std::filesystem::path(dir) / "131da070").put('x');
  ChildOptions in_dir;
  in_dir.cwd = dir;
  expect_run({"4", "9be3e0a3", "5", "1*"}, result("9 cbf43926"), in_dir);
  expect_run({"4", "9be3e0a3", "5", "131da07?"}, result("9 cbf43926"), in_dir);
  expect_run({"4", "9be3e0a3", "5", "zz*"}, error(bad_crc("zz*")), in_dir);
  remove_tree(dir);
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  int i = 1;
  for (; i < argc && strcmp(argv[i], "--") != 0; ++i) {
    const std::string arg = argv[i];
    if (arg == "--target=windows") {
      g_windows = true;
    } else if (arg != "--target=posix") {
      fprintf(stderr, "chainsum_e2e: unknown option %s\n", argv[i]);
      return 2;
    }
  }
  for (++i; i < argc; ++i) g_command.push_back(argv[i]);
  if (g_command.empty()) {
    fprintf(stderr, "usage: chainsum_e2e [--target=posix|windows] -- COMMAND...\n");
    return 2;
  }
  // The tool runs in temporary directories too: name it by an absolute path.
  std::filesystem::path tool = g_command.back();
  if (tool.has_parent_path()) g_command.back() = std::filesystem::absolute(tool).string();
  return RUN_ALL_TESTS();
}
