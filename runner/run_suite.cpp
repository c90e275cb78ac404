#include "runner/run_suite.h"

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <variant>

#include "runner/capture.h"
#include "runner/environment.h"
#include "runner/execution.h"
#include "runner/failure.h"
#include "runner/options.h"
#include "runner/output.h"
#include "runner/platform.h"
#include "runner/process_end.h"
#include "runner/raw_write.h"
#include "runner/report/console_output.h"
#include "runner/report/log_file.h"
#include "runner/report/make_report.h"
#include "runner/selection.h"
#include "runner/terminal/color_terminal.h"

namespace runner {

namespace {

constexpr int kStdoutFd = 1;

// Ends the process with the failure status, after the cleanup has ended
// what abandoned cases still run. Their threads may still run, so no
// destructor runs under their feet.
[[noreturn]] void exit_with_failure() {
  std::cout.flush();
  std::cerr.flush();
  end_process(kFailureStatus);
}

// The log line of a listed or finished case goes to `log` when there is one.
Result<std::optional<report::LogFile>> open_log(const RunOptions& options) {
  if (!options.logfile) return std::optional<report::LogFile>();
  Result<report::LogFile> created = report::LogFile::create(*options.logfile);
  if (!created.ok()) return created.error();
  return std::optional<report::LogFile>(std::move(created).value());
}

Status list(const RunOptions& options,
            const std::vector<TestDescriptor>& registry) {
  FdOutput sink(kStdoutFd);
  report::ConsoleOutput console(sink, nullptr);
  std::unique_ptr<report::ReportFormat> report =
      report::make_listing_report(options.format, console);
  report::ListingSummary summary;
  Result<std::optional<report::LogFile>> log = open_log(options);
  if (!log.ok()) return log.error();
  Status status = report->on_list_start();
  if (!status.ok()) return status;
  const Selection selected = select_cases(options, registry);
  for (const TestDescriptor* descriptor : selected.cases) {
    ++summary.tests;
    if (descriptor->ignore) ++summary.ignored;
    status = report->on_list_entry(*descriptor, "test");
    if (!status.ok()) return status;
    if (std::optional<report::LogFile>& file = log.value()) {
      status = file->write_listing("test", *descriptor);
      if (!status.ok()) return status;
    }
  }
  return report->on_list_finish(summary);
}

// Never freed: threads still run on them while the process ends.
void keep_to_process_end(std::unique_ptr<Selection> cases) noexcept {
  // Called from the main thread alone.
  static std::vector<std::unique_ptr<Selection>>* kept = nullptr;
  try {
    if (kept == nullptr) kept = new std::vector<std::unique_ptr<Selection>>;
    kept->reserve(kept->size() + 1);
  } catch (...) {
    (void)cases.release();  // no room to note it: left as it is
    return;
  }
  kept->push_back(std::move(cases));
}

// True when every selected case passed.
Result<bool> run(const RunOptions& options,
                 const std::vector<TestDescriptor>& registry) {
  const Result<std::size_t, ProcessStop> workers =
      worker_count(options.test_threads, process_env);
  if (!workers.ok()) {
    internal_failure(workers.error().message);
  }
  const std::size_t worker_total = workers.value();

  FdOutput sink(kStdoutFd);
  const bool color = terminal::color_enabled(
      options.color, !options.no_capture, terminal::stdout_is_terminal(),
      terminal::no_color_requested(process_env_bytes));
  // Only colour needs the terminal's description: a run without it does not
  // read the terminal database.
  std::unique_ptr<terminal::ColorTerminal> color_terminal;
  if (color) {
    color_terminal = terminal::open_color_terminal(sink, process_env_bytes);
  }
  report::ConsoleOutput console(sink, color_terminal.get());
  std::unique_ptr<report::ReportFormat> report = report::make_run_report(
      options.format, console, color, worker_total > 1, options.time_settings);

  report::RunSummary summary;
  summary.show_output = options.show_output;
  Result<std::optional<report::LogFile>> log = open_log(options);
  if (!log.ok()) return log.error();

  const auto started = std::chrono::steady_clock::now();
  auto selected = std::make_unique<Selection>(select_cases(options, registry));
  // Cases that a run stopped early leaves running go on with their
  // descriptors until the process ends: the registry's outlive this call
  // then, and the selection's own copies are kept.
  struct KeepWhileAbandoned {
    std::unique_ptr<Selection>& cases;
    ~KeepWhileAbandoned() {
      if (process_end_begun()) keep_to_process_end(std::move(cases));
    }
  } keep{selected};
  summary.filtered_out = registry.size() - selected->cases.size();
  const std::optional<std::uint64_t> seed = shuffle_seed_for_run(options);
  summary.total = selected->cases.size();
  Status status;
  {
    ReportStep step;
    status = report->on_run_start(summary.total, seed);
  }
  if (!status.ok()) return status;
  if (seed) shuffle_cases(*seed, selected->cases);

  ExecutionSettings settings;
  settings.workers = worker_total;
  settings.fail_fast = options.fail_fast;
  settings.run_cases = options.run_cases;
  settings.capture = !options.no_capture;
  settings.time_settings = options.time_settings;
  ResultLog write_log;
  if (std::optional<report::LogFile>& opened = log.value()) {
    report::LogFile* file = &*opened;
    write_log = [file](const report::CaseResult& result) {
      return file->write_result(result);
    };
  }
  {
    std::optional<TerminateGuard> guard;
    if (settings.capture) guard.emplace();
    status =
        execute_cases(selected->cases, settings, *report, summary, write_log);
  }
  if (!status.ok()) {
    write_held_notes();
    return status;
  }

  summary.exec_time = std::chrono::duration_cast<Duration>(
      std::chrono::steady_clock::now() - started);
  ReportStep step;
  Result<bool> finished = report->on_run_finish(summary);
  write_held_notes();
  return finished;
}

// run_suite up to a return that ends the process with status 0.
void run_suite_to_success(const std::vector<std::string>& args,
                          const std::vector<TestDescriptor>& registry) {
  set_current_thread_name("main");
  install_capture_streams();

  ParseResult parsed = parse_command_line(args, process_env);
  if (const auto* help = std::get_if<HelpRequested>(&parsed)) {
    print_stdout(help->text);
    return;
  }
  if (const auto* error = std::get_if<OptionError>(&parsed)) {
    print_stderr("error: " + error->message + "\n");
    exit_with_failure();
  }
  if (const auto* stop = std::get_if<ProcessStop>(&parsed)) {
    internal_failure(stop->message);
  }
  const ParsedOptions& parsed_options = std::get<ParsedOptions>(parsed);
  if (parsed_options.logfile_warning) print_stderr(kLogfileWarning);
  const RunOptions& options = parsed_options.options;

  if (options.list) {
    const Status status = list(options, registry);
    if (!status.ok()) {
      print_stderr("error: io error when listing tests: " +
                   status.error().debug() + "\n");
      exit_with_failure();
    }
    return;
  }

  const Result<bool> succeeded = run(options, registry);
  if (!succeeded.ok()) {
    print_stderr("error: " + succeeded.error().debug() + "\n");
    exit_with_failure();
  }
  if (!succeeded.value()) exit_with_failure();
}

}  // namespace

void run_suite(const std::vector<std::string>& args,
               const std::vector<TestDescriptor>& registry) {
  // Before any other thread exists, so that every thread inherits the
  // blocked interruptions.
  handle_interruptions();
  reserve_standard_descriptors();
  ignore_broken_pipe_signal();
  ignore_file_size_signal();
  try {
    run_suite_to_success(args, registry);
  } catch (const std::bad_alloc&) {
    // Memory ran out outside every case (reporting, the summary): a failed
    // run, with the cleanup, told in a line that needs no memory.
    write_stderr("error: out of memory\n");
    end_process(kFailureStatus);
  }
  // What a case could not remove when it ended gets another try.
  run_process_end_cleanup();
}

}  // namespace runner
