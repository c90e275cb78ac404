/*
 * Turns the argument list and the environment lookup into run options, a help request or a reason
 * to stop. scan first sorts the arguments into Matches, by option and by free argument;
 * parse_command_line then refuses repeated options and answers a help request. After that the
 * functions in kSteps run in turn on one shared Build, each filling part of its options, and the
 * first to return a Stop ends the parse. Their order matters: read_unstable_switch sets the
 * `unstable` mark that later steps test, and the order also decides which of several errors is
 * reported.
 */
#include "runner/options.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>

#include "runner/decimal.h"
#include "runner/option_table.h"
#include "runner/utf8.h"

namespace runner {
namespace {

// Names must match in full; an abbreviation is not recognized. The empty name is refused first
// because the entry for -Z has an empty long_name, which an argument such as "--=x" would
// otherwise match.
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
    // A short_name of 0 means there is no short form. Without the first test, a zero byte inside
    // an argument would match the first option that has only a long name.
    if (table[i].short_name != 0 && table[i].short_name == name) return i;
  }
  return std::nullopt;
}

// What the scan found: per option, one entry per occurrence (its value, or
// empty for a flag), and the free arguments in order.
struct Matches {
  // Indexed by the value of OptionId. kOptionCount is computed from nocapture, so nocapture must
  // stay the last enumerator: one added after it would index past the end of this array.
  std::array<std::vector<std::string>, kOptionCount> values;
  std::vector<std::string> free;

  // Every occurrence of `id`.
  std::vector<std::string>& all(OptionId id) {
    return values[static_cast<std::size_t>(id)];
  }
  const std::vector<std::string>& all(OptionId id) const {
    return values[static_cast<std::size_t>(id)];
  }
  // Counts occurrences, not content: "--logfile=" is given, with an empty value.
  bool given(OptionId id) const { return !all(id).empty(); }
  // The value of an option that occurs at most once.
  std::optional<std::string> value(OptionId id) const {
    const std::vector<std::string>& found = all(id);
    if (found.empty()) return std::nullopt;
    // Taking the first entry loses nothing, because parse_command_line refuses repeated options
    // before the steps run. The repeatable option, skip, is read through all() instead.
    return found.front();
  }
};

// The bytes of the UTF-8 character that starts at `text[pos]`, so that an
// error names a whole character (or one ill-formed unit, not the bytes
// after it).
std::string_view character_at(std::string_view text, std::size_t pos) {
  // `pos` must be the first byte of a character. The result is a view into `text`; unrecognized
  // copies it into the message.
  return text.substr(pos, utf8_unit_at(text.substr(pos)).length);
}

// The name comes without its dashes and without a value, so "--foo=1" is reported as 'foo'.
std::string unrecognized(std::string_view name) {
  return "Unrecognized option: '" + std::string(name) + "'";
}

std::string missing_argument(std::string_view name) {
  return "Argument to option '" + std::string(name) + "' missing";
}

