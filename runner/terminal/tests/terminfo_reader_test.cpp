/*
 * Builds compiled terminfo entries byte by byte and checks what parse_terminal_entry makes of
 * them: names and capabilities for a good entry, an error for a bad one. The hand-made cases share
 * EntryBytes: a test sets its fields, calls build() and hands the resulting string to the parser.
 * The last two tests turn to entries made by real tools, first damaging copies of one to see that
 * the parser copes, then comparing compiled fixtures with known values. Both work in a scratch
 * directory and skip when what they need is not installed.
 */
#include "runner/terminal/terminfo_reader.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "runner/terminal/tests/terminal_test_support.h"

namespace runner::terminal {
namespace {

using testing::ScopedTempDir;

// The bytes of a compiled entry, built field by field. The header counts
// follow the sections unless a test sets them itself.
struct EntryBytes {
  // Octal 0432 is 0x011A and stands for 16-bit numbers; 01036 is 0x021E and stands for 32-bit
  // ones. build() picks the number width from this value alone.
  std::uint16_t magic = 0432;
  // The length of 19 takes in the closing NUL, which belongs to the section: 4 + 1 + 13 characters
  // and the NUL. Without an explicit length the string would end before it.
  std::string names = std::string("fake|fake terminal\0", 19);
  std::vector<std::uint8_t> booleans;
  std::vector<std::int64_t> numbers;  // written in the magic's width
  std::vector<std::uint16_t> strings;
  std::string table;
  std::string extended;  // anything after the string table

  // These replace a count in the header and leave the section itself alone, so a test can make the
  // two disagree. They are signed so that a test can state -1 or -2; build() casts -1 to 0xFFFF.
  std::optional<std::int16_t> names_size;
  std::optional<std::int16_t> boolean_count;
  std::optional<std::int16_t> number_count;
  std::optional<std::int16_t> string_count;
  std::optional<std::int16_t> table_size;
  bool omit_padding = false;

