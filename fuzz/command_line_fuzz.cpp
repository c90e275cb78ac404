// Fuzz target: the runner's command line and the variables it reads. The
// input is cut at NUL bytes; a piece that starts with 0x01 is an environment
// entry "\x01NAME=VALUE", every other piece is the next argument (the first
// one being the program path).

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "runner/options.h"
#include "runner/utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> args;
  std::map<std::string, std::string, std::less<>> variables;
  if (!bytes.empty()) {
    for (std::string_view piece : fuzz::split(bytes, '\0')) {
      if (piece.starts_with('\x01')) {
        piece.remove_prefix(1);
        const std::size_t equals = piece.find('=');
        if (equals == piece.npos) continue;
        variables.emplace(piece.substr(0, equals), piece.substr(equals + 1));
      } else {
        args.emplace_back(piece);
      }
    }
  }
  // Like the process environment: a value that is not text is absent.
  const runner::EnvLookup env =
      [&variables](const std::string& name) -> std::optional<std::string> {
    const auto found = variables.find(name);
    if (found == variables.end() || !runner::is_valid_utf8(found->second)) {
      return std::nullopt;
    }
    return found->second;
  };

  const runner::ParseResult parsed = runner::parse_command_line(args, env);
  if (const auto* options = std::get_if<runner::ParsedOptions>(&parsed)) {
    FUZZ_CHECK(options->options.test_threads != std::size_t{0});
    FUZZ_CHECK(options->logfile_warning ==
               options->options.logfile.has_value());
  } else if (const auto* error = std::get_if<runner::OptionError>(&parsed)) {
    FUZZ_CHECK(!error->message.empty());
  } else if (const auto* stop = std::get_if<runner::ProcessStop>(&parsed)) {
    FUZZ_CHECK(!stop->message.empty());
  }
  return 0;
}
