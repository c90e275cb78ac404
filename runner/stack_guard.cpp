#include "runner/stack_guard.h"

#include <string_view>

#include "runner/capture.h"
#include "runner/failure.h"
#include "runner/process_end.h"
#include "runner/raw_write.h"
#include "runner/stack_guard_platform.h"

namespace runner {

void report_stack_overflow() {
  if (const CaptureBuffer* buffer = current_capture()) {
    buffer->write_pieces_at_exit(write_stderr);
  }
  write_stderr("\nthread '");
  write_stderr(current_thread_name());
  write_stderr("' has overflowed its stack\n");
  // The thread that takes interruptions ends the tools and removes the
  // homes of the cases, this one's included, before the process ends; this
  // thread, without stack, runs nothing of the process any more.
  end_process_from_signal_handler(kFailureStatus);
}

}  // namespace runner
