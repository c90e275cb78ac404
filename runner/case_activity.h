// File: runner/case_activity.h
//
// What a case is waiting for, such as a tool it has started. When an
// interruption ends the run, run control writes one line on standard error
// for each case still running: its name, how long it had run, and its
// activity, if it has one:
//
//   interrupted: golden_deliver (running 3.2 s, waiting for morl deliver x)
//   interrupted: golden_setup (running 0.4 s)
//
// The text is made only then, from the subject the activity names, which
// lives at least as long as the activity: setting one allocates nothing.
// Outside a case an activity does nothing.
//
// Example (around the wait for a tool):
//   const auto waiting = runner::CaseActivity::of<command_text>(command);
#pragma once

#include <string>

namespace runner {

class CaseActivity {
 public:
  // Makes the text of the activity from its subject.
  using Describe = std::string (*)(const void* subject);

  // The case on the calling thread waits for `subject`, described by
  // `describe`, until this is destroyed; the activity it had before
  // comes back then.
  CaseActivity(Describe describe, const void* subject) noexcept;
  ~CaseActivity();
  CaseActivity(const CaseActivity&) = delete;
  CaseActivity& operator=(const CaseActivity&) = delete;

  // The same for a subject of any type with a function that describes it.
  template <auto describe, class Subject>
  static CaseActivity of(const Subject& subject) noexcept {
    return CaseActivity(
        [](const void* described) -> std::string {
          return describe(*static_cast<const Subject*>(described));
        },
        &subject);
  }

  // Run control's record of a case's activity; opaque here.
  struct Record;

 private:
  Record* record_;
  Describe previous_describe_ = nullptr;
  const void* previous_subject_ = nullptr;
};

}  // namespace runner
