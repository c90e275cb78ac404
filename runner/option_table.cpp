/*
 * Holds the runner's option list as data and lays it out as the help text. help_text walks the
 * table it is given, skips entries that are not listed and has option_row draw the others;
 * option_row writes the option's head, then uses trim and pack_line to wrap the description into a
 * second column. Widths are counted in characters through utf8_length, not in bytes. No state is
 * kept between calls: option_table builds a new table each time, and the layout functions return
 * new strings or append to the caller's rows.
 */
#include "runner/option_table.h"

#include <cstddef>

#include "runner/time_limits.h"
#include "runner/utf8.h"

namespace runner {
namespace {

// Help layout: option heads are padded to this column, and each description
// line is packed into rows of at most kDescriptionWidth characters.
constexpr std::size_t kDescriptionColumn = 24;
// With the 24 columns before it, a full row ends at column 78; only a single word longer than 54
// characters goes past that.
constexpr std::size_t kDescriptionWidth = 54;

// Newline is in the set for trim, which strips line ends around a whole description; the lines
// that pack_line receives have already been split at '\n'.
constexpr std::string_view kWhiteSpace = " \t\n\v\f\r";

// The text after the option rows, and the ways a suite marks its cases.
constexpr std::string_view kExplanation =
    "The FILTER string is tested against the name of all tests, and only "
    "those\n"
    "tests whose names contain the filter are run. Multiple filter strings "
    "may\n"
    "be passed, which will run all tests matching any of the filters.\n"
    "\n"
    "By default, all tests are run in parallel. This can be altered with the\n"
    "--test-threads flag when running tests (set it to 1).\n"
    "\n"
    "By default, the tests are run in alphabetical order. Use --shuffle to "
    "run\n"
    "the tests in random order. Pass the generated \"shuffle seed\" to\n"
    "--shuffle-seed to run the tests in the same order again. Note that\n"
    "--shuffle and --shuffle-seed do not affect whether the tests are run in\n"
    "parallel.\n"
    "\n"
    "All tests have their standard output and standard error captured by "
    "default.\n"
    "This can be overridden with the --no-capture flag to a value other than "
    "\"0\".\n"
    "Logging is not captured by default.\n"
    "\n"
    "Test Attributes:\n"
    "\n"
    "    `body` - A test case: a registered TestDescriptor whose body takes "
    "no\n"
    "        arguments; it passes when the body returns without a failure.\n"
    "    `body(driver)` - A benchmark: a body that takes one argument, the\n"
    "        benchmark driver, and is run only with --bench.\n"
    "    `ExpectedFailure::any` - A test case that passes only if it fails;\n"
    "        `ExpectedFailure::with_message` also requires the failure "
    "message\n"
    "        to contain its `message` text.\n"
    "    `ignore = true` - An ignored test case: it runs only with --ignored "
    "or\n"
    "        --include-ignored, and `ignore_message` may say why.\n";

// Returns a view into `text`, not a copy, so the result is valid only as long as the caller's
// characters are.
std::string_view trim(std::string_view text) {
  const std::size_t first = text.find_first_not_of(kWhiteSpace);
  // Text of nothing but white space has no first word character; leaving here keeps npos out of
  // the length computed below.
  if (first == std::string_view::npos) return {};
  const std::size_t last = text.find_last_not_of(kWhiteSpace);
  return text.substr(first, last - first + 1);
}

// Packs the words of one description line into rows; a line without words
// adds no row, and a word longer than a row stands alone.
void pack_line(std::string_view line, std::vector<std::string>& rows) {
  std::string row;
  std::size_t row_width = 0;
  std::size_t pos = 0;
  while (true) {
    // Skipping the whole run of white space drops indentation and alignment: the description line
    // "    auto   = colorize" comes out as "auto = colorize".
    const std::size_t start = line.find_first_not_of(kWhiteSpace, pos);
    if (start == std::string_view::npos) break;
    std::size_t end = line.find_first_of(kWhiteSpace, start);
    // The last word has no white space after it. Ending it at line.size() makes the next search
    // start at the end, find nothing and leave the loop.
    if (end == std::string_view::npos) end = line.size();
    const std::string_view word = line.substr(start, end - start);
    const std::size_t word_width = utf8_length(word);
    // The 1 is the space that would join the word to the row: after 50 characters a word of 3
    // still fits (50 + 1 + 3 = 54), while one of 4 starts a new row. Testing for an empty row
    // first keeps an overlong word from pushing a blank row ahead of itself.
    if (!row.empty() && row_width + 1 + word_width > kDescriptionWidth) {
      rows.push_back(std::move(row));
      // A moved-from string has an unspecified value, so it is cleared before the next word is
      // added.
      row.clear();
      row_width = 0;
    }
    if (!row.empty()) {
      row += ' ';
      ++row_width;
    }
    row += word;
    row_width += word_width;
    pos = end;
  }
  // The loop pushes a row only when the next word does not fit, so the last one is still pending
  // here. A line without words leaves nothing pending, which is why blank lines in a description
  // do not show in the help.
  if (!row.empty()) rows.push_back(std::move(row));
}

// Builds one help entry without a final newline. "-h, " and the four spaces used when there is no
// short form are equally wide, so the long names line up. For help the head is "    -h, --help ",
// 15 characters, and 9 spaces bring it to column 24.
std::string option_row(const OptionSpec& option) {
  std::string row = "    ";
  if (option.short_name != 0) {
    row += '-';
    row += option.short_name;
    // An option with only a short form goes straight on to its hint: "    -Z unstable-options" is
    // 23 characters and gets one space of padding.
    row += option.long_name.empty() ? " " : ", ";
  } else {
    row += "    ";
  }
  if (!option.long_name.empty()) {
    row += "--";
    row += option.long_name;
    row += ' ';
  }
  row += option.hint;
  const std::size_t width = utf8_length(row);
  // A head of 24 characters or more gets a line of its own and the description starts below it.
  // "--logfile PATH" reaches 22 with its indentation and stays on one line; "--test-threads
  // n_threads" reaches 32 and does not.
  if (width < kDescriptionColumn) {
    row.append(kDescriptionColumn - width, ' ');
  } else {
    row += '\n';
    row.append(kDescriptionColumn, ' ');
  }

  std::vector<std::string> rows;
  // The view points into option.description, so remove_prefix below moves only the view and leaves
  // the option unchanged.
  std::string_view description = trim(option.description);
  while (true) {
    const std::size_t end = description.find('\n');
    // Each line is packed separately, so a '\n' in a description always starts a new row while
    // longer lines wrap. On the last line `end` is npos and substr takes all that remains.
    pack_line(description.substr(0, end), rows);
    if (end == std::string_view::npos) break;
    description.remove_prefix(end + 1);
  }
  // Placed only between rows: the first row follows the padding already written after the head.
  const std::string separator = "\n" + std::string(kDescriptionColumn, ' ');
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (i != 0) row += separator;
    row += rows[i];
  }
  return row;
}

}  // namespace

