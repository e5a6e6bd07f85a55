// SPDX-License-Identifier: MIT
// Fuzz target: crcsum's argument reader on arbitrary argument vectors.
//
// The input is cut at NUL bytes into arguments. The reader refuses them
// with one line of diagnostic exactly where a reading written here from the
// manual refuses them, and otherwise gives the same Options. Those Options
// read back the same when written out again in three forms (long options
// with "=VALUE"; short options bundled, sizes with suffixes; operands first,
// long options abbreviated).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <limits>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "crcsum_args.h"
#include "crcsum_text.h"

namespace {

const char* model_name(crc::Model model, bool other_spelling) {
  switch (model) {
    case crc::Model::kCrc32:
      return other_spelling ? "crc32b" : "crc32";
    case crc::Model::kCrc32c:
      return "crc32c";
    case crc::Model::kCrc64Nvme:
      return "crc64nvme";
  }
  std::abort();  // a model outside the enumeration
}

// A size with the largest suffix that divides it, in one of the spellings
// the reader takes: "8M", "8mb", "8MiB".
std::string with_suffix(std::uint64_t value, int spelling) {
  static const char* const kSuffixes[][3] = {
      {"K", "kb", "KiB"}, {"M", "mb", "MiB"}, {"G", "gB", "GiB"}, {"T", "Tb", "tib"}};
  int power = 0;
  while (power < 4 && value != 0 && value % 1024 == 0) {
    value /= 1024;
    ++power;
  }
  std::string text = std::to_string(value);
  if (power > 0) text += kSuffixes[power - 1][spelling % 3];
  return text;
}

std::string part_list(const std::vector<std::uint64_t>& sizes, bool suffixes) {
  std::string text;
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    if (i > 0) text += ',';
    text += suffixes ? with_suffix(sizes[i], static_cast<int>(i)) : std::to_string(sizes[i]);
  }
  return text;
}

// The options as arguments, in one of three forms, without the operands:
// 0: "--NAME" and "--NAME=VALUE";
// 1: short options bundled in one argument, the first one with a value at
//    its end ("-zcj4"), the others with theirs attached ("-acrc32b"); long
//    ones as in form 0, sizes with suffixes;
// 2: long options shortened to a prefix that names one option, values in
//    the next argument, sizes with suffixes.
std::vector<std::string> option_arguments(const crcsum::Options& o, int form) {
  std::vector<std::string> args;
  std::string flags = "-";
  std::vector<std::string> short_values;
  auto with_value = [&](const char* name, const char* prefix, char letter,
                        const std::string& value) {
    if (form == 1 && letter != 0) {
      short_values.push_back(letter + value);
    } else if (form == 2) {
      args.push_back(std::string("--") + prefix);
      args.push_back(value);
    } else {
      args.push_back(std::string("--") + name + "=" + value);
    }
  };
  auto flag = [&](bool on, const char* name, const char* prefix, char letter) {
    if (!on) return;
    if (form == 1 && letter != 0) {
      flags += letter;
    } else {
      args.push_back(std::string("--") + (form == 2 ? prefix : name));
    }
  };
  flag(o.mode == crcsum::Mode::kJoin, "join", "joi", 0);
  flag(o.mode == crcsum::Mode::kCheck, "check", "che", 'c');
  with_value("algorithm", "al", 'a', model_name(o.model, form == 1));
  if (o.jobs != 0) with_value("jobs", "job", 'j', std::to_string(o.jobs));
  flag(o.base64, "base64", "ba", 0);
  flag(o.tag, "tag", "ta", 0);
  flag(o.zero, "zero", "z", 'z');
  if (!o.part_sizes.empty()) {
    with_value("part-size", "pa", 0, part_list(o.part_sizes, form != 0));
  }
  if (o.has_offset) {
    with_value("offset", "of", 0, form == 0 ? std::to_string(o.offset) : with_suffix(o.offset, 1));
  }
  if (o.has_length) {
    with_value("length", "le", 0, form == 0 ? std::to_string(o.length) : with_suffix(o.length, 2));
  }
  flag(o.ignore_missing, "ignore-missing", "ig", 0);
  flag(o.quiet, "quiet", "qu", 0);
  flag(o.status, "status", "sta", 0);
  flag(o.strict, "strict", "str", 0);
  flag(o.warn, "warn", "wa", 'w');
  if (form == 1) {
    for (std::size_t i = 0; i < short_values.size(); ++i) {
      args.push_back(i == 0 ? flags + short_values[i] : "-" + short_values[i]);
    }
    if (short_values.empty() && flags.size() > 1) args.push_back(flags);
  }
  return args;
}

