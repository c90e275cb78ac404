// morl: a local mailbox for the agent sessions of a host application.
//
// Every command that names perches checks its ids before it finds the state
// directory, so a bad id never touches the file system. Markers and errors go
// to standard error; standard output carries only what a caller may parse:
// the `list` result and the requested help.
#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "morlery.h"
#include "perch_id.h"
#include "platform.h"

namespace {

// Standard error also carries the success markers, so a caller tells success from failure by these
// statuses and not by whether that stream is empty.
constexpr int kExitOk = 0;
constexpr int kExitRuntimeError = 1;
// Covers a bad command line and also a delivery to an id without a ready perch, so a sender sees 2
// in both cases.
constexpr int kExitUsageError = 2;

// The raw string opens right before "Usage:", so the text has no leading newline. The tests match
// its beginning and its exit status line, and expect a bare call to print the same bytes on
// standard error as help prints on standard output.
constexpr std::string_view kUsage =
    R"(Usage: morl <command> [<arguments>]

A local mailbox for the agent sessions of a host application. Each session
owns a perch: a directory with a 'ready' marker and an inbox of messages.

Commands:
  setup <id>            make the perch <id> (an existing one is kept);
                        prints READY:<id>
  deliver <to> <from>   store standard input as a message from <from> in the
                        inbox of <to>; prints SENT:<to>, or NO_PERCH:<to> when
                        <to> has no ready perch
  stop <id>             remove the perch <id> and its inbox; prints
                        STOPPED:<id>, also when there was no such perch
  stop --all            remove every perch, printing STOPPED:<id> for each
  list                  print the perch ids on standard output, one a line,
                        sorted; prints "No morls." when there are none
  session-resume        session start hook: prints PENDING:<id>:<count> for
                        each perch with messages waiting
  cleanup-session       session end hook: removes stale perches (those that
                        lost their 'ready' marker); prints CLEANED:<id> for each
  help, --help          print this text

Ids are 1 to 64 bytes of letters, digits, '.', '_' and '-', other than '.'
and '..'. The state lives in $ZUB_HOME/morlery, or in $HOME/.zub/morlery when
ZUB_HOME is unset or empty. Markers and errors are written to standard error.

Exit status: 0 ok, 1 runtime error (I/O), 2 usage error or no perch.
)";

using Args = std::vector<std::string_view>;

// Adds the whole usage text after the message, for mistakes in the shape of the command line. A
// malformed id is reported by check_ids without that text.
int usage_error(std::string_view message) {
  std::cerr << "morl: " << message << "\n" << kUsage;
  return kExitUsageError;
}

// Leaves the usage text out, since the command line was already accepted. Returning the status
// lets callers report and return in one statement.
int runtime_error(std::string_view message) {
  std::cerr << "morl: " << message << "\n";
  return kExitRuntimeError;
}

// Checks that `args` (the command's arguments) count `expected` and are all
// valid ids; prints the error otherwise.
bool check_ids(std::string_view command, const Args& args, std::size_t expected,
               int* status) {
  // The count comes first, so with too many or too few arguments no id is examined. With
  // `expected` 0 the loop below has nothing to do. `*status` is written only when the result is
  // false.
  if (args.size() != expected) {
    *status = usage_error("wrong number of arguments for '" +
                          std::string(command) + "'");
    return false;
  }
  for (std::string_view id : args) {
    // Stops at the first bad id, so `deliver` with two bad ids reports only the recipient.
    if (std::optional<std::string> problem = morl::id_problem(id)) {
      std::cerr << "morl: invalid id '" << id << "': " << *problem << "\n";
      *status = kExitUsageError;
      return false;
    }
  }
  return true;
}

// ZUB_HOME stands in for the whole .zub directory, so only "morlery" is added to it:
// ZUB_HOME=/srv/z gives /srv/z/morlery, while HOME=/h gives /h/.zub/morlery. An empty variable
// counts as unset because env_path returns nothing for it.
std::optional<std::filesystem::path> state_root() {
  if (std::optional<std::filesystem::path> zub_home =
          morl::env_path("ZUB_HOME")) {
    return *zub_home / "morlery";
  }
  if (std::optional<std::filesystem::path> home = morl::user_home()) {
    return *home / ".zub" / "morlery";
  }
  return std::nullopt;
}

int setup(morl::Morlery& morlery, std::string_view id) {
  std::string err;
  if (!morlery.setup(id, &err)) return runtime_error(err);
  std::cerr << "READY:" << id << "\n";
  return kExitOk;
}

int deliver(morl::Morlery& morlery, std::string_view to,
            std::string_view from) {
  // Morlery::deliver does not look at the marker and creates missing directories, so this check is
  // what keeps mail from making a perch for an unknown id. It also runs before standard input is
  // read, so a refused message is not consumed.
  if (!morlery.is_ready(to)) {
    std::cerr << "NO_PERCH:" << to << "\n";
    return kExitUsageError;
  }
  std::string body;
  if (std::error_code error = morl::read_standard_input(&body)) {
    return runtime_error("cannot read standard input: " + error.message());
  }
  std::string err;
  if (!morlery.deliver(to, from, body, &err)) return runtime_error(err);
  std::cerr << "SENT:" << to << "\n";
  return kExitOk;
}

