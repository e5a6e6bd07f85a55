// SPDX-License-Identifier: MIT
// crcsum's text and argument readers, by tables: what each accepts, with its
// value, and what it refuses, with the reason.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "crc.h"
#include "crcsum_args.h"
#include "crcsum_text.h"

namespace {

using crc::Model;
// All 64 bits set, 2^64 - 1. A crc::Length is written {lo, hi}, so {kMax, 0} is 2^64 - 1, one more
// is {0, 1}, and {kMax, kMax} is 2^128 - 1, the largest length. It is also the largest CRC of a
// 64-bit model.
constexpr std::uint64_t kMax = ~std::uint64_t{0};
// The models that the round trip in Crcs and the joins in JoinTotals loop over; a model left out
// of this list gets neither.
constexpr Model kModels[] = {Model::kCrc32, Model::kCrc32c, Model::kCrc64Nvme};

// Lengths are compared here and the result handed to EXPECT_TRUE. EXPECT_EQ compares inside
// gtest's templates, where lookup by argument type searches namespace crc and would not find an
// operator in this unnamed namespace.
bool operator==(crc::Length a, crc::Length b) { return a.lo == b.lo && a.hi == b.hi; }

// An expected refusal: the reason holds `want`. Empty `want`: accepted.
::testing::AssertionResult refused_with(bool ok, const std::string& reason,
                                        const std::string& want) {
  if (want.empty()) {
    // The reason is not looked at after a success, so callers may reuse one string that still
    // holds the text of an earlier refusal.
    if (ok) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "refused: " << reason;
  }
  if (ok) return ::testing::AssertionFailure() << "accepted, want a refusal: " << want;
  // A substring is enough, so a row may give the whole reason with its token or only the part that
  // matters. An empty `want` must not get this far: it is found in every string and would let any
  // reason pass.
  if (reason.find(want) == std::string::npos) {
    return ::testing::AssertionFailure() << "reason '" << reason << "' lacks '" << want << "'";
  }
  return ::testing::AssertionSuccess();
}

// Runs parse_length over both sides of its limits, 2^64 where the high half comes into use and
// 2^128 where it ends, then over malformed tokens.
TEST(CrcsumText, Lengths) {
  struct Case {
    const char* token;
    crc::Length value;
    const char* refusal;
  };
  // 2^100 is {0, 2^36}, as the high half counts units of 2^64. The row of nines ending in x has
  // digits that alone pass 2^128, yet must be refused as not a size: a malformed token is reported
  // as such before its magnitude counts.
  const Case cases[] = {
      {"0", {0, 0}, ""},
      {"9", {9, 0}, ""},
      {"18446744073709551615", {kMax, 0}, ""},
      {"18446744073709551616", {0, 1}, ""},
      {"1267650600228229401496703205376", {0, std::uint64_t{1} << 36}, ""},  // 2^100
      {"340282366920938463463374607431768211455", {kMax, kMax}, ""},
      {"340282366920938463463374607431768211456", {}, "a size past 2^128 - 1: 3402"},
      {"999999999999999999999999999999999999999999", {}, "a size past 2^128 - 1"},
      {"00", {}, "not a size: 00"},
      {"012", {}, "not a size: 012"},
      {"", {}, "not a size"},
      {"+1", {}, "not a size"},
      {"-1", {}, "not a size"},
      {" 1", {}, "not a size"},
      {"1 ", {}, "not a size"},
      {"0x10", {}, "not a size"},
      {"99999999999999999999999999999999999999999x", {}, "not a size"},
      {"1\n2", {}, "not a size: 1\\n2"},  // on one line
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.token);
    crc::Length v;
    std::string reason;
    const bool ok = crcsum::parse_length(c.token, &v, &reason);
    EXPECT_TRUE(refused_with(ok, reason, c.refusal));
    if (ok) {
      EXPECT_TRUE(v == c.value);
      // An accepted token has no sign, blank or leading zero, so each value has just one spelling,
      // and printing the value must give back the very token.
      EXPECT_EQ(crcsum::format_length(v), c.token);
    }
  }
}

