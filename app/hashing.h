// SPDX-License-Identifier: MIT
// crcsum's reading of files: a regular file in ranges read in place (pread)
// on several threads, anything else as a stream to its end; the CRCs of its
// parts and of the whole, and the refusal of a file that changes while it is
// read.
#ifndef CHAINSUM_APP_HASHING_H_
#define CHAINSUM_APP_HASHING_H_

#include <cstdint>
#include <string>
#include <vector>

#include "crc.h"

namespace crcsum {

// What to hash of one file.
struct Request {
  crc::Model model = crc::Model::kCrc32;
  unsigned jobs = 1;  // threads for a regular file, at least 1
  // A byte range of a regular file: from offset, length bytes (has_length),
  // or to the end. A range that passes the end is refused. Anything but a
  // regular file is refused when offset is not 0 or has_length is set.
  std::uint64_t offset = 0;
  bool has_length = false;
  std::uint64_t length = 0;
  // The parts, as an S3 multipart upload cuts them. Empty: no parts. One
  // size: parts of that size, the last one shorter (a file of 0 bytes has
  // one part of 0 bytes). Several: each part's size in turn, which must add
  // up to the bytes hashed. No size is 0.
  std::vector<std::uint64_t> part_sizes;
};

struct Part {
  std::uint64_t offset;  // from the start of the bytes hashed
  std::uint64_t size;
  std::uint64_t crc;
};

struct Result {
  std::uint64_t size = 0;   // the bytes hashed
  std::uint64_t crc = 0;    // their CRC
  std::vector<Part> parts;  // with part_sizes, every part in order
};

// Hashes the file at path ("-" is standard input, read as a stream). On a
// failure returns false with *error set to the reason, as a diagnostic gives
// it after the file's name: "No such file or directory", "Is a directory",
// "changed while it was read", ... Never throws for a file's fault.
bool hash_file(const std::string& path, const Request& request, Result* result, std::string* error);

// The number of processors this process may run on (at least 1): the
// default for -j.
unsigned available_processors();

// For tests: when set, called on the reading thread after each read of a
// file's bytes, with the file offset (for a stream, the bytes read so far)
// just past them, so that a test can change the file at a known point.
// Null (the default) calls nothing.
using ReadHook = void (*)(std::uint64_t end);
void set_read_hook(ReadHook hook);

// What fstat tells of a regular file, compared before and after its reads:
// any difference is a change. Times are seconds and nanoseconds (on Windows,
// mtime_nsec and ctime_nsec hold the 100 ns ticks of the write and change
// times); ino and dev are the file's identity.
struct FileState {
  std::uint64_t size = 0;
  std::int64_t mtime_sec = 0, mtime_nsec = 0;
  std::int64_t ctime_sec = 0, ctime_nsec = 0;
  std::uint64_t ino = 0, dev = 0;
};

// For tests: when set, called with the state after the reads before it is
// compared, so that a test can change each field that a system may change.
using StateHook = void (*)(FileState* after);
void set_state_hook(StateHook hook);

}  // namespace crcsum

#endif  // CHAINSUM_APP_HASHING_H_
