#include "runner/execution.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <map>
#include <mutex>
#include <new>
#include <thread>
#include <utility>

#include "runner/capture.h"
#include "runner/decimal.h"
#include "runner/failure.h"
#include "runner/output.h"
#include "runner/process_end.h"
#include "runner/utf8.h"

namespace runner {

namespace {

using report::CaseResult;
using report::TestOutcome;
using Clock = std::chrono::steady_clock;

// Read the first time a case thread is made, then kept for the process.
std::size_t case_stack_size() {
  static const std::size_t size = std::max(
      stack_size_from(process_env(kMinStackVariable)), kMinCaseStackSize);
  return size;
}

// The messages of a case whose reporting failed; short enough to need no
// memory of their own.
constexpr const char* kOutOfMemoryMessage = "out of memory";
constexpr const char* kUnknownErrorMessage = "unknown error";

bool is_failure(TestOutcome outcome) {
  return outcome == TestOutcome::failed ||
         outcome == TestOutcome::failed_with_message ||
         outcome == TestOutcome::time_limit_exceeded;
}

// A finished case as a case thread hands it to the runner. The result's
// descriptor is filled in by the runner.
struct Arrival {
  std::size_t case_index = 0;
  std::uint64_t serial = 0;  // its notes' key in UnwrittenNotes
  CaseResult result;
};

// The notes that are not written yet: by case while run control has not
// reported it, then held until the report has no line open. Shared by every
// thread and never destroyed, so that the end of the process, on whatever
// thread, writes what is left.
struct UnwrittenNotes {
  std::mutex mutex;
  std::map<std::uint64_t, std::string> by_case;  // by case serial
  std::string held;
  // Set, under the lock, by a case's first note: until then there is
  // nothing to look up or write, and run control's thread need not take
  // the lock for every case. A case's note precedes its result's handover,
  // which orders them.
  std::atomic<bool> any{false};
};

UnwrittenNotes& unwritten_notes() {
  static auto* notes = new UnwrittenNotes;
  return *notes;
}

// A key for each case of the process, to keep its notes apart; 0 is none.
std::atomic<std::uint64_t> g_last_serial{0};

// The serial of the case that runs on this thread; 0 outside a case.
thread_local std::uint64_t current_case = 0;

// Takes what `from` holds, under the notes' lock.
std::string take_notes(std::string& from) {
  UnwrittenNotes& notes = unwritten_notes();
  std::lock_guard<std::mutex> lock(notes.mutex);
  return std::exchange(from, std::string());
}

void write_to_stderr(std::string_view text) {
  FdOutput standard_error(2);
  // A note only tells; an error writing it changes nothing. It starts a
  // line of its own: where both streams show in one place, a report line
  // still open there (the terse report's marks, the JUnit document's head,
  // when the run is cut short) is ended first.
  if (stdout_meets_stderr() && take_open_stdout_line()) {
    standard_error.write("\n").ignore_error();
  }
  standard_error.write(text).ignore_error();
}

// Room for one arrival, made before its case starts: handing a result
// over then needs no memory, so that a case that ran out of it still
// reports.
using ArrivalSlot = std::list<Arrival>;

ArrivalSlot make_slot(std::size_t case_index) {
  ArrivalSlot slot(1);
  slot.front().case_index = case_index;
  slot.front().serial = ++g_last_serial;
  return slot;
}

// The one queue from the case threads to the runner: many producers, one
// consumer, taken in arrival order. Shared by the runner and every case
// thread, so a thread abandoned at the end of a run still has it.
class ResultQueue {
 public:
  // Takes the slot's arrival; allocates nothing.
  void push(ArrivalSlot& slot) noexcept {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      arrivals_.splice(arrivals_.end(), slot);
    }
    ready_.notify_one();
  }

  Arrival pop() {
    std::unique_lock<std::mutex> lock(mutex_);
    ready_.wait(lock, [this] { return !arrivals_.empty(); });
    return take_front();
  }

  // None when `deadline` passes first.
  std::optional<Arrival> pop_until(Clock::time_point deadline) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!ready_.wait_until(lock, deadline,
                           [this] { return !arrivals_.empty(); })) {
      return std::nullopt;
    }
    return take_front();
  }

 private:
  Arrival take_front() {
    Arrival front = std::move(arrivals_.front());
    arrivals_.pop_front();
    return front;
  }

  std::mutex mutex_;
  std::condition_variable ready_;
  std::list<Arrival> arrivals_;
};