// parse_size takes a number with an optional unit and must fit the result in 64 bits, unlike
// parse_length with its 128.
TEST(CrcsumText, SizesWithSuffixes) {
  struct Case {
    const char* token;
    std::uint64_t value;
    const char* refusal;
  };
  // Units are powers of 1024 in either case, and B or iB after the letter changes nothing: 8MB and
  // 8mib are both 8 * 2^20. The limit applies after scaling: 16777215T is (2^24 - 1) * 2^40 = 2^64
  // - 2^40, which fits, while 16777216T is exactly 2^64 and does not. A number already past 2^128
  // before its suffix gets the same 2^64 reason.
  const Case cases[] = {
      {"0", 0, ""},
      {"0K", 0, ""},
      {"1K", 1024, ""},
      {"1k", 1024, ""},
      {"8MB", 8 << 20, ""},
      {"8mib", 8 << 20, ""},
      {"8MiB", 8 << 20, ""},
      {"3G", std::uint64_t{3} << 30, ""},
      {"2tb", std::uint64_t{2} << 40, ""},
      {"16777215T", kMax - ((std::uint64_t{1} << 40) - 1), ""},
      {"18446744073709551615", kMax, ""},
      {"16777216T", 0, "a size past 2^64 - 1: 16777216T"},
      {"18446744073709551616", 0, "a size past 2^64 - 1"},
      {"340282366920938463463374607431768211456K", 0, "a size past 2^64 - 1"},
      {"08M", 0, "not a size: 08M"},
      {"K", 0, "not a size"},
      {"1B", 0, "not a size"},
      {"1P", 0, "not a size"},
      {"1KiBx", 0, "not a size"},
      {"1Ki", 0, "not a size"},
      {"1 K", 0, "not a size"},
      {"-1", 0, "not a size"},
      {"", 0, "not a size"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.token);
    // Starts at a value that no row expects, so a parser that accepts "0" without storing anything
    // is caught.
    std::uint64_t v = 12345;
    std::string reason;
    const bool ok = crcsum::parse_size(c.token, &v, &reason);
    EXPECT_TRUE(refused_with(ok, reason, c.refusal));
    if (ok) {
      EXPECT_EQ(v, c.value);
    }
  }
}

// parse_part_sizes reads a comma-separated list of sizes in which neither an empty piece nor a
// zero is allowed, and whose sum must stay below 2^64.
TEST(CrcsumText, PartSizes) {
  struct Case {
    const char* token;
    std::vector<std::uint64_t> sizes;
    const char* refusal;
  };
  // The sum is tested at its edge: 2^63 and 2^63 - 1 add up to 2^64 - 1 and pass, while 2^64 - 1
  // and 1 are each valid alone but reach 2^64 together. A zero is found by value, so 0K counts as
  // one, and the reason shows the whole list, not just the piece at fault.
  const Case cases[] = {
      {"8M", {8 << 20}, ""},
      {"10,20,30K", {10, 20, 30 << 10}, ""},
      {"9223372036854775808,9223372036854775807", {std::uint64_t{1} << 63, kMax >> 1}, ""},
      {"18446744073709551615,1", {}, "part sizes that add up past 2^64 - 1"},
      {"0", {}, "a part size of 0"},
      {"5,0K", {}, "a part size of 0: 5,0K"},
      {"1,,2", {}, "not a size"},
      {",1", {}, "not a size"},
      {"1,", {}, "not a size"},
      {"", {}, "not a size"},
      {"1;2", {}, "not a size"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.token);
    // The 7 is a marker: an accepted list must replace it rather than be appended to it, and a
    // refused one must leave it alone, even where the first pieces were good, as in "5,0K".
    std::vector<std::uint64_t> sizes{7};
    std::string reason;
    const bool ok = crcsum::parse_part_sizes(c.token, &sizes, &reason);
    EXPECT_TRUE(refused_with(ok, reason, c.refusal));
    EXPECT_EQ(sizes, ok ? c.sizes : std::vector<std::uint64_t>{7});
  }
}

// Lengths from 0 to 6 bytes go through each remainder by 3 twice. One byte left over gives two
// digits and "==": f is 0x66, bits 011001 10, filled with zeros to 25 and 32, so "Zg==". Two bytes
// left over give three digits and "=".
TEST(CrcsumText, Base64) {
  // RFC 4648's vectors.
  const std::pair<const char*, const char*> cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
  };
  for (const auto& [bytes, text] : cases) {
    const std::string b = bytes;
    EXPECT_EQ(crcsum::base64(reinterpret_cast<const unsigned char*>(b.data()), b.size()), text);
  }
}

