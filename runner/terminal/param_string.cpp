#include "runner/terminal/param_string.h"

#include <array>
#include <cassert>
#include <cstdio>
#include <limits>
#include <optional>
#include <vector>

namespace runner::terminal {

namespace {

SystemError expansion_error(std::string text) {
  return SystemError::with_text(ErrorKind::invalid_data, std::move(text));
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Wrapping arithmetic on the 32-bit numbers of the language: computed on
// unsigned values, where overflow is defined, and converted back.
std::int32_t wrap(std::uint32_t value) {
  return static_cast<std::int32_t>(value);
}

std::int32_t apply_binary(char op, std::int32_t a, std::int32_t b) {
  auto ua = static_cast<std::uint32_t>(a);
  auto ub = static_cast<std::uint32_t>(b);
  switch (op) {
    case '+':
      return wrap(ua + ub);
    case '-':
      return wrap(ua - ub);
    case '*':
      return wrap(ua * ub);
    case '/':
      // A zero divisor gives 0, and the one quotient that does not fit
      // wraps to itself.
      if (b == 0) return 0;
      if (b == -1) return wrap(0u - ua);
      return a / b;
    case 'm':
      if (b == 0 || b == -1) return 0;
      return a % b;
    case '&':
      return wrap(ua & ub);
    case '|':
      return wrap(ua | ub);
    case '^':
      return wrap(ua ^ ub);
    case '=':
      return a == b;
    case '>':
      return a > b;
    case '<':
      return a < b;
    case 'A':
      return a != 0 && b != 0;
    case 'O':
      return a != 0 || b != 0;
  }
  assert(false && "not a binary operator");
  return 0;
}

bool is_binary_operator(char op) {
  switch (op) {
    case '+':
    case '-':
    case '*':
    case '/':
    case 'm':
    case '&':
    case '|':
    case '^':
    case '=':
    case '>':
    case '<':
    case 'A':
    case 'O':
      return true;
    default:
      return false;
  }
}

// A printf-style conversion: "%" [":"] flags [width] ["." precision] and
// one of d o x X s.
struct Conversion {
  std::string flags;  // the printf flags, each at most once
  std::int32_t width = 0;
  std::int32_t precision = -1;  // -1: none given
  char kind = 'd';
};

// The text of one character for a message: printable ASCII as itself, any
// other byte as a \x escape, so that the message stays valid text.
std::string describe_char(char c) {
  auto byte = static_cast<unsigned char>(c);
  if (byte >= 0x20 && byte < 0x7F) return std::string(1, c);
  std::array<char, 8> text{};
  (void)std::snprintf(text.data(), text.size(), "\\x%02x", byte);
  return text.data();
}

class Expander {
 public:
  Expander(std::string_view text, std::span<const std::int32_t> params)
      : text_(text) {
    assert(params.size() <= params_.size());
    for (std::size_t i = 0; i < params.size() && i < params_.size(); ++i) {
      params_[i] = params[i];
    }
  }

  Result<std::string> run() {
    while (pos_ < text_.size()) {
      char c = text_[pos_++];
      if (c == '$' && skip_padding()) continue;
      if (c != '%') {
        out_ += c;
        continue;
      }
      // A "%" that ends the string has nothing to do.
      if (pos_ == text_.size()) break;
      Status status = run_operator(text_[pos_++]);
      if (!status.ok()) return status.error();
    }
    return std::move(out_);
  }

 private:
  Status run_operator(char op) {
    if (is_binary_operator(op)) {
      if (stack_.size() < 2) return stack_empty();
      std::int32_t b = pop();
      std::int32_t a = pop();
      stack_.push_back(apply_binary(op, a, b));
      return {};
    }
    switch (op) {
      case '%':
        out_ += '%';
        return {};
      case 'c':
        if (stack_.empty()) return stack_empty();
        out_ += static_cast<char>(pop());
        return {};
      case 's':
        // Only numbers reach the stack, and they have no string form.
        if (stack_.empty()) return stack_empty();
        return expansion_error("non-number on stack with %s");
      case 'l':
        if (stack_.empty()) return stack_empty();
        return expansion_error("a non-str was used with %l");
      case 'd':
      case 'o':
      case 'x':
      case 'X': {
        Conversion conversion;
        conversion.kind = op;
        return print(conversion);
      }
      case ':':
      case '#':
      case ' ':
      case '.':
      case '0':
      case '1':
      case '2':
      case '3':
      case '4':
      case '5':
      case '6':
      case '7':
      case '8':
      case '9': {
        --pos_;
        Result<Conversion> conversion = parse_conversion();
        if (!conversion.ok()) return conversion.status();
        return print(conversion.value());
      }
      case 'p': {
        if (pos_ == text_.size() || text_[pos_] < '1' || text_[pos_] > '9') {
          return expansion_error("bad param number");
        }
        stack_.push_back(params_[static_cast<std::size_t>(text_[pos_] - '1')]);
        ++pos_;
        return {};
      }
      case 'P': {
        std::int32_t* variable = variable_at_pos();
        if (variable == nullptr) {
          return expansion_error("bad variable name in %P");
        }
        if (stack_.empty()) return stack_empty();
        *variable = pop();
        return {};
      }
      case 'g': {
        std::int32_t* variable = variable_at_pos();
        if (variable == nullptr) {
          return expansion_error("bad variable name in %g");
        }
        stack_.push_back(*variable);
        return {};
      }
      case '\'':
        if (pos_ + 1 >= text_.size() || text_[pos_ + 1] != '\'') {
          return expansion_error("malformed character constant");
        }
        stack_.push_back(static_cast<unsigned char>(text_[pos_]));
        pos_ += 2;
        return {};
      case '{':
        return push_int_constant();
      case '!':
        if (stack_.empty()) return stack_empty();
        stack_.push_back(pop() == 0);
        return {};
      case '~':
        if (stack_.empty()) return stack_empty();
        stack_.push_back(wrap(~static_cast<std::uint32_t>(pop())));
        return {};
      case 'i':
        params_[0] = wrap(static_cast<std::uint32_t>(params_[0]) + 1);
        params_[1] = wrap(static_cast<std::uint32_t>(params_[1]) + 1);
        return {};
      case '?':
      case ';':
        return {};
      case 't':
        if (stack_.empty()) return stack_empty();
        if (pop() == 0) skip_branch(/*stop_at_else=*/true);
        return {};
      case 'e':
        // Reached at the end of a taken branch: the rest of the
        // conditional is not taken.
        skip_branch(/*stop_at_else=*/false);
        return {};
      default:
        return expansion_error("unrecognized format option " +
                               describe_char(op));
    }
  }

  static SystemError stack_empty() { return expansion_error("stack is empty"); }

  std::int32_t pop() {
    std::int32_t value = stack_.back();
    stack_.pop_back();
    return value;
  }

  // The variable named at pos_ (a-z dynamic, A-Z static), consuming its
  // name; null when pos_ holds no letter.
  std::int32_t* variable_at_pos() {
    if (pos_ == text_.size()) return nullptr;
    char name = text_[pos_];
    if (name >= 'a' && name <= 'z') {
      ++pos_;
      return &dynamic_[static_cast<std::size_t>(name - 'a')];
    }
    if (name >= 'A' && name <= 'Z') {
      ++pos_;
      return &static_[static_cast<std::size_t>(name - 'A')];
    }
    return nullptr;
  }

  Status push_int_constant() {
    std::int64_t value = 0;
    while (true) {
      if (pos_ == text_.size()) return expansion_error("bad int constant");
      char c = text_[pos_++];
      if (c == '}') break;
      if (!is_digit(c)) return expansion_error("bad int constant");
      value = value * 10 + (c - '0');
      if (value > std::numeric_limits<std::int32_t>::max()) {
        return expansion_error("int constant too large");
      }
    }
    stack_.push_back(static_cast<std::int32_t>(value));
    return {};
  }

  // Reads a decimal field of a conversion at pos_; nullopt when it passes
  // kMaxFieldWidth.
  std::optional<std::int32_t> read_field() {
    std::int32_t value = 0;
    while (pos_ < text_.size() && is_digit(text_[pos_])) {
      value = value * 10 + (text_[pos_++] - '0');
      if (value > kMaxFieldWidth) return std::nullopt;
    }
    return value;
  }

  Result<Conversion> parse_conversion() {
    Conversion conversion;
    // A ":" lets "-" and "+" be flags instead of operators.
    if (text_[pos_] == ':') ++pos_;
    while (pos_ < text_.size()) {
      char c = text_[pos_];
      if (c != '-' && c != '+' && c != '#' && c != ' ' && c != '0') break;
      if (conversion.flags.find(c) == std::string::npos) {
        conversion.flags += c;
      }
      ++pos_;
    }
    std::optional<std::int32_t> width = read_field();
    if (!width) return expansion_error("format width overflow");
    conversion.width = *width;
    if (pos_ < text_.size() && text_[pos_] == '.') {
      ++pos_;
      std::optional<std::int32_t> precision = read_field();
      if (!precision) return expansion_error("format precision overflow");
      conversion.precision = *precision;
    }
    if (pos_ == text_.size()) {
      return expansion_error("invalid format specifier");
    }
    char kind = text_[pos_++];
    if (kind != 'd' && kind != 'o' && kind != 'x' && kind != 'X' &&
        kind != 's') {
      return expansion_error("invalid format specifier");
    }
    conversion.kind = kind;
    return conversion;
  }

  // Pops a number and prints it as printf would with the same conversion.
  Status print(const Conversion& conversion) {
    if (stack_.empty()) return stack_empty();
    if (conversion.kind == 's') {
      return expansion_error("non-number on stack with %s");
    }
    std::int32_t value = pop();
    std::string format = "%";
    for (char flag : conversion.flags) {
      // "#" means nothing for a decimal, and printf leaves it undefined.
      if (flag == '#' && conversion.kind == 'd') continue;
      format += flag;
    }
    format += "*.*";
    format += conversion.kind;
    // Both fields are at most kMaxFieldWidth, so the text fits this bound.
    std::array<char, 2 * kMaxFieldWidth + 32> buffer{};
    int length;
    if (conversion.kind == 'd') {
      length = std::snprintf(buffer.data(), buffer.size(), format.c_str(),
                             conversion.width, conversion.precision, value);
    } else {
      length = std::snprintf(buffer.data(), buffer.size(), format.c_str(),
                             conversion.width, conversion.precision,
                             static_cast<unsigned>(value));
    }
    assert(length >= 0 && static_cast<std::size_t>(length) < buffer.size());
    out_.append(buffer.data(), static_cast<std::size_t>(length));
    return {};
  }

  // Moves pos_ past the untaken part of a conditional: to just after the
  // "%e" of this level (when `stop_at_else`) or its closing "%;". Nested
  // conditionals are skipped whole.
  void skip_branch(bool stop_at_else) {
    int depth = 0;
    while (pos_ < text_.size()) {
      if (text_[pos_++] != '%') continue;
      if (pos_ == text_.size()) return;
      char op = text_[pos_++];
      if (op == '?') {
        ++depth;
      } else if (op == ';') {
        if (depth == 0) return;
        --depth;
      } else if (op == 'e' && stop_at_else && depth == 0) {
        return;
      }
    }
  }

  // At pos_ just past a "$": when "<" delay ">" follows, moves past it and
  // returns true. The delay is digits, an optional fraction, and any of the
  // "*" (per line) and "/" (mandatory) marks.
  bool skip_padding() {
    std::size_t at = pos_;
    if (at == text_.size() || text_[at] != '<') return false;
    ++at;
    std::size_t digits_at = at;
    while (at < text_.size() && is_digit(text_[at])) ++at;
    if (at == digits_at) return false;
    if (at < text_.size() && text_[at] == '.') {
      ++at;
      while (at < text_.size() && is_digit(text_[at])) ++at;
    }
    while (at < text_.size() && (text_[at] == '*' || text_[at] == '/')) ++at;
    if (at == text_.size() || text_[at] != '>') return false;
    pos_ = at + 1;
    return true;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  std::array<std::int32_t, 9> params_{};
  std::array<std::int32_t, 26> dynamic_{};
  std::array<std::int32_t, 26> static_{};
  std::vector<std::int32_t> stack_;
  std::string out_;
};

}  // namespace

Result<std::string> expand_param_string(std::string_view capability,
                                        std::span<const std::int32_t> params) {
  return Expander(capability, params).run();
}

}  // namespace runner::terminal
