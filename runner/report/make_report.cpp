/*
 * Builds the report object that matches a format choice, with one function for runs and one for
 * listings, and hands it to the caller as its sole owner.
 */
#include "runner/report/make_report.h"

#include "runner/report/json_report.h"
#include "runner/report/junit_report.h"
#include "runner/report/pretty_report.h"
#include "runner/report/terse_report.h"

namespace runner::report {

std::unique_ptr<ReportFormat> make_run_report(
    FormatChoice format, ConsoleOutput& output, bool color_enabled,
    bool parallel, const std::optional<TimeSettings>& timing) {
  switch (format) {
    case FormatChoice::pretty:
      return std::make_unique<PrettyReport>(output, color_enabled, parallel,
                                            timing);
    case FormatChoice::terse:
      return std::make_unique<TerseReport>(output, color_enabled);
    case FormatChoice::json:
      return std::make_unique<JsonReport>(output);
    case FormatChoice::junit:
      return std::make_unique<JunitReport>(output);
  }
  // Reached only when `format` matches none of the cases above; the caller then gets a null
  // pointer.
  return nullptr;
}

std::unique_ptr<ReportFormat> make_listing_report(FormatChoice format,
                                                  ConsoleOutput& output) {
  switch (format) {
    case FormatChoice::terse:
      return std::make_unique<TerseReport>(output, false);
    case FormatChoice::json:
      return std::make_unique<JsonReport>(output);
    case FormatChoice::pretty:
    // A JUnit document needs a run; its listing is the plain text one.
    case FormatChoice::junit:
      break;
  }
  // Any value without a return above ends here, so unlike make_run_report this never gives null.
  // The listing methods of PrettyReport read none of the last three arguments.
  return std::make_unique<PrettyReport>(output, false, false, std::nullopt);
}

}  // namespace runner::report
