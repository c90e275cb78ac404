// The least the golden suite's nine cases cost at the system's level: the
// same homes with the same settings file, the same eleven tool runs with
// the same arguments, variables and pipes, both outputs read to their end,
// as many cases at once as the suite runs by default, and the homes
// removed. No runner, no comparison, no report.
//
//   golden_floor TOOL

#include <fcntl.h>
#include <ftw.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

struct Run {
  bool piped;           // through bash, with a message on its input
  std::string message;  // piped: what echo writes
  std::vector<std::string> args;
};

// The nine cases in the order the suite starts them, by name, each as its
// tool runs.
const std::vector<std::vector<Run>>& cases() {
  static const std::vector<std::vector<Run>> all = {
      {{false, "", {"cleanup-session"}}},  // golden_cleanup_session_empty
      {{false, "", {"setup", "recvr"}},    // golden_deliver
       {true, "hello world", {"deliver recvr senderid"}},
       {false, "", {"stop", "recvr"}}},
      {{true, "msg", {"deliver nosuchid fromid"}}},  // golden_deliver_no_target
      {{false, "", {"list"}}},                       // golden_list_empty
      {{false, "", {"session-resume"}}},    // golden_session_resume_empty
      {{false, "", {"setup", "testid"}}},   // golden_setup
      {{false, "", {"stop", "--all"}}},     // golden_stop_all
      {{false, "", {"stop", "nosuchid"}}},  // golden_stop_nonexistent
      {{false, "", {"foobar"}}},            // golden_unknown_cmd
  };
  return all;
}

std::string g_tool;

// Reads what is ready on `fd` into `bytes`; clears `open` at its end.
void read_some(int fd, std::string& bytes, bool& open) {
  char buffer[65536];
  const ssize_t got = ::read(fd, buffer, sizeof buffer);
  if (got > 0) {
    bytes.append(buffer, static_cast<std::size_t>(got));
  } else {
    open = false;
  }
}

// One tool run: three pipes, its own process group, the default signal
// actions and an empty mask, both outputs read to their end, waitpid.
bool run_tool(const std::string& home, const Run& run) {
  std::vector<std::string> argv_texts;
  if (run.piped) {
    argv_texts = {"bash", "-c",
                  "exec <&-; shopt -s lastpipe; echo '" + run.message +
                      "' | exec '" + g_tool + "' " + run.args.front()};
  } else {
    argv_texts.push_back(g_tool);
    argv_texts.insert(argv_texts.end(), run.args.begin(), run.args.end());
  }
  const std::vector<std::string> overrides = {
      "HOME=" + home, "USERPROFILE=" + home, "ZUB_HOME=" + home + "/.zub",
      "MORL=" + g_tool, "LIVE=" + g_tool + " live"};
  std::vector<std::string> env_texts;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text(*entry);
    const std::string name = text.substr(0, text.find('=') + 1);
    if (std::none_of(
            overrides.begin(), overrides.end(),
            [&](const std::string& o) { return o.starts_with(name); })) {
      env_texts.push_back(text);
    }
  }
  env_texts.insert(env_texts.end(), overrides.begin(), overrides.end());
  std::vector<char*> argv, envp;
  for (std::string& text : argv_texts) argv.push_back(text.data());
  argv.push_back(nullptr);
  for (std::string& text : env_texts) envp.push_back(text.data());
  envp.push_back(nullptr);

  int in[2], out[2], err[2];
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 ||
      ::pipe2(err, O_CLOEXEC) != 0) {
    return false;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults, mask;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGXFSZ);
  sigemptyset(&mask);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setsigmask(&attributes, &mask);
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF |
                                            POSIX_SPAWN_SETSIGMASK |
                                            POSIX_SPAWN_SETPGROUP);
  pid_t pid = -1;
  const int spawned = ::posix_spawnp(&pid, argv[0], &actions, &attributes,
                                     argv.data(), envp.data());
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(in[1]);
  ::close(out[1]);
  ::close(err[1]);
  std::string out_bytes, err_bytes;
  bool out_open = true, err_open = true;
  while (spawned == 0 && (out_open || err_open)) {
    pollfd polled[2] = {{out_open ? out[0] : -1, POLLIN, 0},
                        {err_open ? err[0] : -1, POLLIN, 0}};
    if (::poll(polled, 2, -1) < 0) break;
    if (polled[0].revents != 0) read_some(out[0], out_bytes, out_open);
    if (polled[1].revents != 0) read_some(err[0], err_bytes, err_open);
  }
  ::close(out[0]);
  ::close(err[0]);
  if (spawned != 0) return false;
  int status = 0;
  return ::waitpid(pid, &status, 0) == pid;
}

int remove_entry(const char* path, const struct stat*, int type, FTW*) {
  return type == FTW_DP ? ::rmdir(path) : ::unlink(path);
}

bool run_case(const std::vector<Run>& runs) {
  const char* temp = std::getenv("TMPDIR");
  std::string home =
      std::string(temp != nullptr && *temp != '\0' ? temp : "/tmp") +
      "/.tmpXXXXXX";
  if (::mkdtemp(home.data()) == nullptr) return false;
  const std::string settings_dir = home + "/.dazedu";
  bool ok = ::mkdir(settings_dir.c_str(), 0777) == 0;
  const std::string settings = R"({"env":{"MORL":")" + g_tool +
                               R"(","LIVE":")" + g_tool +
                               R"( live"},"hooks":{}})";
  if (ok) {
    const int fd = ::open((settings_dir + "/settings.json").c_str(),
                          O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    ok = fd >= 0 && ::write(fd, settings.data(), settings.size()) ==
                        static_cast<ssize_t>(settings.size());
    if (fd >= 0) ::close(fd);
  }
  for (const Run& run : runs) ok = ok && run_tool(home, run);
  ok = ::nftw(home.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS) == 0 && ok;
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: golden_floor TOOL\n");
    return 2;
  }
  char* absolute = ::realpath(argv[1], nullptr);
  if (absolute == nullptr) {
    std::perror(argv[1]);
    return 2;
  }
  g_tool = absolute;
  std::free(absolute);
  // As the suite: its tools get SIGPIPE's default back, and a pipe closed
  // early must not end this process.
  ::signal(SIGPIPE, SIG_IGN);

  const std::size_t workers = std::max(1u, std::thread::hardware_concurrency());
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < std::min(workers, cases().size()); ++i) {
    threads.emplace_back([&] {
      for (std::size_t index = next++; index < cases().size(); index = next++) {
        if (!run_case(cases()[index])) failed = true;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  return failed ? 1 : 0;
}
