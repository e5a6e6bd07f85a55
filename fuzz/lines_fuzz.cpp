// SPDX-License-Identifier: MIT
// Fuzz target: crcsum's readers of --join lines and -c lines, and of the
// tokens in them, on arbitrary bytes, for every model.
//
// The first input byte picks the model and whether lines end with a newline
// (names escaped) or with NUL (-z: nothing escaped); the rest is cut into
// lines there, and each line into tokens at blanks.
// - Each token is read as a size, an option's size, a part list and a CRC,
//   and each line as a --join line, against their definitions written here:
//   the same refusals, the same values. An accepted CRC is below 2^width and
//   prints back as read (hex in lower case; base64 as it is), a size below
//   2^128 as read.
// - Each line is read as a -c line; one that is accepted is written back
//   from what was read, as it was, but for the case of a hex CRC.
// - The accepted pairs are added up by JoinTotal, against a 128-bit sum and
//   joins one at a time.
// - Last, the input's bytes are made into a -c line as crcsum prints it (a
//   name, a size, a CRC, tagged or not, hex or base64): it reads back to the
//   same name, size, CRC and model.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "crcsum_text.h"

namespace {

__extension__ typedef unsigned __int128 U128;

U128 to_u128(crc::Length length) { return (U128{length.hi} << 64) | length.lo; }

void check(bool condition) {
  if (!condition) std::abort();
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
std::string lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = lower(c);
  return out;
}

// Decimal, no sign, no leading zero but in "0", at most 2^128 - 1.
std::optional<U128> defined_length(std::string_view t) {
  if (t.empty() || (t[0] == '0' && t.size() > 1)) return std::nullopt;
  U128 value = 0;
  for (char c : t) {
    if (!is_digit(c)) return std::nullopt;
    const unsigned digit = static_cast<unsigned>(c - '0');
    if (value > (~U128{0} - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// A length below 2^64, then a suffix K, M, G or T, alone or with B or iB, in
// any case: times 1024 to that power, below 2^64.
std::optional<std::uint64_t> defined_size(std::string_view t) {
  std::size_t digits = 0;
  while (digits < t.size() && is_digit(t[digits])) ++digits;
  const std::optional<U128> number = defined_length(t.substr(0, digits));
  if (!number) return std::nullopt;
  const std::string suffix = lowered(t.substr(digits));
  int power = 0;
  if (!suffix.empty()) {
    const std::string units = "kmgt";
    const std::size_t unit = units.find(suffix[0]);
    if (unit == std::string::npos ||
        !(suffix.size() == 1 || suffix.substr(1) == "b" || suffix.substr(1) == "ib")) {
      return std::nullopt;
    }
    power = static_cast<int>(unit) + 1;
  }
  U128 value = *number;
  for (int i = 0; i < power; ++i) value *= 1024;  // below 2^64 * 2^40: no wrap
  if (value >> 64 != 0) return std::nullopt;
  return static_cast<std::uint64_t>(value);
}

// Sizes separated by commas, none 0, adding up to less than 2^64.
std::optional<std::vector<std::uint64_t>> defined_part_sizes(std::string_view t) {
  std::vector<std::uint64_t> sizes;
  U128 sum = 0;
  for (;;) {
    const std::size_t comma = t.find(',');
    const std::optional<std::uint64_t> size = defined_size(t.substr(0, comma));
    if (!size || *size == 0) return std::nullopt;
    sizes.push_back(*size);
    sum += *size;
    if (sum >> 64 != 0) return std::nullopt;
    if (comma == std::string_view::npos) return sizes;
    t.remove_prefix(comma + 1);
  }
}

int base64_digit(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (is_digit(c)) return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Hex of the model's width in either case, or the padded base64 of its
// big-endian bytes with the unused bits 0.
std::optional<std::uint64_t> defined_crc(std::string_view t, crc::Model model) {
  const unsigned width = crc::params(model).width;
  // 8 hex digits and the base64 of 4 bytes have the same length.
  if (t.size() == width / 4 &&
      t.find_first_not_of("0123456789abcdefABCDEF") == std::string_view::npos) {
    std::uint64_t value = 0;
    for (char c : t) {
      const char l = lower(c);
      value = value << 4 | static_cast<unsigned>(is_digit(l) ? l - '0' : l - 'a' + 10);
    }
    return value;
  }
  const std::size_t bytes = width / 8, chars = 4 * ((bytes + 2) / 3),
                    data_chars = (bytes * 8 + 5) / 6;
  if (t.size() != chars) return std::nullopt;
  U128 bits = 0;
  for (std::size_t i = 0; i < chars; ++i) {
    if (i >= data_chars) {
      if (t[i] != '=') return std::nullopt;
      continue;
    }
    const int digit = base64_digit(t[i]);
    if (digit < 0) return std::nullopt;
    bits = bits << 6 | static_cast<unsigned>(digit);
  }
  const unsigned unused = static_cast<unsigned>(data_chars * 6 - bytes * 8);
  if ((bits & ((U128{1} << unused) - 1)) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(bits >> unused);
}

struct Pair {
  U128 size;
  std::uint64_t crc;
};

// A --join line: a final CR and a leading backslash dropped, then SIZE and
// CRC after blanks or none, separated by blanks, then nothing or a blank and
// anything.
std::optional<Pair> defined_join_line(std::string_view line, crc::Model model) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (!line.empty() && line[0] == '\\') line.remove_prefix(1);
  while (!line.empty() && is_blank(line[0])) line.remove_prefix(1);
  std::size_t i = 0;
  while (i < line.size() && !is_blank(line[i])) ++i;
  const std::string_view size_token = line.substr(0, i);
  std::size_t j = i;
  while (j < line.size() && is_blank(line[j])) ++j;
  if (j == i) return std::nullopt;
  std::size_t k = j;
  while (k < line.size() && !is_blank(line[k])) ++k;
  const std::optional<U128> size = defined_length(size_token);
  const std::optional<std::uint64_t> crc = defined_crc(line.substr(j, k - j), model);
  if (!size || !crc || (*size == 0 && *crc != 0)) return std::nullopt;
  return Pair{*size, *crc};
}

void check_tokens(std::string_view line, crc::Model model) {
  std::size_t start = 0;
  for (std::size_t i = 0; i <= line.size(); ++i) {
    if (i < line.size() && !is_blank(line[i])) continue;
    const std::string_view token = line.substr(start, i - start);
    std::string reason;

    crc::Length length;
    // A refusal names the token, as a diagnostic shows it.
    const std::string shown = crcsum::printable(token);
    const auto names_token = [&reason, &shown] {
      return reason.size() > shown.size() &&
             reason.compare(reason.size() - shown.size(), shown.size(), shown) == 0;
    };
    const std::optional<U128> defined = defined_length(token);
    check(crcsum::parse_length(token, &length, &reason) == defined.has_value());
    if (defined) {
      check(to_u128(length) == *defined && crcsum::format_length(length) == token);
    } else {
      check(names_token());
    }

    std::uint64_t size = 0;
    const std::optional<std::uint64_t> defined_sz = defined_size(token);
    check(crcsum::parse_size(token, &size, &reason) == defined_sz.has_value());
    if (defined_sz) {
      check(size == *defined_sz);
    } else {
      check(names_token());
    }

    std::vector<std::uint64_t> sizes;
    const std::optional<std::vector<std::uint64_t>> defined_parts = defined_part_sizes(token);
    check(crcsum::parse_part_sizes(token, &sizes, &reason) == defined_parts.has_value());
    if (defined_parts) check(sizes == *defined_parts);

    for (crc::Model m : {model, crc::Model::kCrc64Nvme}) {
      std::uint64_t crc = 0;
      const std::optional<std::uint64_t> defined_c = defined_crc(token, m);
      const bool read = crcsum::parse_crc(token, m, &crc, &reason);
      check(read == defined_c.has_value());
      if (!read) {
        check(reason.find(std::string("not a ") + crc::params(m).name + " CRC") !=
                  std::string::npos &&
              names_token());
        continue;
      }
      check(crc == *defined_c);
      const bool hex = token.find('=') == std::string_view::npos;  // base64 has its padding
      check(hex ? crcsum::format_crc(crc, m, false) == lowered(token)
                : crcsum::format_crc(crc, m, true) == token);
    }
    start = i + 1;
  }
}

// The line of an entry of a -c list, in three pieces: before the CRC, the
// CRC (as text gives it), after it; with the name escaped and a leading
// backslash where escape says so.
struct Printed {
  std::string before, crc, after;
};
Printed line_of(const crcsum::CheckLine& entry, bool escape, std::string text) {
  const std::string name = escape ? crcsum::escape_name(entry.name) : entry.name;
  const std::string start = escape ? "\\" : "";
  if (entry.has_size) return {start + crcsum::format_length(entry.size) + " ", text, " " + name};
  return {start + crcsum::model_tag(entry.model) + " (" + name + ") = ", text, ""};
}

void check_check_line(std::string_view line, crc::Model model, bool escaped) {
  crcsum::CheckLine entry;
  std::string reason;
  if (!crcsum::read_check_line(line, model, escaped, &entry, &reason)) {
    check(!reason.empty() && reason.find('\n') == std::string::npos);
    return;
  }
  check(!entry.name.empty());
  if (entry.has_size) check(entry.model == model);
  check(crc::params(entry.model).width == 64 || entry.crc >> 32 == 0);
  // The line written back from what was read: the CRC in the form the line
  // has it (a hex one in either case), the name escaped where the line
  // starts with a backslash, else as it is (crcsum would escape a name with a
  // backslash, coreutils reads it as it is on a line without one).
  const bool escape = escaped && !line.empty() && line[0] == '\\';
  for (bool b64 : {false, true}) {
    const Printed p = line_of(entry, escape, crcsum::format_crc(entry.crc, entry.model, b64));
    if (line.size() != p.before.size() + p.crc.size() + p.after.size()) continue;
    const std::string_view crc = line.substr(p.before.size(), p.crc.size());
    if (line.substr(0, p.before.size()) == p.before &&
        line.substr(line.size() - p.after.size()) == p.after &&
        (b64 ? crc == p.crc : lowered(crc) == p.crc)) {
      return;
    }
  }
  std::abort();  // accepted, yet not a line that crcsum prints
}

void check_join(const std::vector<Pair>& pairs, crc::Model model) {
  crcsum::JoinTotal total;
  total.model = model;
  U128 size = 0;
  std::uint64_t crc = 0;
  for (const Pair& pair : pairs) {
    std::string reason;
    const crc::Length chunk{static_cast<std::uint64_t>(pair.size),
                            static_cast<std::uint64_t>(pair.size >> 64)};
    const bool fits = pair.size <= ~U128{0} - size;
    check(total.add(chunk, pair.crc, &reason) == fits);
    if (fits) {
      size += pair.size;
      crc = crc::join(model, crc, pair.crc, chunk);
    }
    check(to_u128(total.size) == size && total.crc == crc);
  }
}

// The input's bytes as a -c line that crcsum prints: read back, it gives
// what made it.
void check_printed_line(const std::uint8_t* data, std::size_t size, crc::Model model,
                        bool escaped) {
  if (size < 26) return;
  crcsum::CheckLine entry;
  const std::uint8_t form = data[0];
  entry.model = form & 1 ? static_cast<crc::Model>((form >> 1) % 3) : model;
  entry.has_size = !(form & 1);
  for (int i = 0; i < 8; ++i) entry.size.lo = entry.size.lo << 8 | data[1 + i];
  for (int i = 0; i < 8; ++i) entry.size.hi = entry.size.hi << 8 | data[9 + i];
  if (form & 8) entry.size.hi = 0;  // sizes of files, mostly
  for (int i = 0; i < 8; ++i) entry.crc = entry.crc << 8 | data[17 + i];
  if (crc::params(entry.model).width == 32) entry.crc &= 0xffffffff;
  if (entry.has_size && entry.size.lo == 0 && entry.size.hi == 0) entry.crc = 0;
  for (std::size_t i = 25; i < size; ++i) {
    const char c = static_cast<char>(data[i]);
    if (c != '\0') entry.name += c;
  }
  if (entry.name.empty()) return;
  if (!entry.has_size) entry.size = crc::Length{};
  const bool b64 = form & 16;
  std::string crc_text = crcsum::format_crc(entry.crc, entry.model, b64);
  if (!b64 && (form & 32)) {
    for (char& c : crc_text) c = c >= 'a' && c <= 'f' ? static_cast<char>(c - 'a' + 'A') : c;
  }
  const Printed p = line_of(entry, escaped && crcsum::needs_escape(entry.name), crc_text);
  const std::string line = p.before + p.crc + p.after;
  crcsum::CheckLine read;
  std::string reason;
  check(crcsum::read_check_line(line, model, escaped, &read, &reason));
  check(read.model == entry.model && read.has_size == entry.has_size && read.crc == entry.crc &&
        read.name == entry.name);
  if (entry.has_size) check(to_u128(read.size) == to_u128(entry.size));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* input, std::size_t size) {
  if (size < 1) return 0;
  const crc::Model model = static_cast<crc::Model>(input[0] % 3);
  const bool escaped = !(input[0] & 4);  // newline-ended lines; else NUL-ended (-z)
  const std::string_view text(reinterpret_cast<const char*>(input + 1), size - 1);
  const char end = escaped ? '\n' : '\0';

  std::vector<Pair> pairs;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t stop = text.find(end, start);
    if (stop == std::string_view::npos) stop = text.size();
    const std::string_view line = text.substr(start, stop - start);
    start = stop + 1;
    check_tokens(line, model);

    crc::Length length;
    std::uint64_t crc = 0;
    std::string reason;
    const std::optional<Pair> defined = defined_join_line(line, model);
    const bool read = crcsum::read_join_line(line, model, &length, &crc, &reason);
    check(read == defined.has_value());
    if (read) {
      check(to_u128(length) == defined->size && crc == defined->crc);
      pairs.push_back(*defined);
    } else {
      check(!reason.empty() && reason.find('\n') == std::string::npos);
    }
    check_check_line(line, model, escaped);
  }
  check_join(pairs, model);
  check_printed_line(input + 1, size - 1, model, escaped);
  return 0;
}
