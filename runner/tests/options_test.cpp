/*
 * Checks how a command line and its environment variables become run options, an option error, a
 * stop of the process or a help text, and how decimal numbers are read. Most tests walk a table of
 * rows: each row's arguments and variables go through the parser with a fake environment,
 * std::get_if picks the expected kind of result, and its content is compared with the row. Because
 * the variables come in through a lookup function, the tests leave the real environment alone and
 * can also check which names were asked for. Rows with two mistakes at once fix the order of the
 * parser's checks, so reordering those checks changes which message is expected.
 */
#include "runner/options.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "runner/decimal.h"

namespace runner {
namespace {

using Args = std::vector<std::string>;
using Env = std::map<std::string, std::string>;

// An environment that remembers which variables were asked for, in order.
class FakeEnv {
 public:
  explicit FakeEnv(Env vars) : vars_(std::move(vars)) {}

  // The returned function holds a pointer to this object, so the FakeEnv has to stay alive and in
  // place for as long as the parser may call it. Each caller keeps it in a local variable that
  // outlasts the call.
  EnvLookup lookup() {
    return [this](const std::string& name) -> std::optional<std::string> {
      // The name is recorded before the search, so asking for a variable that is not set leaves a
      // trace too.
      looked_up_.push_back(name);
      auto found = vars_.find(name);
      // An unset variable gives nullopt, while one set to an empty text gives an empty string. The
      // parser treats the two differently: an empty no-capture variable turns capture off, an
      // unset one does not.
      if (found == vars_.end()) return std::nullopt;
      return found->second;
    };
  }
  const std::vector<std::string>& looked_up() const { return looked_up_; }

