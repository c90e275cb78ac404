#include "runner/failure.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <iostream>
#include <utility>
#include <vector>

#include "runner/capture.h"
#include "runner/environment.h"
#include "runner/platform.h"
#include "runner/process_end.h"
#include "runner/raw_write.h"

// The canonical frame address of the enclosing function: where its caller's
// stack pointer stood at the call. Backtraces compare frames by it.
#if defined(__GNUC__)
#define RUNNER_FRAME_CFA() \
  reinterpret_cast<std::uintptr_t>(__builtin_dwarf_cfa())
#else
#define RUNNER_FRAME_CFA() \
  std::uintptr_t { 0 }
#endif

namespace runner {

namespace {

// Reports are built in a buffer of this size and written in one piece when
// they fit, so that a report on a shared console is not split by another
// thread's writes; longer reports go out in pieces of this size.
constexpr std::size_t kReportBufferSize = 512;

constexpr int kStderrFd = 2;

constexpr std::string_view kUnnamedThread = "<unnamed>";

// The texts a thread keeps, reached through a plain pointer. No thread_local
// here has a destructor: MinGW's emulated thread-local storage frees a
// thread's variables before it runs their destructors, which then write
// into freed memory that another thread may already be using.
struct ThreadTexts {
  std::optional<std::string> name;
  std::string last_failure_message;
};
thread_local ThreadTexts* t_texts = nullptr;
// The name of a thread that goes by text it does not own; it comes before
// the one in its texts.
thread_local const std::string* t_borrowed_name = nullptr;

ThreadTexts& thread_texts() {
  if (t_texts == nullptr) t_texts = new ThreadTexts;
  return *t_texts;
}
// Frame address of the innermost call_case_body on this thread; 0 outside.
thread_local std::uintptr_t t_case_frame = 0;

enum class BacktraceMode { note_only, short_trace, full_trace };

// Read at the first report of the process and kept from then on.
BacktraceMode backtrace_mode() {
  static const BacktraceMode mode = [] {
    const std::optional<std::string> value = process_env(kBacktraceVariable);
    if (!value || *value == "0") return BacktraceMode::note_only;
    if (*value == "full") return BacktraceMode::full_trace;
    return BacktraceMode::short_trace;
  }();
  return mode;
}

std::atomic<bool> g_report_written{false};

// What follows a report: the note after the first report of the process,
// or a backtrace of the frames above `top` (the frame address of the
// failure machinery's entry). Short backtraces also stop at the case body.
std::string backtrace_part(std::uintptr_t top) {
  const BacktraceMode mode = backtrace_mode();
  const bool first_report = !g_report_written.exchange(true);
  if (mode == BacktraceMode::note_only) {
    if (!first_report) return {};
    return std::string("note: run with `") + kBacktraceVariable +
           "=1` environment variable to display a backtrace\n";
  }
  std::vector<StackFrame> frames = capture_stack();
  std::vector<StackFrame> kept;
  for (const StackFrame& frame : frames) {
    if (mode == BacktraceMode::short_trace) {
      if (frame.cfa <= top) continue;
      if (t_case_frame != 0 && frame.cfa >= t_case_frame) break;
    }
    kept.push_back(frame);
  }
  const std::vector<std::string> lines = describe_frames(kept);
  std::string text = "stack backtrace:\n";
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::string number = std::to_string(i);
    if (number.size() < 4) number.insert(0, 4 - number.size(), ' ');
    text += number + ": " + lines[i] + "\n";
  }
  if (mode == BacktraceMode::short_trace) {
    text += std::string("note: Some details are omitted, run with `") +
            kBacktraceVariable + "=full` for a verbose backtrace.\n";
  }
  return text;
}

template <class Write>
void write_in_pieces(std::string_view report, Write write) {
  while (!report.empty()) {
    const std::size_t piece = std::min(report.size(), kReportBufferSize);
    write(report.substr(0, piece));
    report.remove_prefix(piece);
  }
}

void write_to_stderr_fd(std::string_view bytes) {
  (void)write_all(kStderrFd, bytes);
}

// The position of run control's own code: `file` relative to the project
// directory, with backslashes, as the suite names its own files.
std::string project_relative(std::string_view file) {
  std::string path(file);
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  // This file's own path tells where the project directory ends.
  std::string self = std::source_location::current().file_name();
  for (char& c : self) {
    if (c == '\\') c = '/';
  }
  constexpr std::string_view kSelf = "runner/failure.cpp";
  if (self.size() >= kSelf.size() &&
      self.compare(self.size() - kSelf.size(), kSelf.size(), kSelf) == 0) {
    const std::string root = self.substr(0, self.size() - kSelf.size());
    if (!root.empty() && path.compare(0, root.size(), root) == 0) {
      path.erase(0, root.size());
    }
  }
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  return path;
}

// Writes a report for the calling thread straight to standard error, as
// run control's own failures and the terminate guard do.
void write_console_report(std::string_view thread_name,
                          std::string_view message,
                          const std::source_location& where,
                          std::uintptr_t top) {
  const std::string path = project_relative(where.file_name());
  const SourcePosition position{path, where.line(), where.column()};
  write_in_pieces(
      failure_report(thread_name, current_thread_id(), position, message),
      write_to_stderr_fd);
  write_to_stderr_fd(backtrace_part(top));
}

[[noreturn]] void on_terminate() {
  const std::uintptr_t top = RUNNER_FRAME_CFA();
  // The report needs memory; a process that ran out of it (a likely reason
  // to be here) still reaches the cleanup below, with a fixed line.
  try {
    if (CaptureBuffer* buffer = current_capture()) {
      (void)write_all(1, buffer->copy());
    }
    std::string message = "terminate called";
    if (std::exception_ptr current = std::current_exception()) {
      try {
        std::rethrow_exception(current);
      } catch (const std::exception& error) {
        message += " after throwing an exception: ";
        message += error.what();
      } catch (...) {
        message += " after throwing an exception";
      }
    }
    write_console_report(current_thread_name(), message,
                         std::source_location::current(), top);
  } catch (...) {
    write_to_stderr_fd("\nterminate called; out of memory for its report\n");
  }
  // Like every other failure of the run, this one ends with the failure
  // status rather than with the abort signal, and after the cleanup.
  end_process(kFailureStatus);
}

// "\nthread '<name>' (<tid>) panicked at <path>:<line>:<column>:\n", the
// report before its message.
std::string failure_heading(std::string_view thread_name,
                            std::uint64_t thread_id,
                            const SourcePosition& where) {
  std::string text;
  text.reserve(kReportBufferSize + thread_name.size() + where.path.size());
  text += "\nthread '";
  text += thread_name;
  text += "' (";
  text += std::to_string(thread_id);
  text += ") panicked at ";
  text += where.path;
  text += ':';
  text += std::to_string(where.line);
  text += ':';
  text += std::to_string(where.column);
  text += ":\n";
  return text;
}

}  // namespace

