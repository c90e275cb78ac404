// A TEST STAND-IN for bash, not a shell. Wine cannot run the Linux bash from
// a Windows program, so the Windows tests put this program on Wine's PATH
// under the name bash.exe. It understands exactly the pipeline the golden
// suite writes:
//
//   bash -c "echo '<text>' | '<program>' <arguments>"
//
// with bash's single-quote rules ('\'' for a quote inside a quoted text) and
// plain words as arguments. It checks that the script arrived whole through
// Windows command-line quoting (anything else is an error, exit status 2),
// runs the program with the arguments and the text plus a line break on its
// standard input, its own standard output and error passed on, and returns
// the program's exit code.
#include "runner/win32.h"
// windows.h first: the shell header depends on its types.
#include <shellapi.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runner/utf16.h"
#include "tests/suite_os-win32.h"

namespace {

constexpr int kUsageStatus = 2;

void say(std::string_view text) {
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_ERROR_HANDLE), text.data(),
            static_cast<DWORD>(text.size()), &written, nullptr);
}

int refuse(std::string_view why, std::string_view script) {
  say("bash stand-in: " + std::string(why) + ": " + std::string(script) + "\n");
  return kUsageStatus;
}

// One shell word at the start of `rest`: quoted parts in single quotes,
// unquoted parts of characters other than blanks, quotes, backslashes and
// shell operators. Consumes the word and returns it; nothing when `rest`
// does not start with such a word.
std::optional<std::string> take_word(std::string_view& rest) {
  std::string word;
  bool any = false;
  while (!rest.empty() && rest.front() != ' ') {
    if (rest.front() == '\'') {
      const std::size_t close = rest.find('\'', 1);
      if (close == std::string_view::npos) return std::nullopt;
      word.append(rest.substr(1, close - 1));
      rest.remove_prefix(close + 1);
    } else if (rest.front() == '\\' && rest.size() >= 2 && rest[1] == '\'') {
      word += '\'';
      rest.remove_prefix(2);
    } else if (std::string_view("\"\\|&;<>()$`*?[]#~=%").find(rest.front()) !=
               std::string_view::npos) {
      return std::nullopt;
    } else {
      word += rest.front();
      rest.remove_prefix(1);
    }
    any = true;
  }
  if (!any) return std::nullopt;
  return word;
}

bool take(std::string_view& rest, std::string_view expected) {
  if (rest.substr(0, expected.size()) != expected) return false;
  rest.remove_prefix(expected.size());
  return true;
}

}  // namespace

int main() {
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::string> args;
  for (int i = 0; wide != nullptr && i < count; ++i) {
    args.push_back(
        runner::utf8_from_utf16(reinterpret_cast<const char16_t*>(wide[i])));
  }
  if (args.size() != 3 || args[1] != "-c") {
    say("bash stand-in: usage: bash -c '<pipeline>'\n");
    return kUsageStatus;
  }
  const std::string& script = args[2];
  std::string_view rest = script;
  std::optional<std::string> text;
  std::optional<std::string> program;
  if (!take(rest, "echo ") || !(text = take_word(rest)) || !take(rest, " | ") ||
      !(program = take_word(rest))) {
    return refuse("not the golden suite's pipeline", script);
  }
  std::vector<std::string> program_args;
  while (!rest.empty()) {
    if (!take(rest, " "))
      return refuse("not the golden suite's pipeline", script);
    std::optional<std::string> word = take_word(rest);
    if (!word) return refuse("not the golden suite's pipeline", script);
    program_args.push_back(*word);
  }

  SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  if (!CreatePipe(&read_end, &write_end, &inheritable, 0)) {
    return refuse("cannot make a pipe", script);
  }
  runner::UniqueHandle in_read(read_end);
  runner::UniqueHandle in_write(write_end);
  if (!SetHandleInformation(in_write.get(), HANDLE_FLAG_INHERIT, 0)) {
    return refuse("cannot make a pipe", script);
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in_read.get();
  startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  std::u16string line = golden::win32::command_line(*program, program_args);
  const std::u16string file = runner::utf16_from_utf8(*program);
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(reinterpret_cast<const wchar_t*>(file.c_str()),
                      reinterpret_cast<wchar_t*>(line.data()), nullptr, nullptr,
                      TRUE, 0, nullptr, nullptr, &startup, &process)) {
    say("bash: " + *program + ": No such file or directory\n");
    return 127;
  }
  const runner::UniqueHandle child(process.hProcess);
  const runner::UniqueHandle child_thread(process.hThread);
  in_read.reset();
  const std::string input = *text + "\n";
  DWORD written = 0;
  // A program that ignores its input may close it early; that is its
  // business, as in a real pipeline.
  WriteFile(in_write.get(), input.data(), static_cast<DWORD>(input.size()),
            &written, nullptr);
  in_write.reset();
  WaitForSingleObject(child.get(), INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(child.get(), &code);
  return static_cast<int>(code);
}
