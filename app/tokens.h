// SPDX-License-Identifier: MIT
// The tests and conversions of chainsum's argument tokens.
#ifndef CHAINSUM_APP_TOKENS_H_
#define CHAINSUM_APP_TOKENS_H_

#include <cstddef>
#include <cstdint>
#include <cstring>

// On x86-64 a CHUNKSIZE token of 8 to 20 characters is tested and converted
// with SSE2, which every x86-64 CPU has, sixteen characters at a time;
// elsewhere, or with CHAINSUM_PORTABLE_TOKENS defined, eight at a time in
// 64-bit words.
#if (defined(__x86_64__) || defined(_M_X64)) && !defined(CHAINSUM_PORTABLE_TOKENS)
#define CHAINSUM_SSE2_TOKENS 1
#include <emmintrin.h>
#else
#define CHAINSUM_SSE2_TOKENS 0
#endif

// A CHUNKSIZE token: decimal digits only, not empty, no leading zero unless
// it is "0".
bool is_chunk_size_token(const char* token);

// A CRC token: exactly eight hexadecimal digits, in either case.
bool looks_like_crc(const char* token);

// The value of a token that is_chunk_size_token accepted. False when it does
// not fit in 64 bits.
bool chunk_size_value(const char* token, std::uint64_t* value);

// The value of a token that looks_like_crc accepted.
std::uint32_t crc_value(const char* token);

// The same tests and conversions with each token read in one pass, for the
// command line's loop over its pairs (inline: they run once per pair).
enum class ChunkSize {
  kValue,      // is_chunk_size_token and chunk_size_value are true
  kMalformed,  // is_chunk_size_token is false
  kTooBig,     // is_chunk_size_token is true, chunk_size_value is false
};

// The verdict on a CHUNKSIZE token, and with kValue its value in *value.
inline ChunkSize read_chunk_size(const char* token, std::uint64_t* value);

// looks_like_crc, and when it is true, crc_value in *value.
inline bool read_crc(const char* token, std::uint32_t* value);

namespace tokens_detail {

// Eight characters as one 64-bit word, the first in the low byte, whatever
// the byte order.
inline std::uint64_t load_word(const char* p) {
  std::uint64_t word;
  std::memcpy(&word, p, sizeof word);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  word = __builtin_bswap64(word);
#endif
  return word;
}

// The eight bytes of a word less '0' each: a digit becomes its value. The
// subtraction borrows from the next byte only out of a byte below '0'.
inline std::uint64_t less_zeros(std::uint64_t word) { return word - 0x3030303030303030u; }

// Bit 7 of a byte of the result is set where that byte of `less` (a word
// less '0' in each byte) is no digit's value, 0 to 9: when it is 0x80 or more,
// or when adding 0x76 reaches 0x80 (it is 10 or more). Borrows and carries
// cross bytes only above a byte that is no digit, so the lowest such byte is
// always seen.
inline std::uint64_t not_digits(std::uint64_t less) { return less | (less + 0x7676767676767676u); }
constexpr std::uint64_t kByteSigns = 0x8080808080808080u;

// The value of eight digit values (0 to 9), one per byte, the first in the
// low byte: neighbouring lanes are joined by one multiply each, a lane of
// tens t and units u becoming 10 t + u, then lanes of two digits, then four.
inline std::uint64_t digits_value(std::uint64_t less) {
  less = ((less * (10 * 256 + 1)) >> 8) & 0x00ff00ff00ff00ffu;
  less = ((less * (100 * 65536 + 1)) >> 16) & 0x0000ffff0000ffffu;
  return (less * (10000 * (std::uint64_t{1} << 32) + 1)) >> 32;
}

// 2^64 - 1, the largest chunk size, has 20 digits: its first 12 and last 8.
constexpr std::size_t kLargestDigits = 20;
constexpr std::uint64_t kLargestHigh = UINT64_MAX / 100000000;
constexpr std::uint64_t kLargestLow = UINT64_MAX % 100000000;

#if CHAINSUM_SSE2_TOKENS
// Sixteen digit values (0 to 9), one per byte: the value of the first eight
// times 10^8 plus the value of the last eight. In 16-bit lanes 10 t + u of
// their tens and units, in 32-bit lanes 100 times the first pair plus the
// second, packed back to 16 bits (at most 9999), and in 32-bit lanes 10000
// times the first four plus the next four.
inline std::uint64_t sixteen_digits_value(__m128i digits) {
  const __m128i pairs = _mm_add_epi16(
      _mm_and_si128(_mm_mullo_epi16(digits, _mm_set1_epi16(10)), _mm_set1_epi16(0xff)),
      _mm_srli_epi16(digits, 8));
  const __m128i fours = _mm_madd_epi16(pairs, _mm_set1_epi32(100 | (1 << 16)));
  const __m128i eights =
      _mm_madd_epi16(_mm_packs_epi32(fours, fours), _mm_set1_epi32(10000 | (1 << 16)));
  const std::uint64_t both = static_cast<std::uint64_t>(_mm_cvtsi128_si64(eights));
  return (both & 0xffffffffu) * 100000000 + (both >> 32);
}

// Zero unless a byte of `less` (characters less '0') is no digit's value:
// a digit becomes 0 to 9, any other character more (unsigned).
inline int sse2_not_digits(__m128i less) {
  const __m128i nine = _mm_set1_epi8(9);
  return _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_max_epu8(less, nine), nine)) ^ 0xffff;
}