// Scans the arguments after the program name; the first error stops it.
std::optional<std::string> scan(const std::vector<std::string>& args,
                                const std::vector<OptionSpec>& table,
                                Matches& matches) {
  // `next` is the first argument not yet consumed; an option that takes its value from the
  // following argument moves it on once more. Starting at 1 skips the program name and also ends
  // the loop at once when `args` is empty.
  std::size_t next = 1;
  while (next < args.size()) {
    const std::string& arg = args[next++];
    // The separator itself is dropped, and what follows it is free even when it begins with a
    // dash.
    if (arg == "--") {
      matches.free.insert(matches.free.end(),
                          args.begin() + static_cast<std::ptrdiff_t>(next),
                          args.end());
      break;
    }
    // An empty argument and a lone "-" count as free arguments. The size test also guarantees that
    // arg[1] below exists.
    if (arg.size() < 2 || arg[0] != '-') {
      matches.free.push_back(arg);
      continue;
    }
    if (arg[1] == '-') {
      const std::string_view body = std::string_view(arg).substr(2);
      // Only the first '=' splits, so "--skip=a=b" has the value "a=b". Without one, `equals` is
      // npos and the whole body is the name.
      const std::size_t equals = body.find('=');
      const std::string_view name = body.substr(0, equals);
      const std::optional<std::size_t> index = find_long(table, name);
      if (!index) return unrecognized(name);
      const OptionSpec& option = table[*index];
      std::vector<std::string>& found = matches.all(option.id);
      if (!option.takes_value()) {
        // A flag refuses even an empty value: "--list=" is an error.
        if (equals != std::string_view::npos) {
          return "Option '" + std::string(name) + "' does not take an argument";
        }
        found.emplace_back();
      } else if (equals != std::string_view::npos) {
        found.emplace_back(body.substr(equals + 1));
      } else if (next < args.size()) {
        // The next argument is taken whatever it looks like: in "--skip --list" the text "--list"
        // is the value, and a "--" in that place would not end the options.
        found.push_back(args[next++]);
      } else {
        return missing_argument(name);
      }
      continue;
    }
    // A group of short options; the first one that takes a value ends it.
    for (std::size_t pos = 1; pos < arg.size(); ++pos) {
      // Flags may share one dash: "-qh" records quiet and then help.
      const std::optional<std::size_t> index = find_short(table, arg[pos]);
      if (!index) return unrecognized(character_at(arg, pos));
      const OptionSpec& option = table[*index];
      std::vector<std::string>& found = matches.all(option.id);
      if (!option.takes_value()) {
        found.emplace_back();
        continue;
      }
      // The rest of the group is the value, so "-Zunstable-options" means the same as "-Z
      // unstable-options". An '=' is not removed here: "-Z=x" has the value "=x".
      if (pos + 1 < arg.size()) {
        found.push_back(arg.substr(pos + 1));
      } else if (next < args.size()) {
        found.push_back(args[next++]);
      } else {
        return missing_argument(std::string(1, arg[pos]));
      }
      // What followed in this argument was the value, so it must not be read as more short
      // options.
      break;
    }
  }
  return std::nullopt;
}

// Used by check_unstable_options and by read_shuffle; the seed option and the json and junit
// formats word their own messages.
std::string unstable_flag_error(std::string_view name) {
  return "The \"" + std::string(name) +
         "\" flag is only accepted on the nightly compiler with -Z "
         "unstable-options";
}

// A variable that switches something on: present with any value but "0".
bool switched_on(const std::optional<std::string>& value) {
  // An unset variable gives false. Only the exact text "0" switches a present one off, so "false"
  // and "00" both count as on.
  return value && *value != "0";
}

// What ends parsing before the options are complete.
using Stop = std::variant<OptionError, ProcessStop>;

// The options as the steps below build them.
struct Build {
  // The three references point at objects held by parse_command_line or its caller, so a Build
  // must not outlive that call. Only `options` is moved out at the end.
  const Matches& matches;
  const std::vector<OptionSpec>& table;
  const EnvLookup& env;
  RunOptions options;
  bool unstable = false;  // -Z unstable-options was accepted
};

// One step of building: sets what it reads, or stops.
using Step = std::optional<Stop> (*)(Build&);

std::optional<Stop> read_unstable_switch(Build& build) {
  const std::optional<std::string> z =
      build.matches.value(OptionId::unstable_features);
  if (!z) return std::nullopt;
  // Only the presence of the variable counts, not its value. It is tested before the option's
  // value, so without it "-Z foo" is refused for using -Z at all and not for the unknown "foo".
  if (!build.env(kUnstableVariable)) {
    return OptionError{
        "the option `Z` is only accepted on the nightly compiler"};
  }
  if (*z != "unstable-options") {
    return OptionError{"Unrecognized option to `Z`"};
  }
  build.unstable = true;
  return std::nullopt;
}

// The shuffle options are gated where they are read, after the time
// settings, so that a malformed threshold variable is found first.
bool gated_where_read(OptionId id) {
  return id == OptionId::shuffle || id == OptionId::shuffle_seed;
}

// Every other unstable option, in table order, wherever it stands.
std::optional<Stop> check_unstable_options(Build& build) {
  if (build.unstable) return std::nullopt;
  for (const OptionSpec& option : build.table) {
    // The table's order picks the option named in the error: "--ensure-time --fail-fast" without
    // -Z reports fail-fast, which stands earlier in the table.
    if (option.unstable_only && !gated_where_read(option.id) &&
        build.matches.given(option.id)) {
      return OptionError{unstable_flag_error(option.name())};
    }
  }
  return std::nullopt;
}