std::vector<std::string> arguments(const crcsum::Options& o, int form) {
  std::vector<std::string> args;
  std::size_t operand = 0;
  if (form == 2) {
    // Operands first, as many as read as operands there.
    while (operand < o.operands.size() &&
           (o.operands[operand].empty() || o.operands[operand][0] != '-' ||
            o.operands[operand] == "-")) {
      args.push_back(o.operands[operand++]);
    }
  }
  for (std::string& option : option_arguments(o, form)) args.push_back(std::move(option));
  args.push_back("--");
  while (operand < o.operands.size()) args.push_back(o.operands[operand++]);
  return args;
}

bool same(const crcsum::Options& a, const crcsum::Options& b) {
  return a.mode == b.mode && a.model == b.model && a.jobs == b.jobs && a.base64 == b.base64 &&
         a.tag == b.tag && a.zero == b.zero && a.part_sizes == b.part_sizes &&
         a.has_offset == b.has_offset && a.offset == b.offset && a.has_length == b.has_length &&
         a.length == b.length && a.ignore_missing == b.ignore_missing && a.quiet == b.quiet &&
         a.status == b.status && a.strict == b.strict && a.warn == b.warn &&
         a.operands == b.operands;
}

bool parse(const std::vector<std::string>& args, crcsum::Options* options, std::string* reason) {
  std::vector<const char*> argv = {"crcsum"};
  for (const std::string& a : args) argv.push_back(a.c_str());
  argv.push_back(nullptr);
  return crcsum::parse_args(static_cast<int>(argv.size() - 1), argv.data(), options, reason);
}

// The options as the manual gives them.
struct Option {
  const char* name;
  char letter;  // or 0
  bool value;
};
constexpr Option kOptions[] = {
    {"algorithm", 'a', true}, {"jobs", 'j', true},          {"base64", 0, false},
    {"tag", 0, false},        {"zero", 'z', false},         {"part-size", 0, true},
    {"offset", 0, true},      {"length", 0, true},          {"join", 0, false},
    {"check", 'c', false},    {"ignore-missing", 0, false}, {"quiet", 0, false},
    {"status", 0, false},     {"strict", 0, false},         {"warn", 'w', false},
    {"help", 0, false},       {"version", 0, false},
};

// -j's value: decimal, no leading zero, 1 to UINT_MAX.
bool defined_jobs(const std::string& value, unsigned* jobs) {
  if (value.empty() || value.size() > 10 || value[0] == '0' ||
      value.find_first_not_of("0123456789") != std::string::npos) {
    return false;
  }
  const unsigned long long n = std::stoull(value);
  if (n > std::numeric_limits<unsigned>::max()) return false;
  *jobs = static_cast<unsigned>(n);
  return true;
}