// parse_crc reads a CRC as hex of the model's full width or as padded base64 of its big-endian
// bytes, and format_crc must write what it reads.
TEST(CrcsumText, Crcs) {
  struct Case {
    Model model;
    const char* token;
    std::uint64_t value;
    const char* refusal;
  };
  // For a 32-bit model both forms are 8 characters long, so length alone cannot tell them apart.
  // Four bytes fill 32 of the 36 bits in six base64 digits, and the last 4 bits must be 0: g is 32
  // (100000), h is 33 (100001), so "y/Q5Jh==" is refused though its first 32 bits equal those of
  // "y/Q5Jg==". Eight bytes take 11 digits and leave 2 such bits, which refuses the ending "mIh="
  // in the same way.
  const Case cases[] = {
      {Model::kCrc32, "cbf43926", 0xcbf43926, ""},
      {Model::kCrc32, "CBF43926", 0xcbf43926, ""},
      {Model::kCrc32, "y/Q5Jg==", 0xcbf43926, ""},
      {Model::kCrc32, "00000000", 0, ""},
      {Model::kCrc32, "AAAAAA==", 0, ""},
      {Model::kCrc32, "/////w==", 0xffffffff, ""},
      {Model::kCrc32c, "e3069283", 0xe3069283, ""},
      {Model::kCrc32c, "4waSgw==", 0xe3069283, ""},
      {Model::kCrc64Nvme, "ae8b14860a799888", 0xae8b14860a799888, ""},
      {Model::kCrc64Nvme, "AE8B14860A799888", 0xae8b14860a799888, ""},
      {Model::kCrc64Nvme, "rosUhgp5mIg=", 0xae8b14860a799888, ""},
      {Model::kCrc64Nvme, "//////////8=", kMax, ""},
      // Wrong width, each naming the model it expected.
      {Model::kCrc32, "cbf4392", 0, "not a crc32 CRC: cbf4392"},
      {Model::kCrc32, "0cbf43926", 0, "not a crc32 CRC"},
      {Model::kCrc32c, "ae8b14860a799888", 0, "not a crc32c CRC: ae8b14860a799888"},
      {Model::kCrc64Nvme, "cbf43926", 0, "not a crc64nvme CRC: cbf43926"},
      // Wrong alphabet.
      {Model::kCrc32, "cbf4392g", 0, "not a crc32 CRC"},
      {Model::kCrc32, "0xcbf439", 0, "not a crc32 CRC"},
      {Model::kCrc32, "cbf4-926", 0, "not a crc32 CRC"},
      {Model::kCrc32, "", 0, "not a crc32 CRC"},
      // Base64 of the wrong byte count, padding or unused bits.
      {Model::kCrc32, "rosUhgp5mIg=", 0, "not a crc32 CRC"},
      {Model::kCrc64Nvme, "y/Q5Jg==", 0, "not a crc64nvme CRC"},
      {Model::kCrc32, "y/Q5Jg=", 0, "not a crc32 CRC"},
      {Model::kCrc32, "y/Q5Jg", 0, "not a crc32 CRC"},
      {Model::kCrc32, "y/Q5Jg=A", 0, "not a crc32 CRC"},
      {Model::kCrc32, "y/Q5Jh==", 0, "not a crc32 CRC"},  // a bit past the 4 bytes
      {Model::kCrc64Nvme, "rosUhgp5mIh=", 0, "not a crc64nvme CRC"},
      {Model::kCrc32, "y-Q5Jg==", 0, "not a crc32 CRC"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.token);
    // Not 0, so that the rows for a CRC of 0 show that the value was really written.
    std::uint64_t v = 1;
    std::string reason;
    const bool ok = crcsum::parse_crc(c.token, c.model, &v, &reason);
    EXPECT_TRUE(refused_with(ok, reason, c.refusal));
    if (ok) {
      EXPECT_EQ(v, c.value);
    }
  }
  // What is printed reads back, in both forms, for every model.
  std::mt19937_64 random(28);
  // The generator has a fixed seed, so each run tries the same values and a failure can be
  // repeated.
  for (Model m : kModels) {
    const unsigned width = crc::params(m).width;
    for (int i = 0; i < 200; ++i) {
      // A CRC of a 32-bit model must lie below 2^32; a wider random value could not come back from
      // 8 hex digits.
      const std::uint64_t value = width == 64 ? random() : random() & 0xffffffff;
      for (bool b64 : {false, true}) {
        const std::string text = crcsum::format_crc(value, m, b64);
        // Hex takes one digit for 4 bits, so 8 or 16 characters. Base64 takes 4 characters for
        // each 3 bytes begun: 4 bytes give 8 characters, 8 bytes give 12.
        EXPECT_EQ(text.size(), b64 ? (width == 64 ? 12u : 8u) : width / 4);
        std::uint64_t back;
        std::string reason;
        // ASSERT, not EXPECT: on a refusal the test must end here, since `back` has no initial
        // value and is read on the next line.
        ASSERT_TRUE(crcsum::parse_crc(text, m, &back, &reason)) << text << ": " << reason;
        EXPECT_EQ(back, value) << text;
      }
    }
  }
  // Hex keeps its leading zeros, without which the text would be too short for parse_crc to take.
  EXPECT_EQ(crcsum::format_crc(0x1234, Model::kCrc32, false), "00001234");
  EXPECT_EQ(crcsum::format_crc(0xe3069283, Model::kCrc32c, true), "4waSgw==");
}

// Names for -a are matched exactly: upper case, a trailing blank or a shortened name is refused.
// crc32b is a second name for crc32.
TEST(CrcsumText, Models) {
  const std::pair<const char*, Model> names[] = {{"crc32", Model::kCrc32},
                                                 {"crc32b", Model::kCrc32},
                                                 {"crc32c", Model::kCrc32c},
                                                 {"crc64nvme", Model::kCrc64Nvme}};
  for (const auto& [name, model] : names) {
    // Starts at a model other than the one expected in the rows for CRC-32 and CRC-32C, so there a
    // success that stores nothing shows.
    Model m = Model::kCrc64Nvme;
    EXPECT_TRUE(crcsum::model_from_name(name, &m)) << name;
    EXPECT_EQ(m, model) << name;
  }
  for (const char* bad : {"", "CRC32", "crc", "crc64", "crc32c ", "md5"}) {
    Model m;
    EXPECT_FALSE(crcsum::model_from_name(bad, &m)) << bad;
  }
  // The tags in tagged lines are upper case, while the names above are lower case; "CRC32" is a
  // valid tag and a refused name. STREQ compares the characters, not the pointers.
  EXPECT_STREQ(crcsum::model_tag(Model::kCrc32), "CRC32");
  EXPECT_STREQ(crcsum::model_tag(Model::kCrc32c), "CRC32C");
  EXPECT_STREQ(crcsum::model_tag(Model::kCrc64Nvme), "CRC64NVME");
}

