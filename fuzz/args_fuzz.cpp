// SPDX-License-Identifier: MIT
// Fuzz target: crcsum's argument reader on arbitrary argument vectors.
//
// The input is cut at NUL bytes into arguments. The reader either refuses
// them with one line of diagnostic, or gives Options that hold together (no
// part size 0, no options that do not go together) and that read back the
// same: written out again in three forms (long options with "=VALUE"; short
// options and separate values, sizes with suffixes; operands first, long
// options abbreviated), each reads to the same Options.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "crcsum_args.h"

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

// The options as arguments, in one of three forms, without the operands.
std::vector<std::string> option_arguments(const crcsum::Options& o, int form) {
  std::vector<std::string> args;
  // Long option NAME with VALUE: "--NAME=VALUE", or in form 2 "--NA VALUE"
  // (a prefix that names one option; the whole name where no shorter one
  // does), in form 1 SHORT and VALUE.
  auto with_value = [&](const char* name, const char* prefix, const char* short_name,
                        const std::string& value) {
    if (form == 0 || (form == 1 && short_name == nullptr)) {
      args.push_back(std::string("--") + name + "=" + value);
    } else if (form == 1) {
      args.push_back(short_name);
      args.push_back(value);
    } else {
      args.push_back(std::string("--") + prefix);
      args.push_back(value);
    }
  };
  auto flag = [&](bool on, const char* name, const char* prefix, const char* short_name) {
    if (!on) return;
    if (form == 1 && short_name != nullptr) {
      args.push_back(short_name);
    } else {
      args.push_back(std::string("--") + (form == 2 ? prefix : name));
    }
  };
  flag(o.mode == crcsum::Mode::kJoin, "join", "joi", nullptr);
  flag(o.mode == crcsum::Mode::kCheck, "check", "che", "-c");
  with_value("algorithm", "al", "-a", model_name(o.model, form == 1));
  if (o.jobs != 0) with_value("jobs", "job", "-j", std::to_string(o.jobs));
  flag(o.base64, "base64", "ba", nullptr);
  flag(o.tag, "tag", "ta", nullptr);
  flag(o.zero, "zero", "z", "-z");
  if (!o.part_sizes.empty())
    with_value("part-size", "pa", nullptr, part_list(o.part_sizes, form != 0));
  if (o.has_offset) {
    with_value("offset", "of", nullptr,
               form == 0 ? std::to_string(o.offset) : with_suffix(o.offset, 1));
  }
  if (o.has_length) {
    with_value("length", "le", nullptr,
               form == 0 ? std::to_string(o.length) : with_suffix(o.length, 2));
  }
  flag(o.ignore_missing, "ignore-missing", "ig", nullptr);
  flag(o.quiet, "quiet", "qu", nullptr);
  flag(o.status, "status", "sta", nullptr);
  flag(o.strict, "strict", "str", nullptr);
  flag(o.warn, "warn", "wa", "-w");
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

// Options that the reader must not give.
bool holds_together(const crcsum::Options& o) {
  for (std::uint64_t size : o.part_sizes) {
    if (size == 0) return false;
  }
  const bool file_options = !o.part_sizes.empty() || o.has_offset || o.has_length;
  if (o.mode == crcsum::Mode::kJoin && (file_options || o.operands.size() % 2 != 0)) return false;
  if (o.mode == crcsum::Mode::kCheck && (file_options || o.tag)) return false;
  if (o.tag && !o.part_sizes.empty()) return false;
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

  crcsum::Options options;
  std::string reason;
  if (!parse(args, &options, &reason)) {
    if (reason.empty() || reason.find('\n') != std::string::npos ||
        reason.compare(0, 8, "crcsum: ") == 0) {
      std::abort();  // not one line of reason
    }
    return 0;
  }
  if (options.mode == crcsum::Mode::kHelp || options.mode == crcsum::Mode::kVersion) {
    crcsum::Options again;
    if (!parse({options.mode == crcsum::Mode::kHelp ? "--help" : "--version"}, &again, &reason) ||
        again.mode != options.mode) {
      std::abort();
    }
    return 0;
  }
  if (!holds_together(options)) std::abort();
  for (int form = 0; form < 3; ++form) {
    crcsum::Options again;
    if (!parse(arguments(options, form), &again, &reason) || !same(options, again)) std::abort();
  }
  return 0;
}
