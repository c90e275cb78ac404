// File: morl/morlery.h
//
// The state directory of the tool: one perch per session id.
//
//   <root>/<id>/ready         marker: the perch takes deliveries
//   <root>/<id>/inbox/*.msg   delivered messages, oldest name first
//
// A perch directory without its `ready` marker is stale: it takes no
// deliveries, and the session cleanup removes it. Entries under the root whose
// names are not valid ids are not perches and are never touched.
//
// A message file holds a small header, a blank line and the body unchanged:
//
//   From: senderid
//   Date: 2024-05-01T12:00:00Z
//
//   hello world
//
// Its name is <nanoseconds since 1970, 20 digits>-<pid>-<counter>-<from>.msg,
// so names sort by delivery time and two writers never pick the same one.
// A delivery is written to a temporary name starting with '.' and renamed
// into place, so a reader sees a whole message or none.
//
// Every operation expects ids that passed `id_problem` and reports failures
// as a human-readable text in `*err` with a false result.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace morl {

class Morlery {
 public:
  // `root` need not exist; operations that write create it.
  explicit Morlery(std::filesystem::path root);

  // Makes the perch `id` with its inbox and `ready` marker. An existing perch
  // keeps its messages.
  bool setup(std::string_view id, std::string* err);

  // Whether `id` has a perch that takes deliveries.
  bool is_ready(std::string_view id) const;

  // Stores `body` as a message from `from` in the inbox of the ready perch
  // `to`.
  bool deliver(std::string_view to, std::string_view from,
               std::string_view body, std::string* err);

  // Removes the perch `id` with everything in it; a missing perch is fine.
  bool stop(std::string_view id, std::string* err);

  // The ids of all perches, stale ones included, sorted bytewise. A missing
  // root holds none.
  bool list(std::vector<std::string>* ids, std::string* err) const;

  // The number of whole messages waiting in the inbox of `id` (0 when it has
  // no inbox).
  bool count_pending(std::string_view id, std::size_t* count,
                     std::string* err) const;

 private:
  std::filesystem::path perch_path(std::string_view id) const;

  std::filesystem::path root_;
  // Tells apart the messages one process delivers within one clock tick.
  unsigned long delivery_counter_ = 0;
};

}  // namespace morl
