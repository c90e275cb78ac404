// File: morl/perch_id.h
//
// Perch ids: the names under which sessions get their mail. An id becomes a
// directory name under the state directory, so every id is checked before it
// touches the file system.
//
// Example:
//   if (std::optional<std::string> problem = morl::id_problem(id))
//     report("invalid id '" + id + "': " + *problem);
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace morl {

// The longest id, in bytes.
inline constexpr std::size_t kMaxIdBytes = 64;

// Why `id` is not a valid perch id, or nothing when it is one. A valid id has
// 1 to kMaxIdBytes bytes, each a letter, a digit, '.', '_' or '-', and is
// neither "." nor "..", so it always names one entry inside its parent.
std::optional<std::string> id_problem(std::string_view id);

}  // namespace morl