TEST(CrcsumText, Escaping) {
  // Just two characters are escaped, newline and backslash; tab and CR stay as they are. The
  // backslash must be doubled, or a name holding a backslash and an n would read back as a
  // newline.
  const std::pair<std::string, std::string> cases[] = {
      {"a b", "a b"},     {"a\nb", "a\\nb"}, {"a\\b", "a\\\\b"},         {"\\n", "\\\\n"},
      {"\n\n", "\\n\\n"}, {"\\", "\\\\"},    {"tab\there", "tab\there"}, {"cr\r", "cr\r"},
  };
  for (const auto& [name, escaped] : cases) {
    SCOPED_TRACE(escaped);
    // needs_escape has to agree with escape_name: true exactly when escaping would change the
    // name.
    EXPECT_EQ(crcsum::needs_escape(name), name != escaped);
    EXPECT_EQ(crcsum::escape_name(name), escaped);
    std::string back;
    ASSERT_TRUE(crcsum::unescape_name(escaped, &back));
    EXPECT_EQ(back, name);
  }
  // A backslash must be followed by n or another backslash. The last row is three backslashes: the
  // first two make a pair and the third has nothing after it.
  for (const char* bad : {"a\\", "a\\t", "\\x", "\\r", "\\\\\\"}) {
    // A refused name must leave the caller's string untouched, with no half-decoded text in it.
    std::string back = "kept";
    EXPECT_FALSE(crcsum::unescape_name(bad, &back)) << bad;
    EXPECT_EQ(back, "kept");
  }
}

// A diagnostic shows a token on one line and whole, a NUL or CR included.
TEST(CrcsumText, Printable) {
  using namespace std::string_literals;
  // The s suffix builds a std::string with its length, so the NUL stays inside the token; from a
  // plain literal the string would end at "5". Unlike escape_name, printable also rewrites CR and
  // NUL.
  const std::pair<std::string, std::string> cases[] = {
      {"5\0x"s, "5\\0x"}, {"a\rb", "a\\rb"}, {"a\nb", "a\\nb"}, {"a\\b", "a\\\\b"}, {"a b", "a b"},
  };
  for (const auto& [token, shown] : cases) EXPECT_EQ(crcsum::printable(token), shown) << shown;
}

