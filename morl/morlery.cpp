/*
 * Turns perch operations into file system changes below one root, keeping nothing in memory but
 * that root and a counter. Ids are joined to the root unchecked, so they must have passed
 * id_problem first. Delivery writes a hidden temporary file and renames it to a name with the
 * message suffix; counting accepts only such finished names, so both sides depend on the same
 * suffix and leading dot. Listing reports directories with or without a marker, and readiness is a
 * separate question asked per id.
 */
#include "morlery.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <system_error>
#include <utility>

#include "perch_id.h"
#include "platform.h"

namespace fs = std::filesystem;

namespace morl {
namespace {

// These names are the format on disk. Changing one would make existing perches look stale or leave
// their mail uncounted.
constexpr char kReadyMarker[] = "ready";
constexpr char kInbox[] = "inbox";
// An array and not a pointer, because is_message_name takes its length with sizeof, less the
// terminating zero: 5 - 1 = 4.
constexpr char kMessageSuffix[] = ".msg";

// A path as UTF-8 text. string() would convert to the ANSI code page on
// Windows, and throw for a name outside it.
std::string path_text(const fs::path& path) {
  // u8string yields char8_t units, which do not convert to std::string implicitly, so they are
  // copied one by one.
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

std::string describe(std::string_view what, const fs::path& path,
                     const std::error_code& error) {
  return std::string(what) + " '" + path_text(path) + "': " + error.message();
}

// "2024-05-01T12:00:00Z" for the Date header.
std::string utc_text(std::chrono::system_clock::time_point when) {
  std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  // Stays empty when gmtime cannot represent the time, which leaves the Date header without a
  // value and does not stop the delivery.
  char text[32] = "";
  // The tool is single-threaded, so gmtime's shared buffer is safe here.
  // NOLINTNEXTLINE(concurrency-mt-unsafe): see above.
  if (const std::tm* tm = std::gmtime(&seconds)) {
    // On 0 (no room) the buffer's contents are undefined.
    if (std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", tm) == 0) {
      text[0] = '\0';
    }
  }
  return text;
}

// Rejects names with a leading dot, which is how deliver marks unfinished files, and requires
// something before the suffix. "017-5-0-a.msg" counts; ".017-5-0-a.tmp" and ".msg" do not.
bool is_message_name(const std::string& name) {
  constexpr std::size_t kSuffixSize = sizeof kMessageSuffix - 1;
  return !name.empty() && name.front() != '.' && name.size() > kSuffixSize &&
         name.compare(name.size() - kSuffixSize, kSuffixSize, kMessageSuffix) ==
             0;
}

}  // namespace

Morlery::Morlery(fs::path root) : root_(std::move(root)) {}

fs::path Morlery::perch_path(std::string_view id) const {
  return root_ / fs::path(std::string(id));
}

bool Morlery::setup(std::string_view id, std::string* err) {
  fs::path perch = perch_path(id);
  std::error_code error;
  // The inbox is made before the marker, so a new perch does not count as ready until it has a
  // place for mail.
  fs::create_directories(perch / kInbox, error);
  if (error) {
    *err = describe("cannot create", perch / kInbox, error);
    return false;
  }
  // Appending creates a missing marker and leaves an existing one as it is.
  fs::path marker = perch / kReadyMarker;
  std::ofstream file(marker, std::ios::app);
  if (!file) {
    *err = "cannot create '" + marker.string() + "'";
    return false;
  }
  return true;
}

bool Morlery::is_ready(std::string_view id) const {
  std::error_code error;
  // A missing perch, a missing marker and a directory called "ready" all give false.
  return fs::is_regular_file(perch_path(id) / kReadyMarker, error);
}

bool Morlery::deliver(std::string_view to, std::string_view from,
                      std::string_view body, std::string* err) {
  fs::path inbox = perch_path(to) / kInbox;
  std::error_code error;
  // A ready perch whose inbox was cleared by hand still takes mail.
  fs::create_directories(inbox, error);
  if (error) {
    *err = describe("cannot create", inbox, error);
    return false;
  }

  // One clock reading serves both the Date header and the file name, so the two agree.
  auto now = std::chrono::system_clock::now();
  std::string message = "From: " + std::string(from) + "\n" +
                        "Date: " + utc_text(now) + "\n\n" + std::string(body);

  long long nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(
                              now.time_since_epoch())
                              .count();
  for (;;) {
    // The longest stem fills this exactly: three numbers of up to 20 characters, three dashes and
    // the terminating zero make 64. The padding keeps text order equal to time order.
    char stem[64];
    (void)std::snprintf(stem, sizeof stem, "%020lld-%lu-%lu-", nanoseconds,
                        process_id(), delivery_counter_++);
    std::string name = stem + std::string(from);
    // Lies in the inbox itself, so the rename stays within one directory.
    fs::path temporary = inbox / ("." + name + ".tmp");
    error = write_new_file_synced(temporary, message);
    // The temporary name is taken only by a writer that shares our clock
    // reading and pid, so the next counter value is free.
    if (error == std::errc::file_exists) continue;
    if (error) {
      *err = describe("cannot write", temporary, error);
      return false;
    }
    fs::path final_path = inbox / (name + kMessageSuffix);
    error = replace_file(temporary, final_path);
    if (error) {
      std::error_code ignored;
      // A failed cleanup is ignored so that the caller hears why the rename failed.
      fs::remove(temporary, ignored);
      *err = describe("cannot store", final_path, error);
      return false;
    }
    return true;
  }
}

bool Morlery::stop(std::string_view id, std::string* err) {
  fs::path perch = perch_path(id);
  const std::error_code error = remove_tree(perch);
  if (error) {
    *err = describe("cannot remove", perch, error);
    return false;
  }
  return true;
}

bool Morlery::list(std::vector<std::string>* ids, std::string* err) const {
  ids->clear();
  std::error_code error;
  if (!fs::exists(root_, error)) {
    // A missing root gives false with no error set, while a root that could not be examined gives
    // false with one.
    if (!error) return true;
    *err = describe("cannot read", root_, error);
    return false;
  }
  fs::directory_iterator it(root_, error);
  for (; !error && it != fs::directory_iterator(); it.increment(error)) {
    std::string name = path_text(it->path().filename());
    std::error_code kind_error;
    // The separate error code means an entry that cannot be examined is skipped without ending the
    // scan.
    if (!id_problem(name) && it->is_directory(kind_error)) {
      ids->push_back(std::move(name));
    }
  }
  if (error) {
    *err = describe("cannot read", root_, error);
    return false;
  }
  // Directory order is unspecified; sorting by bytes puts "B" before "a".
  std::sort(ids->begin(), ids->end());
  return true;
}

bool Morlery::count_pending(std::string_view id, std::size_t* count,
                            std::string* err) const {
  *count = 0;
  fs::path inbox = perch_path(id) / kInbox;
  std::error_code error;
  // No inbox means no mail, not a failure. When reading fails later, `*count` holds a partial
  // number, so callers should use it only after a true result.
  if (!fs::is_directory(inbox, error)) return true;
  fs::directory_iterator it(inbox, error);
  for (; !error && it != fs::directory_iterator(); it.increment(error)) {
    std::error_code kind_error;
    if (is_message_name(path_text(it->path().filename())) &&
        it->is_regular_file(kind_error)) {
      ++*count;
    }
  }
  if (error) {
    *err = describe("cannot read", inbox, error);
    return false;
  }
  return true;
}

}  // namespace morl
