// SPDX-License-Identifier: MIT
// crcsum's argument reader (see crcsum_args.h).
#include "crcsum_args.h"

#include <climits>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "crc.h"
#include "crcsum_text.h"

namespace crcsum {

namespace {

// Turns the command line into one Options value in two stages: a loop over argv collects operands
// and applies each option to a local Options, marking it as given, and then the combination rules
// run over those marks and settle the mode. One table of options serves both spellings: find_long
// looks up long names, a scan of the letters finds short ones, and both go on to apply, which
// parses the value with the readers of crcsum_text.h. The caller's Options is written only on
// success, help and version included, so bad usage leaves it untouched.
enum class Id {
  kAlgorithm,
  kJobs,
  kBase64,
  kTag,
  kZero,
  kPartSize,
  kOffset,
  kLength,
  kJoin,
  kCheck,
  kIgnoreMissing,
  kQuiet,
  kStatus,
  kStrict,
  kWarn,
  kHelp,
  kVersion,
  kCount,
};

struct OptionDef {
  Id id;
  const char* name;  // the long name
  char letter;       // the short one, or 0
  bool value;        // takes a value
};

// The rows must stand in the order of Id, because option_def uses the enum's value as an index.
constexpr OptionDef kOptionDefs[] = {
    {Id::kAlgorithm, "algorithm", 'a', true},
    {Id::kJobs, "jobs", 'j', true},
    {Id::kBase64, "base64", 0, false},
    {Id::kTag, "tag", 0, false},
    {Id::kZero, "zero", 'z', false},
    {Id::kPartSize, "part-size", 0, true},
    {Id::kOffset, "offset", 0, true},
    {Id::kLength, "length", 0, true},
    {Id::kJoin, "join", 0, false},
    {Id::kCheck, "check", 'c', false},
    {Id::kIgnoreMissing, "ignore-missing", 0, false},
    {Id::kQuiet, "quiet", 0, false},
    {Id::kStatus, "status", 0, false},
    {Id::kStrict, "strict", 0, false},
    {Id::kWarn, "warn", 'w', false},
    {Id::kHelp, "help", 0, false},
    {Id::kVersion, "version", 0, false},
};

// Compares each row's id with its index at compile time. The last comparison catches a missing
// final row, which the loop alone would let pass.
constexpr bool options_in_order() {
  std::size_t i = 0;
  for (const OptionDef& s : kOptionDefs) {
    if (static_cast<std::size_t>(s.id) != i++) return false;
  }
  return i == static_cast<std::size_t>(Id::kCount);
}
static_assert(options_in_order(), "kOptionDefs lists every option in the order of Id");

// Valid for every Id but kCount, which lies one past the last row.
const OptionDef& option_def(Id id) { return kOptionDefs[static_cast<std::size_t>(id)]; }

// "--name" of an option, as diagnostics name it.
std::string dashed(Id id) { return std::string("--") + option_def(id).name; }

bool fail(std::string* reason, std::string text) {
  *reason = std::move(text);
  return false;
}

// The value is read as 128 bits and checked before it is narrowed, or 4294967297 would become 1
// thread. 0 is refused because in Options it means that -j was not given. A suffix such as K is
// refused too, since parse_length takes digits only.
bool read_jobs(std::string_view token, unsigned* jobs, std::string* reason) {
  crc::Length value;
  std::string ignored;
  if (!parse_length(token, &value, &ignored) || value.hi != 0 || value.lo == 0 ||
      value.lo > UINT_MAX) {
    return fail(reason, "invalid number of jobs: " + printable(token));
  }
  *jobs = static_cast<unsigned>(value.lo);
  return true;
}

// Takes one option's value into options.
bool apply(Id id, std::string_view value, Options* options, std::string* reason) {
  // Holds the size readers' reason. A case that breaks out of the switch reaches the last return,
  // which puts the option's name before it, as in "--offset: not a size: x".
  std::string why;
  // Branches not counted in the coverage: the switch's implicit default, and
  // the options below, which never come here (see the end).
  switch (id) {  // GCOVR_EXCL_BR_LINE
    case Id::kAlgorithm:
      if (!model_from_name(value, &options->model)) {
        return fail(reason,
                    "unknown model: " + printable(value) + " (crc32, crc32b, crc32c or crc64nvme)");
      }
      return true;
    case Id::kJobs:
      return read_jobs(value, &options->jobs, reason);
    case Id::kPartSize:
      // The list is replaced, not extended, so the last of several --part-size options holds.
      if (!parse_part_sizes(value, &options->part_sizes, &why)) break;
      return true;
    case Id::kOffset:
      if (!parse_size(value, &options->offset, &why)) break;
      options->has_offset = true;
      return true;
    case Id::kLength:
      if (!parse_size(value, &options->length, &why)) break;
      // The flag tells --length=0 from no --length at all, as both leave the number at 0.
      options->has_length = true;
      return true;
    case Id::kBase64:
      options->base64 = true;
      return true;
    case Id::kTag:
      options->tag = true;
      return true;
    case Id::kZero:
      options->zero = true;
      return true;
    case Id::kJoin:
    case Id::kCheck:
      return true;  // the mode is set once all are read
    case Id::kIgnoreMissing:
      options->ignore_missing = true;
      return true;
    case Id::kQuiet:
      options->quiet = true;
      return true;
    case Id::kStatus:
      options->status = true;
      return true;
    case Id::kStrict:
      options->strict = true;
      return true;
    case Id::kWarn:
      options->warn = true;
      return true;
    // GCOVR_EXCL_START: --help and --version end the reading before any
    // value is applied (they have no letter), and kCount names no option.
    case Id::kHelp:
    case Id::kVersion:
    case Id::kCount:
      return true;
      // GCOVR_EXCL_STOP
  }
  return fail(reason, dashed(id) + ": " + why);
}

// The option that a long name (without "--" and "=VALUE") names: itself, or
// the one option it is a prefix of.
bool find_long(std::string_view name, const OptionDef** found, std::string* reason) {
  const OptionDef* match = nullptr;
  int matches = 0;
  for (const OptionDef& s : kOptionDefs) {
    const std::string_view full = s.name;
    // An exact name wins at once, whatever else it might be a prefix of. Otherwise the matches are
    // counted: "st" begins both status and strict and is ambiguous, while "str" names strict.
    if (full == name) {
      *found = &s;
      return true;
    }
    // An empty name, as in "--=x", would be a prefix of every option, so it is kept from matching
    // and ends as unrecognized.
    if (!name.empty() && full.substr(0, name.size()) == name) {
      match = &s;
      ++matches;
    }
  }
  if (matches == 1) {
    *found = match;
    return true;
  }
  if (matches == 0) return fail(reason, "unrecognized option '--" + printable(name) + "'");
  return fail(reason, "option '--" + printable(name) + "' is ambiguous");
}

}  // namespace

bool parse_args(int argc, const char* const* argv, Options* options, std::string* reason) {
  Options o;
  // Marks what was given, which Options alone cannot tell: a value may equal its default, and
  // apply stores nothing for --join and --check.
  bool given[static_cast<std::size_t>(Id::kCount)] = {};
  const auto seen = [&given](Id id) { return given[static_cast<std::size_t>(id)]; };
  bool options_end = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // A lone "-" and an empty argument are operands. The size test also guards the reads of arg[0]
    // and arg[1].
    if (options_end || arg.size() < 2 || arg[0] != '-') {
      o.operands.emplace_back(arg);
      continue;
    }
    if (arg == "--") {
      options_end = true;
      continue;
    }
    // The options of this argument, with their values.
    if (arg[1] == '-') {
      const std::string_view body = arg.substr(2);
      // Only the first '=' splits, so a value may hold more of them. Without one, equals is npos
      // and substr gives the whole body as the name.
      const std::size_t equals = body.find('=');
      const OptionDef* s = nullptr;
      if (!find_long(body.substr(0, equals), &s, reason)) return false;
      std::string_view value;
      if (equals != std::string_view::npos) {
        if (!s->value) {
          return fail(reason, "option '" + dashed(s->id) + "' doesn't allow an argument");
        }
        value = body.substr(equals + 1);
      } else if (s->value) {
        if (i + 1 == argc) {
          return fail(reason, "option '" + dashed(s->id) + "' requires an argument");
        }
        // The next argument is the value whatever it looks like, even "--"; stepping i keeps the
        // loop from reading it again.
        value = argv[++i];
      }
      // Returns before later arguments are read and before the combination rules, but an error in
      // an earlier argument has already been reported by then.
      if (s->id == Id::kHelp || s->id == Id::kVersion) {
        *options = Options();
        options->mode = s->id == Id::kHelp ? Mode::kHelp : Mode::kVersion;
        return true;
      }
      if (!apply(s->id, value, &o, reason)) return false;
      given[static_cast<std::size_t>(s->id)] = true;
      continue;
    }
    for (std::size_t k = 1; k < arg.size(); ++k) {
      const OptionDef* s = nullptr;
      for (const OptionDef& candidate : kOptionDefs) {
        if (candidate.letter != 0 && candidate.letter == arg[k]) s = &candidate;
      }
      if (s == nullptr) {
        return fail(reason, "invalid option -- '" + printable(arg.substr(k, 1)) + "'");
      }
      std::string_view value;
      if (s->value) {
        // The rest of the argument is the value if there is any: in "-zj4", z is applied first and
        // then j takes "4". In "-zj 4" it comes from the next argument.
        if (k + 1 < arg.size()) {
          value = arg.substr(k + 1);
        } else if (i + 1 < argc) {
          value = argv[++i];
        } else {
          return fail(reason, std::string("option requires an argument -- '") + s->letter + "'");
        }
        // Ends the bundle, since the characters after this letter were its value and not more
        // options.
        k = arg.size();
      }
      if (!apply(s->id, value, &o, reason)) return false;
      given[static_cast<std::size_t>(s->id)] = true;
    }
  }