// The arguments read as getopt_long reads them (operands and options mixed,
// "--" ends the options, unique prefixes of long names, bundled short
// options, "=VALUE" or the next argument) and their values left to right
// (sizes and part lists by the functions that the line target checks), then
// the options that do not go together refused. False: refused.
bool defined_read(const std::vector<std::string>& args, crcsum::Options* out) {
  crcsum::Options o;
  std::set<std::string> given;
  bool ended = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (ended || arg.size() < 2 || arg[0] != '-') {
      o.operands.push_back(arg);
      continue;
    }
    if (arg == "--") {
      ended = true;
      continue;
    }
    // The options of this argument, with their values.
    std::vector<std::pair<const Option*, std::string>> read;
    if (arg[1] == '-') {
      const std::size_t equals = arg.find('=');
      const std::string name = arg.substr(2, equals == std::string::npos ? equals : equals - 2);
      const Option* option = nullptr;
      int prefixes = 0;
      for (const Option& candidate : kOptions) {
        if (name == candidate.name) {
          option = &candidate;
          prefixes = 1;
          break;
        }
        if (!name.empty() && std::string(candidate.name).compare(0, name.size(), name) == 0) {
          option = &candidate;
          ++prefixes;
        }
      }
      if (prefixes != 1) return false;
      if (equals != std::string::npos) {
        if (!option->value) return false;
        read.emplace_back(option, arg.substr(equals + 1));
      } else if (option->value) {
        if (++i == args.size()) return false;
        read.emplace_back(option, args[i]);
      } else {
        read.emplace_back(option, "");
      }
    } else {
      for (std::size_t k = 1; k < arg.size(); ++k) {
        const Option* option = nullptr;
        for (const Option& candidate : kOptions) {
          if (candidate.letter != 0 && candidate.letter == arg[k]) option = &candidate;
        }
        if (option == nullptr) return false;
        if (!option->value) {
          read.emplace_back(option, "");
          continue;
        }
        if (k + 1 < arg.size()) {
          read.emplace_back(option, arg.substr(k + 1));
        } else {
          if (++i == args.size()) return false;
          read.emplace_back(option, args[i]);
        }
        break;
      }
    }
    for (const auto& [option, value] : read) {
      const std::string name = option->name;
      std::string reason;
      if (name == "help" || name == "version") {
        *out = crcsum::Options();
        out->mode = name == "help" ? crcsum::Mode::kHelp : crcsum::Mode::kVersion;
        return true;
      }
      if (name == "algorithm") {
        const char* const kModels[] = {"crc32", "crc32b", "crc32c", "crc64nvme"};
        const crc::Model kIs[] = {crc::Model::kCrc32, crc::Model::kCrc32, crc::Model::kCrc32c,
                                  crc::Model::kCrc64Nvme};
        int m = 0;
        while (m < 4 && value != kModels[m]) ++m;
        if (m == 4) return false;
        o.model = kIs[m];
      }
      if (name == "jobs" && !defined_jobs(value, &o.jobs)) return false;
      if (name == "part-size" && !crcsum::parse_part_sizes(value, &o.part_sizes, &reason)) {
        return false;
      }
      if (name == "offset" && !(o.has_offset = crcsum::parse_size(value, &o.offset, &reason))) {
        return false;
      }
      if (name == "length" && !(o.has_length = crcsum::parse_size(value, &o.length, &reason))) {
        return false;
      }
      o.base64 |= name == "base64";
      o.tag |= name == "tag";
      o.zero |= name == "zero";
      o.ignore_missing |= name == "ignore-missing";
      o.quiet |= name == "quiet";
      o.status |= name == "status";
      o.strict |= name == "strict";
      o.warn |= name == "warn";
      given.insert(name);
    }
  }
  const auto any = [&given](std::initializer_list<const char*> names) {
    for (const char* name : names) {
      if (given.count(name) != 0) return true;
    }
    return false;
  };
  const bool join = any({"join"}), check = any({"check"});
  const std::initializer_list<const char*> hash_only = {"tag", "part-size", "offset", "length"};
  const std::initializer_list<const char*> check_only = {"ignore-missing", "quiet", "status",
                                                         "strict", "warn"};
  if (join && check) return false;
  if (join && (any(hash_only) || any({"jobs"}) || any(check_only) || o.operands.size() % 2 != 0)) {
    return false;
  }
  if (check && (any(hash_only) || any({"base64"}))) return false;
  if (!join && !check && (any(check_only) || (o.tag && !o.part_sizes.empty()))) return false;
  o.mode = join ? crcsum::Mode::kJoin : check ? crcsum::Mode::kCheck : crcsum::Mode::kHash;
  *out = std::move(o);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* input, std::size_t size) {
  std::vector<std::string> args(1);
  for (std::size_t i = 0; i < size; ++i) {
    if (input[i] == '\0') {
      args.emplace_back();
    } else {
      args.back() += static_cast<char>(input[i]);
    }
  }

  crcsum::Options options, defined;
  std::string reason;
  const bool read = parse(args, &options, &reason);
  if (read != defined_read(args, &defined)) std::abort();
  if (!read) {
    if (reason.empty() || reason.find('\n') != std::string::npos ||
        reason.compare(0, 8, "crcsum: ") == 0) {
      std::abort();  // not one line of reason
    }
    return 0;
  }
  if (!same(options, defined)) std::abort();
  if (options.mode == crcsum::Mode::kHelp || options.mode == crcsum::Mode::kVersion) return 0;
  for (int form = 0; form < 3; ++form) {
    crcsum::Options again;
    if (!parse(arguments(options, form), &again, &reason) || !same(options, again)) std::abort();
  }
  return 0;
}