namespace {

// raise_failure's work; `top` is the frame address of the public entry that
// was called, where short backtraces begin.
[[noreturn]] void raise_failure_from(std::uintptr_t top,
                                     std::string_view message,
                                     const SourcePosition& where,
                                     std::string_view trailer) {
  thread_texts().last_failure_message.assign(message);
  // The report as failure_report has it. One that fits a piece goes out in
  // one write, so that reports of threads failing at once never mix; a
  // longer one, in pieces anyway, is written in its parts, without copying
  // a message that may be megabytes long once more.
  std::string report =
      failure_heading(current_thread_name(), current_thread_id(), where);
  if (report.size() + message.size() < kReportBufferSize) {
    report += message;
    report += '\n';
    print_stderr(report);
  } else {
    write_in_pieces(report, print_stderr);
    write_in_pieces(message, print_stderr);
    print_stderr("\n");
  }
  print_stderr(backtrace_part(top));
  write_in_pieces(trailer, print_stderr);
  throw CaseFailure{};
}

}  // namespace

void raise_failure(std::string_view message, const SourcePosition& where) {
  raise_failure_from(RUNNER_FRAME_CFA(), message, where, {});
}

void raise_failure(std::string_view message, const SourcePosition& where,
                   std::string_view trailer) {
  raise_failure_from(RUNNER_FRAME_CFA(), message, where, trailer);
}