 private:
  Env vars_;
  // Grows by one entry per call of the lookup function, so a name asked for twice is listed twice.
  std::vector<std::string> looked_up_;
};

// The environment lives only for the length of this call. Tests that need the list of names looked
// up, or their own option table, call parse_command_line themselves.
ParseResult parse(const Args& args, const Env& vars = {}) {
  FakeEnv env(vars);
  return parse_command_line(args, env.lookup());
}

// Every field in one line, so that a whole record compares at once and a
// mismatch shows which field differs.
std::string describe(const RunOptions& o) {
  // Comparison sees only what is printed here, so a field added to RunOptions goes untested until
  // it is added to this text as well.
  std::ostringstream out;
  // The quotes keep empty items visible and show where one ends: the filters "a" and "" print as
  // ['a' '' ], which differs from a list holding just "a".
  auto list = [&](const std::vector<std::string>& items) {
    out << "[";
    for (const std::string& item : items) out << "'" << item << "' ";
    out << "]";
  };
  out << "list=" << o.list << " filters=";
  list(o.filters);
  out << " exact=" << o.exact << " skip=";
  list(o.skip);
  // Enumerations are printed as their numeric values. A logfile is put in quotes, so a path that
  // is present but empty prints as '' and cannot be mistaken for an absent one, which prints as
  // none without quotes.
  out << " ignored=" << static_cast<int>(o.ignored_mode)
      << " no_panic=" << o.exclude_should_panic
      << " in_process=" << o.force_run_in_process
      << " bench=" << o.run_benchmarks << " cases=" << o.run_cases
      << " logfile=" << (o.logfile ? "'" + *o.logfile + "'" : "none")
      << " no_capture=" << o.no_capture
      << " color=" << static_cast<int>(o.color)
      << " format=" << static_cast<int>(o.format)
      << " show_output=" << o.show_output << " shuffle=" << o.shuffle
      << " seed=" << (o.shuffle_seed ? std::to_string(*o.shuffle_seed) : "none")
      << " threads="
      << (o.test_threads ? std::to_string(*o.test_threads) : "none")
      << " fail_fast=" << o.fail_fast;
  // Absent settings and settings that do not enforce are different results: without a time option
  // the record has none, while --report-time gives settings with enforce=0.
  if (o.time_settings) {
    const TimeSettings& t = *o.time_settings;
    out << " time(enforce=" << t.enforce << " unit=" << t.unit.warn.count()
        << "/" << t.unit.critical.count()
        << " integration=" << t.integration.warn.count() << "/"
        << t.integration.critical.count() << " doc=" << t.doc.warn.count()
        << "/" << t.doc.critical.count() << ")";
  } else {
    out << " time=none";
  }
  return out.str();
}

// The thresholds expected when no time variable is set, as pairs of warn and critical. The enforce
// argument is the one difference between --report-time (false) and --ensure-time (true).
TimeSettings default_time_settings(bool enforce) {
  using std::chrono::milliseconds;
  TimeSettings settings;
  settings.enforce = enforce;
  settings.unit = {milliseconds(50), milliseconds(100)};
  settings.integration = {milliseconds(500), milliseconds(1000)};
  settings.doc = {milliseconds(500), milliseconds(1000)};
  return settings;
}

// For rows that use -Zunstable-options: the parser accepts that option only when this variable is
// set, and otherwise refuses it with an error of its own.
const Env kUnstable = {{kUnstableVariable, ""}};

// Adds the variable that unlocks -Z to a row's own variables. The parameter is a copy, and emplace
// leaves an entry of the same name as it is, so a row's own value would win.
Env unstable_with(Env more) {
  more.emplace(kUnstableVariable, "");
  return more;
}

// A command line that must parse. The first argument is the program name and is not parsed as an
// option or a filter. The expect function changes a default record, so a row names just the fields
// it sets and thereby demands that the others keep their defaults.
struct AcceptRow {
  const char* name;
  Args args;
  Env env;
  std::function<void(RunOptions&)> expect;  // applied to the defaults
  // Must be true in rows that give --logfile, even with an empty path, because the warning depends
  // on the option being present and not on its value.
  bool logfile_warning = false;
};

TEST(ParseCommandLineTest, AcceptedCommandLines) {
  const AcceptRow rows[] = {
      {"program only", {"p"}, {}, [](RunOptions&) {}},
      {"empty argument list", {}, {}, [](RunOptions&) {}},
      {"free arguments anywhere",
       {"p", "a", "--list", "", "b", "-", "--exact", "c"},
       {},
       [](RunOptions& o) {
         o.list = true;
         o.exact = true;
         // An empty argument and a lone dash count as filters, not as options. Filters keep their
         // order even when options stand between them.
         o.filters = {"a", "", "b", "-", "c"};
       }},
      {"after -- everything is a filter",
       {"p", "x", "--", "--list", "-q", "--", "-Zfoo"},
       {},
       [](RunOptions& o) {
         // Only the first -- is dropped. After it nothing is read as an option, so the second --
         // becomes a filter, and -Zfoo raises no error.
         o.filters = {"x", "--list", "-q", "--", "-Zfoo"};
       }},
      {"skip repeats in order",
       {"p", "--skip", "a", "--skip=b", "--skip", "-c"},
       {},
       [](RunOptions& o) {
         // The argument after --skip is taken as its value whatever it starts with, so "-c" is a
         // skip pattern here and not an unknown short option.
         o.skip = {"a", "b", "-c"};
       }},
      {"a value may look like an option",
       {"p", "--logfile", "--list", "--skip", "--"},
       {},
       [](RunOptions& o) {
         // The value is taken before the parser looks for options in it: --list is used up as the
         // log path and the list flag stays off. In the same way the -- after --skip is a pattern
         // and does not end the options.
         o.logfile = "--list";
         o.skip = {"--"};
       },
       true},
      {"attached value keeps later equals signs",
       {"p", "--skip==a=b", "--logfile="},
       {},
       [](RunOptions& o) {
         // The split is at the first equals sign: "--skip==a=b" is the name "skip" and the value
         // "=a=b".
         o.skip = {"=a=b"};
         o.logfile = "";
       },
       true},
      {"test threads with plus",
       {"p", "--test-threads=+4"},
       {},
       [](RunOptions& o) { o.test_threads = 4; }},
      {"test threads at the maximum",
       {"p", "--test-threads", "18446744073709551615"},
       {},
       [](RunOptions& o) { o.test_threads = SIZE_MAX; }},
      {"quiet gives terse",
       {"p", "-q"},
       {},
       [](RunOptions& o) { o.format = FormatChoice::terse; }},
      {"explicit format wins over quiet",
       {"p", "-q", "--format", "pretty"},
       {},
       [](RunOptions&) {}},
      {"terse format",
       {"p", "--format=terse"},
       {},
       [](RunOptions& o) { o.format = FormatChoice::terse; }},
      {"json with unstable options",
       {"p", "-Zunstable-options", "--format", "json"},
       kUnstable,
       [](RunOptions& o) { o.format = FormatChoice::json; }},
      {"junit with unstable options, quiet too",
       {"p", "-q", "-Z", "unstable-options", "--format=junit"},
       kUnstable,
       [](RunOptions& o) { o.format = FormatChoice::junit; }},
      {"color always",
       {"p", "--color=always"},
       {},
       [](RunOptions& o) { o.color = ColorChoice::always; }},
      {"color never",
       {"p", "--color", "never"},
       {},
       [](RunOptions& o) { o.color = ColorChoice::never; }},
      {"color auto", {"p", "--color", "auto"}, {}, [](RunOptions&) {}},
      {"bench alone runs no cases",
       {"p", "--bench"},
       {},
       [](RunOptions& o) {
         o.run_benchmarks = true;
         // With --bench alone the cases are switched off. The next row adds --test and expects
         // run_cases to keep its default, whichever of the two flags comes first.
         o.run_cases = false;
       }},
      {"bench with test runs cases",
       {"p", "--test", "--bench"},
       {},
       [](RunOptions& o) { o.run_benchmarks = true; }},
      {"test alone", {"p", "--test"}, {}, [](RunOptions&) {}},
      {"include ignored",
       {"p", "--include-ignored"},
       {},
       [](RunOptions& o) { o.ignored_mode = IgnoredMode::include; }},
      {"only ignored",
       {"p", "--ignored"},
       {},
       [](RunOptions& o) { o.ignored_mode = IgnoredMode::only; }},
      {"show output and list",
       {"p", "--show-output", "--list"},
       {},
       [](RunOptions& o) {
         o.show_output = true;
         o.list = true;
       }},
      {"no-capture",
       {"p", "--no-capture"},
       {},
       [](RunOptions& o) { o.no_capture = true; }},
      {"nocapture and no-capture together",
       {"p", "--nocapture", "--no-capture"},
       {},
       [](RunOptions& o) { o.no_capture = true; }},
      {"no-capture variable 0 keeps capture",
       {"p"},
       {{kNoCaptureVariable, "0"}},
       [](RunOptions&) {}},
      {"no-capture variable 1",
       {"p"},
       {{kNoCaptureVariable, "1"}},
       [](RunOptions& o) { o.no_capture = true; }},
      {"no-capture variable false",
       {"p"},
       {{kNoCaptureVariable, "false"}},
       [](RunOptions& o) { o.no_capture = true; }},
      {"no-capture variable empty",
       {"p"},
       {{kNoCaptureVariable, ""}},
       [](RunOptions& o) { o.no_capture = true; }},
      {"unstable flags with -Z",
       {"p", "-Z", "unstable-options", "--fail-fast", "--force-run-in-process",
        "--exclude-should-panic"},
       kUnstable,
       [](RunOptions& o) {
         o.fail_fast = true;
         o.force_run_in_process = true;
         o.exclude_should_panic = true;
       }},
      {"report time",
       {"p", "-Zunstable-options", "--report-time"},
       kUnstable,
       [](RunOptions& o) { o.time_settings = default_time_settings(false); }},
      {"ensure time",
       {"p", "-Zunstable-options", "--ensure-time"},
       kUnstable,
       [](RunOptions& o) { o.time_settings = default_time_settings(true); }},
      {"report and ensure time",
       {"p", "-Zunstable-options", "--ensure-time", "--report-time"},
       unstable_with({{kIntegrationTimeVariable, "500,2000"}}),
       [](RunOptions& o) {
         // Enforcing comes from --ensure-time even though --report-time follows it, so the two
         // flags do not cancel each other.
         o.time_settings = default_time_settings(true);
         // The variable holds warn and critical in milliseconds. "500,2000" repeats the default
         // warn time, so only the critical time changes, from 1000 ms to 2 seconds.
         o.time_settings->integration.critical = std::chrono::seconds(2);
       }},
      {"shuffle flag",
       {"p", "-Zunstable-options", "--shuffle"},
       kUnstable,
       [](RunOptions& o) { o.shuffle = true; }},
      {"shuffle variable empty",
       {"p", "-Zunstable-options"},
       unstable_with({{kShuffleVariable, ""}}),
       [](RunOptions& o) { o.shuffle = true; }},
      {"shuffle variable 0",
       {"p", "-Zunstable-options"},
       unstable_with({{kShuffleVariable, "0"}}),
       [](RunOptions&) {}},
      {"shuffle variables ignored without -Z",
       {"p"},
       {{kUnstableVariable, ""},
        {kShuffleVariable, "1"},
        {kShuffleSeedVariable, "abc"}},
       [](RunOptions&) {}},
      {"shuffle seed option",
       {"p", "-Zunstable-options", "--shuffle-seed", "42"},
       kUnstable,
       [](RunOptions& o) { o.shuffle_seed = 42; }},
      {"shuffle seed at the maximum",
       {"p", "-Zunstable-options", "--shuffle-seed=+18446744073709551615"},
       kUnstable,
       [](RunOptions& o) { o.shuffle_seed = UINT64_MAX; }},
      {"shuffle seed variable",
       {"p", "-Zunstable-options"},
       unstable_with({{kShuffleSeedVariable, "+7"}}),
       [](RunOptions& o) { o.shuffle_seed = 7; }},
      {"shuffle seed option wins over the variable",
       {"p", "-Zunstable-options", "--shuffle-seed", "5"},
       unstable_with({{kShuffleSeedVariable, "abc"}}),
       [](RunOptions& o) { o.shuffle_seed = 5; }},
      {"logfile",
       {"p", "--logfile", "out.log"},
       {},
       [](RunOptions& o) { o.logfile = "out.log"; },
       true},
  };
  for (const AcceptRow& row : rows) {
    SCOPED_TRACE(row.name);
    const ParseResult result = parse(row.args, row.env);
    const auto* parsed = std::get_if<ParsedOptions>(&result);
    // An ASSERT and not an EXPECT, because the pointer is used below and is null for any other
    // kind of result. It ends the whole test at the first such row, and the printed index tells
    // which alternative came back.
    ASSERT_NE(parsed, nullptr) << "result alternative " << result.index();
    RunOptions expected;
    row.expect(expected);
    EXPECT_EQ(describe(parsed->options), describe(expected));
    EXPECT_EQ(parsed->logfile_warning, row.logfile_warning);
  }
}

// A command line that must be refused, with the full text expected. Two tests share this type: in
// one the text comes from an OptionError, in the other from a ProcessStop.
struct ErrorRow {
  const char* name;
  Args args;
  Env env;
  std::string message;
};

// The rows follow the order of the checks: scan, repetition, unstable options, numbers, then color
// and format. Where a row has several mistakes, the earlier check wins, not the earlier argument:
// "--format=xml --color=" reports the color. Repetition goes by the option table, so with --list
// twice and then --include-ignored twice, the message names include-ignored.
TEST(ParseCommandLineTest, OptionErrors) {
  // Starts with the closing quote of the flag's name, so a row adds only the front: `The
  // "fail-fast` plus this text gives `The "fail-fast" flag is only accepted...`.
  const std::string nightly_flag =
      "\" flag is only accepted on the nightly compiler with -Z "
      "unstable-options";
  // Ends inside an open bracket that the three reasons below close. Zero is a number that parses,
  // so it has a separate message without a reason, and "+0" and "00" get that one too.
  const std::string threads_number =
      "argument for --test-threads must be a number > 0 (error: ";
  const std::string seed_number =
      "argument for --shuffle-seed must be a number (error: ";
  const std::string invalid = "invalid digit found in string)";
  // Used only when there is no text at all. A lone plus sign counts as an invalid digit instead.
  const std::string empty = "cannot parse integer from empty string)";
  // Expected for 18446744073709551616, which is one more than the largest 64-bit value. The
  // accepted rows use that largest value itself, so both sides of the limit are covered.
  const std::string too_large = "number too large to fit in target type)";
  const ErrorRow rows[] = {
      // Scan.
      {"unknown long",
       {"p", "--frobnicate"},
       {},
       "Unrecognized option: 'frobnicate'"},
      {"unknown short", {"p", "-x"}, {}, "Unrecognized option: 'x'"},
      {"unknown long with value",
       {"p", "--frobnicate=1"},
       {},
       "Unrecognized option: 'frobnicate'"},
      {"unknown in a short group",
       {"p", "-qx"},
       {},
       "Unrecognized option: 'x'"},
      {"unknown multibyte short",
       {"p", "-\xC3\xA9"},
       {},
       "Unrecognized option: '\xC3\xA9'"},
      // Bytes that are not UTF-8 are named one ill-formed unit at a time:
      // a byte that starts no sequence alone, a cut sequence without the
      // character after it.
      {"unknown byte that starts no sequence",
       {"p", "-\xF5\x80\x80\x80"},
       {},
       "Unrecognized option: '\xF5'"},
      {"unknown cut sequence",
       {"p", "-\xE2\x82q"},
       {},
       "Unrecognized option: '\xE2\x82'"},
      {"case matters", {"p", "--List"}, {}, "Unrecognized option: 'List'"},
      {"no abbreviation", {"p", "--lis"}, {}, "Unrecognized option: 'lis'"},
      {"empty long name", {"p", "--=x"}, {}, "Unrecognized option: ''"},
      {"first error stops the scan",
       {"p", "--list=yes", "--frobnicate"},
       {},
       "Option 'list' does not take an argument"},
      {"flag with empty value",
       {"p", "--exact="},
       {},
       "Option 'exact' does not take an argument"},
      {"value missing at the end",
       {"p", "--test-threads"},
       {},
       "Argument to option 'test-threads' missing"},
      {"Z value missing", {"p", "-Z"}, {}, "Argument to option 'Z' missing"},
      {"Z value missing after a flag",
       {"p", "-qZ"},
       {},
       "Argument to option 'Z' missing"},
      {"help with an unknown option",
       {"p", "--help", "--frobnicate"},
       {},
       "Unrecognized option: 'frobnicate'"},
      // Repetition.
      {"flag twice",
       {"p", "--exact", "--exact"},
       {},
       "Option 'exact' given more than once"},
      {"help twice",
       {"p", "-h", "-h"},
       {},
       "Option 'help' given more than once"},
      {"short and long count together",
       {"p", "-q", "--quiet"},
       {},
       "Option 'quiet' given more than once"},
      {"short group repeats",
       {"p", "-qq"},
       {},
       "Option 'quiet' given more than once"},
      {"Z twice",
       {"p", "-Zunstable-options", "-Z", "unstable-options"},
       kUnstable,
       "Option 'Z' given more than once"},
      {"value option twice",
       {"p", "--color=auto", "--color=auto"},
       {},
       "Option 'color' given more than once"},
      {"nocapture twice",
       {"p", "--nocapture", "--nocapture"},
       {},
       "Option 'nocapture' given more than once"},
      {"table order decides",
       {"p", "--list", "--list", "--include-ignored", "--include-ignored"},
       {},
       "Option 'include-ignored' given more than once"},
      {"nocapture comes last",
       {"p", "--nocapture", "--nocapture", "--shuffle", "--shuffle"},
       {},
       "Option 'shuffle' given more than once"},
      // Unstable options.
      {"Z without the variable",
       {"p", "-Z", "unstable-options"},
       {},
       "the option `Z` is only accepted on the nightly compiler"},
      {"Z without the variable, with json",
       {"p", "-Z", "unstable-options", "--format", "json"},
       {},
       "the option `Z` is only accepted on the nightly compiler"},
      {"Z with a wrong value and no variable",
       {"p", "-Zfoo"},
       {},
       "the option `Z` is only accepted on the nightly compiler"},
      {"Z with a wrong value",
       {"p", "-Z", "foo"},
       kUnstable,
       "Unrecognized option to `Z`"},
      {"force-run-in-process",
       {"p", "--force-run-in-process"},
       {},
       "The \"force-run-in-process" + nightly_flag},
      {"exclude-should-panic",
       {"p", "--exclude-should-panic"},
       {},
       "The \"exclude-should-panic" + nightly_flag},
      {"fail-fast", {"p", "--fail-fast"}, {}, "The \"fail-fast" + nightly_flag},
      {"report-time",
       {"p", "--report-time"},
       {},
       "The \"report-time" + nightly_flag},
      {"ensure-time",
       {"p", "--ensure-time"},
       {},
       "The \"ensure-time" + nightly_flag},
      {"unstable flags in order",
       {"p", "--ensure-time", "--report-time", "--fail-fast",
        "--exclude-should-panic", "--force-run-in-process"},
       {},
       "The \"force-run-in-process" + nightly_flag},
      {"time flags before shuffle",
       {"p", "--shuffle", "--ensure-time"},
       {},
       "The \"ensure-time" + nightly_flag},
      {"shuffle", {"p", "--shuffle"}, {}, "The \"shuffle" + nightly_flag},
      {"shuffle before shuffle-seed",
       {"p", "--shuffle-seed=1", "--shuffle"},
       {},
       "The \"shuffle" + nightly_flag},
      {"shuffle-seed without Z, whatever its value",
       {"p", "--shuffle-seed", "abc"},
       {},
       "The \"shuffle-seed\" option is only accepted on the nightly compiler "
       "with -Z unstable-options"},
      // Numbers.
      {"seed not a number",
       {"p", "-Zunstable-options", "--shuffle-seed", "abc"},
       kUnstable,
       seed_number + invalid},
      {"seed empty",
       {"p", "-Zunstable-options", "--shuffle-seed="},
       kUnstable,
       seed_number + empty},
      {"seed negative",
       {"p", "-Zunstable-options", "--shuffle-seed", "-1"},
       kUnstable,
       seed_number + invalid},
      {"seed too large",
       {"p", "-Zunstable-options", "--shuffle-seed", "18446744073709551616"},
       kUnstable,
       seed_number + too_large},
      {"seed error before later errors",
       {"p", "-Zunstable-options", "--shuffle-seed", "x", "--ignored",
        "--include-ignored"},
       kUnstable,
       seed_number + invalid},
      {"include-ignored with ignored",
       {"p", "--include-ignored", "--ignored"},
       {},
       "the options --include-ignored and --ignored are mutually exclusive"},
      {"ignored with include-ignored",
       {"p", "--ignored", "--include-ignored"},
       {},
       "the options --include-ignored and --ignored are mutually exclusive"},
      {"exclusion before thread count",
       {"p", "--test-threads=0", "--ignored", "--include-ignored"},
       {},
       "the options --include-ignored and --ignored are mutually exclusive"},
      {"threads negative",
       {"p", "--test-threads", "-2"},
       {},
       threads_number + invalid},
      {"threads empty attached",
       {"p", "--test-threads="},
       {},
       threads_number + empty},
      {"threads empty argument",
       {"p", "--test-threads", ""},
       {},
       threads_number + empty},
      {"threads lone plus",
       {"p", "--test-threads=+"},
       {},
       threads_number + invalid},
      {"threads with a space",
       {"p", "--test-threads", " 2"},
       {},
       threads_number + invalid},
      {"threads too large",
       {"p", "--test-threads=18446744073709551616"},
       {},
       threads_number + too_large},
      {"threads zero",
       {"p", "--test-threads=0"},
       {},
       "argument for --test-threads must not be 0"},
      {"threads plus zero",
       {"p", "--test-threads=+0"},
       {},
       "argument for --test-threads must not be 0"},
      {"threads double zero",
       {"p", "--test-threads", "00"},
       {},
       "argument for --test-threads must not be 0"},
      {"threads before color",
       {"p", "--color=x", "--test-threads=0"},
       {},
       "argument for --test-threads must not be 0"},
      // Color and format.
      {"color compared exactly",
       {"p", "--color=Auto"},
       {},
       "argument for --color must be auto, always, or never (was Auto)"},
      {"color before format",
       {"p", "--format=xml", "--color="},
       {},
       "argument for --color must be auto, always, or never (was )"},
      {"json without Z",
       {"p", "--format", "json"},
       {},
       "The \"json\" format is only accepted on the nightly compiler with -Z "
       "unstable-options"},
      {"junit without Z",
       {"p", "--format=junit"},
       {},
       "The \"junit\" format is only accepted on the nightly compiler with "
       "-Z unstable-options"},
      {"quiet with json without Z",
       {"p", "--quiet", "--format", "json"},
       {},
       "The \"json\" format is only accepted on the nightly compiler with -Z "
       "unstable-options"},
      {"unknown format",
       {"p", "--format", "xml"},
       {},
       "argument for --format must be pretty, terse, json or junit (was xml)"},
      {"unknown format with Z",
       {"p", "-Zunstable-options", "--format=JSON"},
       kUnstable,
       "argument for --format must be pretty, terse, json or junit (was "
       "JSON)"},
  };
  for (const ErrorRow& row : rows) {
    SCOPED_TRACE(row.name);
    const ParseResult result = parse(row.args, row.env);
    const auto* error = std::get_if<OptionError>(&result);
    ASSERT_NE(error, nullptr) << "result alternative " << result.index();
    // The whole text is compared, so rewording a message in the parser means changing its rows
    // here.
    EXPECT_EQ(error->message, row.message);
  }
}

// A bad value in a variable gives a ProcessStop, a different alternative from the OptionError for
// a bad option. The third row fixes the order: the threshold "300" is one number where two are
// needed, and it is reported ahead of the bad seed, color and format beside it. In the last row
// "500,100" fails because the warn time is above the critical one.
TEST(ParseCommandLineTest, MalformedVariablesStopTheProcess) {
  const ErrorRow rows[] = {
      {"shuffle seed variable",
       {"p", "-Zunstable-options"},
       unstable_with({{kShuffleSeedVariable, "abc"}}),
       "RUNNER_SHUFFLE_SEED is `abc`, should be a number."},
      {"empty shuffle seed variable",
       {"p", "-Zunstable-options"},
       unstable_with({{kShuffleSeedVariable, ""}}),
       "RUNNER_SHUFFLE_SEED is ``, should be a number."},
      {"threshold variable before later option errors",
       {"p", "-Zunstable-options", "--report-time", "--shuffle-seed=x",
        "--color=x", "--format=xml"},
       unstable_with({{kIntegrationTimeVariable, "300"}}),
       "Duration variable RUNNER_TIME_INTEGRATION expected to have 2 numbers "
       "separated by comma, but got 300"},
      {"doc threshold variable",
       {"p", "-Zunstable-options", "--ensure-time"},
       unstable_with({{kDocTimeVariable, "500,100"}}),
       "Test execution warn time should be less or equal to the critical "
       "time"},
  };
  for (const ErrorRow& row : rows) {
    SCOPED_TRACE(row.name);
    const ParseResult result = parse(row.args, row.env);
    const auto* stop = std::get_if<ProcessStop>(&result);
    ASSERT_NE(stop, nullptr) << "result alternative " << result.index();
    EXPECT_EQ(stop->message, row.message);
  }
}

// One command line and the exact list of variable names the parser must ask for, in order. The
// flag decides whether the variable that unlocks -Z is set; the other variables are set in all
// rows.
struct LookupRow {
  const char* name;
  Args args;
  bool unstable_variable_set;
  std::vector<std::string> looked_up;
};

// Variables stand in for options only where the command line allows it, so
// a variable that is set must not matter anywhere else.
TEST(ParseCommandLineTest, ReadsVariablesOnlyWhenAsked) {
  const std::string z = kUnstableVariable;
  const std::string capture = kNoCaptureVariable;
  const std::string shuffle = kShuffleVariable;
  const std::string seed = kShuffleSeedVariable;
  const std::string unit = kUnitTimeVariable;
  const std::string integration = kIntegrationTimeVariable;
  const std::string doc = kDocTimeVariable;
  // With -Zunstable-options alone the parser asks for the unlocking variable, then shuffle, seed
  // and no-capture. An option on the command line saves the lookup of its variable, and a time
  // option adds the three thresholds. Help and option errors end the parse before the no-capture
  // variable is read, and a refused -Z ends it right after the first lookup.
  const LookupRow rows[] = {
      {"no options", {"p"}, true, {capture}},
      {"empty argument list", {}, true, {capture}},
      {"no-capture given", {"p", "--no-capture"}, true, {}},
      {"nocapture given", {"p", "--nocapture"}, true, {}},
      {"help",
       {"p", "--help", "-Zunstable-options", "--report-time"},
       true,
       {}},
      {"option error", {"p", "--shuffle"}, true, {}},
      {"unstable",
       {"p", "-Zunstable-options"},
       true,
       {z, shuffle, seed, capture}},
      {"unstable with both shuffle options",
       {"p", "-Zunstable-options", "--shuffle", "--shuffle-seed=1",
        "--nocapture"},
       true,
       {z}},
      {"time options",
       {"p", "-Zunstable-options", "--ensure-time", "--shuffle",
        "--shuffle-seed=1", "--nocapture"},
       true,
       {z, unit, integration, doc}},
      {"Z refused", {"p", "-Zunstable-options", "--report-time"}, false, {z}},
  };
  for (const LookupRow& row : rows) {
    SCOPED_TRACE(row.name);
    // The values are all well formed, such as "1,2" with warn below critical, so no row ends early
    // because of a malformed variable. A name absent from the list was therefore not asked for.
    Env vars = {{kNoCaptureVariable, "1"},         {kShuffleVariable, "1"},
                {kShuffleSeedVariable, "1"},       {kUnitTimeVariable, "1,2"},
                {kIntegrationTimeVariable, "1,2"}, {kDocTimeVariable, "1,2"}};
    if (row.unstable_variable_set) vars.emplace(z, "");
    // A new environment for each row, so that names from one row do not run on into the next.
    FakeEnv env(vars);
    (void)parse_command_line(row.args, env.lookup());
    // Comparing the vectors checks order and repeats as well as names: a variable read twice fails
    // the row.
    EXPECT_EQ(env.looked_up(), row.looked_up);
  }
}

std::string read_file(const std::string& path) {
  // Binary mode keeps line ends as they are in the file. On Windows, text mode would turn "\r\n"
  // into "\n" and the comparison would no longer be byte for byte. A file that cannot be opened
  // gives an empty string, not an error.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(ParseCommandLineTest, HelpMatchesTheExpectedTextByteForByte) {
  const std::string expected =
      read_file(std::string(PROJECT_SOURCE_DIR_FOR_TESTS) +
                "/runner/tests/data/help.txt");
  // Reports a missing or empty data file as such, before it could show up as a confusing mismatch
  // with the help text.
  ASSERT_FALSE(expected.empty());

  // The program name goes into the usage line, so this name and the data file belong together. A
  // change to the help text needs the same change in help.txt.
  const ParseResult result = parse({"golden_morl", "--help"});
  const auto* help = std::get_if<HelpRequested>(&result);
  ASSERT_NE(help, nullptr);
  EXPECT_EQ(help->text, expected);
}

// Each row holds something that would be an error without the help flag: a bad format and two
// exclusive options, --shuffle without -Z, or a wrong -Z value. Help does not come before the scan
// and the repetition check, though: the error rows above still refuse --help with an unknown
// option and -h given twice.
TEST(ParseCommandLineTest, HelpWinsOverLaterChecks) {
  // A full path, to show that the usage line prints the program name as given and does not shorten
  // it to "suite".
  const std::string program = "/opt/bin/suite";
  const Args rows[] = {
      {program, "-h", "--format=xml", "--include-ignored", "--ignored"},
      {program, "--shuffle", "-qh"},
      {program, "filter", "--help", "-Zwrong"},
  };
  for (const Args& args : rows) {
    SCOPED_TRACE(args[1]);
    const ParseResult result = parse(args);
    const auto* help = std::get_if<HelpRequested>(&result);
    ASSERT_NE(help, nullptr);
    // Searching backwards from position 0 can match only at the very start, so the result is 0 for
    // a text with this prefix and npos otherwise. The rest of the text is left to the byte for
    // byte test.
    EXPECT_EQ(help->text.rfind("Usage: /opt/bin/suite [OPTIONS] [FILTERS...]\n"
                               "\nOptions:\n",
                               0),
              0u);
  }
}

// The limit in max is inclusive: with 255 the text "255" parses and "256" is too large. The value
// counts only in rows whose error is none.
struct DecimalRow {
  const char* text;
  std::uint64_t max;
  DecimalError error;
  std::uint64_t value;
};

// The -Z check must not depend on where an option stands in the table:
// each unstable option, moved to every position, is refused without -Z and
// accepted with it.
TEST(ParseCommandLineTest, UnstableOptionsAreGatedAtAnyTablePosition) {
  // Working from the real table means that a new unstable option is covered here without a new
  // row.
  const std::vector<OptionSpec> table = option_table();
  for (std::size_t from = 0; from < table.size(); ++from) {
    const OptionSpec option = table[from];
    if (!option.unstable_only) continue;
    Args given = {"p", "--" + option.name()};
    // The same "1" is used for all unstable options with a value, so it has to be valid for each
    // of them. An option that rejects "1" would fail the accepting half of this test.
    if (option.takes_value()) given.push_back("1");
    Args with_z = given;
    // Goes in at index 1, after the program name. At index 0 it would be taken for the program
    // name, and -Z would not be seen.
    with_z.insert(with_z.begin() + 1, "-Zunstable-options");
    // The wording depends on the kind of option: one that takes a value is called an "option", the
    // others a "flag".
    const std::string refusal =
        "The \"" + option.name() +
        (option.takes_value() ? "\" option" : "\" flag") +
        " is only accepted on the nightly compiler with -Z unstable-options";
    for (std::size_t to = 0; to < table.size(); ++to) {
      SCOPED_TRACE(option.name() + " at position " + std::to_string(to));
      std::vector<OptionSpec> moved = table;
      // Erasing first leaves the table one entry short, so each value of `to` is a valid place to
      // insert, including the end. With entries A B C, moving A to 2 goes through B C and ends as
      // B C A. When `to` equals `from`, the table is back in its own order, which is thus tested
      // too.
      moved.erase(moved.begin() + static_cast<std::ptrdiff_t>(from));
      moved.insert(moved.begin() + static_cast<std::ptrdiff_t>(to), option);

      FakeEnv stable({});
      const ParseResult refused =
          parse_command_line(given, stable.lookup(), moved);
      const auto* error = std::get_if<OptionError>(&refused);
      ASSERT_NE(error, nullptr) << "result alternative " << refused.index();
      EXPECT_EQ(error->message, refusal);

      // Acceptance needs both parts: the variable set here and the -Z argument in with_z.
      FakeEnv unstable(kUnstable);
      const ParseResult accepted =
          parse_command_line(with_z, unstable.lookup(), moved);
      // Only the kind of result is checked, since what each option sets is covered by the accepted
      // command lines.
      EXPECT_TRUE(std::holds_alternative<ParsedOptions>(accepted))
          << "result alternative " << accepted.index();
    }
  }
}

// The leftmost problem decides. "99999999999999999999x" is too large because the number passes the
// limit before the x is reached, while "1x99999999999999999999" stops at the x. Leading zeros do
// not count towards the size, one plus sign is allowed, and a minus is refused even in "-0".
TEST(ParseDecimalTest, ReadsLeftToRightAndReportsTheFirstProblem) {
  const DecimalRow rows[] = {
      {"0", UINT64_MAX, DecimalError::none, 0},
      {"+12", UINT64_MAX, DecimalError::none, 12},
      {"0018446744073709551615", UINT64_MAX, DecimalError::none, UINT64_MAX},
      {"18446744073709551616", UINT64_MAX, DecimalError::too_large, 0},
      {"99999999999999999999x", UINT64_MAX, DecimalError::too_large, 0},
      {"1x99999999999999999999", UINT64_MAX, DecimalError::invalid_digit, 0},
      {"255", 255, DecimalError::none, 255},
      {"256", 255, DecimalError::too_large, 0},
      {"", UINT64_MAX, DecimalError::empty, 0},
      {"+", UINT64_MAX, DecimalError::invalid_digit, 0},
      {"++1", UINT64_MAX, DecimalError::invalid_digit, 0},
      {"-0", UINT64_MAX, DecimalError::invalid_digit, 0},
      {"1 ", UINT64_MAX, DecimalError::invalid_digit, 0},
  };
  for (const DecimalRow& row : rows) {
    SCOPED_TRACE(row.text);
    const ParsedDecimal parsed = parse_decimal(row.text, row.max);
    EXPECT_EQ(parsed.error, row.error);
    // After an error the value is not compared, so the 0 in those rows only fills the field and
    // promises nothing about what the parser leaves there.
    if (parsed.ok()) {
      EXPECT_EQ(parsed.value, row.value);
    }
  }
}

}  // namespace
}  // namespace runner
