// File: runner/environment.h
//
// Reading environment variables. Run control reads its settings through an
// `EnvLookup` so that tests can supply an environment of their own.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace runner {

// The value of a variable; absent when it is unset or not valid UTF-8
// (a value that is not text counts as absent everywhere in run control).
using EnvLookup =
    std::function<std::optional<std::string>(const std::string& name)>;

// Looks up `name` in the process environment. Safe to call from any thread
// as long as nothing changes the environment, which nothing in this program
// does.
std::optional<std::string> process_env(const std::string& name);

// Looks up `name` and returns its bytes whatever they are: for values that
// are paths, which need not be text. Callers that want text check it.
std::optional<std::string> process_env_bytes(const std::string& name);

}  // namespace runner
