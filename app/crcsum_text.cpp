// SPDX-License-Identifier: MIT
// crcsum's texts (see crcsum_text.h). In progress: the declarations hold,
// the readers refuse everything for now.
#include "crcsum_text.h"

namespace crcsum {

namespace {
bool unfinished(std::string* reason) {
  *reason = "not implemented yet";
  return false;
}
}  // namespace

bool model_from_name(std::string_view, crc::Model*) { return false; }
const char* model_tag(crc::Model) { return ""; }
std::string printable(std::string_view token) { return std::string(token); }
bool parse_length(std::string_view, crc::Length*, std::string* reason) {
  return unfinished(reason);
}
bool parse_size(std::string_view, std::uint64_t*, std::string* reason) {
  return unfinished(reason);
}
bool parse_part_sizes(std::string_view, std::vector<std::uint64_t>*, std::string* reason) {
  return unfinished(reason);
}
bool parse_crc(std::string_view, crc::Model, std::uint64_t*, std::string* reason) {
  return unfinished(reason);
}
std::string base64(const unsigned char*, std::size_t) { return {}; }
std::string format_crc(std::uint64_t, crc::Model, bool) { return {}; }
std::string format_length(crc::Length) { return {}; }
bool needs_escape(std::string_view) { return false; }
std::string escape_name(std::string_view name) { return std::string(name); }
bool unescape_name(std::string_view, std::string*) { return false; }
bool JoinTotal::add(crc::Length, std::uint64_t, std::string* reason) { return unfinished(reason); }
bool read_join_pair(std::string_view, std::string_view, crc::Model, crc::Length*, std::uint64_t*,
                    std::string* reason) {
  return unfinished(reason);
}
bool read_join_line(std::string_view, crc::Model, crc::Length*, std::uint64_t*,
                    std::string* reason) {
  return unfinished(reason);
}
bool read_check_line(std::string_view, crc::Model, bool, CheckLine*, std::string* reason) {
  return unfinished(reason);
}

}  // namespace crcsum
