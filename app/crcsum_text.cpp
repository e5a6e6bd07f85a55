// SPDX-License-Identifier: MIT
// crcsum's texts (see crcsum_text.h).
#include "crcsum_text.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common.h"
#include "crc.h"

namespace crcsum {

namespace {

// Converts between text and values for crcsum's arguments and lines: decimal sizes, CRCs in
// hexadecimal or base64, and escaped names. The line readers cut a line into fields and hand them
// to the same parsers that serve arguments; the decimal ones rest on read_decimal, which
// parse_size narrows to 64 bits and extends with suffixes. Functions that take a reason set it
// when they return false, and a caller should use their results only on true, since some write one
// output before a later step fails. JoinTotal alone keeps state between calls, a running size and
// CRC that change together.
constexpr std::uint64_t kMax64 = ~std::uint64_t{0};

bool refuse(std::string* reason, const char* what, std::string_view token) {
  *reason = what;
  *reason += ": ";
  *reason += printable(token);
  return false;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Folds ASCII letters only, so the result does not depend on the locale as tolower's may.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Only the first argument is folded; the second must already be in lower case.
bool same_lower(std::string_view a, std::string_view lowercase) {
  if (a.size() != lowercase.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lowercase[i]) return false;
  }
  return true;
}

// The decimal digits of token (all of it, not empty, no leading zero unless
// it is "0") as a 128-bit number; kTooBig past 2^128 - 1.
enum class Decimal { kValue, kMalformed, kTooBig };

Decimal read_decimal(std::string_view token, crc::Length* value) {
  // "0" passes but "007" does not, so each number has a single spelling.
  if (token.empty() || (token[0] == '0' && token.size() > 1)) return Decimal::kMalformed;
  // All characters are checked before any arithmetic, so a long token with a stray letter is
  // malformed rather than too big.
  for (char c : token) {
    if (!is_digit(c)) return Decimal::kMalformed;
  }
  crc::Length v;
  for (char c : token) {
    // v * 10 + digit, the low half in 32-bit halves so that the carry into
    // the high half is seen.
    const std::uint64_t low = (v.lo & 0xffffffff) * 10 + static_cast<std::uint64_t>(c - '0');
    // Each half is below 2^32, so ten times it plus a carry fits in 64 bits. With v.lo at 2^63 and
    // a digit of 0, mid is 5 * 2^32, the carry is 5 and the new low half is 0, which is 5 * 2^64
    // as it should be.
    const std::uint64_t mid = (v.lo >> 32) * 10 + (low >> 32);
    const std::uint64_t carry = mid >> 32;
    // Tested before the multiplication, because v.hi * 10 + carry would wrap unnoticed.
    if (v.hi > (kMax64 - carry) / 10) return Decimal::kTooBig;
    v.hi = v.hi * 10 + carry;
    v.lo = (mid << 32) | (low & 0xffffffff);
  }
  *value = v;
  return Decimal::kValue;
}

// The value of each byte as a hexadecimal digit (either case) and as a
// base64 digit, or -1: tables, since the digits of CRCs come in no order a
// branch predicts.
struct Digits {
  // Plain char may be unsigned, and -1 would then read back as 255; signed char keeps it negative.
  signed char hex[256];
  signed char base64[256];
};

constexpr Digits make_digits() {
  Digits t{};
  // The zeros of the initialization would pass for the digit 0, so every entry starts as -1 before
  // the real digits are filled in.
  for (int i = 0; i < 256; ++i) t.hex[i] = t.base64[i] = -1;
  for (int d = 0; d < 10; ++d) t.hex['0' + d] = static_cast<signed char>(d);
  for (int d = 0; d < 6; ++d) {
    t.hex['a' + d] = t.hex['A' + d] = static_cast<signed char>(10 + d);
  }
  constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (int d = 0; d < 64; ++d) {
    t.base64[static_cast<unsigned char>(kAlphabet[d])] = static_cast<signed char>(d);
  }
  return t;
}

constexpr Digits kDigits = make_digits();

// Where char is signed, a byte of 0x80 or more would index before the table without the cast.
int base64_value(char c) { return kDigits.base64[static_cast<unsigned char>(c)]; }
int hex_value(char c) { return kDigits.hex[static_cast<unsigned char>(c)]; }

// The padded base64 of `bytes` big-endian bytes, as a number; false unless
// it is exactly that (length, padding, unused bits 0).
bool read_base64(std::string_view token, unsigned bytes, std::uint64_t* value) {
  const std::size_t chars = (bytes + 2) / 3 * 4;
  // For 4 bytes this gives 6 data characters of 8, so two '=' must follow; for 8 bytes it gives 11
  // of 12, and one '='.
  const std::size_t data_chars = (bytes * 8 + 5) / 6;
  if (token.size() != chars) return false;
  for (std::size_t i = data_chars; i < chars; ++i) {
    if (token[i] != '=') return false;
  }
  std::uint64_t v = 0;
  unsigned bits = 0;
  for (std::size_t i = 0; i < data_chars; ++i) {
    const int d = base64_value(token[i]);
    if (d < 0) return false;
    bits += 6;
    // The bits by which the characters read so far exceed the bytes; nonzero at the last one only.
    // For 4 bytes, 6 characters hold 36 bits, so 4 are spare: they must be 0, and the upper 2 bits
    // of the digit are shifted in. Dropping them first also keeps a 64-bit value from overflowing.
    const unsigned spare = bits > bytes * 8 ? bits - bytes * 8 : 0;
    if (spare == 0) {
      v = v << 6 | static_cast<std::uint64_t>(d);
    } else {
      // The last character: its low bits pass the last byte and must be 0.
      if ((d & ((1 << spare) - 1)) != 0) return false;
      v = v << (6 - spare) | static_cast<std::uint64_t>(d >> spare);
    }
  }
  *value = v;
  return true;
}

// Splits off the text up to the first of `separators` (or the end).
std::string_view field(std::string_view line, std::size_t* pos, bool (*separator)(char)) {
  const std::size_t start = *pos;
  while (*pos < line.size() && !separator(line[*pos])) ++*pos;
  // *pos is left on the separator, or at line.size() if there is none, which is how
  // read_check_line tells that a field is missing.
  return line.substr(start, *pos - start);
}

// Check lines part their fields with a space alone, so a tab in the size or CRC makes that field
// invalid; join lines use is_blank.
bool is_space(char c) { return c == ' '; }

}  // namespace

// Names match exactly, in lower case; crc32b is a second name for crc32. On false, *model is
// unchanged.
bool model_from_name(std::string_view name, crc::Model* model) {
  if (name == "crc32" || name == "crc32b") {
    *model = crc::Model::kCrc32;
  } else if (name == "crc32c") {
    *model = crc::Model::kCrc32c;
  } else if (name == "crc64nvme") {
    *model = crc::Model::kCrc64Nvme;
  } else {
    return false;
  }
  return true;
}

// run_hash prints these strings and read_check_line compares a line's first field with them, so
// changing one makes tagged lists written before unreadable.
const char* model_tag(crc::Model model) {
  // Every model is a case: the switch's implicit default and the return
  // after it are not counted in the coverage.
  switch (model) {  // GCOVR_EXCL_BR_LINE
    case crc::Model::kCrc32:
      return "CRC32";
    case crc::Model::kCrc32c:
      return "CRC32C";
    case crc::Model::kCrc64Nvme:
      return "CRC64NVME";
  }
  return "";  // GCOVR_EXCL_LINE
}

// Keeps a diagnostic on one line and whole: a newline would split it, and a NUL would end it early
// where it is passed on as a C string. The backslash is doubled so that a real newline and the two
// characters \n look different.
std::string printable(std::string_view token) {
  std::string shown;
  for (const char c : token) {
    switch (c) {
      case '\\':
        shown += "\\\\";
        break;
      case '\n':
        shown += "\\n";
        break;
      case '\r':
        shown += "\\r";
        break;
      case '\0':
        shown += "\\0";
        break;
      default:
        shown += c;
    }
  }
  return shown;
}

bool parse_length(std::string_view token, crc::Length* value, std::string* reason) {
  switch (read_decimal(token, value)) {  // GCOVR_EXCL_BR_LINE: the implicit default
    case Decimal::kValue:
      return true;
    case Decimal::kMalformed:
      return refuse(reason, "not a size", token);
    case Decimal::kTooBig:
      break;
  }
  return refuse(reason, "a size past 2^128 - 1", token);
}

bool parse_size(std::string_view token, std::uint64_t* value, std::string* reason) {
  std::size_t digits = 0;
  while (digits < token.size() && is_digit(token[digits])) ++digits;
  // With no digits at all, as in "K", the suffix may be valid, but read_decimal then gets an empty
  // token and refuses it.
  const std::string_view suffix = token.substr(digits);
  unsigned shift = 0;
  if (!suffix.empty()) {
    static constexpr char kUnits[] = "kmgt";
    const char* unit = nullptr;
    for (const char* u = kUnits; *u != '\0'; ++u) {
      if (lower(suffix[0]) == *u) unit = u;
    }
    const std::string_view rest = suffix.substr(1);
    // K, KB and KiB all mean 1024, in either case, so 5MB is 5 shifted by 20, or 5242880.
    if (unit == nullptr || !(rest.empty() || same_lower(rest, "b") || same_lower(rest, "ib"))) {
      return refuse(reason, "not a size", token);
    }
    shift = 10 * static_cast<unsigned>(unit - kUnits + 1);
  }
  crc::Length v;
  const Decimal d = read_decimal(token.substr(0, digits), &v);
  if (d == Decimal::kMalformed) return refuse(reason, "not a size", token);
  // Compares with the largest number that can be shifted without losing bits: for T the shift is
  // 40 and the limit 16777215, so 16777216T is refused.
  if (d == Decimal::kTooBig || v.hi != 0 || (shift != 0 && v.lo > kMax64 >> shift)) {
    return refuse(reason, "a size past 2^64 - 1", token);
  }
  *value = v.lo << shift;
  return true;
}

bool parse_part_sizes(std::string_view token, std::vector<std::uint64_t>* sizes,
                      std::string* reason) {
  std::vector<std::uint64_t> list;
  std::uint64_t sum = 0;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = token.find(',', start);
    // On the last item comma is npos, and the huge count that results is clipped by substr. A
    // trailing comma leaves an empty item, which parse_size refuses.
    const std::string_view item = token.substr(start, comma - start);
    std::uint64_t size;
    if (!parse_size(item, &size, reason)) return false;
    if (size == 0) return refuse(reason, "a part size of 0", token);
    // Subtracting from the maximum avoids the overflow that testing sum + size would run into.
    if (size > kMax64 - sum) return refuse(reason, "part sizes that add up past 2^64 - 1", token);
    sum += size;
    list.push_back(size);
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  *sizes = std::move(list);
  return true;
}

bool parse_crc(std::string_view token, crc::Model model, std::uint64_t* value,
               std::string* reason) {
  const crc::Params& p = crc::params(model);
  const std::size_t hex_digits = p.width / 4;
  // Hexadecimal is tried first. For a 32-bit CRC both forms have 8 characters, but base64 of 4
  // bytes ends in "==", which is not hexadecimal, so no token can be read both ways.
  if (token.size() == hex_digits) {
    std::uint64_t v = 0;
    int all = 0;  // negative once a byte is no digit
    for (char c : token) {
      const int d = hex_value(c);
      // A single -1 makes all negative for good, so one test after the loop replaces a branch for
      // each digit. The value gathered from a bad token is then discarded.
      all |= d;
      v = v << 4 | static_cast<std::uint64_t>(d & 15);
    }
    if (all >= 0) {
      *value = v;
      return true;
    }
  }
  if (read_base64(token, p.width / 8, value)) return true;
  *reason = "not a ";
  *reason += p.name;
  *reason += " CRC: ";
  *reason += printable(token);
  return false;
}

std::string base64(const unsigned char* bytes, std::size_t size) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((size + 2) / 3 * 4);
  for (std::size_t i = 0; i < size; i += 3) {
    const std::size_t n = size - i < 3 ? size - i : 3;
    // Bytes absent from the last group stay 0, so the unused bits are 0 as read_base64 demands.
    // For 4 bytes the second group holds one byte and gives two characters and "==".
    std::uint32_t group = std::uint32_t{bytes[i]} << 16;
    if (n > 1) group |= std::uint32_t{bytes[i + 1]} << 8;
    if (n > 2) group |= bytes[i + 2];
    out += kAlphabet[group >> 18];
    out += kAlphabet[(group >> 12) & 63];
    out += n > 1 ? kAlphabet[(group >> 6) & 63] : '=';
    out += n > 2 ? kAlphabet[group & 63] : '=';
  }
  return out;
}

