// The registry of live homes and tools: what the end of the process ends and
// removes, in which order, what it refuses afterwards, how it shares the
// removal of a home with the home's case, and the warning for a home that
// stays. The system is stood in for by recording fakes, except in the
// tests of remove_tree.

#include "tests/live_registry.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <latch>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace golden {
namespace {

namespace fs = std::filesystem;
using runner::Status;
using runner::SystemError;

// Records what the registry does to the "system", in order, from any
// thread.
class FakeSystem {
 public:
  LiveRegistry::Actions actions(
      std::chrono::milliseconds owner_wait = std::chrono::seconds(30)) {
    LiveRegistry::Actions actions;
    actions.end_tools = [this](const std::vector<ToolKey>& tools) {
      std::string event = "end tools";
      for (const ToolKey tool : tools) event += " " + std::to_string(tool);
      record(event);
      if (on_end_tools) on_end_tools();
    };
    actions.remove_tree = [this](const fs::path& path) -> Status {
      record("remove " + path.string());
      if (on_remove) return on_remove(path);
      return {};
    };
    actions.warn = [this](std::string_view line) {
      record("warn " + std::string(line));
    };
    actions.owner_wait = owner_wait;
    return actions;
  }

  void record(std::string event) {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(std::move(event));
  }
  std::vector<std::string> events() {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }

  std::function<void()> on_end_tools;
  std::function<Status(const fs::path&)> on_remove;

 private:
  std::mutex mutex_;
  std::vector<std::string> events_;
};

Status made() { return {}; }

SystemError too_many_files() { return SystemError::from_errno(EMFILE); }

TEST(LiveRegistryTest, CloseEndsToolsBeforeRemovingHomesThenRefusesAll) {
  FakeSystem system;
  LiveRegistry live(system.actions());
  ASSERT_TRUE(live.add_home("/t/.tmpA", made).ok());
  ASSERT_TRUE(live.start_tool([] { return runner::Result<ToolKey>(11); }).ok());
  ASSERT_TRUE(live.add_home("/t/.tmpB", made).ok());
  ASSERT_TRUE(live.start_tool([] { return runner::Result<ToolKey>(12); }).ok());

  live.close();
  EXPECT_EQ(system.events(),
            (std::vector<std::string>{"end tools 11 12", "remove /t/.tmpA",
                                      "remove /t/.tmpB"}));

  bool called = false;
  const Status home = live.add_home("/t/.tmpC", [&] {
    called = true;
    return made();
  });
  ASSERT_FALSE(home.ok());
  EXPECT_EQ(home.error().kind(), runner::ErrorKind::interrupted);
  EXPECT_EQ(home.error().display(), kEndingText);
  const runner::Result<ToolKey> tool = live.start_tool([&] {
    called = true;
    return runner::Result<ToolKey>(13);
  });
  ASSERT_FALSE(tool.ok());
  EXPECT_EQ(tool.error().kind(), runner::ErrorKind::interrupted);
  EXPECT_FALSE(called);
  // The tool's case learns that its tool has been ended and collected.
  EXPECT_FALSE(live.finish_tool(11, [&] { called = true; }));
  EXPECT_FALSE(called);
  live.release_home("/t/.tmpA");

  live.close();
  EXPECT_EQ(system.events().size(), 3u) << "a second close does nothing";
}

// A file renamed into place is told of under the registry's lock and is no
// longer the registry's; once the end has begun (before `close`, or by it)
// nothing is renamed and the file stays registered for removal.
TEST(LiveRegistryTest, RenamesStopOnceTheEndHasBegun) {
  const fs::path dir = fs::path(SCRATCH_ROOT) / "renames";
  fs::remove_all(dir);
  fs::create_directories(dir);
  for (const bool by_close : {false, true}) {
    SCOPED_TRACE(by_close ? "closed" : "ending");
    FakeSystem system;
    bool ending = false;
    LiveRegistry::Actions actions = system.actions();
    actions.ending = [&ending] { return ending; };
    LiveRegistry live(std::move(actions));
    std::ofstream(dir / "new1") << "1";
    std::ofstream(dir / "new2") << "2";
    ASSERT_TRUE(live.add_file(dir / "new1").ok());
    ASSERT_TRUE(live.add_file(dir / "new2").ok());

    ASSERT_TRUE(live.rename_file(dir / "new1", dir / "golden1",
                                 [&] { system.record("told golden1"); })
                    .ok());
    if (by_close) {
      live.close();
    } else {
      ending = true;
    }
    const Status refused = live.rename_file(
        dir / "new2", dir / "golden2", [&] { system.record("told golden2"); });
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().kind(), runner::ErrorKind::interrupted);
    EXPECT_TRUE(fs::exists(dir / "golden1"));
    EXPECT_FALSE(fs::exists(dir / "golden2"));
    EXPECT_TRUE(fs::exists(dir / "new2"));
    live.close();
    EXPECT_EQ(system.events(),
              (std::vector<std::string>{"told golden1",
                                        "remove " + (dir / "new2").string()}));
  }
  fs::remove_all(dir);
}

