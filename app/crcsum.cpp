// SPDX-License-Identifier: MIT
// crcsum: the size and the CRC-32, CRC-32C or CRC-64/NVME of files, of their
// parts as S3 multipart uploads have them, and of the joins of SIZE CRC
// pairs; and the check of lists of its own lines.
//
// Every line is built as a string (the numbers by our own formatting, so no
// printf conversion differs between C libraries) and written through stdio;
// a failed write ends the run with "crcsum: write error: ..." and status 1.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include <cstdint>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "common.h"
#include "crc.h"
#include "crcsum_args.h"
#include "crcsum_text.h"
#include "hashing.h"

#ifndef CHAINSUM_VERSION
#error "CHAINSUM_VERSION (the project's version) is defined by the build"
#endif

#ifdef __MINGW32__
// Ask the MinGW-w64 start-up code for the run-time's wildcard expansion of
// arguments, as chainsum does.
extern "C" {
int _dowildcard = -1;
}
#endif

namespace {

constexpr char kProg[] = "crcsum";

constexpr char kVersion[] = "crcsum (chainsum) " CHAINSUM_VERSION "\nLicense: MIT.\n";

constexpr char kUsage[] =
    "Usage: crcsum [OPTION]... [FILE]...\n"
    "  or:  crcsum [OPTION]... --join [SIZE CRC]...\n"
    "  or:  crcsum [OPTION]... --check [LIST]...\n"
    "Print the size and the CRC of each FILE, of its parts, or of SIZE CRC pairs\n"
    "joined; or check the files that LISTs of crcsum's lines name.\n"
    "With no FILE or LIST, or when it is -, read standard input.\n"
    "\n"
    "  -a, --algorithm=MODEL  crc32 (the default; also crc32b), crc32c or crc64nvme\n"
    "  -j, --jobs=N           hash a regular file on N threads (default: as many as\n"
    "                         there are processors to run on)\n"
    "      --base64           print CRCs as S3 does: base64 of their big-endian\n"
    "                         bytes\n"
    "      --tag              print tagged lines: CRC32 (NAME) = CRC\n"
    "  -z, --zero             end each output line with NUL, not newline, and escape\n"
    "                         no name; with --join and --check, read lines that\n"
    "                         end with NUL\n"
    "      --part-size=SIZE[,SIZE]...\n"
    "                         also print the CRC of each part, as an S3 multipart\n"
    "                         upload cuts FILE, and S3's COMPOSITE checksum\n"
    "      --offset=N         hash from byte N of a regular file\n"
    "      --length=N         hash N bytes of a regular file\n"
    "      --join             print the SIZE CRC of the whole from SIZE CRC pairs\n"
    "                         (arguments, or lines on standard input)\n"
    "  -c, --check            check the files named in LISTs\n"
    "\n"
    "With --check:\n"
    "      --ignore-missing   skip a file that does not exist\n"
    "      --quiet            print no OK lines\n"
    "      --status           print nothing; the exit status tells\n"
    "      --strict           accepted, as is -w, --warn: a malformed line always\n"
    "                         fails its list\n"
    "\n"
    "      --help             print this help and exit\n"
    "      --version          print the version and exit\n"
    "\n"
    "SIZE and N are decimal, with an optional suffix K, M, G or T (powers of 1024;\n"
    "also KB, KiB, ...). The exit status is 0 on success, 1 on any failure.\n"
    "Full documentation: man crcsum\n";

bool g_zero = false;  // -z: lines end with NUL and names are not escaped

// Ends the run after a failed write to standard output.
[[noreturn]] void write_failed() {
  chainsum::commit_stdout(kProg, true);
  exit(1);
}

// Writes one output line and its end.
void emit(const std::string& line) {
  errno = 0;
  if (fwrite(line.data(), 1, line.size(), stdout) != line.size() ||
      putchar(g_zero ? '\0' : '\n') == EOF) {
    write_failed();
  }
}

// "crcsum: MESSAGE" on standard error.
void diagnose(const std::string& message) { chainsum::diagnose(kProg, message.c_str()); }

// A line's start (a backslash when name is escaped on it) and the name as it
// stands on the line.
struct Named {
  std::string start;
  std::string name;
};

Named named(std::string_view name) {
  if (g_zero || !crcsum::needs_escape(name)) return {std::string(), std::string(name)};
  return {"\\", crcsum::escape_name(name)};
}

std::string u64(std::uint64_t value) { return crcsum::format_length(crc::Length{value, 0}); }

int run_hash(const crcsum::Options& o) {
  std::vector<std::string> files = o.operands;
  if (files.empty()) files.emplace_back("-");
  crcsum::Request request;
  request.model = o.model;
  request.jobs = o.jobs != 0 ? o.jobs : crcsum::available_processors();
  request.offset = o.offset;
  request.has_length = o.has_length;
  request.length = o.length;
  request.part_sizes = o.part_sizes;
  const bool composite = crc::params(o.model).width == 32;
  int status = 0;
  for (const std::string& file : files) {
    crcsum::Result result;
    std::string error;
    if (!crcsum::hash_file(file, request, &result, &error)) {
      diagnose(crcsum::printable(file) + ": " + error);
      status = 1;
      continue;
    }
    const Named n = named(file);
    const std::string crc = crcsum::format_crc(result.crc, o.model, o.base64);
    if (!o.part_sizes.empty()) {
      std::string crcs;  // every part's CRC, big-endian, for COMPOSITE
      std::uint64_t number = 0;
      for (const crcsum::Part& part : result.parts) {
        emit(n.start + "part " + u64(++number) + " " + u64(part.offset) + " " + u64(part.size) +
             " " + crcsum::format_crc(part.crc, o.model, o.base64) + " " + n.name);
        for (int shift = 24; shift >= 0; shift -= 8) {
          crcs += static_cast<char>(part.crc >> shift);
        }
      }
      emit(n.start + u64(result.size) + " " + crc + " " + n.name);
      if (composite) {
        const std::uint64_t of_crcs = crc::extend(o.model, 0, crcs.data(), crcs.size());
        emit(n.start + "composite " + crcsum::format_crc(of_crcs, o.model, true) + "-" +
             u64(number) + " " + n.name);
      }
    } else if (o.tag) {
      emit(n.start + crcsum::model_tag(o.model) + " (" + n.name + ") = " + crc);
    } else {
      emit(n.start + u64(result.size) + " " + crc + " " + n.name);
    }
  }
  return chainsum::commit_stdout(kProg, false) ? status : 1;
}

// Reads a stream's lines (ending with '\n', or NUL with -z; a last line
// without its end counts) and hands each to take(line, number), which
// returns false to stop. False with *error set when the stream fails.
template <typename Take>
bool read_lines(FILE* stream, Take take, std::string* error) {
  const char end = g_zero ? '\0' : '\n';
  std::string pending;
  std::uint64_t number = 0;
  char buffer[1 << 16];
  for (;;) {
    errno = 0;
    const std::size_t got = fread(buffer, 1, sizeof buffer, stream);
    std::size_t start = 0;
    for (std::size_t i = 0; i < got; ++i) {
      if (buffer[i] != end) continue;
      if (pending.empty()) {
        if (!take(std::string_view(buffer + start, i - start), ++number)) return true;
      } else {
        // Branches not counted in the coverage on these lines and the last
        // take's: the string's and the inlined take's own checks, which
        // never fail here (a line held whole fits in memory, or bad_alloc).
        pending.append(buffer + start, i - start);                    // GCOVR_EXCL_BR_LINE
        if (!take(std::string_view(pending), ++number)) return true;  // GCOVR_EXCL_BR_LINE
        pending.clear();
      }
      start = i + 1;
    }
    pending.append(buffer + start, got - start);
    if (got < sizeof buffer) break;
  }
  if (ferror(stream)) {
    // Branch not counted in the coverage: glibc's fread sets errno.
    *error = errno != 0 ? strerror(errno) : "read error";  // GCOVR_EXCL_BR_LINE
    return false;
  }
  if (!pending.empty()) take(std::string_view(pending), ++number);  // GCOVR_EXCL_BR_LINE
  return true;
}

std::string line_prefix(std::uint64_t number) { return "line " + u64(number) + ": "; }

int run_join(const crcsum::Options& o) {
  crcsum::JoinTotal total;
  total.model = o.model;
  std::string reason;
  if (!o.operands.empty()) {
    for (std::size_t i = 0; i < o.operands.size(); i += 2) {
      crc::Length size;
      std::uint64_t crc;
      if (!crcsum::read_join_pair(o.operands[i], o.operands[i + 1], o.model, &size, &crc,
                                  &reason) ||
          !total.add(size, crc, &reason)) {
        diagnose(reason);
        return 1;
      }
    }
  } else {
    bool ok = true;
    std::uint64_t lines = 0;
    std::string error;
    const bool read = read_lines(
        stdin,
        [&](std::string_view line, std::uint64_t number) {
          ++lines;
          crc::Length size;
          std::uint64_t crc;
          if (!crcsum::read_join_line(line, o.model, &size, &crc, &reason) ||
              !total.add(size, crc, &reason)) {
            diagnose(line_prefix(number) + reason);
            ok = false;
          }
          return ok;
        },
        &error);
    if (!read) {
      diagnose("-: " + error);
      return 1;
    }
    if (!ok) return 1;
    // No pair is no stream: most often the command that was to write the
    // lines failed, and 0 00000000 would pass for its result.
    if (lines == 0) {
      diagnose("-: no SIZE CRC line");
      return 1;
    }
  }
  emit(crcsum::format_length(total.size) + " " + crcsum::format_crc(total.crc, o.model, o.base64));
  return chainsum::commit_stdout(kProg, false) ? 0 : 1;
}

struct List {
  std::string name;
  std::vector<crcsum::CheckLine> lines;
};

// Reads a list whole; false after its diagnostic.
bool read_list(const std::string& name, const crcsum::Options& o, List* list) {
  list->name = name;
  FILE* stream = stdin;
  if (name != "-") {
    errno = 0;
    stream = fopen(name.c_str(), "rb");
    if (stream == nullptr) {
      // Branch not counted in the coverage: glibc's fopen sets errno.
      diagnose(crcsum::printable(name) + ": " +                  // GCOVR_EXCL_BR_LINE
               (errno != 0 ? strerror(errno) : "cannot open"));  // GCOVR_EXCL_BR_LINE
      return false;
    }
  }
  bool ok = true;
  std::string error;
  const bool read = read_lines(
      stream,
      [&](std::string_view text, std::uint64_t number) {
        crcsum::CheckLine line;
        std::string reason;
        if (!crcsum::read_check_line(text, o.model, !g_zero, &line, &reason)) {
          diagnose(crcsum::printable(name) + ": " + line_prefix(number) + reason);
          ok = false;
        } else {
          list->lines.push_back(std::move(line));
        }
        return ok;
      },
      &error);
  if (stream != stdin) fclose(stream);
  if (!read) {
    diagnose(crcsum::printable(name) + ": " + error);
    return false;
  }
  if (ok && list->lines.empty()) {
    diagnose(crcsum::printable(name) + ": no checksum line");
    return false;
  }
  return ok;
}

// "crcsum: WARNING: N WHAT", WHAT in the singular or the plural.
void warn_count(std::uint64_t count, const char* one, const char* many) {
  if (count != 0) diagnose("WARNING: " + u64(count) + " " + (count == 1 ? one : many));
}

int run_check(const crcsum::Options& o) {
  std::vector<std::string> names = o.operands;
  if (names.empty()) names.emplace_back("-");
  // Every list is read, and must be sound, before any file is checked.
  std::vector<List> lists(names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (!read_list(names[i], o, &lists[i])) return 1;
  }
  const unsigned jobs = o.jobs != 0 ? o.jobs : crcsum::available_processors();
  const std::string missing = strerror(ENOENT);
  int status = 0;
  for (const List& list : lists) {
    std::uint64_t failed = 0;
    std::uint64_t unread = 0;
    std::uint64_t verified = 0;
    for (const crcsum::CheckLine& line : list.lines) {
      crcsum::Request request;
      request.model = line.model;
      request.jobs = jobs;
      crcsum::Result result;
      std::string error;
      const Named n = named(line.name);
      if (!crcsum::hash_file(line.name, request, &result, &error)) {
        if (o.ignore_missing && error == missing) continue;
        diagnose(crcsum::printable(line.name) + ": " + error);
        ++unread;
        if (!o.status) emit(n.start + n.name + ": FAILED open or read");
        continue;
      }
      ++verified;
      const bool same = result.crc == line.crc &&
                        (!line.has_size || (line.size.hi == 0 && line.size.lo == result.size));
      if (!same) ++failed;
      if (!o.status && !(same && o.quiet)) {
        emit(n.start + n.name + (same ? ": OK" : ": FAILED"));
      }
    }
    if (!o.status) {
      warn_count(failed, "computed checksum did NOT match", "computed checksums did NOT match");
      warn_count(unread, "listed file could not be read", "listed files could not be read");
    }
    if (failed != 0 || unread != 0) status = 1;
    if (o.ignore_missing && verified == 0) {
      diagnose(crcsum::printable(list.name) + ": no file was verified");
      status = 1;
    }
  }
  return chainsum::commit_stdout(kProg, false) ? status : 1;
}

}  // namespace