// Everything a case thread uses. The runner frees it once it has joined the
// thread; a thread left to run frees it at its end, since it must not read
// the runner's memory after the run has returned. Its descriptor is the
// caller's, kept until the process ends.
struct CaseJob {
  const TestDescriptor* descriptor = nullptr;
  std::size_t case_index = 0;
  bool capture = true;
  std::optional<TimeSettings> time_settings;
  std::function<void()> after_handover;
  std::shared_ptr<ResultQueue> queue;
  ArrivalSlot slot;
  // The case's printed output, while it runs.
  CaptureBuffer buffer;
  // Written by the case thread before it ends, read by the runner after
  // the join.
  bool ended_by_failure = false;
  // Set by the first of two: the thread's end and its being left to run.
  // The second frees the job.
  std::atomic<bool> let_go{false};
};

// Frees `job` if its other party, the case thread or the runner, has let go
// of it already.
void let_go_of(CaseJob* job) {
  if (job->let_go.exchange(true, std::memory_order_acq_rel)) delete job;
}

// How a body ended: returned, or failed with a message.
struct BodyEnd {
  bool failed = false;
  std::string message;
};

// A failure report for an exception that is not a raised failure, at the
// case's own position since the throw's is unknown.
std::string report_exception(const TestDescriptor& descriptor,
                             std::string message) {
  const SourcePosition position{
      descriptor.source_path, static_cast<std::uint32_t>(descriptor.start_line),
      static_cast<std::uint32_t>(descriptor.start_col)};
  try {
    raise_failure(message, position);
  } catch (const CaseFailure&) {
  }
  return message;
}

BodyEnd call_body(const TestDescriptor& descriptor) {
  try {
    std::optional<std::string> returned = call_case_body(descriptor.body);
    if (!returned) return {};
    print_stderr("Error: " + *returned + "\n");
    return {true, std::move(*returned)};
  } catch (const CaseFailure&) {
    return {true, last_failure_message()};
  } catch (const std::exception& error) {
    return {true, report_exception(descriptor, error.what())};
  } catch (...) {
    return {true, report_exception(descriptor, "unknown exception")};
  }
}

void set_outcome(const CaseJob& job, const BodyEnd& end, CaseResult& result) {
  const ExpectedFailure& expected = job.descriptor->expected_failure;
  auto fail_with = [&result](std::string message) {
    result.outcome = TestOutcome::failed_with_message;
    result.message = std::move(message);
  };
  switch (expected.mode) {
    case ExpectedFailure::Mode::none:
      result.outcome = end.failed ? TestOutcome::failed : TestOutcome::ok;
      break;
    case ExpectedFailure::Mode::any:
      if (end.failed) {
        result.outcome = TestOutcome::ok;
      } else {
        fail_with(std::string(kDidNotFailMessage));
      }
      break;
    case ExpectedFailure::Mode::with_message:
      if (!end.failed) {
        fail_with(std::string(kDidNotFailMessage));
      } else if (end.message.find(expected.message) != std::string::npos) {
        result.outcome = TestOutcome::ok;
      } else {
        fail_with("failure message did not contain " +
                  debug_quote(expected.message));
      }
      break;
  }
  if (result.outcome == TestOutcome::ok && job.time_settings &&
      job.time_settings->enforce && result.exec_time &&
      job.time_settings->classify(job.descriptor->kind, *result.exec_time) ==
          TimeClass::critical) {
    result.outcome = TestOutcome::time_limit_exceeded;
  }
}

// Runs the case and fills `arrival` with its result and notes, its output
// captured into `buffer`.
void run_case(CaseJob& job, Arrival& arrival) {
  CaptureBuffer& buffer = job.buffer;
  std::optional<ScopedCapture> routing;
  if (job.capture) routing.emplace(buffer);
  // The time covers the body alone, inside the capture window.
  std::optional<Clock::time_point> started;
  if (job.time_settings) started = Clock::now();
  current_case = arrival.serial;
  const BodyEnd end = call_body(*job.descriptor);
  current_case = 0;
  CaseResult& result = arrival.result;
  if (started) {
    result.exec_time =
        std::chrono::duration_cast<Duration>(Clock::now() - *started);
  }
  routing.reset();
  set_outcome(job, end, result);
  // Nothing routes into the buffer any more.
  result.captured_output = buffer.take();
}

