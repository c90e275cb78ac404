/*
 * Tests the expansion of terminfo parameter strings, a small stack language in which percent
 * operators push, combine and print 32-bit integers. One table pairs strings and parameters with
 * the expected bytes, another pairs malformed strings with the exact error message. Further tests
 * cover variables that must not survive a call, the largest accepted field width, and random
 * strings that have to end in either a result or an invalid_data error.
 */
#include "runner/terminal/param_string.h"

#include <random>
#include <vector>

#include "gtest/gtest.h"

namespace runner::terminal {
namespace {

// One successful expansion; params[0] is what %p1 pushes, and parameters beyond the end of the
// list read as zero.
struct ExpansionCase {
  const char* name;
  const char* capability;
  std::vector<std::int32_t> params;
  const char* expected;
};

// Operators work in postfix order, the value pushed last being popped first: the nine-parameter
// row pushes 9 down to 1 and so prints 1 to 9. Division truncates towards zero, so -7 / 2 gives -3
// with remainder -1. In the else-if chain the value 9 fails 9 < 8, passes 9 < 16, and prints "9"
// followed by 9 - 8, hence "91". The smallest number is built as 0 - 2147483647 - 1, because a
// constant in braces can't be negative.
const ExpansionCase kExpansions[] = {
    {"plain text", "\x1b[0m", {}, "\x1b[0m"},
    {"percent", "100%%", {}, "100%"},
    {"character", "%p1%c%p2%c", {65, 0x1b}, "A\x1b"},
    {"decimal", "%p1%d", {-5}, "-5"},
    {"octal", "%p1%o", {8}, "10"},
    {"hex", "%p1%x,%p1%X", {255}, "ff,FF"},
    {"negative hex is unsigned", "%p1%x", {-1}, "ffffffff"},
    {"left aligned after colon", "%p1%:-5d|", {42}, "42   |"},
    {"plus after colon", "%p1%:+d", {42}, "+42"},
    {"space flag", "%p1% d", {42}, " 42"},
    {"alternate forms", "%p1%#x %p2%#o %p2%#X", {255, 8}, "0xff 010 0X8"},
    {"zero padding", "%p1%05d", {42}, "00042"},
    {"precision", "%p1%.3d", {7}, "007"},
    {"width and precision", "%p1%8.3x|", {255}, "     0ff|"},
    {"two-digit field", "%p2%2dc%p1%2dY", {3, 12}, "12c 3Y"},
    {"nine parameters",
     "%p9%p8%p7%p6%p5%p4%p3%p2%p1%d%d%d%d%d%d%d%d%d",
     {1, 2, 3, 4, 5, 6, 7, 8, 9},
     "123456789"},
    {"missing parameters are zero", "%p1%d%p9%d", {}, "00"},
    {"dynamic and static variables", "%p1%Pa%p2%PA%ga%d%gA%d", {3, 4}, "34"},
    {"unset variables are zero", "%ga%d%gZ%d", {}, "00"},
    {"character constant", "%'a'%d", {}, "97"},
    {"offset by a blank", "%p1%' '%+%c", {33}, "A"},
    {"integer constant", "%{42}%d %{2147483647}%d", {}, "42 2147483647"},
    {"empty integer constant", "%{}%d", {}, "0"},
    {"arithmetic in postfix order",
     "%{7}%{2}%+%d %{7}%{2}%-%d %{7}%{2}%*%d %{7}%{2}%/%d %{7}%{2}%m%d",
     {},
     "9 5 14 3 1"},
    {"negative division", "%{0}%{7}%-%{2}%/%d %{0}%{7}%-%{2}%m%d", {}, "-3 -1"},
    {"division by zero gives zero", "%{7}%{0}%/%d %{7}%{0}%m%d", {}, "0 0"},
    {"addition wraps", "%{2147483647}%{1}%+%d", {}, "-2147483648"},
    {"multiplication wraps", "%{65536}%{65536}%*%d", {}, "0"},
    {"smallest number divided by -1 wraps",
     "%{0}%{2147483647}%-%{1}%-%Px%gx%{0}%{1}%-%/%d %gx%{0}%{1}%-%m%d",
     {},
     "-2147483648 0"},
    {"bit operations",
     "%{12}%{10}%&%d %{12}%{10}%|%d %{12}%{10}%^%d",
     {},
     "8 14 6"},
    {"comparisons", "%{1}%{2}%<%d%{1}%{2}%>%d%{2}%{2}%=%d", {}, "101"},
    {"logical and, or",
     "%{1}%{0}%A%d%{1}%{2}%A%d%{1}%{0}%O%d%{0}%{0}%O%d",
     {},
     "0110"},
    {"unary operators", "%{0}%!%d %{5}%!%d %{0}%~%d", {}, "1 0 -1"},
    {"increment first two", "%i%p1%d;%p2%d;%p3%d", {0, 9, 5}, "1;10;5"},
    {"then branch", "%?%p1%tyes%eno%;", {1}, "yes"},
    {"else branch", "%?%p1%tyes%eno%;", {0}, "no"},
    {"no else", "[%?%p1%tyes%;]", {0}, "[]"},
    {"else-if chain, first",
     "%?%p1%{8}%<%t3%p1%d%e%p1%{16}%<%t9%p1%{8}%-%d%e38;5;%p1%d%;",
     {1},
     "31"},
    {"else-if chain, second",
     "%?%p1%{8}%<%t3%p1%d%e%p1%{16}%<%t9%p1%{8}%-%d%e38;5;%p1%d%;",
     {9},
     "91"},
    {"else-if chain, last",
     "%?%p1%{8}%<%t3%p1%d%e%p1%{16}%<%t9%p1%{8}%-%d%e38;5;%p1%d%;",
     {100},
     "38;5;100"},
    {"nested, inner then", "%?%p1%t%?%p2%ta%eb%;%ec%;.", {1, 1}, "a."},
    {"nested, inner else", "%?%p1%t%?%p2%ta%eb%;%ec%;.", {1, 0}, "b."},
    {"nested, outer else", "%?%p1%t%?%p2%ta%eb%;%ec%;.", {0, 1}, "c."},
    {"skipped branch holds percents", "%?%p1%t%%%'%'%e-%;", {0}, "-"},
    {"padding is left out", "a$<5>b$<2.5*/>c$<10/*>d", {}, "abcd"},
    {"other dollar text stays", "$<a>$<.5>$<5$5", {}, "$<a>$<.5>$<5$5"},
    {"trailing percent", "ab%", {}, "ab"},
};

TEST(ParamStringTest, ExpandsEachOperator) {
  for (const ExpansionCase& row : kExpansions) {
    SCOPED_TRACE(row.name);
    Result<std::string> result =
        expand_param_string(row.capability, row.params);
    // Ends the whole test at the first row that fails to expand, since value() has nothing to
    // compare; a wrong text below only marks its row and the loop goes on.
    ASSERT_TRUE(result.ok()) << result.error().debug();
    EXPECT_EQ(result.value(), row.expected);
  }
}

// The first call stores 5 in a lower-case (dynamic) and an upper-case (static) variable. The
// second must read both as zero, so even static variables do not carry over between calls.
TEST(ParamStringTest, EveryExpansionStartsWithFreshVariables) {
  const std::vector<std::int32_t> params = {5};
  ASSERT_TRUE(expand_param_string("%p1%Pa%p1%PZ", params).ok());
  Result<std::string> second = expand_param_string("%ga%d%gZ%d", {});
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(second.value(), "00");
}

// One malformed string and the full text that its error must display.
struct ErrorCase {
  const char* name;
  const char* capability;
  const char* message;
};

// Several rows sit just past a limit: 2147483648 is one more than the largest 32-bit integer, and
// 1025 one more than the widest field. The much longer widths and precisions must give the same
// overflow errors instead of wrapping round to a small number. An operator that isn't printable
// appears escaped in its message, as \x01.
const ErrorCase kErrors[] = {
    {"print with nothing pushed", "%d", "stack is empty"},
    {"binary operator with one value", "%{1}%+", "stack is empty"},
    {"condition with nothing pushed", "%?%tx%;", "stack is empty"},
    {"store with nothing pushed", "%Pa", "stack is empty"},
    {"character with nothing pushed", "%c", "stack is empty"},
    {"length of a number", "%p1%l", "a non-str was used with %l"},
    {"string of a number", "%p1%s", "non-number on stack with %s"},
    {"formatted string of a number", "%p1%:-5s", "non-number on stack with %s"},
    {"unknown operator", "%z", "unrecognized format option z"},
    {"unknown control byte", "%\x01", "unrecognized format option \\x01"},
    {"store to a digit", "%p1%P1", "bad variable name in %P"},
    {"store at the end", "%p1%P", "bad variable name in %P"},
    {"fetch from a digit", "%g1", "bad variable name in %g"},
    {"parameter zero", "%p0", "bad param number"},
    {"parameter at the end", "%p", "bad param number"},
    {"unclosed character", "%'a", "malformed character constant"},
    {"two characters", "%'ab'", "malformed character constant"},
    {"constant too large", "%{2147483648}", "int constant too large"},
    {"constant with a letter", "%{1x}", "bad int constant"},
    {"negative constant", "%{-1}", "bad int constant"},
    {"unclosed constant", "%{12", "bad int constant"},
    {"huge width", "%p1%99999999999d", "format width overflow"},
    {"width past the bound", "%p1%1025d", "format width overflow"},
    {"huge precision", "%p1%.99999999999d", "format precision overflow"},
    {"character with a width", "%p1%:5c", "invalid format specifier"},
    {"conversion cut short", "%p1%5", "invalid format specifier"},
    {"flag twice a colon", "%p1%::d", "invalid format specifier"},
};

TEST(ParamStringTest, MalformedStringsFailWithTheirFault) {
  // A single parameter is enough: rows with %p1 get a number on the stack, and the "stack is
  // empty" rows get there by pushing too little themselves.
  const std::vector<std::int32_t> params = {1};
  for (const ErrorCase& row : kErrors) {
    SCOPED_TRACE(row.name);
    Result<std::string> result = expand_param_string(row.capability, params);
    // If a row expands after all, the text it produced is printed with the failure.
    ASSERT_FALSE(result.ok()) << result.value();
    EXPECT_EQ(result.error().kind(), ErrorKind::invalid_data);
    EXPECT_EQ(result.error().display(), row.message);
  }
}

// Precision 1024 pads the 7 with 1023 zeros, and width 1024 then has nothing left to add. Both
// limits are therefore inclusive; the error table covers 1025.
TEST(ParamStringTest, WidthAtTheBoundIsFormatted) {
  const std::vector<std::int32_t> params = {7};
  Result<std::string> result = expand_param_string("%p1%1024.1024d", params);
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(result.value(), std::string(1023, '0') + "7");
}

// Strings drawn from the language's own characters, cut anywhere: each
// expands or fails with an error, and under the sanitizers never reads or
// computes out of bounds.
TEST(ParamStringTest, ArbitraryOperatorSoupNeverCrashes) {
  // The percent sign is listed four times, so that operators start often enough for the strings to
  // reach past plain text.
  const std::string alphabet =
      "%%%%pPg'{}0123456789azAZ?te;cdoxXsl+-*/m&|^=><AO!~i:#. $<>";
  // The fixed seed makes a failure repeatable: the same library draws the same strings on every
  // run.
  std::mt19937 random(12345);
  std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
  // Both ends are included, so empty strings are tried too.
  std::uniform_int_distribution<std::size_t> length(0, 24);
  // Nine values, so that each of %p1 to %p9 finds one, with both ends of the 32-bit range, zero
  // and -1 among them to provoke overflow and division edge cases. The smallest is written as a
  // subtraction because 2147483648 does not fit an int literal.
  const std::vector<std::int32_t> params = {
      1, -1, 2147483647, -2147483647 - 1, 0, 7, 9, 100, 65};
  for (int i = 0; i < 20000; ++i) {
    // The blanks only set the length; the next line overwrites each of them.
    std::string capability(length(random), ' ');
    for (char& c : capability) c = alphabet[pick(random)];
    Result<std::string> result = expand_param_string(capability, params);
    // Either outcome is fine for a random string, but a failure must be of the kind used for
    // malformed input.
    if (!result.ok()) {
      EXPECT_EQ(result.error().kind(), ErrorKind::invalid_data) << capability;
    }
  }
}

}  // namespace
}  // namespace runner::terminal