std::string format_crc(std::uint64_t crc, crc::Model model, bool base64_form) {
  const unsigned width = crc::params(model).width;
  if (base64_form) {
    unsigned char bytes[8];
    const unsigned n = width / 8;
    for (unsigned i = 0; i < n; ++i) {
      // Most significant byte first: with 4 bytes, the first is the CRC shifted right by 24.
      bytes[i] = static_cast<unsigned char>(crc >> (8 * (n - 1 - i)));
    }
    return base64(bytes, n);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out(width / 4, '0');
  // Fills from the right, lowest digit first, over the full width, so a 32-bit 0x1a becomes
  // 0000001a.
  for (std::size_t i = out.size(); i-- > 0; crc >>= 4) out[i] = kHex[crc & 15];
  return out;
}

std::string format_length(crc::Length value) {
  char digits[chainsum::kU128Chars];
  // The digits end just before the last byte, which takes the NUL. The returned pointer lies
  // inside the local array, and building the string copies the text before the array is gone.
  return chainsum::format_u128(value.hi, value.lo, digits + chainsum::kU128Chars - 1);
}

// Must name the same bytes that escape_name changes. A byte escaped there but not listed here
// could leave a name without the leading backslash that tells a reader to unescape it.
bool needs_escape(std::string_view name) {
  return name.find_first_of("\n\\") != std::string_view::npos;
}

std::string escape_name(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (char c : name) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out;
}

// Undoes escape_name and refuses every other pair, so *name is written only when the whole text is
// valid.
bool unescape_name(std::string_view escaped, std::string* name) {
  std::string out;
  out.reserve(escaped.size());
  for (std::size_t i = 0; i < escaped.size(); ++i) {
    if (escaped[i] != '\\') {
      out += escaped[i];
      continue;
    }
    // A backslash at the very end has no partner; the test also guards the reads that follow.
    if (++i == escaped.size()) return false;
    if (escaped[i] == '\\') {
      out += '\\';
    } else if (escaped[i] == 'n') {
      out += '\n';
    } else {
      return false;
    }
  }
  *name = std::move(out);
  return true;
}

// Chunks must be added in stream order under one model, set before the first call. The size is
// checked before anything changes, so a refused chunk leaves the total as it was.
bool JoinTotal::add(crc::Length chunk_size, std::uint64_t chunk_crc, std::string* reason) {
  crc::Length sum;
  sum.lo = size.lo + chunk_size.lo;
  // An unsigned sum that wrapped is smaller than either addend: 2^64 - 1 plus 2 gives 1, which is
  // below 2, so 1 carries.
  const std::uint64_t carry = sum.lo < chunk_size.lo ? 1 : 0;
  // The second subtraction cannot wrap, because it is reached only when the first test has shown
  // that the high halves fit.
  if (chunk_size.hi > kMax64 - size.hi || carry > kMax64 - size.hi - chunk_size.hi) {
    *reason = "a total size past 2^128 - 1";
    return false;
  }
  sum.hi = size.hi + chunk_size.hi + carry;
  crc = crc::join(model, crc, chunk_crc, chunk_size);
  size = sum;
  return true;
}

bool read_join_pair(std::string_view size_token, std::string_view crc_token, crc::Model model,
                    crc::Length* size, std::uint64_t* crc, std::string* reason) {
  if (!parse_length(size_token, size, reason)) return false;
  if (!parse_crc(crc_token, model, crc, reason)) return false;
  // The CRC of no bytes is 0 in these models, so any other value contradicts the size.
  if (size->lo == 0 && size->hi == 0 && *crc != 0) {
    return refuse(reason, "a size of 0 with a CRC other than 0", crc_token);
  }
  return true;
}

bool read_join_line(std::string_view line, crc::Model model, crc::Length* size, std::uint64_t* crc,
                    std::string* reason) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  // The backslash marks an escaped name, which a join does not use, so it is just dropped.
  if (!line.empty() && line.front() == '\\') line.remove_prefix(1);
  std::size_t pos = 0;
  while (pos < line.size() && is_blank(line[pos])) ++pos;
  if (pos == line.size()) {
    *reason = "a blank line";
    return false;
  }
  const std::string_view size_token = field(line, &pos, is_blank);
  while (pos < line.size() && is_blank(line[pos])) ++pos;
  // Whatever follows the CRC is ignored, so the file lines that crcsum prints, with their names,
  // can be joined as they are.
  const std::string_view crc_token = field(line, &pos, is_blank);
  if (crc_token.empty()) {
    // The size is still read first, so that a line of one bad token says so.
    if (!parse_length(size_token, size, reason)) return false;
    return refuse(reason, "no CRC after the size", size_token);
  }
  return read_join_pair(size_token, crc_token, model, size, crc, reason);
}