// A process that a tool left running may make the home again after its
// case has removed it: the end of the process removes it once more after
// ending such processes, and names it when it cannot. A temporary file,
// which no tool writes, is not touched again.
TEST(LiveRegistryTest, WhatItsCaseRemovedIsRemovedAgainAfterTheStrays) {
  const std::string kWarning =
      "warn warning: could not remove /t/.tmpA: Too many open files (os "
      "error 24)\n";
  const struct {
    const char* name;
    bool file;
    bool fails_at_end;
    std::vector<std::string> events;
  } rows[] = {
      {"home",
       false,
       false,
       {"remove /t/.tmpA", "end strays", "remove /t/.tmpA"}},
      {"home made again for good",
       false,
       true,
       {"remove /t/.tmpA", "end strays", "remove /t/.tmpA", "remove /t/.tmpA",
        "remove /t/.tmpA", kWarning}},
      {"file", true, false, {"remove /t/.tmpA", "end strays"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    FakeSystem system;
    bool case_done = false;
    system.on_remove = [&](const fs::path&) -> Status {
      if (case_done && row.fails_at_end) return too_many_files();
      return {};
    };
    LiveRegistry::Actions actions = system.actions();
    actions.end_strays = [&system](bool) { system.record("end strays"); };
    LiveRegistry live(std::move(actions));
    if (row.file) {
      ASSERT_TRUE(live.add_file("/t/.tmpA").ok());
    } else {
      ASSERT_TRUE(live.add_home("/t/.tmpA", made).ok());
    }
    ASSERT_TRUE(
        live.start_tool([] { return runner::Result<ToolKey>(7); }).ok());
    bool collected = false;
    EXPECT_TRUE(live.finish_tool(7, [&] { collected = true; }));
    EXPECT_TRUE(collected);
    live.release_home("/t/.tmpA");
    case_done = true;
    live.close();
    EXPECT_EQ(system.events(), row.events);
  }
}

// A later case may be given the name of a home removed before; its home is
// its own, and the earlier one's end does not touch it.
TEST(LiveRegistryTest, NameOfARemovedHomeServesALaterCase) {
  FakeSystem system;
  LiveRegistry live(system.actions());
  ASSERT_TRUE(live.add_home("/t/.tmpA", made).ok());
  live.release_home("/t/.tmpA");
  ASSERT_TRUE(live.add_home("/t/.tmpA", made).ok());
  live.release_home("/t/.tmpA");
  live.release_home("/t/.tmpA");
  live.close();
  EXPECT_EQ(system.events(),
            (std::vector<std::string>{"remove /t/.tmpA", "remove /t/.tmpA",
                                      "remove /t/.tmpA", "remove /t/.tmpA"}));
}

TEST(LiveRegistryTest, FailedCreationsAndStartsAreNotRegistered) {
  FakeSystem system;
  LiveRegistry live(system.actions());
  const Status taken = live.add_home(
      "/t/.tmpA", [] { return Status(SystemError::from_errno(EEXIST)); });
  EXPECT_EQ(taken.error().kind(), runner::ErrorKind::already_exists);
  const runner::Result<ToolKey> missing = live.start_tool(
      [] { return runner::Result<ToolKey>(SystemError::from_errno(ENOENT)); });
  EXPECT_EQ(missing.error().kind(), runner::ErrorKind::not_found);
  live.close();
  EXPECT_EQ(system.events(), std::vector<std::string>{});
}

TEST(LiveRegistryTest, HomeItsCaseCouldNotRemoveIsRetriedThenNamed) {
  FakeSystem system;
  std::map<std::string, int> failures_left = {{"/t/.tmpA", 1},
                                              {"/t/.tmpB", 1000}};
  system.on_remove = [&](const fs::path& path) -> Status {
    if (failures_left[path.string()]-- > 0) return too_many_files();
    return {};
  };
  LiveRegistry live(system.actions());
  for (const char* home : {"/t/.tmpA", "/t/.tmpB"}) {
    ASSERT_TRUE(live.add_home(home, made).ok());
    live.release_home(home);
  }
  live.close();
  const std::vector<std::string> events = system.events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back(),
            "warn warning: could not remove /t/.tmpB: Too many open files (os "
            "error 24)\n");
  EXPECT_EQ(std::count(events.begin(), events.end(), "remove /t/.tmpA"), 2)
      << "failed once at its case's end, removed at the process's end";
  EXPECT_EQ(std::count_if(events.begin(), events.end(),
                          [](const std::string& event) {
                            return event.rfind("warn ", 0) == 0;
                          }),
            1);
}

TEST(LiveRegistryTest, RemovalAtTheEndIsTriedAgainBeforeItWarns) {
  FakeSystem system;
  int failures_left = 1;
  system.on_remove = [&](const fs::path&) -> Status {
    if (failures_left-- > 0) return too_many_files();
    return {};
  };
  LiveRegistry live(system.actions());
  ASSERT_TRUE(live.add_home("/t/.tmpA", made).ok());
  live.close();
  EXPECT_EQ(system.events(),
            (std::vector<std::string>{"remove /t/.tmpA", "remove /t/.tmpA"}));
}

TEST(LiveRegistryTest, CloseLetsCasesWhoseToolsItEndedRemoveTheirHomes) {
  FakeSystem system;
  std::latch tool_ended(1);
  system.on_end_tools = [&] { tool_ended.count_down(); };
  std::atomic<bool> removed_by_case{false};
  std::thread::id case_thread;
  system.on_remove = [&](const fs::path&) -> Status {
    if (std::this_thread::get_id() == case_thread) removed_by_case = true;
    return {};
  };
  LiveRegistry live(system.actions());
  std::latch started(1);
  std::thread case_body([&] {
    case_thread = std::this_thread::get_id();
    ASSERT_TRUE(live.add_home("/t/.tmpA", made).ok());
    ASSERT_TRUE(
        live.start_tool([] { return runner::Result<ToolKey>(5); }).ok());
    started.count_down();
    // The tool runs until the end of the process ends it.
    tool_ended.wait();
    EXPECT_FALSE(live.finish_tool(5, [] {}));
    live.release_home("/t/.tmpA");
  });
  started.wait();
  live.close();
  case_body.join();
  EXPECT_EQ(system.events(),
            (std::vector<std::string>{"end tools 5", "remove /t/.tmpA",
                                      "remove /t/.tmpA"}));
  EXPECT_TRUE(removed_by_case);
}

TEST(LiveRegistryTest, CaseThatDoesNotReleaseInTimeLosesItsHome) {
  FakeSystem system;
  LiveRegistry live(system.actions(std::chrono::milliseconds(20)));
  std::latch added(1);
  std::latch closed(1);
  std::thread case_body([&] {
    ASSERT_TRUE(live.add_home("/t/.tmpA", made).ok());
    added.count_down();
    closed.wait();
    live.release_home("/t/.tmpA");
  });
  added.wait();
  live.close();
  closed.count_down();
  case_body.join();
  EXPECT_EQ(system.events(), std::vector<std::string>{"remove /t/.tmpA"});
}

TEST(LiveRegistryTest, CloseWaitsForARemovalUnderWay) {
  FakeSystem system;
  std::latch removing(1);
  std::latch finish_removal(1);
  std::thread::id case_thread;
  system.on_remove = [&](const fs::path&) -> Status {
    if (std::this_thread::get_id() == case_thread) {
      removing.count_down();
      finish_removal.wait();
      system.record("removed by its case");
    }
    return {};
  };
  LiveRegistry live(system.actions(std::chrono::milliseconds(0)));
  std::thread case_body([&] {
    case_thread = std::this_thread::get_id();
    ASSERT_TRUE(live.add_home("/t/.tmpA", made).ok());
    live.release_home("/t/.tmpA");
  });
  removing.wait();
  std::thread closing([&] { live.close(); });
  // A close that did not wait would remove the home alongside its case now.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  finish_removal.count_down();
  closing.join();
  case_body.join();
  EXPECT_EQ(system.events(),
            (std::vector<std::string>{"remove /t/.tmpA", "removed by its case",
                                      "remove /t/.tmpA"}));
}

// Two threads end the process at once: one closes the registry while the
// other, in the middle of removing its home, waits for the first to end the
// process and so never finishes. The close removes the home itself.
TEST(LiveRegistryTest, CloseDoesNotWaitForARemovalThatNeverEnds) {
  FakeSystem system;
  std::latch removing(1);
  std::latch test_done(1);
  std::thread::id case_thread;
  system.on_remove = [&](const fs::path&) -> Status {
    if (std::this_thread::get_id() == case_thread) {
      removing.count_down();
      test_done.wait();
    }
    return {};
  };
  LiveRegistry::Actions actions = system.actions(std::chrono::milliseconds(0));
  actions.removal_wait = std::chrono::milliseconds(50);
  LiveRegistry registry(actions);
  LiveRegistry* live = &registry;
  std::thread case_body([&] {
    case_thread = std::this_thread::get_id();
    ASSERT_TRUE(live->add_home("/t/.tmpA", made).ok());
    live->release_home("/t/.tmpA");
  });
  removing.wait();
  std::promise<void> closed;
  std::future<void> close_done = closed.get_future();
  std::thread closing([&] {
    live->close();
    closed.set_value();
  });
  const bool returned = close_done.wait_for(std::chrono::seconds(30)) ==
                        std::future_status::ready;
  EXPECT_TRUE(returned) << "close waits for ever";
  if (returned) {
    EXPECT_EQ(system.events(),
              (std::vector<std::string>{"remove /t/.tmpA", "remove /t/.tmpA"}));
  }
  // Lets a stuck close end too.
  test_done.count_down();
  closing.join();
  case_body.join();
}

// Cases start tools and make homes as fast as they can while the process
// ends: each one either ends with its case or is ended by close, never
// both and never neither.
TEST(LiveRegistryTest, NothingRegisteredEscapesAConcurrentClose) {
  FakeSystem system;
  std::mutex mutex;
  std::set<ToolKey> ended_by_close;
  std::set<std::string> removed;
  std::multiset<std::string> removals;
  LiveRegistry::Actions actions = system.actions(std::chrono::milliseconds(0));
  actions.end_tools = [&](const std::vector<ToolKey>& tools) {
    std::lock_guard<std::mutex> lock(mutex);
    ended_by_close.insert(tools.begin(), tools.end());
  };
  actions.remove_tree = [&](const fs::path& path) -> Status {
    std::lock_guard<std::mutex> lock(mutex);
    removals.insert(path.string());
    return {};
  };
  LiveRegistry live(actions);

  constexpr int kCases = 4;
  std::latch running(kCases + 1);
  std::atomic<ToolKey> next_key{1};
  std::vector<std::vector<ToolKey>> started(kCases);
  std::vector<std::vector<ToolKey>> finished(kCases);
  std::vector<std::vector<std::string>> homes(kCases);
  std::vector<std::thread> cases;
  for (int c = 0; c < kCases; ++c) {
    cases.emplace_back([&, c] {
      running.arrive_and_wait();
      for (int round = 0;; ++round) {
        const std::string home =
            "/t/" + std::to_string(c) + "." + std::to_string(round);
        if (!live.add_home(home, made).ok()) return;
        homes[c].push_back(home);
        const runner::Result<ToolKey> tool = live.start_tool(
            [&] { return runner::Result<ToolKey>(next_key++); });
        if (tool.ok()) {
          started[c].push_back(tool.value());
          if (live.finish_tool(tool.value(), [] {})) {
            finished[c].push_back(tool.value());
          }
        }
        live.release_home(home);
      }
    });
  }
  running.arrive_and_wait();
  live.close();
  for (std::thread& thread : cases) thread.join();

  std::size_t tools = 0;
  std::size_t home_count = 0;
  for (int c = 0; c < kCases; ++c) {
    for (const ToolKey key : started[c]) {
      const bool by_case = std::find(finished[c].begin(), finished[c].end(),
                                     key) != finished[c].end();
      EXPECT_NE(by_case, ended_by_close.count(key) == 1) << "tool " << key;
      ++tools;
    }
    for (const std::string& home : homes[c]) {
      // By its case, by close or both; once more by close after its case.
      EXPECT_GE(removals.count(home), 1u) << home;
      EXPECT_LE(removals.count(home), 2u) << home;
      ++home_count;
    }
  }
  EXPECT_EQ(std::set<std::string>(removals.begin(), removals.end()).size(),
            home_count)
      << "only registered homes removed";
  std::size_t finished_by_cases = 0;
  for (const auto& keys : finished) finished_by_cases += keys.size();
  EXPECT_EQ(ended_by_close.size() + finished_by_cases, tools);
}

// A real directory tree under a scratch directory of the test's own.
class RemoveTreeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::path(SCRATCH_ROOT) /
            ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::remove_all(root_);
    fs::create_directories(root_ / "home/a/b/c");
    fs::create_directories(root_ / "home/d");
    fs::create_directories(root_ / "outside");
    std::ofstream(root_ / "home/a/b/c/file") << "x";
    std::ofstream(root_ / "home/d/file") << "y";
    std::ofstream(root_ / "outside/kept") << "z";
    fs::create_symlink(root_ / "outside", root_ / "home/link");
  }
  void TearDown() override { fs::remove_all(root_); }

  fs::path root_;
};

