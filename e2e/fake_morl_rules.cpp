/*
 * Turns rules into line-based text and back. Each line starts with "rule", "when" or "step", and
 * its place carries meaning: a "when" or "step" belongs to the last "rule" above it, and steps
 * before the first rule belong to `every_run`. Writer and reader must therefore change together.
 * Any malformed line that is noticed makes the whole parse return nothing, not a partial result.
 */
#include "e2e/fake_morl_rules.h"

#include <sstream>

namespace e2e::fake {

namespace {

// Texts travel as "x" and two hex digits a byte, so that any byte survives
// a line-based file.
std::string hex(const std::string& bytes) {
  // The leading "x" keeps an empty text a visible word, which reading by blanks would otherwise
  // skip. "A\n" becomes "x410a".
  static const char digits[] = "0123456789abcdef";
  std::string text = "x";
  for (const char c : bytes) {
    // Where char is signed, bytes from 0x80 up would be negative and index outside `digits`.
    const auto byte = static_cast<unsigned char>(c);
    text += digits[byte >> 4];
    text += digits[byte & 15];
  }
  return text;
}

std::optional<std::string> unhex(const std::string& text) {
  // The marker plus whole pairs always makes an odd size, so text[i + 1] below stays in range.
  if (text.empty() || text[0] != 'x' || text.size() % 2 != 1) return {};
  const auto value = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  std::string bytes;
  for (std::size_t i = 1; i < text.size(); i += 2) {
    const int high = value(text[i]);
    const int low = value(text[i + 1]);
    if (high < 0 || low < 0) return {};
    bytes += static_cast<char>(high * 16 + low);
  }
  return bytes;
}

// The kind is written as its number, so reordering StepKind changes what an existing file means.
// An exit step with count 3 gives "step 13 x x 3 0".
void write_step(std::ostringstream& out, const Step& step) {
  out << "step " << static_cast<int>(step.kind) << ' ' << hex(step.text) << ' '
      << hex(step.text2) << ' ' << step.count << ' ' << (step.expand ? 1 : 0)
      << '\n';
}

std::optional<Step> read_step(std::istringstream& line) {
  int kind = -1;
  std::string text, text2;
  Step step;
  int expand = 0;
  if (!(line >> kind >> text >> text2 >> step.count >> expand)) return {};
  // Checked before the cast, so run only sees kinds it knows. A kind added after the last one
  // needs kLastStepKind moved, or it is refused here.
  if (kind < 0 || kind > static_cast<int>(kLastStepKind)) return {};
  const std::optional<std::string> first = unhex(text);
  const std::optional<std::string> second = unhex(text2);
  if (!first || !second) return {};
  step.kind = static_cast<StepKind>(kind);
  step.text = *first;
  step.text2 = *second;
  step.expand = expand != 0;
  return step;
}

}  // namespace

std::string serialize(const Rules& rules) {
  std::ostringstream out;
  // Must come first: after a "rule" line, these steps would be read as that rule's own.
  for (const Step& step : rules.every_run) write_step(out, step);
  for (const Rule& rule : rules.rules) {
    out << "rule";
    for (const std::string& arg : rule.args) out << ' ' << hex(arg);
    out << '\n';
    if (rule.when_exists) out << "when " << hex(*rule.when_exists) << '\n';
    for (const Step& step : rule.steps) write_step(out, step);
  }
  return out.str();
}

std::optional<Rules> parse(const std::string& text) {
  Rules rules;
  std::istringstream in(text);
  std::string line_text;
  while (std::getline(in, line_text)) {
    std::istringstream line(line_text);
    std::string word;
    line >> word;
    if (word == "rule") {
      Rule rule;
      // A "rule" line without words is valid and matches a call without arguments.
      while (line >> word) {
        const std::optional<std::string> arg = unhex(word);
        if (!arg) return {};
        rule.args.push_back(*arg);
      }
      rules.rules.push_back(std::move(rule));
    } else if (word == "when") {
      if (rules.rules.empty() || !(line >> word)) return {};
      rules.rules.back().when_exists = unhex(word);
      if (!rules.rules.back().when_exists) return {};
    } else if (word == "step") {
      const std::optional<Step> step = read_step(line);
      if (!step) return {};
      (rules.rules.empty() ? rules.every_run : rules.rules.back().steps)
          .push_back(*step);
    } else {
      return {};
    }
  }
  return rules;
}

}  // namespace e2e::fake