int stop(morl::Morlery& morlery, std::string_view id) {
  std::string err;
  if (!morlery.stop(id, &err)) return runtime_error(err);
  std::cerr << "STOPPED:" << id << "\n";
  return kExitOk;
}

int stop_all(morl::Morlery& morlery) {
  std::vector<std::string> ids;
  std::string err;
  if (!morlery.list(&ids, &err)) return runtime_error(err);
  // One perch that cannot be removed should not keep the others alive.
  int status = kExitOk;
  // With perches a, b and c where b cannot be removed, a and c still get their STOPPED markers, b
  // gets an error line, and the result is 1.
  for (const std::string& id : ids) {
    if (stop(morlery, id) != kExitOk) status = kExitRuntimeError;
  }
  return status;
}

int list(morl::Morlery& morlery) {
  std::vector<std::string> ids;
  std::string err;
  if (!morlery.list(&ids, &err)) return runtime_error(err);
  if (ids.empty()) {
    // Goes to standard error so that a caller parsing standard output reads an empty list and not
    // a line that looks like an id.
    std::cerr << "No morls.\n";
    return kExitOk;
  }
  for (const std::string& id : ids) std::cout << id << "\n";
  // Output is buffered, so a full disk or closed descriptor may show up only at the flush. Without
  // this check a truncated list could end with status 0.
  if (!std::cout.flush()) {
    return runtime_error("cannot write to standard output");
  }
  return kExitOk;
}

int session_resume(morl::Morlery& morlery) {
  std::vector<std::string> ids;
  std::string err;
  if (!morlery.list(&ids, &err)) return runtime_error(err);
  int status = kExitOk;
  for (const std::string& id : ids) {
    std::size_t pending = 0;
    // A perch whose inbox cannot be read is reported and skipped. The status then stays 1 even if
    // later perches succeed.
    if (!morlery.count_pending(id, &pending, &err)) {
      status = runtime_error(err);
    } else if (pending > 0) {
      std::cerr << "PENDING:" << id << ":" << pending << "\n";
    }
  }
  return status;
}

int cleanup_session(morl::Morlery& morlery) {
  std::vector<std::string> ids;
  std::string err;
  if (!morlery.list(&ids, &err)) return runtime_error(err);
  int status = kExitOk;
  for (const std::string& id : ids) {
    // The list includes stale perches, so the ones that still have their marker are passed over
    // here.
    if (morlery.is_ready(id)) continue;
    if (!morlery.stop(id, &err)) {
      status = runtime_error(err);
    } else {
      std::cerr << "CLEANED:" << id << "\n";
    }
  }
  return status;
}

int run(std::string_view command, const Args& args) {
  if (command == "help" || command == "--help") {
    std::cout << kUsage << std::flush;
    return kExitOk;
  }

  // Check the command line completely before looking at the environment.
  int status = kExitOk;
  // "--all" consists of valid id bytes and would pass check_ids, so it is singled out first. It is
  // special only as the sole argument: `stop --all a` has two arguments and fails the count check
  // for `stop`.
  bool is_stop_all =
      command == "stop" && args.size() == 1 && args[0] == "--all";
  if (command == "setup" || (command == "stop" && !is_stop_all)) {
    if (!check_ids(command, args, 1, &status)) return status;
  } else if (command == "deliver") {
    if (!check_ids(command, args, 2, &status)) return status;
  } else if (command == "list" || command == "session-resume" ||
             command == "cleanup-session") {
    if (!check_ids(command, args, 0, &status)) return status;
  } else if (!is_stop_all) {
    // Reached only by a command that matched no branch above; `stop --all` needs no id check and
    // passes through.
    return usage_error("unknown command '" + std::string(command) + "'");
  }

  std::optional<std::filesystem::path> root = state_root();
  if (!root) {
    return runtime_error(
        "cannot find the state directory: neither ZUB_HOME nor HOME is set");
  }
  morl::Morlery morlery(*root);

  if (command == "setup") return setup(morlery, args[0]);
  if (command == "deliver") return deliver(morlery, args[0], args[1]);
  if (is_stop_all) return stop_all(morlery);
  if (command == "stop") return stop(morlery, args[0]);
  if (command == "list") return list(morlery);
  if (command == "session-resume") return session_resume(morlery);
  // Only cleanup-session is left at this point. A new command must be added both to the checks
  // above and to this dispatch, or it would end up here and remove stale perches.
  return cleanup_session(morlery);
}

}  // namespace

int main(int argc, char** argv) {
  // Must come before any input or output, since the mode of the streams affects every byte after
  // it.
  morl::prepare_standard_streams();
  if (argc < 2) {
    std::cerr << kUsage;
    return kExitUsageError;
  }
  // The views point into argv, which lasts as long as the program. With a command and no
  // arguments, argc is 2 and the range is empty.
  return run(argv[1], Args(argv + 2, argv + argc));
}