std::optional<Stop> read_flags(Build& build) {
  const Matches& matches = build.matches;
  RunOptions& options = build.options;
  options.force_run_in_process = matches.given(OptionId::force_run_in_process);
  options.exclude_should_panic = matches.given(OptionId::exclude_should_panic);
  options.fail_fast = matches.given(OptionId::fail_fast);
  options.exact = matches.given(OptionId::exact);
  options.list = matches.given(OptionId::list);
  options.skip = matches.all(OptionId::skip);
  options.run_benchmarks = matches.given(OptionId::bench);
  // Cases run unless --bench stands alone: neither flag or only --test gives cases, --bench gives
  // benchmarks only, and both flags together give both.
  options.run_cases = !options.run_benchmarks || matches.given(OptionId::test);
  options.logfile = matches.value(OptionId::logfile);
  options.filters = matches.free;
  options.show_output = matches.given(OptionId::show_output);
  return std::nullopt;
}

// Has no test of its own for -Z: report-time and ensure-time are marked unstable_only in
// option_table, so check_unstable_options has already refused them. make_time_settings is called
// even when neither flag was given, and its failure is passed on as a ProcessStop, not an
// OptionError.
std::optional<Stop> read_time_settings(Build& build) {
  Result<std::optional<TimeSettings>, ProcessStop> settings =
      make_time_settings(build.matches.given(OptionId::report_time),
                         build.matches.given(OptionId::ensure_time), build.env);
  if (!settings.ok()) return settings.error();
  build.options.time_settings = std::move(settings).value();
  return std::nullopt;
}

// The flag wins over the variable, so --shuffle shuffles even when the variable is "0". Without -Z
// the flag is an error, but the variable is simply not looked up.
std::optional<Stop> read_shuffle(Build& build) {
  if (build.matches.given(OptionId::shuffle)) {
    if (!build.unstable) return OptionError{unstable_flag_error("shuffle")};
    build.options.shuffle = true;
  } else if (build.unstable) {
    build.options.shuffle = switched_on(build.env(kShuffleVariable));
  }
  return std::nullopt;
}

// A seed on the command line takes precedence, and the variable is then not read. Setting a seed
// leaves options.shuffle as it was.
std::optional<Stop> read_shuffle_seed(Build& build) {
  if (const std::optional<std::string> seed =
          build.matches.value(OptionId::shuffle_seed)) {
    if (!build.unstable) {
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
    build.options.shuffle_seed = parsed.value;
  } else if (build.unstable) {
    if (const std::optional<std::string> value =
            build.env(kShuffleSeedVariable)) {
      const ParsedDecimal parsed = parse_decimal(*value, UINT64_MAX);
      if (!parsed.ok()) {
        // A malformed variable stops the process, whereas a malformed --shuffle-seed value above
        // is an error in the command line.
        return ProcessStop{std::string(kShuffleSeedVariable) + " is `" +
                           *value + "`, should be a number."};
      }
      build.options.shuffle_seed = parsed.value;
    }
  }
  return std::nullopt;
}

std::optional<Stop> read_ignored_mode(Build& build) {
  const bool include_ignored = build.matches.given(OptionId::include_ignored);
  const bool only_ignored = build.matches.given(OptionId::ignored);
  // Refused as a pair because each asks for a different mode. With neither flag, ignored_mode
  // keeps the initial value from RunOptions.
  if (include_ignored && only_ignored) {
    return OptionError{
        "the options --include-ignored and --ignored are mutually exclusive"};
  }
  if (include_ignored) {
    build.options.ignored_mode = IgnoredMode::include;
  } else if (only_ignored) {
    build.options.ignored_mode = IgnoredMode::only;
  }
  return std::nullopt;
}

// Both spellings of the flag have the same effect, and either one settles the matter without
// reading the variable.
std::optional<Stop> read_capture(Build& build) {
  if (build.matches.given(OptionId::no_capture) ||
      build.matches.given(OptionId::nocapture)) {
    build.options.no_capture = true;
  } else {
    build.options.no_capture = switched_on(build.env(kNoCaptureVariable));
  }
  return std::nullopt;
}

std::optional<Stop> read_test_threads(Build& build) {
  const std::optional<std::string> threads =
      build.matches.value(OptionId::test_threads);
  if (!threads) return std::nullopt;
  // The SIZE_MAX bound makes a larger number a parse error, so the cast to std::size_t below
  // cannot cut the value short.
  const ParsedDecimal parsed = parse_decimal(*threads, SIZE_MAX);
  if (!parsed.ok()) {
    return OptionError{
        "argument for --test-threads must be a number > 0 (error: " +
        std::string(decimal_error_text(parsed.error)) + ")"};
  }
  // Zero parses as a valid number, so it needs its own refusal.
  if (parsed.value == 0) {
    return OptionError{"argument for --test-threads must not be 0"};
  }
  build.options.test_threads = static_cast<std::size_t>(parsed.value);
  return std::nullopt;
}

std::optional<Stop> read_color(Build& build) {
  const std::optional<std::string> color = build.matches.value(OptionId::color);
  if (!color) return std::nullopt;
  // The comparison is exact, including case: "Auto" is refused, and the message repeats it as
  // typed.
  if (*color == "auto") {
    build.options.color = ColorChoice::automatic;
  } else if (*color == "always") {
    build.options.color = ColorChoice::always;
  } else if (*color == "never") {
    build.options.color = ColorChoice::never;
  } else {
    return OptionError{
        "argument for --color must be auto, always, or never (was " + *color +
        ")"};
  }
  return std::nullopt;
}

std::optional<Stop> read_format(Build& build) {
  const std::optional<std::string> format =
      build.matches.value(OptionId::format);
  if (!format) {
    // --quiet matters only when --format is absent: "-q --format=pretty" gives the pretty format.
    if (build.matches.given(OptionId::quiet)) {
      build.options.format = FormatChoice::terse;
    }
    return std::nullopt;
  }
  if (*format == "pretty") {
    build.options.format = FormatChoice::pretty;
  } else if (*format == "terse") {
    build.options.format = FormatChoice::terse;
  } else if (*format == "json" || *format == "junit") {
    // The gate depends on the value, not on the option, so --format is not marked unstable_only
    // and check_unstable_options cannot make this test.
    if (!build.unstable) {
      return OptionError{"The \"" + *format +
                         "\" format is only accepted on the nightly "
                         "compiler with -Z unstable-options"};
    }
    build.options.format =
        *format == "json" ? FormatChoice::json : FormatChoice::junit;
  } else {
    return OptionError{
        "argument for --format must be pretty, terse, json or junit (was " +
        *format + ")"};
  }
  return std::nullopt;
}

// The steps after the scan, in the order that decides which error a wrong
// command line reports; variables are read in this order too.
constexpr Step kSteps[] = {
    read_unstable_switch,    // -Z, and the unstable-features variable
    check_unstable_options,  // every unstable flag but the shuffle ones
    read_flags,              // nothing to refuse
    read_time_settings,      // the threshold variables
    read_shuffle,            // the shuffle variable
    read_shuffle_seed,       // the shuffle-seed variable
    read_ignored_mode,       // --include-ignored with --ignored
    read_capture,            // the no-capture variable
    read_test_threads,       // --test-threads
    read_color,              // --color
    read_format,             // --format
};

}  // namespace