// read_join_line takes SIZE and CRC from the start of a line and ignores what follows the CRC, so
// a line that also has a name can be joined as it stands.
TEST(CrcsumText, JoinLines) {
  struct Case {
    Model model;
    const char* line;
    crc::Length size;
    std::uint64_t crc;
    const char* refusal;
  };
  // Runs of spaces or tabs separate the fields. One final CR is dropped, so with "\r\r" the other
  // stays attached to the CRC and spoils it. One leading backslash is dropped as well, which makes
  // a line of just that a blank one. Size 0 goes only with CRC 0, the CRC of no bytes in these
  // models. Tagged, part and composite lines start with a word and so fail as a size.
  const Case cases[] = {
      {Model::kCrc32, "9 cbf43926", {9, 0}, 0xcbf43926, ""},
      {Model::kCrc32, "9 cbf43926 name", {9, 0}, 0xcbf43926, ""},
      {Model::kCrc32, "9\tCBF43926\tname and more", {9, 0}, 0xcbf43926, ""},
      {Model::kCrc32, "9  y/Q5Jg==  ", {9, 0}, 0xcbf43926, ""},
      {Model::kCrc32, "9 cbf43926\r", {9, 0}, 0xcbf43926, ""},
      {Model::kCrc32, "\\9 cbf43926 a\\nb\\\\", {9, 0}, 0xcbf43926, ""},
      {Model::kCrc32, "0 00000000", {0, 0}, 0, ""},
      {Model::kCrc32c,
       "340282366920938463463374607431768211455 e3069283 -",
       {kMax, kMax},
       0xe3069283,
       ""},
      {Model::kCrc64Nvme, "9 ae8b14860a799888 x", {9, 0}, 0xae8b14860a799888, ""},
      {Model::kCrc32, "", {}, 0, "a blank line"},
      {Model::kCrc32, " \t ", {}, 0, "a blank line"},
      {Model::kCrc32, "\r", {}, 0, "a blank line"},
      {Model::kCrc32, "\\", {}, 0, "a blank line"},
      {Model::kCrc32, "9", {}, 0, "no CRC after the size: 9"},
      {Model::kCrc32, "9 ", {}, 0, "no CRC after the size"},
      {Model::kCrc32, "x", {}, 0, "not a size: x"},
      {Model::kCrc32, "09 cbf43926", {}, 0, "not a size: 09"},
      {Model::kCrc32,
       "340282366920938463463374607431768211456 cbf43926",
       {},
       0,
       "a size past 2^128 - 1"},
      {Model::kCrc32, "0 00000001", {}, 0, "a size of 0 with a CRC other than 0: 00000001"},
      {Model::kCrc32, "9 cbf43926\r\r", {}, 0, "not a crc32 CRC"},
      {Model::kCrc32, "9 ae8b14860a799888", {}, 0, "not a crc32 CRC: ae8b14860a799888"},
      {Model::kCrc64Nvme, "9 cbf43926", {}, 0, "not a crc64nvme CRC: cbf43926"},
      {Model::kCrc32, "part 1 0 9 cbf43926 name", {}, 0, "not a size: part"},
      {Model::kCrc32, "composite y/Q5Jg==-1 name", {}, 0, "not a size: composite"},
      {Model::kCrc32, "CRC32 (name) = cbf43926", {}, 0, "not a size: CRC32"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    crc::Length size;
    // Not 0, so that the row "0 00000000" shows that the CRC was stored.
    std::uint64_t value = 1;
    std::string reason;
    const bool ok = crcsum::read_join_line(c.line, c.model, &size, &value, &reason);
    EXPECT_TRUE(refused_with(ok, reason, c.refusal));
    if (ok) {
      EXPECT_TRUE(size == c.size);
      EXPECT_EQ(value, c.crc);
    }
  }
}

// JoinTotal keeps a running size and CRC; add appends one chunk, or refuses and changes neither.
TEST(CrcsumText, JoinTotals) {
  // "123" and "456789" join to the check value, for every model.
  for (Model m : kModels) {
    crcsum::JoinTotal total;
    total.model = m;
    std::string reason;
    ASSERT_TRUE(total.add({3, 0}, crc::extend(m, 0, "123", 3), &reason));
    // An empty chunk between the two must change neither the size nor the CRC.
    ASSERT_TRUE(total.add({0, 0}, 0, &reason));
    ASSERT_TRUE(total.add({6, 0}, crc::extend(m, 0, "456789", 6), &reason));
    // The parentheses around the Length are needed: braces do not shield a comma from the
    // preprocessor, which would take it for the start of a second macro argument.
    EXPECT_TRUE(total.size == (crc::Length{9, 0}));
    EXPECT_EQ(total.crc, crc::params(m).check);
  }
  // Totals pass 2^64 exactly, and stop at 2^128 - 1, the total unchanged.
  crcsum::JoinTotal total;
  std::string reason;
  ASSERT_TRUE(total.add({kMax, 0}, 0, &reason));
  // Adding 1 to 2^64 - 1 must carry from the low half into the high one: {kMax, 0} becomes {0, 1}.
  ASSERT_TRUE(total.add({1, 0}, 0, &reason));
  EXPECT_TRUE(total.size == (crc::Length{0, 1}));
  // Reaches the limit exactly: the low halves give 0 + kMax, the high ones 1 + (kMax - 1), so the
  // total is {kMax, kMax} with nothing lost.
  ASSERT_TRUE(total.add({kMax, kMax - 1}, 0, &reason));
  EXPECT_TRUE(total.size == (crc::Length{kMax, kMax}));
  const std::uint64_t crc = total.crc;
  // refused_with takes the reason by reference and reads it in its body, after add has filled it,
  // so the order in which the arguments are evaluated does not matter. Here the overflow starts in
  // the low half and carries through the high one.
  EXPECT_TRUE(refused_with(total.add({1, 0}, 0, &reason), reason, "a total size past 2^128 - 1"));
  // Here the low halves add without a carry and the high half alone overflows, so a test of the
  // carry from the low half would not be enough.
  EXPECT_TRUE(refused_with(total.add({0, 1}, 0, &reason), reason, "a total size past 2^128 - 1"));
  EXPECT_TRUE(total.size == (crc::Length{kMax, kMax}));
  EXPECT_EQ(total.crc, crc);
  // The same overflow of the high halves with both low halves 0: a sum left to wrap would come out
  // as a total of 0.
  crcsum::JoinTotal high;
  ASSERT_TRUE(high.add({0, kMax}, 0, &reason));
  EXPECT_TRUE(refused_with(high.add({0, 1}, 0, &reason), reason, "past 2^128 - 1"));
}

// read_join_pair takes size and CRC as two separate arguments, so nothing is split or trimmed: the
// blank after "cbf43926 " is an error here, though the same text in a line would pass.
TEST(CrcsumText, JoinPairs) {
  crc::Length size;
  std::uint64_t value;
  std::string reason;
  EXPECT_TRUE(crcsum::read_join_pair("9", "CBF43926", Model::kCrc32, &size, &value, &reason));
  EXPECT_EQ(value, 0xcbf43926u);
  // Both arguments are bad, which shows which one is reported.
  EXPECT_TRUE(refused_with(crcsum::read_join_pair("x", "zz", Model::kCrc32, &size, &value, &reason),
                           reason,
                           "not a size: x"));  // the size is read first
  // The rule for size 0 looks at the CRC's value, whichever form it is written in.
  EXPECT_TRUE(
      refused_with(crcsum::read_join_pair("0", "y/Q5Jg==", Model::kCrc32, &size, &value, &reason),
                   reason, "a size of 0 with a CRC other than 0"));
  EXPECT_TRUE(
      refused_with(crcsum::read_join_pair("9", "cbf43926 ", Model::kCrc32, &size, &value, &reason),
                   reason, "not a crc32 CRC"));
}

// read_check_line reads either SIZE CRC NAME, with the model given by the caller, or a tagged line
// that names its own model and has no size.
TEST(CrcsumText, CheckLines) {
  struct Case {
    Model model;  // -a's
    bool escaped;
    // A std::string rather than a C string, so that the last row can hold a NUL: its length of 14
    // counts the 12 characters before it, the NUL and the b.
    std::string line;
    Model want_model;
    bool has_size;
    crc::Length size;
    std::uint64_t crc;
    std::string name;
    const char* refusal;
  };
  // Unlike in a join line, fields are split at exactly one space and the rest is the name, so a
  // second space or a final CR belongs to it, and a tab is refused. A tagged name runs to the last
  // ") = ", which lets "a) = (b" through whole. A leading backslash marks an escaped name only
  // where `escaped` is true; elsewhere it is part of the size and spoils it. In the refused rows
  // the fields between the line and the reason are fillers.
  const Case cases[] = {
      {Model::kCrc32, true, "9 cbf43926 chk", Model::kCrc32, true, {9, 0}, 0xcbf43926, "chk", ""},
      {Model::kCrc32, true, "9 y/Q5Jg== a b", Model::kCrc32, true, {9, 0}, 0xcbf43926, "a b", ""},
      {Model::kCrc32,
       true,
       "9 cbf43926  lead",
       Model::kCrc32,
       true,
       {9, 0},
       0xcbf43926,
       " lead",
       ""},
      {Model::kCrc32, true, "9 cbf43926 cr\r", Model::kCrc32, true, {9, 0}, 0xcbf43926, "cr\r", ""},
      {Model::kCrc32,
       true,
       "\\9 cbf43926 a\\nb\\\\c",
       Model::kCrc32,
       true,
       {9, 0},
       0xcbf43926,
       "a\nb\\c",
       ""},
      {Model::kCrc32,
       false,
       "9 cbf43926 a\\nb",
       Model::kCrc32,
       true,
       {9, 0},
       0xcbf43926,
       "a\\nb",
       ""},
      {Model::kCrc32c,
       true,
       "18446744073709551616 e3069283 big",
       Model::kCrc32c,
       true,
       {0, 1},
       0xe3069283,
       "big",
       ""},
      // Tagged lines bring their model, whatever -a says.
      {Model::kCrc32,
       true,
       "CRC32C (chk) = e3069283",
       Model::kCrc32c,
       false,
       {},
       0xe3069283,
       "chk",
       ""},
      {Model::kCrc32,
       true,
       "CRC64NVME (chk) = rosUhgp5mIg=",
       Model::kCrc64Nvme,
       false,
       {},
       0xae8b14860a799888,
       "chk",
       ""},
      {Model::kCrc64Nvme,
       true,
       "CRC32 (a) = (b) = cbf43926",
       Model::kCrc32,
       false,
       {},
       0xcbf43926,
       "a) = (b",
       ""},
      {Model::kCrc32,
       true,
       "\\CRC32 (a\\nb) = cbf43926",
       Model::kCrc32,
       false,
       {},
       0xcbf43926,
       "a\nb",
       ""},
      // Refused.
      {Model::kCrc64Nvme, true, "9 cbf43926 chk", {}, false, {}, 0, "", "not a crc64nvme CRC"},
      {Model::kCrc32, true, "9 ae8b14860a799888 chk", {}, false, {}, 0, "", "not a crc32 CRC"},
      {Model::kCrc32,
       true,
       "CRC64NVME (chk) = cbf43926",
       {},
       false,
       {},
       0,
       "",
       "not a crc64nvme CRC"},
      {Model::kCrc32, true, "CRC32 (chk) = ", {}, false, {}, 0, "", "not a crc32 CRC"},
      {Model::kCrc32, true, "CRC32 () = cbf43926", {}, false, {}, 0, "", "an empty name"},
      {Model::kCrc32, true, "CRC32 (chk) cbf43926", {}, false, {}, 0, "", "not a tagged line"},
      {Model::kCrc32, true, "CRC32B (chk) = cbf43926", {}, false, {}, 0, "", "not a size"},
      {Model::kCrc32, true, "CRC32\t(chk) = cbf43926", {}, false, {}, 0, "", "not a size"},
      {Model::kCrc32, true, "", {}, false, {}, 0, "", "a blank line"},
      {Model::kCrc32, true, "  ", {}, false, {}, 0, "", "a blank line"},
      {Model::kCrc32, true, "9", {}, false, {}, 0, "", "no CRC after the size"},
      {Model::kCrc32, true, "9 cbf43926", {}, false, {}, 0, "", "no name after the CRC"},
      {Model::kCrc32, true, "9 cbf43926 ", {}, false, {}, 0, "", "an empty name"},
      {Model::kCrc32, true, "9\tcbf43926 chk", {}, false, {}, 0, "", "not a size"},
      {Model::kCrc32, true, "09 cbf43926 chk", {}, false, {}, 0, "", "not a size: 09"},
      {Model::kCrc32, true, "part 1 0 9 cbf43926 chk", {}, false, {}, 0, "", "a part's line"},
      {Model::kCrc32, true, "composite y/Q5Jg==-1 chk", {}, false, {}, 0, "", "a part's line"},
      {Model::kCrc32, true, "\\9 cbf43926 a\\tb", {}, false, {}, 0, "", "a name with a backslash"},
      {Model::kCrc32, false, "\\9 cbf43926 a", {}, false, {}, 0, "", "not a size"},
      {Model::kCrc32, true, std::string("9 cbf43926 a\0b", 14), {}, false, {}, 0, "", "a NUL byte"},
  };
  for (const Case& c : cases) {
    // Lines here hold CR and NUL bytes, so the trace shows them through printable to stay whole
    // and on one line.
    SCOPED_TRACE(crcsum::printable(c.line));
    crcsum::CheckLine line;
    std::string reason;
    const bool ok = crcsum::read_check_line(c.line, c.model, c.escaped, &line, &reason);
    EXPECT_TRUE(refused_with(ok, reason, c.refusal));
    // Nothing is checked in `line` after a refusal; the expected values of such rows mean nothing.
    if (!ok) continue;
    EXPECT_EQ(line.model, c.want_model);
    EXPECT_EQ(line.has_size, c.has_size);
    // A tagged line carries no size, so there is none to compare.
    if (c.has_size) {
      EXPECT_TRUE(line.size == c.size);
    }
    EXPECT_EQ(line.crc, c.crc);
    EXPECT_EQ(line.name, c.name);
  }
}

// Parses arguments that must be accepted and returns the options. The program's name goes in
// front, as parse_args expects argv with its first entry in place; the array has no null pointer
// at its end, so the count alone bounds it.
crcsum::Options parse_ok(std::vector<const char*> args) {
  args.insert(args.begin(), "crcsum");
  crcsum::Options o;
  std::string reason;
  // EXPECT, because gtest's ASSERT macros return without a value and cannot be used in a function
  // that returns one. After a failure the caller still gets the options as they were left.
  EXPECT_TRUE(crcsum::parse_args(static_cast<int>(args.size()), args.data(), &o, &reason))
      << reason;
  return o;
}

// Each block parses one command line from scratch, so no option carries over from the block before
// it.
TEST(CrcsumArgs, Accepted) {
  crcsum::Options o = parse_ok({});
  EXPECT_EQ(o.mode, crcsum::Mode::kHash);
  EXPECT_EQ(o.model, Model::kCrc32);
  EXPECT_EQ(o.jobs, 0u);
  EXPECT_TRUE(o.operands.empty());

  // "-zj4" is -z followed by -j with its value attached. Options are still recognised after the
  // operand f, a lone "-" is an operand, and after "--" even "-a" and "--tag" are operands, with
  // the "--" itself dropped.
  o = parse_ok({"-zj4", "-acrc32c", "f", "--base64", "-", "--", "-a", "--tag"});
  EXPECT_TRUE(o.zero);
  EXPECT_TRUE(o.base64);
  EXPECT_EQ(o.jobs, 4u);
  EXPECT_EQ(o.model, Model::kCrc32c);
  EXPECT_EQ(o.operands, (std::vector<std::string>{"f", "-", "-a", "--tag"}));

  // Long options may be shortened while they stay unique, as --alg and --off are, and take their
  // value after "=" or as the next argument.
  o = parse_ok({"--alg=crc64nvme", "--jobs", "16", "--part-size=8MB,1K", "--off", "1G",
                "--length=0", "-a", "crc32b", "--zero"});
  EXPECT_EQ(o.model, Model::kCrc32);  // the last -a
  EXPECT_EQ(o.jobs, 16u);
  EXPECT_EQ(o.part_sizes, (std::vector<std::uint64_t>{8 << 20, 1024}));
  // The flags tell an option that was given from its value: --length=0 is a real request for
  // length 0, not the absence of one.
  EXPECT_TRUE(o.has_offset && o.has_length);
  EXPECT_EQ(o.offset, std::uint64_t{1} << 30);
  EXPECT_EQ(o.length, 0u);

  // The -a between the pairs is taken out with its value before pairs are counted, so four
  // operands remain.
  o = parse_ok({"--join", "9", "cbf43926", "-a", "crc32", "0", "00000000"});
  EXPECT_EQ(o.mode, crcsum::Mode::kJoin);
  EXPECT_EQ(o.operands, (std::vector<std::string>{"9", "cbf43926", "0", "00000000"}));
  EXPECT_EQ(parse_ok({"-z", "--join", "--base64"}).mode, crcsum::Mode::kJoin);

  o = parse_ok({"-c", "--ignore-missing", "--quiet", "--status", "--strict", "-w", "l", "-j2"});
  EXPECT_EQ(o.mode, crcsum::Mode::kCheck);
  EXPECT_TRUE(o.ignore_missing && o.quiet && o.status && o.strict && o.warn);
  EXPECT_EQ(o.operands, std::vector<std::string>{"l"});
  EXPECT_EQ(parse_ok({"--check", "-z", "-a", "crc64nvme", "--warn"}).mode, crcsum::Mode::kCheck);

  // The first --help or --version wins over whatever follows.
  EXPECT_EQ(parse_ok({"f", "--help", "--bogus"}).mode, crcsum::Mode::kHelp);
  EXPECT_EQ(parse_ok({"--vers", "-c", "--join"}).mode, crcsum::Mode::kVersion);
}

// Each row's refusal must name the option or value at fault.
TEST(CrcsumArgs, Refused) {
  // An option given in its short form is reported by its long name: -c as --check, -j2 as --jobs,
  // -w as --warn. "--st" could be --status or --strict. Job counts stop below 4294967296, which is
  // 2^32. With "--bogus" before "--help" the error comes first and wins, the reverse of the order
  // in Accepted.
  const std::pair<std::vector<const char*>, const char*> cases[] = {
      {{"-a", "md5"}, "unknown model: md5"},
      {{"--algorithm=CRC32"}, "unknown model: CRC32"},
      {{"-a"}, "option requires an argument -- 'a'"},
      {{"--algorithm"}, "option '--algorithm' requires an argument"},
      {{"-j0"}, "invalid number of jobs: 0"},
      {{"-j", "01"}, "invalid number of jobs: 01"},
      {{"--jobs=x"}, "invalid number of jobs: x"},
      {{"--jobs=4294967296"}, "invalid number of jobs"},
      {{"--jobs=18446744073709551616"}, "invalid number of jobs"},
      {{"--=1"}, "unrecognized option '--'"},
      {{"--tag=yes"}, "option '--tag' doesn't allow an argument"},
      {{"--bogus"}, "unrecognized option '--bogus'"},
      {{"--"
        "a\nb"},
       "unrecognized option '--a\\nb'"},
      {{"--st"}, "option '--st' is ambiguous"},
      {{"-x"}, "invalid option -- 'x'"},
      {{"--bogus", "--help"}, "unrecognized option"},
      {{"--part-size", "0"}, "--part-size: a part size of 0"},
      {{"--part-size=8X"}, "--part-size: not a size: 8X"},
      {{"--offset=1Q"}, "--offset: not a size: 1Q"},
      {{"--length", "16777216T"}, "--length: a size past 2^64 - 1"},
      {{"--join", "9"}, "--join needs SIZE CRC pairs"},
      {{"--join", "-c"}, "--join and --check do not go together"},
      {{"--join", "--part-size", "1"}, "--join and --part-size do not go together"},
      {{"--join", "--offset=1"}, "--join and --offset do not go together"},
      {{"--join", "--tag"}, "--join and --tag do not go together"},
      {{"--join", "-j2"}, "--join and --jobs do not go together"},
      {{"--join", "--quiet"}, "--join and --quiet do not go together"},
      {{"-c", "--tag"}, "--check and --tag do not go together"},
      {{"-c", "--part-size", "8M"}, "--check and --part-size do not go together"},
      {{"-c", "--length", "1"}, "--check and --length do not go together"},
      {{"-c", "--base64"}, "--check and --base64 do not go together"},
      {{"--tag", "--part-size", "8M"}, "--tag and --part-size do not go together"},
      {{"--quiet", "f"}, "the --quiet option is meaningful only when checking"},
      {{"--ignore-missing"}, "the --ignore-missing option is meaningful only when checking"},
      {{"-w"}, "the --warn option is meaningful only when checking"},
  };
  for (const auto& [args, want] : cases) {
    // A copy, since the table is const and the program's name has to be put in front.
    std::vector<const char*> argv = args;
    argv.insert(argv.begin(), "crcsum");
    SCOPED_TRACE(want);
    crcsum::Options o;
    std::string reason;
    EXPECT_TRUE(refused_with(
        crcsum::parse_args(static_cast<int>(argv.size()), argv.data(), &o, &reason), reason, want));
  }
}

}  // namespace