// read_chunk_size for a token of 8 to 15 characters: its first and its last
// 8 bytes are tested together; for the value the first 8 keep only the
// length - 8 digits before the last 8 (none with 8 characters), moved to the
// top of their half with zeros below them.
inline ChunkSize read_8_to_15(const char* token, std::size_t length, std::uint64_t* value) {
  const __m128i less = _mm_sub_epi8(
      _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(token)),
                         _mm_loadl_epi64(reinterpret_cast<const __m128i*>(token + length - 8))),
      _mm_set1_epi8('0'));
  if (sse2_not_digits(less) != 0 || token[0] == '0') return ChunkSize::kMalformed;
  // A shift by 64 bits or more leaves zero.
  const __m128i head = _mm_sll_epi64(less, _mm_cvtsi32_si128(static_cast<int>(8 * (16 - length))));
  *value = sixteen_digits_value(_mm_unpacklo_epi64(head, _mm_unpackhi_epi64(less, less)));
  return ChunkSize::kValue;
}

// read_chunk_size for a token of 16 to 20 characters: its first and its last
// 16 bytes are tested together; the last 16 digits are converted in the
// vector, the 0 to 4 before them as a 32-bit word.
inline ChunkSize read_16_to_20(const char* token, std::size_t length, std::uint64_t* value) {
  const __m128i zeros = _mm_set1_epi8('0');
  const __m128i first =
      _mm_sub_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(token)), zeros);
  const __m128i last =
      _mm_sub_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(token + length - 16)), zeros);
  const std::uint32_t head_word = static_cast<std::uint32_t>(_mm_cvtsi128_si32(first));
  if (sse2_not_digits(_mm_max_epu8(first, last)) != 0 || (head_word & 0xff) == 0) {
    return ChunkSize::kMalformed;
  }
  const std::uint64_t tail = sixteen_digits_value(last);
  // The first length - 16 digits (0 to 4), moved to the top of a 32-bit
  // word with zeros below them, joined in the same steps.
  std::uint64_t head = (std::uint64_t{head_word} << (8 * (kLargestDigits - length))) & 0xffffffffu;
  head = ((head * (10 * 256 + 1)) >> 8) & 0x00ff00ffu;
  head = ((head * (100 * 65536 + 1)) >> 16) & 0xffffu;
  // 2^64 - 1 is 1844 followed by 16 digits; only a head of 4 digits can
  // exceed it.
  constexpr std::uint64_t kTen16 = 10000000000000000u;
  if (head > UINT64_MAX / kTen16 || (head == UINT64_MAX / kTen16 && tail > UINT64_MAX % kTen16)) {
    return ChunkSize::kTooBig;
  }
  *value = head * kTen16 + tail;
  return ChunkSize::kValue;
}
#endif