  // What goes with what.
  const auto apart = [reason](Id a, Id b) {
    return fail(reason, dashed(a) + " and " + dashed(b) + " do not go together");
  };
  // The rules wait until all arguments are read, so the order of the options on the command line
  // does not matter.
  if (seen(Id::kJoin) && seen(Id::kCheck)) return apart(Id::kJoin, Id::kCheck);
  const Id kHashOnly[] = {Id::kTag, Id::kPartSize, Id::kOffset, Id::kLength};
  const Id kCheckOnly[] = {Id::kIgnoreMissing, Id::kQuiet, Id::kStatus, Id::kStrict, Id::kWarn};
  if (seen(Id::kJoin)) {
    for (Id id : kHashOnly) {
      if (seen(id)) return apart(Id::kJoin, id);
    }
    if (seen(Id::kJobs)) return apart(Id::kJoin, Id::kJobs);
    for (Id id : kCheckOnly) {
      if (seen(id)) return apart(Id::kJoin, id);
    }
    // run_join reads operands two at a time and would pass the end on an odd count. No operands at
    // all is even and means standard input.
    if (o.operands.size() % 2 != 0) return fail(reason, "--join needs SIZE CRC pairs");
    o.mode = Mode::kJoin;
  } else if (seen(Id::kCheck)) {
    for (Id id : kHashOnly) {
      if (seen(id)) return apart(Id::kCheck, id);
    }
    // parse_crc accepts both forms of a CRC, so --base64 would have no effect on a check.
    if (seen(Id::kBase64)) return apart(Id::kCheck, Id::kBase64);
    o.mode = Mode::kCheck;
  } else {
    for (Id id : kCheckOnly) {
      if (seen(id)) {
        return fail(reason,
                    "the " + dashed(id) + " option is meaningful only when checking (--check)");
      }
    }
    // run_hash looks at part sizes before tag, so without this refusal --tag would be dropped
    // silently.
    if (seen(Id::kTag) && seen(Id::kPartSize)) return apart(Id::kTag, Id::kPartSize);
  }
  *options = std::move(o);
  return true;
}

}  // namespace crcsum
