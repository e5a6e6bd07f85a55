// SPDX-License-Identifier: MIT
// crcsum's texts: the numbers, sizes, part lists and CRCs it reads, the
// forms it prints them in, the escaping of names, and the readers of one
// --join line and one -c line. Pure functions, without I/O.
//
// A function that reads returns false with *reason set to a one-line
// diagnostic (without "crcsum: "), which names the token it refuses.
#ifndef CHAINSUM_APP_CRCSUM_TEXT_H_
#define CHAINSUM_APP_CRCSUM_TEXT_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "crc.h"

namespace crcsum {

// The models by the names -a takes: "crc32" (and "crc32b"), "crc32c",
// "crc64nvme".
bool model_from_name(std::string_view name, crc::Model* model);

// The model's tag on --tag lines: "CRC32", "CRC32C", "CRC64NVME".
const char* model_tag(crc::Model model);

// A token as a diagnostic shows it, on one line: a backslash as "\\" and a
// newline as "\n".
std::string printable(std::string_view token);

// A decimal size from 0 to 2^128 - 1: digits only, no sign, no leading zero
// unless it is "0".
bool parse_length(std::string_view token, crc::Length* value, std::string* reason);

// A size below 2^64 as options take it: decimal as parse_length reads it,
// then an optional suffix K, M, G or T (powers of 1024), also written KB,
// KiB, MB, MiB, ... in any case.
bool parse_size(std::string_view token, std::uint64_t* value, std::string* reason);

// --part-size's list: sizes as parse_size reads them, separated by commas,
// none 0, their sum below 2^64.
bool parse_part_sizes(std::string_view token, std::vector<std::uint64_t>* sizes,
                      std::string* reason);

// A CRC of the model: hexadecimal of its width (8 or 16 digits, either case)
// or padded base64 of its big-endian bytes (8 or 12 characters, unused bits
// 0). A refusal names the model: "not a crc32c CRC: TOKEN".
bool parse_crc(std::string_view token, crc::Model model, std::uint64_t* value, std::string* reason);

// Padded base64 of bytes.
std::string base64(const unsigned char* bytes, std::size_t size);

// The CRC as crcsum prints it: lowercase hexadecimal of the model's width,
// or with base64 the padded base64 of its big-endian bytes.
std::string format_crc(std::uint64_t crc, crc::Model model, bool base64);

// A size in decimal.
std::string format_length(crc::Length value);

// Whether a name needs escaping on a line: it holds a newline or a
// backslash.
bool needs_escape(std::string_view name);

// The name with "\\" for a backslash and "\n" for a newline (the line that
// holds it starts with a backslash).
std::string escape_name(std::string_view name);

// The reverse of escape_name; false for any other backslash sequence.
bool unescape_name(std::string_view escaped, std::string* name);

// The total of --join: sizes and CRCs added one after the other.
struct JoinTotal {
  crc::Model model = crc::Model::kCrc32;
  crc::Length size;
  std::uint64_t crc = 0;
  // Appends a chunk; false (the total unchanged) when the size would pass
  // 2^128 - 1.
  bool add(crc::Length chunk_size, std::uint64_t chunk_crc, std::string* reason);
};

// One --join pair: a SIZE token and a CRC token, as parse_length and
// parse_crc read them; a size of 0 needs the CRC 0.
bool read_join_pair(std::string_view size_token, std::string_view crc_token, crc::Model model,
                    crc::Length* size, std::uint64_t* crc, std::string* reason);

// One line of --join's input, without its terminator: the first two fields
// (separated by spaces or tabs) are SIZE and CRC; whatever follows a blank
// after them is ignored, a leading backslash (an escaped line) is skipped,
// and so is a final CR. A blank line is refused.
bool read_join_line(std::string_view line, crc::Model model, crc::Length* size, std::uint64_t* crc,
                    std::string* reason);

// One line of a -c list.
struct CheckLine {
  crc::Model model = crc::Model::kCrc32;
  bool has_size = false;  // an untagged line: its size is checked too
  crc::Length size;
  std::uint64_t crc = 0;
  std::string name;  // unescaped
};

// One line of a -c list, without its terminator: "SIZE CRC NAME", read with
// model, or "TAG (NAME) = CRC", which brings its own model; either with a
// leading backslash when its name is escaped (only where escaped is true:
// lists that -z wrote have no escaping). A name is never empty.
bool read_check_line(std::string_view line, crc::Model model, bool escaped, CheckLine* out,
                     std::string* reason);

}  // namespace crcsum

#endif  // CHAINSUM_APP_CRCSUM_TEXT_H_