// Runs the case into its slot and hands the slot over. A case whose own
// reporting fails (memory ran out) still hands over a failed result: run
// control waits for every case it started.
void run_into_slot(CaseJob& job) noexcept {
  CaseResult& result = job.slot.front().result;
  try {
    run_case(job, job.slot.front());
  } catch (const std::bad_alloc&) {
    current_case = 0;
    // Both texts fit in a string's own room: assigning them allocates
    // nothing.
    result.outcome = TestOutcome::failed_with_message;
    result.message = kOutOfMemoryMessage;
  } catch (...) {
    current_case = 0;
    result.outcome = TestOutcome::failed_with_message;
    result.message = kUnknownErrorMessage;
  }
  job.queue->push(job.slot);
}

// Neither allocates nor frees memory while the case passes: the job, its
// buffer and its result are the runner's to make and free, unless the
// runner has left the thread to run.
void run_on_case_thread(CaseJob& job) {
  name_current_thread_after(job.descriptor->name);
  run_into_slot(job);
  if (job.after_handover) {
    try {
      job.after_handover();
    } catch (...) {
      job.ended_by_failure = true;
    }
  }
  release_thread_texts();
  // The job's last use on this thread.
  let_go_of(&job);
}

// One run of a list of cases; lives on the runner's thread.
class Runner {
 public:
  Runner(const std::vector<const TestDescriptor*>& cases,
         const ExecutionSettings& settings, report::ReportFormat& report,
         report::RunSummary& summary, const ResultLog& log)
      : cases_(cases),
        settings_(settings),
        report_(report),
        summary_(summary),
        log_(log),
        jobs_(cases.size()),
        threads_(cases.size()),
        running_(cases.size(), false) {
    // Handing an ending thread over allocates nothing.
    ending_.reserve(kEndingThreads + std::min(settings.workers, cases.size()));
  }

  Runner(const Runner&) = delete;
  Runner& operator=(const Runner&) = delete;

  // The jobs of threads left to run (the process's end has begun), cases
  // still running or threads on their way out, go with them.
  ~Runner() {
    for (std::size_t index = 0; index < threads_.size(); ++index) {
      if (threads_[index]) let_go_of(jobs_[index].release());
    }
    for (EndingThread& ending : ending_) let_go_of(ending.job.release());
  }

  // A run stopped early (a fail-fast stop, an error, an exception such as
  // memory running out while reporting) is the start of the process's end:
  // cases left running change nothing on disk from now on, and keep their
  // descriptors.
  Status run() {
    Status status;
    try {
      status = settings_.workers <= 1 ? run_serial() : run_parallel();
    } catch (...) {
      begin_process_end();
      throw;
    }
    if (!status.ok() || stopped_early_) begin_process_end();
    join_ending(0);
    return status;
  }

 private:
  Status run_serial() {
    for (std::size_t index = 0; index < cases_.size(); ++index) {
      Status status;
      {
        ReportStep step;
        status = report_.on_test_start(*cases_[index]);
      }
      if (!status.ok()) return status;
      start(index);
      // The case's thread hands its result over before it ends: waiting
      // for the end alone wakes this thread once per case instead of twice.
      if (std::optional<CaseThread>& thread = threads_[index]) thread->join();
      Arrival arrival = queue_->pop();
      {
        ReportStep step;
        status = finish(arrival);
      }
      if (!status.ok()) return status;
      if (settings_.fail_fast && is_failure(arrival.result.outcome)) {
        stopped_early_ = true;
        break;
      }
    }
    return {};
  }

  Status run_parallel() {
    std::size_t next = 0;
    std::size_t running = 0;
    while (running > 0 || next < cases_.size()) {
      while (running < settings_.workers && next < cases_.size()) {
        const std::size_t index = next++;
        const Clock::time_point deadline =
            Clock::now() + settings_.notice_interval;
        Status status;
        {
          ReportStep step;
          status = report_.on_test_start(*cases_[index]);
        }
        if (!status.ok()) return status;
        start(index);
        running_[index] = true;
        ++running;
        notices_.add(index, deadline);
      }
      Result<Arrival> arrival = next_arrival();
      if (!arrival.ok()) return arrival.status();
      running_[arrival.value().case_index] = false;
      --running;
      Status status;
      {
        ReportStep step;
        status = finish(arrival.value());
      }
      if (!status.ok()) return status;
      // Cases still running are abandoned: their threads go on, and their
      // results stay in the queue.
      if (settings_.fail_fast && is_failure(arrival.value().result.outcome)) {
        stopped_early_ = true;
        break;
      }
    }
    return {};
  }

  // Waits for the next result, giving each case that is still running when
  // its deadline passes its one notice.
  Result<Arrival> next_arrival() {
    for (;;) {
      std::optional<Arrival> arrival =
          notices_.empty() ? queue_->pop()
                           : queue_->pop_until(notices_.earliest());
      const std::vector<std::size_t> due = notices_.take_due(
          Clock::now(), [this](std::size_t index) { return running_[index]; });
      for (const std::size_t index : due) {
        ReportStep step;
        Status status = report_.on_test_timeout(*cases_[index]);
        if (!status.ok()) return status.error();
      }
      if (arrival) return std::move(*arrival);
    }
  }