ParseResult parse_command_line(const std::vector<std::string>& args,
                               const EnvLookup& env) {
  // The temporary table lives until this call returns, which is long enough for the references
  // that the parse keeps to it.
  return parse_command_line(args, env, option_table());
}

ParseResult parse_command_line(const std::vector<std::string>& args,
                               const EnvLookup& env,
                               const std::vector<OptionSpec>& table) {
  Matches matches;
  if (std::optional<std::string> error = scan(args, table, matches)) {
    return OptionError{std::move(*error)};
  }

  // Runs after the whole scan, so an unrecognized option is reported ahead of a repeated one. With
  // several repeated options, the first in table order is named, not the first on the command
  // line.
  for (const OptionSpec& option : table) {
    if (!option.repeatable && matches.all(option.id).size() > 1) {
      return OptionError{"Option '" + option.name() + "' given more than once"};
    }
  }

  // Answered before any step runs, so "--help --color=blue" still shows the help and no variable
  // is read. Errors from the scan and repeated options do take precedence over it.
  if (matches.given(OptionId::help)) {
    return HelpRequested{help_text(args.empty() ? "..." : args[0], table)};
  }

  Build build{matches, table, env, {}, false};
  for (const Step step : kSteps) {
    if (std::optional<Stop> stop = step(build)) {
      // Both alternatives of Stop must become the same type for std::visit, hence the explicit
      // ParseResult return type; the reason is moved into the result.
      return std::visit(
          [](auto&& reason) -> ParseResult {
            return std::forward<decltype(reason)>(reason);
          },
          std::move(*stop));
    }
  }
  ParsedOptions parsed;
  // Read before the next line moves build.options away, since its contents cannot be relied on
  // afterwards.
  parsed.logfile_warning = build.options.logfile.has_value();
  parsed.options = std::move(build.options);
  return parsed;
}

}  // namespace runner
