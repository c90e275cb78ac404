/*
 * Builds the text that the console reports share and hands it to ConsoleOutput in small pieces,
 * returning the first error. The functions keep no state between calls: everything comes from the
 * descriptor, case list or summary passed in, and the successes section is write_case_section
 * under a condition. Only the result word of the summary goes through write_colored, which is why
 * that line takes several writes.
 */
#include "runner/report/console_sections.h"

#include <algorithm>
#include <chrono>
#include <string>

#include "runner/report/time_text.h"
#include "runner/terminal/color_terminal.h"
#include "runner/utf8.h"

namespace runner::report {

Status write_run_header(ConsoleOutput& output, std::size_t case_count,
                        std::optional<std::uint64_t> shuffle_seed) {
  // Only a count of exactly 1 takes the singular, so an empty run reads "running 0 tests".
  std::string text = "\nrunning " + std::to_string(case_count) +
                     (case_count == 1 ? " test" : " tests");
  if (shuffle_seed) {
    text += " (shuffle seed: " + std::to_string(*shuffle_seed) + ")";
  }
  text += "\n";
  return output.write(text);
}

Status write_long_running_notice(ConsoleOutput& output,
                                 const TestDescriptor& descriptor) {
  return output.write("test " + descriptor.name +
                      " has been running for over 60 seconds\n");
}

Status write_case_section(ConsoleOutput& output, std::string_view title,
                          const std::vector<CaseOutput>& cases) {
  // Built once, because the same text also opens the name list further down.
  std::string heading = "\n";
  heading.append(title).append(":\n");
  if (Status status = output.write(heading); !status.ok()) return status;

  // Each case's block is written as it is made: an output may be hundreds
  // of megabytes.
  bool first = true;
  for (const CaseOutput& entry : cases) {
    // A silent case gets no block but is still named in the list below.
    if (entry.output.empty()) continue;
    // Only the first block brings its own blank line; later ones follow the line feed written
    // after each output. For a case t that printed "a\n" the pieces are "\n---- t stdout ----\n",
    // "a\n" and "\n".
    std::string block = first ? "\n" : "";
    first = false;
    block += "---- " + entry.descriptor->name + " stdout ----\n";
    if (Status status = output.write(block); !status.ok()) return status;
    if (Status status = output.write(decode_utf8_lossy(entry.output.str()));
        !status.ok()) {
      return status;
    }
    if (Status status = output.write("\n"); !status.ok()) return status;
  }

  if (Status status = output.write(heading); !status.ok()) return status;
  // The blocks above keep completion order; the name list is sorted so that
  // it reads the same from run to run.
  std::vector<std::string_view> names;
  // The views point into the descriptors' names, which must stay unchanged until the list is
  // written; sorting moves the views, not the strings.
  names.reserve(cases.size());
  for (const CaseOutput& entry : cases) names.push_back(entry.descriptor->name);
  std::sort(names.begin(), names.end());
  for (std::string_view name : names) {
    if (Status status = output.write("    " + std::string(name) + "\n");
        !status.ok()) {
      return status;
    }
  }
  return {};
}

Status write_successes_section(ConsoleOutput& output,
                               const RunSummary& summary) {
  // With show_output set but no successes the section still appears: the heading twice, with no
  // blocks and no names.
  if (!summary.show_output) return {};
  return write_case_section(output, "successes", summary.successes);
}

Status write_summary_line(ConsoleOutput& output, const RunSummary& summary,
                          bool color_enabled) {
  if (Status status = output.write("\ntest result: "); !status.ok()) {
    return status;
  }
  // Failed cases alone decide the word: a run with 0 passed and 0 failed still reads "ok".
  const bool succeeded = summary.failed == 0;
  if (Status status = output.write_colored(
          succeeded ? "ok" : "FAILED",
          succeeded ? terminal::kGreen : terminal::kRed, color_enabled);
      !status.ok()) {
    return status;
  }
  const std::string counts =
      ". " + std::to_string(summary.passed) + " passed; " +
      std::to_string(summary.failed) + " failed; " +
      std::to_string(summary.ignored) + " ignored; " +
      std::to_string(summary.measured) + " measured; " +
      std::to_string(summary.filtered_out) + " filtered out";
  if (Status status = output.write(counts); !status.ok()) return status;
  // Run control always sets the run's time before the run ends; a summary
  // without one still gets a well-formed line.
  const Duration total = summary.exec_time.value_or(Duration::zero());
  if (Status status = output.write("; finished in " + seconds_fixed(total, 2));
      !status.ok()) {
    return status;
  }
  return output.write("\n\n");
}

Status write_listing_line(ConsoleOutput& output,
                          const TestDescriptor& descriptor,
                          std::string_view kind_word) {
  return output.write(descriptor.name + ": " + std::string(kind_word) + "\n");
}

}  // namespace runner::report