bool read_check_line(std::string_view line, crc::Model model, bool escaped, CheckLine* out,
                     std::string* reason) {
  // Remembered here because the name, which comes last, must then be unescaped. With -z the caller
  // passes false and a leading backslash has no special meaning.
  const bool escaped_line = escaped && !line.empty() && line.front() == '\\';
  if (escaped_line) line.remove_prefix(1);
  std::size_t blank = 0;
  while (blank < line.size() && is_blank(line[blank])) ++blank;
  if (blank == line.size()) {
    *reason = "a blank line";
    return false;
  }
  if (line.find('\0') != std::string_view::npos) {
    *reason = "a NUL byte in the line";
    return false;
  }
  CheckLine result;
  std::string_view name;
  std::size_t pos = 0;
  const std::string_view first = field(line, &pos, is_space);
  bool tagged = false;
  for (crc::Model m : {crc::Model::kCrc32, crc::Model::kCrc32c, crc::Model::kCrc64Nvme}) {
    // Branch not counted in the coverage: substr's range check (pos is in).
    if (first == model_tag(m) && line.substr(pos, 2) == " (") {  // GCOVR_EXCL_BR_LINE
      // TAG (NAME) = CRC: the name ends at the last ") = ".
      const std::size_t close = line.rfind(") = ");
      // Branch not counted in the coverage: a ") = " found starts past the
      // " (" at pos, which is no ')'; the test stays for the substr below.
      if (close == std::string_view::npos || close < pos + 2) {  // GCOVR_EXCL_BR_LINE
        return refuse(reason, "not a tagged line", line);
      }
      // In "CRC32 (a) = b) = 00000000" pos is 5, so the name starts at 7 and runs to the last ") =
      // ", giving "a) = b". No valid CRC holds that text, so the last one is the right one.
      name = line.substr(pos + 2, close - (pos + 2));
      if (!parse_crc(line.substr(close + 4), m, &result.crc, reason)) return false;
      // The tag decides the model, whatever -a said.
      result.model = m;
      tagged = true;
    }
  }
  if (!tagged) {
    // These would fail as sizes anyway; the test gives a clearer reason.
    if (first == "part" || first == "composite") {
      return refuse(reason, "a part's line, not a file's", first);
    }
    if (!parse_length(first, &result.size, reason)) return false;
    if (pos == line.size()) return refuse(reason, "no CRC after the size", first);
    // Steps over exactly one space. A second one would leave an empty CRC field, which parse_crc
    // refuses.
    ++pos;
    const std::string_view crc_token = field(line, &pos, is_space);
    if (!parse_crc(crc_token, model, &result.crc, reason)) return false;
    if (pos == line.size()) return refuse(reason, "no name after the CRC", crc_token);
    // Takes all that follows the one space, so spaces inside or at the start of a name are kept.
    name = line.substr(pos + 1);
    result.model = model;
    result.has_size = true;
  }
  if (name.empty()) {
    *reason = "an empty name";
    return false;
  }
  if (!escaped_line) {
    result.name = std::string(name);
  } else if (!unescape_name(name, &result.name)) {
    return refuse(reason, "a name with a backslash that is not \\\\ or \\n", name);
  }
  *out = std::move(result);
  return true;
}

}  // namespace crcsum
