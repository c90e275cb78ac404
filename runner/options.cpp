#include "runner/options.h"

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>

#include "runner/decimal.h"
#include "runner/option_table.h"
#include "runner/utf8.h"

namespace runner {
namespace {

std::optional<std::size_t> find_long(const std::vector<OptionSpec>& table,
                                     std::string_view name) {
  if (name.empty()) return std::nullopt;
  for (std::size_t i = 0; i < table.size(); ++i) {
    if (table[i].long_name == name) return i;
  }
  return std::nullopt;
}

std::optional<std::size_t> find_short(const std::vector<OptionSpec>& table,
                                      char name) {
  for (std::size_t i = 0; i < table.size(); ++i) {
    if (table[i].short_name != 0 && table[i].short_name == name) return i;
  }
  return std::nullopt;
}

// What the scan found: per option of the table, one entry per occurrence
// (its value, or empty for a flag), and the free arguments in order.
struct Matches {
  const std::vector<OptionSpec>* table = nullptr;
  std::vector<std::vector<std::string>> values;
  std::vector<std::string> free;

  // Every occurrence of a long option of the table.
  const std::vector<std::string>& all(std::string_view long_name) const {
    const std::optional<std::size_t> index = find_long(*table, long_name);
    assert(index);
    return values[*index];
  }
  bool given(std::string_view long_name) const {
    return !all(long_name).empty();
  }
  // The value of an option that occurs at most once.
  std::optional<std::string> value(std::string_view long_name) const {
    return first_of(all(long_name));
  }
  std::optional<std::string> short_value(char name) const {
    const std::optional<std::size_t> index = find_short(*table, name);
    assert(index);
    return first_of(values[*index]);
  }