void InternalFailure::operator()(std::string_view message,
                                 std::source_location where) const {
  const std::uintptr_t top = RUNNER_FRAME_CFA();
  write_console_report("main", message, where, top);
  std::cout.flush();
  std::cerr.flush();
  // Abandoned case threads may still run: end without running destructors
  // under their feet.
  end_process(kFailureStatus);
}

void set_current_thread_name(std::string name) {
  thread_texts().name = std::move(name);
  t_borrowed_name = nullptr;
}

void name_current_thread_after(const std::string& name) {
  t_borrowed_name = &name;
}

void release_thread_texts() {
  t_borrowed_name = nullptr;
  delete std::exchange(t_texts, nullptr);
}

const std::string& current_thread_name() {
  static const std::string unnamed(kUnnamedThread);
  if (t_borrowed_name != nullptr) return *t_borrowed_name;
  return t_texts != nullptr && t_texts->name ? *t_texts->name : unnamed;
}

std::string failure_report(std::string_view thread_name,
                           std::uint64_t thread_id, const SourcePosition& where,
                           std::string_view message) {
  std::string text = failure_heading(thread_name, thread_id, where);
  text.reserve(text.size() + message.size() + 1);
  text += message;
  text += '\n';
  return text;
}

std::optional<std::string> call_case_body(const CaseBody& body) {
  const std::uintptr_t outer = std::exchange(t_case_frame, RUNNER_FRAME_CFA());
  struct Restore {
    std::uintptr_t frame;
    ~Restore() { t_case_frame = frame; }
  } restore{outer};
  return body();
}

const std::string& last_failure_message() {
  static const std::string none;
  return t_texts != nullptr ? t_texts->last_failure_message : none;
}

TerminateGuard::TerminateGuard()
    : previous_(std::set_terminate(on_terminate)) {}

TerminateGuard::~TerminateGuard() { std::set_terminate(previous_); }

std::string equality_message(std::string_view left, std::string_view right,
                             std::optional<std::string_view> message) {
  std::string text;
  // Room for all of it at once, as in failure_report.
  text.reserve(64 + left.size() + right.size() +
               (message ? message->size() : 0));
  text += "assertion `left == right` failed";
  if (message) {
    text += ": ";
    text += *message;
  }
  text += "\n  left: ";
  text += left;
  text += "\n right: ";
  text += right;
  return text;
}

namespace {

// The byte list of `total` bytes whose pieces, in order, `for_each_piece`
// hands to its argument.
template <class ForEachPiece>
std::string byte_list_of(std::size_t total, ForEachPiece for_each_piece) {
  const std::size_t shown = std::min(total, kByteListLimit);
  std::string text;
  // At most three digits and ", " per byte.
  text.reserve(shown * 5 + 48);
  text += '[';
  std::size_t listed = 0;
  for_each_piece([&](std::string_view piece) {
    for (const char byte : piece.substr(0, shown - listed)) {
      if (listed++ != 0) text += ", ";
      text += std::to_string(static_cast<unsigned char>(byte));
    }
  });
  if (shown < total) {
    text += ", ... and " + std::to_string(total - shown) + " more bytes";
  }
  text += ']';
  return text;
}

}  // namespace

std::string byte_list(std::string_view bytes) {
  return byte_list_of(bytes.size(), [bytes](auto&& visit) { visit(bytes); });
}

std::string byte_list(const ByteBlocks& bytes) {
  return byte_list_of(bytes.size(),
                      [&bytes](auto&& visit) { bytes.for_each_piece(visit); });
}

}  // namespace runner