// read_chunk_size for a token of fewer than 8 or more than 20 characters,
// its verdict and value returned together (so that the caller's value need
// not live in memory).
struct ChunkSizeRead {
  ChunkSize verdict;
  std::uint64_t value;
};
ChunkSizeRead read_short_or_long(const char* token, std::size_t length);

// kHex.value[i][c] is the value of the hexadecimal digit c in place i of
// eight (shifted left by 4 (7 - i) bits), and all ones for any other
// character: or-ed into a value, that makes it negative.
struct HexTable {
  std::uint64_t value[8][256];
};

constexpr HexTable make_hex_table() {
  HexTable t{};
  for (int i = 0; i < 8; ++i) {
    const int shift = 4 * (7 - i);
    for (int c = 0; c < 256; ++c) t.value[i][c] = ~std::uint64_t{0};
    for (int d = 0; d < 10; ++d) t.value[i]['0' + d] = std::uint64_t(d) << shift;
    for (int d = 0; d < 6; ++d) {
      t.value[i]['a' + d] = std::uint64_t(10 + d) << shift;
      t.value[i]['A' + d] = std::uint64_t(10 + d) << shift;
    }
  }
  return t;
}

inline constexpr HexTable kHex = make_hex_table();

}  // namespace tokens_detail

inline ChunkSize read_chunk_size(const char* token, std::uint64_t* value) {
  using namespace tokens_detail;
  // The leading run of decimal digits must be the whole token: all of its
  // strlen characters digits.
  const std::size_t length = std::strlen(token);
  if (length < 8 || length > kLargestDigits) {
    const ChunkSizeRead read = read_short_or_long(token, length);
    *value = read.value;
    return read.verdict;
  }
#if CHAINSUM_SSE2_TOKENS
  return length >= 16 ? read_16_to_20(token, length, value) : read_8_to_15(token, length, value);
#else

  // 8 to 20 characters: the first word holds the first `head` digits (1 to
  // 8), then whole words of eight follow. The first word is read whole, so
  // its further digits are tested twice, and they are shifted out for its
  // value.
  const std::size_t head = (length - 1) % 8 + 1;
  const std::uint64_t first = less_zeros(load_word(token));
  std::uint64_t bad = not_digits(first);
  std::uint64_t v = digits_value(first << (8 * (8 - head)));
  std::uint64_t last = 0;
  if (length > 8) {
    const std::uint64_t word = less_zeros(load_word(token + head));
    bad |= not_digits(word);
    v = v * 100000000 + digits_value(word);
  }
  if (length > 16) {
    const std::uint64_t word = less_zeros(load_word(token + head + 8));
    bad |= not_digits(word);
    last = digits_value(word);
  }
  if ((bad & kByteSigns) != 0 || token[0] == '0') return ChunkSize::kMalformed;
  if (length > 16) {
    // v holds all digits but the last 8: with fewer than 20 digits it is
    // below the first 12 digits of 2^64 - 1.
    if (v > kLargestHigh || (v == kLargestHigh && last > kLargestLow)) return ChunkSize::kTooBig;
    v = v * 100000000 + last;
  }
  *value = v;
  return ChunkSize::kValue;
#endif
}

inline bool read_crc(const char* token, std::uint32_t* value) {
  using namespace tokens_detail;
  std::uint64_t v = 0;
  for (int i = 0; i < 8; ++i) {
    // A NUL is not a hexadecimal digit, so a shorter token fails at its end.
    v |= kHex.value[i][static_cast<unsigned char>(token[i])];
    if (static_cast<std::int64_t>(v) < 0) return false;
  }
  if (token[8] != '\0') return false;
  *value = static_cast<std::uint32_t>(v);
  return true;
}

#endif  // CHAINSUM_APP_TOKENS_H_