 private:
  static std::optional<std::string> first_of(
      const std::vector<std::string>& found) {
    if (found.empty()) return std::nullopt;
    return found.front();
  }
};

// The bytes of the UTF-8 character that starts at `text[pos]`, so that an
// error names a whole character (or one ill-formed unit, not the bytes
// after it).
std::string_view character_at(std::string_view text, std::size_t pos) {
  return text.substr(pos, utf8_unit_at(text.substr(pos)).length);
}

std::string unrecognized(std::string_view name) {
  return "Unrecognized option: '" + std::string(name) + "'";
}

std::string missing_argument(std::string_view name) {
  return "Argument to option '" + std::string(name) + "' missing";
}

// Scans the arguments after the program name; the first error stops it.
std::optional<std::string> scan(const std::vector<std::string>& args,
                                Matches& matches) {
  const std::vector<OptionSpec>& table = *matches.table;
  std::size_t next = 1;
  while (next < args.size()) {
    const std::string& arg = args[next++];
    if (arg == "--") {
      matches.free.insert(matches.free.end(), args.begin() + next, args.end());
      break;
    }
    if (arg.size() < 2 || arg[0] != '-') {
      matches.free.push_back(arg);
      continue;
    }
    if (arg[1] == '-') {
      const std::string_view body = std::string_view(arg).substr(2);
      const std::size_t equals = body.find('=');
      const std::string_view name = body.substr(0, equals);
      const std::optional<std::size_t> index = find_long(table, name);
      if (!index) return unrecognized(name);
      const OptionSpec& option = table[*index];
      if (!option.takes_value()) {
        if (equals != std::string_view::npos) {
          return "Option '" + std::string(name) + "' does not take an argument";
        }
        matches.values[*index].emplace_back();
      } else if (equals != std::string_view::npos) {
        matches.values[*index].emplace_back(body.substr(equals + 1));
      } else if (next < args.size()) {
        matches.values[*index].push_back(args[next++]);
      } else {
        return missing_argument(name);
      }
      continue;
    }
    // A group of short options; the first one that takes a value ends it.
    for (std::size_t pos = 1; pos < arg.size(); ++pos) {
      const std::optional<std::size_t> index = find_short(table, arg[pos]);
      if (!index) return unrecognized(character_at(arg, pos));
      const OptionSpec& option = table[*index];
      if (!option.takes_value()) {
        matches.values[*index].emplace_back();
        continue;
      }
      if (pos + 1 < arg.size()) {
        matches.values[*index].push_back(arg.substr(pos + 1));
      } else if (next < args.size()) {
        matches.values[*index].push_back(args[next++]);
      } else {
        return missing_argument(std::string(1, arg[pos]));
      }
      break;
    }
  }
  return std::nullopt;
}

std::string unstable_flag_error(std::string_view name) {
  return "The \"" + std::string(name) +
         "\" flag is only accepted on the nightly compiler with -Z "
         "unstable-options";
}

// A variable that switches something on: present with any value but "0".
bool switched_on(const std::optional<std::string>& value) {
  return value && *value != "0";
}

// The checks and settings after the scan, in the order that decides which
// error a wrong command line reports.
std::variant<ParsedOptions, OptionError, ParseStop> build_options(
    const Matches& matches, const EnvLookup& env) {
  RunOptions options;

  bool unstable = false;
  if (const std::optional<std::string> z = matches.short_value('Z')) {
    if (!env(kUnstableVariable)) {
      return OptionError{
          "the option `Z` is only accepted on the nightly compiler"};
    }
    if (*z != "unstable-options") {
      return OptionError{"Unrecognized option to `Z`"};
    }
    unstable = true;
  }

  // The unstable flags, in table order; the shuffle options are checked
  // only after the time settings, so that a malformed threshold variable is
  // found first.
  for (std::size_t i = 0; i < matches.table->size(); ++i) {
    const OptionSpec& option = (*matches.table)[i];
    if (option.long_name == "shuffle") break;
    if (option.unstable_only && !unstable && !matches.values[i].empty()) {
      return OptionError{unstable_flag_error(option.long_name)};
    }
  }
  options.force_run_in_process = matches.given("force-run-in-process");
  options.exclude_should_panic = matches.given("exclude-should-panic");
  options.fail_fast = matches.given("fail-fast");

  auto time_settings = make_time_settings(matches.given("report-time"),
                                          matches.given("ensure-time"), env);
  if (auto* stop = std::get_if<TimeSettingsStop>(&time_settings)) {
    return ParseStop{std::move(stop->message)};
  }
  options.time_settings =
      std::get<std::optional<TimeSettings>>(std::move(time_settings));

  if (matches.given("shuffle")) {
    if (!unstable) return OptionError{unstable_flag_error("shuffle")};
    options.shuffle = true;
  } else if (unstable) {
    options.shuffle = switched_on(env(kShuffleVariable));
  }

  if (const std::optional<std::string> seed = matches.value("shuffle-seed")) {
    if (!unstable) {
      return OptionError{
          "The \"shuffle-seed\" option is only accepted on the nightly "
          "compiler with -Z unstable-options"};
    }
    const ParsedDecimal parsed = parse_decimal(*seed, UINT64_MAX);
    if (!parsed.ok()) {
      return OptionError{
          "argument for --shuffle-seed must be a number (error: " +
          std::string(decimal_error_text(parsed.error)) + ")"};
    }
    options.shuffle_seed = parsed.value;
  } else if (unstable) {
    if (const std::optional<std::string> value = env(kShuffleSeedVariable)) {
      const ParsedDecimal parsed = parse_decimal(*value, UINT64_MAX);
      if (!parsed.ok()) {
        return ParseStop{std::string(kShuffleSeedVariable) + " is `" + *value +
                         "`, should be a number."};
      }
      options.shuffle_seed = parsed.value;
    }
  }

  const bool include_ignored = matches.given("include-ignored");
  const bool quiet = matches.given("quiet");
  options.exact = matches.given("exact");
  options.list = matches.given("list");
  options.skip = matches.all("skip");
  options.run_benchmarks = matches.given("bench");
  options.run_cases = !options.run_benchmarks || matches.given("test");
  options.logfile = matches.value("logfile");

  const bool only_ignored = matches.given("ignored");
  if (include_ignored && only_ignored) {
    return OptionError{
        "the options --include-ignored and --ignored are mutually exclusive"};
  }
  if (include_ignored) {
    options.ignored_mode = IgnoredMode::include;
  } else if (only_ignored) {
    options.ignored_mode = IgnoredMode::only;
  }

  options.filters = matches.free;
  if (matches.given("no-capture") || matches.given("nocapture")) {
    options.no_capture = true;
  } else {
    options.no_capture = switched_on(env(kNoCaptureVariable));
  }

  if (const std::optional<std::string> threads =
          matches.value("test-threads")) {
    const ParsedDecimal parsed = parse_decimal(*threads, SIZE_MAX);
    if (!parsed.ok()) {
      return OptionError{
          "argument for --test-threads must be a number > 0 (error: " +
          std::string(decimal_error_text(parsed.error)) + ")"};
    }
    if (parsed.value == 0) {
      return OptionError{"argument for --test-threads must not be 0"};
    }
    options.test_threads = static_cast<std::size_t>(parsed.value);
  }

  if (const std::optional<std::string> color = matches.value("color")) {
    if (*color == "auto") {
      options.color = ColorChoice::automatic;
    } else if (*color == "always") {
      options.color = ColorChoice::always;
    } else if (*color == "never") {
      options.color = ColorChoice::never;
    } else {
      return OptionError{
          "argument for --color must be auto, always, or never (was " + *color +
          ")"};
    }
  }

  if (const std::optional<std::string> format = matches.value("format")) {
    if (*format == "pretty") {
      options.format = FormatChoice::pretty;
    } else if (*format == "terse") {
      options.format = FormatChoice::terse;
    } else if (*format == "json" || *format == "junit") {
      if (!unstable) {
        return OptionError{"The \"" + *format +
                           "\" format is only accepted on the nightly "
                           "compiler with -Z unstable-options"};
      }
      options.format =
          *format == "json" ? FormatChoice::json : FormatChoice::junit;
    } else {
      return OptionError{
          "argument for --format must be pretty, terse, json or junit (was " +
          *format + ")"};
    }
  } else if (quiet) {
    options.format = FormatChoice::terse;
  }

  options.show_output = matches.given("show-output");

  ParsedOptions parsed;
  parsed.logfile_warning = options.logfile.has_value();
  parsed.options = std::move(options);
  return parsed;
}

}  // namespace

ParseResult parse_command_line(const std::vector<std::string>& args,
                               const EnvLookup& env) {
  const std::vector<OptionSpec> table = option_table();
  Matches matches;
  matches.table = &table;
  matches.values.resize(table.size());
  if (std::optional<std::string> error = scan(args, matches)) {
    return OptionError{std::move(*error)};
  }

  for (std::size_t i = 0; i < table.size(); ++i) {
    if (table[i].long_name != "skip" && matches.values[i].size() > 1) {
      return OptionError{"Option '" + table[i].name() +
                         "' given more than once"};
    }
  }

  if (matches.given("help")) {
    return HelpRequested{help_text(args.empty() ? "..." : args[0], table)};
  }

  auto built = build_options(matches, env);
  if (auto* error = std::get_if<OptionError>(&built)) return std::move(*error);
  if (auto* stop = std::get_if<ParseStop>(&built)) return std::move(*stop);
  return std::get<ParsedOptions>(std::move(built));
}

}  // namespace runner