// For the option without a long name this gives "Z", with no dash, as in "Option 'Z' given more
// than once".
std::string OptionSpec::name() const {
  if (!long_name.empty()) return std::string(long_name);
  return std::string(1, short_name);
}

std::vector<OptionSpec> option_table() {
  // Shared by the report-time and ensure-time descriptions. Taking the names from the constants
  // keeps the help in step with them, and it is also why OptionSpec owns its description as a
  // string while its other texts are views of literals.
  const std::string variables = std::string("`") + kUnitTimeVariable + "`, `" +
                                kIntegrationTimeVariable + "` and\n`" +
                                kDocTimeVariable + "` environment variables.\n";
  // Members left out take the defaults in OptionSpec: a listed, stable flag that may be given
  // once. A hint is more than help text, since takes_value() tests it: giving a flag a hint makes
  // the scan demand a value for it. The initializers must follow the order in which OptionSpec
  // declares its members.
  return {
      {.id = OptionId::include_ignored,
       .long_name = "include-ignored",
       .description = "Run ignored and not ignored tests"},
      {.id = OptionId::ignored,
       .long_name = "ignored",
       .description = "Run only ignored tests"},
      {.id = OptionId::force_run_in_process,
       .long_name = "force-run-in-process",
       .unstable_only = true,
       .description = "Forces tests to run in-process when panic=abort"},
      {.id = OptionId::exclude_should_panic,
       .long_name = "exclude-should-panic",
       .unstable_only = true,
       .description = "Excludes tests marked as should_panic"},
      {.id = OptionId::test,
       .long_name = "test",
       .description = "Run tests and not benchmarks"},
      {.id = OptionId::bench,
       .long_name = "bench",
       .description = "Run benchmarks instead of tests"},
      {.id = OptionId::list,
       .long_name = "list",
       .description = "List all tests and benchmarks"},
      {.id = OptionId::fail_fast,
       .long_name = "fail-fast",
       .unstable_only = true,
       .description = "Don't start new tests after the first failure"},
      {.id = OptionId::help,
       .short_name = 'h',
       .long_name = "help",
       .description = "Display this message"},
      {.id = OptionId::logfile,
       .long_name = "logfile",
       .hint = "PATH",
       .description = "Write logs to the specified file (deprecated)"},
      {.id = OptionId::no_capture,
       .long_name = "no-capture",
       .description = "don't capture stdout/stderr of each task, allow "
                      "printing directly"},
      {.id = OptionId::test_threads,
       .long_name = "test-threads",
       .hint = "n_threads",
       .description = "Number of threads used for running tests in parallel"},
      {.id = OptionId::skip,
       .long_name = "skip",
       .hint = "FILTER",
       .repeatable = true,
       .description = "Skip tests whose names contain FILTER (this flag can "
                      "be used multiple times)"},
      {.id = OptionId::quiet,
       .short_name = 'q',
       .long_name = "quiet",
       .description = "Display one character per test instead of one line. "
                      "Alias to --format=terse"},
      {.id = OptionId::exact,
       .long_name = "exact",
       .description = "Exactly match filters rather than by substring"},
      {.id = OptionId::color,
       .long_name = "color",
       .hint = "auto|always|never",
       .description =
           "Configure coloring of output:\n"
           "    auto   = colorize if stdout is a tty and tests are run on "
           "serially (default);\n"
           "    always = always colorize output;\n"
           "    never  = never colorize output;\n"},
      {.id = OptionId::format,
       .long_name = "format",
       .hint = "pretty|terse|json|junit",
       .description = "Configure formatting of output:\n"
                      "    pretty = Print verbose output;\n"
                      "    terse  = Display one character per test;\n"
                      "    json   = Output a json document;\n"
                      "    junit  = Output a JUnit document\n"},
      {.id = OptionId::show_output,
       .long_name = "show-output",
       .description = "Show captured stdout of successful tests"},
      {.id = OptionId::unstable_features,
       .short_name = 'Z',
       .hint = "unstable-options",
       .description = "Enable nightly-only flags:\n"
                      "    unstable-options = Allow use of experimental "
                      "features"},
      {.id = OptionId::report_time,
       .long_name = "report-time",
       .unstable_only = true,
       .description =
           "Show execution time of each test.\n"
           "\n"
           "Threshold values for colorized output can be configured via\n" +
           variables +
           "\n"
           "Expected format of environment variable is "
           "`VARIABLE=WARN_TIME,CRITICAL_TIME`.\n"
           "Durations must be specified in milliseconds, e.g. `500,2000` "
           "means that the warn time\n"
           "is 0.5 seconds, and the critical time is 2 seconds.\n"
           "\n"
           "Not available for --format=terse"},
      {.id = OptionId::ensure_time,
       .long_name = "ensure-time",
       .unstable_only = true,
       .description =
           "Treat excess of the test execution time limit as error.\n"
           "\n"
           "Threshold values for this option can be configured via\n" +
           variables +
           "\n"
           "Expected format of environment variable is "
           "`VARIABLE=WARN_TIME,CRITICAL_TIME`.\n"
           "\n"
           "`CRITICAL_TIME` here means the limit that should not be exceeded "
           "by test."},
      {.id = OptionId::shuffle,
       .long_name = "shuffle",
       .unstable_only = true,
       .description = "Run tests in random order"},
      {.id = OptionId::shuffle_seed,
       .long_name = "shuffle-seed",
       .hint = "SEED",
       .unstable_only = true,
       .description = "Run tests in random order; seed the random number "
                      "generator with SEED"},
      // Same as --no-capture, kept for old command lines; an option of its
      // own, so giving both is no repetition.
      {.id = OptionId::nocapture,
       .long_name = "nocapture",
       .listed = false,
       .description = "Deprecated, use `--no-capture`"},
  };
}

std::string help_text(std::string_view program,
                      const std::vector<OptionSpec>& table) {
  std::string text = "Usage: ";
  text += program;
  text += " [OPTIONS] [FILTERS...]\n\nOptions:\n";
  for (const OptionSpec& option : table) {
    // An unlisted option is still accepted by the scan, which searches the same table; it is only
    // left out of the listing.
    if (!option.listed) continue;
    text += option_row(option);
    text += '\n';
  }
  // The last row has already ended its line, so these two newlines leave two blank lines before
  // the explanation.
  text += "\n\n";
  text += kExplanation;
  return text;
}

}  // namespace runner