  void start(std::size_t index) {
    const TestDescriptor& descriptor = *cases_[index];
    if (!settings_.run_cases || descriptor.ignore) {
      ArrivalSlot ignored = make_slot(index);
      ignored.front().result.outcome = TestOutcome::ignored;
      queue_->push(ignored);
      return;
    }
    join_ending(kEndingThreads - 1);
    jobs_[index] = std::make_unique<CaseJob>();
    CaseJob* const job = jobs_[index].get();
    job->slot = make_slot(index);
    job->descriptor = &descriptor;
    job->case_index = index;
    job->capture = settings_.capture;
    job->time_settings = settings_.time_settings;
    job->after_handover = settings_.after_handover;
    job->queue = queue_;
    Result<CaseThread> thread =
        CaseThread::start(descriptor.name, case_stack_size(),
                          [job] { run_on_case_thread(*job); });
    if (thread.ok()) {
      threads_[index].emplace(std::move(thread).value());
      return;
    }
    if (thread.error().kind() != ErrorKind::would_block) {
      internal_failure("failed to spawn thread to run test: " +
                       thread.error().display());
    }
    // The system has no thread to spare: run the case here, under its own
    // name, and go on as if it had had a thread.
    // A copy: the thread's name changes below.
    // NOLINTNEXTLINE(performance-unnecessary-copy-initialization)
    const std::string runner_name = current_thread_name();
    set_current_thread_name(descriptor.name);
    run_into_slot(*job);
    set_current_thread_name(runner_name);
  }

  // Join check, then the log line, the report and the summary.
  Status finish(Arrival& arrival) {
    const std::size_t index = arrival.case_index;
    CaseResult& result = arrival.result;
    result.descriptor = cases_[index];
    if (std::optional<CaseThread>& thread = threads_[index];
        thread && !settings_.after_handover) {
      // Nothing runs on the thread after the handover but its own end:
      // joined a few cases later, once it has most likely ended, so that
      // this thread need not sleep until it has. Its job goes with it.
      ending_.push_back({std::move(*thread), std::move(jobs_[index])});
      thread.reset();
    } else if (thread) {
      thread->join();
      thread.reset();
      if (jobs_[index]->ended_by_failure && result.outcome == TestOutcome::ok) {
        result.outcome = TestOutcome::failed_with_message;
        result.message = std::string(kFailedAfterSuccessMessage);
      }
    }
    jobs_[index].reset();
    if (Status status = report_result(result); !status.ok()) return status;
    UnwrittenNotes& notes = unwritten_notes();
    if (!notes.any.load(std::memory_order_acquire)) return {};
    {
      std::lock_guard<std::mutex> lock(notes.mutex);
      const auto found = notes.by_case.find(arrival.serial);
      if (found != notes.by_case.end()) {
        notes.held += found->second;
        notes.by_case.erase(found);
      }
    }
    if (!report_.line_open()) write_held_notes();
    return {};
  }

  // Joins the oldest ending threads until `keep` are left; their stacks
  // are free for new cases again.
  void join_ending(std::size_t keep) {
    if (ending_.size() <= keep) return;
    const std::size_t joined = ending_.size() - keep;
    for (std::size_t i = 0; i < joined; ++i) ending_[i].thread.join();
    ending_.erase(ending_.begin(),
                  ending_.begin() + static_cast<std::ptrdiff_t>(joined));
  }

  // Hands the captured output on to the summary once the log and the
  // report have seen it.
  Status report_result(CaseResult& result) {
    if (log_) {
      Status status = log_(result);
      if (!status.ok()) return status;
    }
    Status status = report_.on_test_result(result, summary_);
    if (!status.ok()) return status;
    report::CaseOutput entry{result.descriptor,
                             std::move(result.captured_output)};
    switch (result.outcome) {
      case TestOutcome::ok:
        ++summary_.passed;
        // Only the successes section, shown with the output option, reads
        // them: kept for every passed case, the list would grow by doubling
        // through the whole run for nothing.
        if (summary_.show_output) {
          summary_.successes.push_back(std::move(entry));
        }
        break;
      case TestOutcome::failed:
        ++summary_.failed;
        summary_.failures.push_back(std::move(entry));
        break;
      case TestOutcome::failed_with_message:
        ++summary_.failed;
        entry.output += "note: " + result.message;
        summary_.failures.push_back(std::move(entry));
        break;
      case TestOutcome::ignored:
        ++summary_.ignored;
        summary_.ignored_cases.push_back(std::move(entry));
        break;
      case TestOutcome::time_limit_exceeded:
        ++summary_.failed;
        summary_.time_limit_failures.push_back(std::move(entry));
        break;
    }
    return {};
  }