static int run(int argc, char** argv) {
#ifdef _WIN32
  // Data, lists and pairs are bytes: no CR is added or taken away.
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
#endif
  crcsum::Options options;
  std::string reason;
  if (!crcsum::parse_args(argc, argv, &options, &reason)) {
    diagnose(reason);
    fputs("Try 'crcsum --help' for more information.\n", stderr);
    return 1;
  }
  g_zero = options.zero;
  switch (options.mode) {  // GCOVR_EXCL_BR_LINE: the implicit default
    // Either text fits in stdout's buffer, so a write that fails shows at
    // the commit, not here: the branches of EOF are not counted in the
    // coverage.
    case crcsum::Mode::kHelp:
      errno = 0;
      if (fputs(kUsage, stdout) == EOF) write_failed();  // GCOVR_EXCL_BR_LINE
      return chainsum::commit_stdout(kProg, false) ? 0 : 1;
    case crcsum::Mode::kVersion:
      errno = 0;
      if (fputs(kVersion, stdout) == EOF) write_failed();  // GCOVR_EXCL_BR_LINE
      return chainsum::commit_stdout(kProg, false) ? 0 : 1;
    case crcsum::Mode::kJoin:
      return run_join(options);
    case crcsum::Mode::kCheck:
      return run_check(options);
    case crcsum::Mode::kHash:
      break;
  }
  return run_hash(options);
}

int main(int argc, char** argv) {
  // Memory runs out only by a limit or a huge count of parts: one line and
  // status 1, as for any other failure, not an abort.
  // Branch not counted in the coverage: the catch's test of the exception's
  // type, whose other side (an exception of another type) nothing throws.
  try {
    return run(argc, argv);
  } catch (const std::bad_alloc&) {  // GCOVR_EXCL_BR_LINE
    diagnose("memory exhausted");
    return 1;
  }
}