  std::string build() const {
    std::string bytes;
    // Low byte first, whatever the host's order: 0x011A becomes 1A 01. Higher bits are dropped, so
    // a number of -1 comes out as FF FF.
    auto put16 = [&bytes](std::uint64_t value) {
      bytes += static_cast<char>(value & 0xFF);
      bytes += static_cast<char>((value >> 8) & 0xFF);
    };
    put16(magic);
    put16(static_cast<std::uint16_t>(names_size.value_or(names.size())));
    put16(static_cast<std::uint16_t>(boolean_count.value_or(booleans.size())));
    put16(static_cast<std::uint16_t>(number_count.value_or(numbers.size())));
    put16(static_cast<std::uint16_t>(string_count.value_or(strings.size())));
    put16(static_cast<std::uint16_t>(table_size.value_or(table.size())));
    bytes += names;
    for (std::uint8_t value : booleans) bytes += static_cast<char>(value);
    // Numbers must start at an even offset. The header is 12 bytes, so the names and booleans
    // decide: 19 bytes of names and no booleans end at 31 and get one padding byte, while one
    // boolean more ends at 32 and needs none.
    if (bytes.size() % 2 != 0 && !omit_padding) bytes += '\0';
    for (std::int64_t value : numbers) {
      auto bits = static_cast<std::uint64_t>(value);
      put16(bits);
      // The upper half follows the lower, so 0x10000 is written as 00 00 01 00.
      if (magic == 01036) put16(bits >> 16);
    }
    for (std::uint16_t offset : strings) put16(offset);
    return bytes + table + extended;
  }
};

// The 12 header bytes, 26 of names and 5 booleans end at 43, so this entry also has the padding
// byte before its numbers.
TEST(TerminfoReaderTest, ReadsEveryKindOfCapability) {
  EntryBytes bytes;
  bytes.names = std::string("vt|vt-alias|Some Terminal\0", 26);
  bytes.booleans = {0, 1, 2, 0, 1};           // am, xenl; 2 is not true
  bytes.numbers = {80, -1, 24, 0xFFFE};       // cols, it absent, lines, lm
  // Offsets count from the start of the table: 0 reads up to the first NUL and gives "\aX", 3
  // gives "\r", and 4 lands on the last NUL and gives an empty string. 0xFFFF leaves the
  // capability out, while 0xFFFE keeps it as empty.
  bytes.strings = {0xFFFF, 0, 0xFFFE, 3, 4};  // cbt absent, bel, cr, csr, tbc
  bytes.table = std::string("\aX\0\r\0", 5);
  bytes.extended = "ignored extended data";

  Result<TerminalEntry> entry = parse_terminal_entry(bytes.build());
  ASSERT_TRUE(entry.ok()) << entry.error().debug();
  const TerminalEntry& value = entry.value();
  EXPECT_EQ(value.names,
            (std::vector<std::string>{"vt", "vt-alias", "Some Terminal"}));
  EXPECT_EQ(value.booleans, (std::set<std::string, std::less<>>{"am", "xenl"}));
  EXPECT_EQ(value.numbers, (std::map<std::string, std::uint32_t, std::less<>>{
                               {"cols", 80}, {"lines", 24}, {"lm", 0xFFFE}}));
  EXPECT_EQ(value.strings,
            (std::map<std::string, std::string, std::less<>>{
                {"bel", "\aX"}, {"cr", ""}, {"csr", "\r"}, {"tbc", ""}}));
}

TEST(TerminfoReaderTest, WideNumbersTakeFourBytes) {
  EntryBytes bytes;
  bytes.magic = 01036;
  // 0xFFFF would mean absent in a 16-bit entry but is plain 65535 here, where absence takes all 32
  // bits set. The zeros only fill the places up to index 13, which is colors.
  bytes.numbers = {0x10000, 0xFFFFFFFF, 0xFFFF, 0, 0, 0, 0,
                   0,       0,          0,      0, 0, 0, 0x1000000};
  Result<TerminalEntry> entry = parse_terminal_entry(bytes.build());
  ASSERT_TRUE(entry.ok()) << entry.error().debug();
  EXPECT_EQ(entry.value().numbers.at("cols"), 0x10000u);
  EXPECT_FALSE(entry.value().numbers.contains("it"));
  EXPECT_EQ(entry.value().numbers.at("lines"), 0xFFFFu);
  EXPECT_EQ(entry.value().numbers.at("colors"), 0x1000000u);
}

// Fills each section to its full length, 44, 39 and 414, with a value only in the last place. A
// name missing or doubled in the reader's tables would shift these last names.
TEST(TerminfoReaderTest, KnowsTheLastCapabilityOfEachKind) {
  EntryBytes bytes;
  bytes.booleans.assign(44, 0);
  bytes.booleans.back() = 1;
  bytes.numbers.assign(39, -1);
  bytes.numbers.back() = 7;
  bytes.strings.assign(414, 0xFFFF);
  bytes.strings.back() = 0;
  bytes.table = std::string("last\0", 5);
  Result<TerminalEntry> entry = parse_terminal_entry(bytes.build());
  ASSERT_TRUE(entry.ok()) << entry.error().debug();
  EXPECT_TRUE(entry.value().booleans.contains("OTxr"));
  EXPECT_EQ(entry.value().numbers.at("OTkn"), 7u);
  EXPECT_EQ(entry.value().strings.at("box1"), "last");
}

// The names length keeps its real value, because -1 is accepted for the other four sections only;
// RejectsMalformedEntries has the row for names.
TEST(TerminfoReaderTest, SectionLengthOfMinusOneIsEmpty) {
  EntryBytes bytes;
  bytes.boolean_count = -1;
  bytes.number_count = -1;
  bytes.string_count = -1;
  bytes.table_size = -1;
  Result<TerminalEntry> entry = parse_terminal_entry(bytes.build());
  ASSERT_TRUE(entry.ok()) << entry.error().debug();
  EXPECT_EQ(entry.value().names,
            (std::vector<std::string>{"fake", "fake terminal"}));
  EXPECT_TRUE(entry.value().booleans.empty());
  EXPECT_TRUE(entry.value().numbers.empty());
  EXPECT_TRUE(entry.value().strings.empty());
}

TEST(TerminfoReaderTest, RejectsMalformedEntries) {
  struct Row {
    const char* name;
    EntryBytes bytes;
  };
  std::vector<Row> rows;
  // Each row starts from the same small entry with one capability of each kind, and `edit` then
  // spoils it, so a row's name tells what the parser has to notice.
  auto add = [&rows](const char* name, auto edit) {
    EntryBytes bytes;
    bytes.booleans = {1};
    bytes.numbers = {80};
    bytes.strings = {0};
    bytes.table = std::string("x\0", 2);
    edit(bytes);
    rows.push_back({name, bytes});
  };
  add("other magic", [](EntryBytes& b) { b.magic = 0433; });
  add("byte-swapped magic", [](EntryBytes& b) { b.magic = 0x1A01; });
  add("names length -2", [](EntryBytes& b) { b.names_size = -2; });
  add("names length -1", [](EntryBytes& b) { b.names_size = -1; });
  add("names length 0", [](EntryBytes& b) { b.names_size = 0; });
  add("boolean count -2", [](EntryBytes& b) { b.boolean_count = -2; });
  add("number count -3", [](EntryBytes& b) { b.number_count = -3; });
  add("string count -2", [](EntryBytes& b) { b.string_count = -2; });
  add("table size -32768", [](EntryBytes& b) { b.table_size = -32768; });
  // This row and the next two go one past the 44, 39 and 414 names that the reader knows.
  add("45 booleans", [](EntryBytes& b) { b.booleans.assign(45, 0); });
  add("40 numbers", [](EntryBytes& b) { b.numbers.assign(40, -1); });
  add("415 strings", [](EntryBytes& b) { b.strings.assign(415, 0xFFFF); });
  add("names without NUL", [](EntryBytes& b) { b.names = "fake|x"; });
  // C3 opens a two-byte character, but "(" cannot continue it.
  add("names not UTF-8",
      [](EntryBytes& b) { b.names = std::string("f\xC3(|x\0", 6); });
  // The table holds two bytes, so 1 is the last offset inside it and 2 the first outside.
  add("offset past the table", [](EntryBytes& b) { b.strings = {2}; });
  // As a signed value this is -3, just below the two values with a meaning of their own, -1 and
  // -2.
  add("offset far past the table", [](EntryBytes& b) { b.strings = {0xFFFD}; });
  add("string without NUL", [](EntryBytes& b) { b.table = "xy"; });
  add("table shorter than stated", [](EntryBytes& b) { b.table_size = 3; });
  add("names longer than the file", [](EntryBytes& b) { b.names_size = 500; });
  // Header and names end at 15. Without padding the one number ends the data at 17, while a reader
  // that skips a padding byte needs 18. Strings and table are emptied so that their bytes cannot
  // make up for the missing one.
  add("missing padding byte", [](EntryBytes& b) {
    b.names = std::string("ab\0", 3);
    b.booleans = {};
    b.omit_padding = true;
    b.strings = {};
    b.table = "";
  });

  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Result<TerminalEntry> entry = parse_terminal_entry(row.bytes.build());
    ASSERT_FALSE(entry.ok());
    EXPECT_EQ(entry.error().kind(), ErrorKind::invalid_data);
  }
  // Both inputs are shorter than the 12-byte header; the second has a valid magic but stops after
  // the names length.
  EXPECT_FALSE(parse_terminal_entry("").ok());
  EXPECT_FALSE(parse_terminal_entry(std::string("\x1a\x01\x02\x00", 4)).ok());
}

// The bytes of a real compiled entry: one from the system when installed,
// else the reader fixture compiled here.
std::string real_entry_bytes(const ScopedTempDir& scratch) {
  for (const char* path : {"/lib/terminfo/x/xterm-256color",
                           "/usr/share/terminfo/x/xterm-256color"}) {
    std::string bytes = testing::read_file(path);
    if (!bytes.empty()) return bytes;
  }
  // An empty result tells the caller that there is neither an installed entry nor a way to compile
  // one, and the test then skips.
  if (!testing::compile_entries(testing::fixture_source("reader_entries.src"),
                                scratch.path())) {
    return {};
  }
  return testing::read_file(scratch.path() / "f" / "fixture-legacy");
}

TEST(TerminfoReaderTest, DamagedCopiesOfARealEntryNeverCrash) {
  ScopedTempDir scratch;
  std::string bytes = real_entry_bytes(scratch);
  if (bytes.empty()) GTEST_SKIP() << "no compiled entry available";
  ASSERT_TRUE(parse_terminal_entry(bytes).ok());

  // Every cut either loses part of the fixed sections, which must fail, or
  // only extended data, which the reader does not need. Run under the
  // address sanitizer, this also shows that no read leaves the data.
  std::size_t usable = 0;
  for (std::size_t length = 0; length < bytes.size(); ++length) {
    std::string cut = bytes.substr(0, length);
    if (parse_terminal_entry(cut).ok()) ++usable;
  }
  EXPECT_LT(usable, bytes.size());

  // Damage where counts, numbers and offsets live; the string table's own
  // bytes are covered by the cuts.
  for (std::size_t at = 0; at < std::min<std::size_t>(bytes.size(), 1024);
       ++at) {
    // In the high byte of a 16-bit count, 7F gives a huge positive value and 80 or FF a negative
    // one: 0x0010 becomes 0x8010, which is -32752.
    for (char value : {'\x00', '\x7F', '\x80', '\xFF'}) {
      std::string damaged = bytes;
      damaged[at] = value;
      // Damage may still leave a readable entry, so either outcome will do; what counts is that
      // the call returns.
      parse_terminal_entry(damaged).status().ignore_error();
    }
  }
}

TEST(TerminfoReaderTest, ReadsEntriesCompiledByTic) {
  SKIP_WITHOUT_DATABASE_TOOLS();
  ScopedTempDir scratch;
  ASSERT_TRUE(testing::compile_entries(
      testing::fixture_source("reader_entries.src"), scratch.path()));

  std::string legacy_bytes =
      testing::read_file(scratch.path() / "f" / "fixture-legacy");
  ASSERT_EQ(legacy_bytes.substr(0, 2), "\x1A\x01");  // 16-bit numbers
  Result<TerminalEntry> legacy = parse_terminal_entry(legacy_bytes);
  ASSERT_TRUE(legacy.ok()) << legacy.error().debug();
  EXPECT_EQ(legacy.value().names,
            (std::vector<std::string>{"fixture-legacy", "fx-legacy",
                                      "legacy fixture"}));
  EXPECT_EQ(legacy.value().booleans,
            (std::set<std::string, std::less<>>{"am", "bce", "xenl"}));
  EXPECT_EQ(legacy.value().numbers,
            (std::map<std::string, std::uint32_t, std::less<>>{
                {"colors", 8}, {"cols", 80}, {"lines", 24}, {"pairs", 64}}));
  // Parameter strings are stored as they are, with their % operators; expanding them is a separate
  // step.
  EXPECT_EQ(legacy.value().strings,
            (std::map<std::string, std::string, std::less<>>{
                {"bel", "\a"},
                {"cr", "\r"},
                {"cup", "\x1b[%i%p1%d;%p2%dH"},
                {"ed", ""},
                {"op", "\x1b[39;49m"},
                {"setab", "\x1b[4%p1%dm"},
                {"setaf", "\x1b[3%p1%dm"},
                {"sgr0", "\x1b(B\x1b[m"}}));

  std::string wide_bytes =
      testing::read_file(scratch.path() / "f" / "fixture-wide");
  ASSERT_EQ(wide_bytes.substr(0, 2), "\x1E\x02");  // 32-bit numbers
  Result<TerminalEntry> wide = parse_terminal_entry(wide_bytes);
  ASSERT_TRUE(wide.ok()) << wide.error().debug();
  // 0x10000 and 0x1000000 do not fit in 16 bits, which is why this fixture comes out in the wide
  // format.
  EXPECT_EQ(wide.value().numbers,
            (std::map<std::string, std::uint32_t, std::less<>>{
                {"colors", 0x1000000}, {"cols", 80}, {"pairs", 0x10000}}));
  EXPECT_EQ(wide.value().strings.at("setaf"), "\x1b[38;5;%p1%dm");
}

}  // namespace
}  // namespace runner::terminal