  const std::vector<const TestDescriptor*>& cases_;
  const ExecutionSettings& settings_;
  report::ReportFormat& report_;
  report::RunSummary& summary_;
  const ResultLog& log_;
  std::shared_ptr<ResultQueue> queue_ = std::make_shared<ResultQueue>();
  NoticeQueue notices_;
  // Per case, by index: its job and thread while it has not been joined;
  // whether it counts as running (parallel runs).
  std::vector<std::unique_ptr<CaseJob>> jobs_;
  std::vector<std::optional<CaseThread>> threads_;
  // The threads of reported cases, which have handed their results over
  // and are ending, oldest first, with their jobs; at most kEndingThreads
  // wait to be joined.
  static constexpr std::size_t kEndingThreads = 4;
  struct EndingThread {
    CaseThread thread;
    std::unique_ptr<CaseJob> job;
  };
  std::vector<EndingThread> ending_;
  std::vector<bool> running_;
  bool stopped_early_ = false;
};

}  // namespace

Result<std::size_t, ProcessStop> worker_count(std::optional<std::size_t> option,
                                              const EnvLookup& env) {
  if (option) return *option;
  if (const std::optional<std::string> value = env(kTestThreadsVariable)) {
    const ParsedDecimal count = parse_decimal(*value, SIZE_MAX);
    if (count.ok() && count.value > 0) {
      return static_cast<std::size_t>(count.value);
    }
    return ProcessStop{std::string(kTestThreadsVariable) + " is `" + *value +
                       "`, should be a positive integer."};
  }
  const unsigned processors = std::thread::hardware_concurrency();
  return processors == 0 ? std::size_t{1} : std::size_t{processors};
}

std::size_t stack_size_from(const std::optional<std::string>& value) {
  if (!value) return kDefaultStackSize;
  const ParsedDecimal size = parse_decimal(*value, SIZE_MAX);
  return size.ok() ? static_cast<std::size_t>(size.value) : kDefaultStackSize;
}

std::string truncate_thread_name(std::string_view name, std::size_t max_bytes) {
  return std::string(utf8_prefix(name, max_bytes));
}

void NoticeQueue::add(std::size_t case_index, Clock::time_point deadline) {
  entries_.push_back({case_index, deadline});
}

NoticeQueue::Clock::time_point NoticeQueue::earliest() const {
  return entries_.front().deadline;
}

std::vector<std::size_t> NoticeQueue::take_due(
    Clock::time_point now, const std::function<bool(std::size_t)>& is_running) {
  std::vector<std::size_t> due;
  while (!entries_.empty()) {
    const Entry& front = entries_.front();
    const bool running = is_running(front.case_index);
    // A finished case's entry goes as soon as it is in front, so that the
    // queue holds about as many entries as cases run at once.
    if (running && front.deadline > now) break;
    if (running) due.push_back(front.case_index);
    entries_.pop_front();
  }
  return due;
}

void write_case_note(std::string_view text) {
  if (current_case == 0) {
    write_to_stderr(text);
    return;
  }
  UnwrittenNotes& notes = unwritten_notes();
  std::lock_guard<std::mutex> lock(notes.mutex);
  notes.by_case[current_case].append(text);
  notes.any.store(true, std::memory_order_release);
}

void write_held_notes() {
  const std::string held = take_notes(unwritten_notes().held);
  if (!held.empty()) write_to_stderr(held);
}

void write_unwritten_notes() noexcept {
  try {
    write_held_notes();
    std::map<std::uint64_t, std::string> others;
    {
      UnwrittenNotes& notes = unwritten_notes();
      std::lock_guard<std::mutex> lock(notes.mutex);
      others.swap(notes.by_case);
    }
    for (const auto& [serial, text] : others) write_to_stderr(text);
  } catch (...) {
    // Short of memory: what could not be taken stays unwritten.
  }
}

Status execute_cases(const std::vector<const TestDescriptor*>& cases,
                     const ExecutionSettings& settings,
                     report::ReportFormat& report, report::RunSummary& summary,
                     const ResultLog& log) {
  return Runner(cases, settings, report, summary, log).run();
}

}  // namespace runner