TEST_F(RemoveTreeTest, RemovesEverythingButWhatLinksPointAt) {
  EXPECT_TRUE(remove_tree(root_ / "home").ok());
  EXPECT_FALSE(fs::exists(root_ / "home"));
  EXPECT_TRUE(fs::exists(root_ / "outside/kept"));
  EXPECT_TRUE(remove_tree(root_ / "home").ok()) << "a missing tree is gone";
}

// A tool may leave a tree deeper than a case's stack could recurse into.
TEST_F(RemoveTreeTest, DeepTreeOnASmallStack) {
  fs::path deep = root_ / "home";
  for (int level = 0; level < 500; ++level) deep /= "d";
  fs::create_directories(deep);
  pthread_attr_t attributes;
  ASSERT_EQ(pthread_attr_init(&attributes), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attributes, 64 * 1024), 0);
  struct Job {
    fs::path home;
    bool removed = false;
  } job{root_ / "home"};
  pthread_t thread;
  ASSERT_EQ(pthread_create(
                &thread, &attributes,
                [](void* arg) -> void* {
                  auto* run = static_cast<Job*>(arg);
                  run->removed = remove_tree(run->home).ok();
                  return nullptr;
                },
                &job),
            0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attributes);
  EXPECT_TRUE(job.removed);
  EXPECT_FALSE(fs::exists(root_ / "home"));
}

TEST_F(RemoveTreeTest, NeedsOnlyOneFreeDescriptor) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Every descriptor number from the lowest free one up is refused, but
    // that one.
    const int lowest_free = ::open("/dev/null", O_RDONLY);
    if (lowest_free < 0) ::_exit(2);
    ::close(lowest_free);
    const rlimit limit{static_cast<rlim_t>(lowest_free + 1),
                       static_cast<rlim_t>(lowest_free + 1)};
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(2);
    ::_exit(remove_tree(root_ / "home").ok() ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_FALSE(fs::exists(root_ / "home"));
}

}  // namespace
}  // namespace golden
