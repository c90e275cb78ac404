/*
 * Decodes a compiled entry held in memory into names, booleans, numbers and strings. The header
 * gives the number width and five section lengths; from these the parser works out where each
 * section starts, checks once that all of them fit, and then walks them in file order. Values
 * carry no names in the file: a value's position selects its name from the fixed arrays here. The
 * byte readers do no bounds checks of their own, so they depend on the size checks made before
 * them.
 */
#include "runner/terminal/terminfo_reader.h"

#include <array>
#include <cstddef>
#include <optional>

#include "runner/utf8.h"

namespace runner::terminal {

namespace {

// The standard capabilities in their stored order. New capabilities were
// only ever appended, which is why a file may hold fewer than these.
constexpr std::array<std::string_view, 44> kBooleanNames = {
    "bw",   "am",   "xsb",  "xhp",  "xenl", "eo",    "gn",    "hc",    "km",
    "hs",   "in",   "da",   "db",   "mir",  "msgr",  "os",    "eslok", "xt",
    "hz",   "ul",   "xon",  "nxon", "mc5i", "chts",  "nrrmc", "npc",   "ndscr",
    "ccc",  "bce",  "hls",  "xhpa", "crxm", "daisy", "xvpa",  "sam",   "cpix",
    "lpix", "OTbs", "OTns", "OTnc", "OTMT", "OTNL",  "OTpt",  "OTxr"};

// An element's position here is its position in the file's numbers section, so inserting or
// reordering names would attach values to the wrong capabilities. The array's size is also the
// largest count the parser accepts.
constexpr std::array<std::string_view, 39> kNumberNames = {
    "cols",   "it",    "lines", "lm",    "xmc",   "pb",     "vt",    "wsl",
    "nlab",   "lh",    "lw",    "ma",    "wnum",  "colors", "pairs", "ncv",
    "bufsz",  "spinv", "spinh", "maddr", "mjump", "mcs",    "mls",   "npins",
    "orc",    "orl",   "orhi",  "orvi",  "cps",   "widcs",  "btns",  "bitwin",
    "bitype", "OTug",  "OTdC",  "OTdN",  "OTdB",  "OTdT",   "OTkn"};

// Indexed by position in the file's offsets section, under the same rule: the order must not
// change.
constexpr std::array<std::string_view, 414> kStringNames = {
    "cbt",   "bel",     "cr",      "csr",    "tbc",   "clear",    "el",
    "ed",    "hpa",     "cmdch",   "cup",    "cud1",  "home",     "civis",
    "cub1",  "mrcup",   "cnorm",   "cuf1",   "ll",    "cuu1",     "cvvis",
    "dch1",  "dl1",     "dsl",     "hd",     "smacs", "blink",    "bold",
    "smcup", "smdc",    "dim",     "smir",   "invis", "prot",     "rev",
    "smso",  "smul",    "ech",     "rmacs",  "sgr0",  "rmcup",    "rmdc",
    "rmir",  "rmso",    "rmul",    "flash",  "ff",    "fsl",      "is1",
    "is2",   "is3",     "if",      "ich1",   "il1",   "ip",       "kbs",
    "ktbc",  "kclr",    "kctab",   "kdch1",  "kdl1",  "kcud1",    "krmir",
    "kel",   "ked",     "kf0",     "kf1",    "kf10",  "kf2",      "kf3",
    "kf4",   "kf5",     "kf6",     "kf7",    "kf8",   "kf9",      "khome",
    "kich1", "kil1",    "kcub1",   "kll",    "knp",   "kpp",      "kcuf1",
    "kind",  "kri",     "khts",    "kcuu1",  "rmkx",  "smkx",     "lf0",
    "lf1",   "lf10",    "lf2",     "lf3",    "lf4",   "lf5",      "lf6",
    "lf7",   "lf8",     "lf9",     "rmm",    "smm",   "nel",      "pad",
    "dch",   "dl",      "cud",     "ich",    "indn",  "il",       "cub",
    "cuf",   "rin",     "cuu",     "pfkey",  "pfloc", "pfx",      "mc0",
    "mc4",   "mc5",     "rep",     "rs1",    "rs2",   "rs3",      "rf",
    "rc",    "vpa",     "sc",      "ind",    "ri",    "sgr",      "hts",
    "wind",  "ht",      "tsl",     "uc",     "hu",    "iprog",    "ka1",
    "ka3",   "kb2",     "kc1",     "kc3",    "mc5p",  "rmp",      "acsc",
    "pln",   "kcbt",    "smxon",   "rmxon",  "smam",  "rmam",     "xonc",
    "xoffc", "enacs",   "smln",    "rmln",   "kbeg",  "kcan",     "kclo",
    "kcmd",  "kcpy",    "kcrt",    "kend",   "kent",  "kext",     "kfnd",
    "khlp",  "kmrk",    "kmsg",    "kmov",   "knxt",  "kopn",     "kopt",
    "kprv",  "kprt",    "krdo",    "kref",   "krfr",  "krpl",     "krst",
    "kres",  "ksav",    "kspd",    "kund",   "kBEG",  "kCAN",     "kCMD",
    "kCPY",  "kCRT",    "kDC",     "kDL",    "kslt",  "kEND",     "kEOL",
    "kEXT",  "kFND",    "kHLP",    "kHOM",   "kIC",   "kLFT",     "kMSG",
    "kMOV",  "kNXT",    "kOPT",    "kPRV",   "kPRT",  "kRDO",     "kRPL",
    "kRIT",  "kRES",    "kSAV",    "kSPD",   "kUND",  "rfi",      "kf11",
    "kf12",  "kf13",    "kf14",    "kf15",   "kf16",  "kf17",     "kf18",
    "kf19",  "kf20",    "kf21",    "kf22",   "kf23",  "kf24",     "kf25",
    "kf26",  "kf27",    "kf28",    "kf29",   "kf30",  "kf31",     "kf32",
    "kf33",  "kf34",    "kf35",    "kf36",   "kf37",  "kf38",     "kf39",
    "kf40",  "kf41",    "kf42",    "kf43",   "kf44",  "kf45",     "kf46",
    "kf47",  "kf48",    "kf49",    "kf50",   "kf51",  "kf52",     "kf53",
    "kf54",  "kf55",    "kf56",    "kf57",   "kf58",  "kf59",     "kf60",
    "kf61",  "kf62",    "kf63",    "el1",    "mgc",   "smgl",     "smgr",
    "fln",   "sclk",    "dclk",    "rmclk",  "cwin",  "wingo",    "hup",
    "dial",  "qdial",   "tone",    "pulse",  "hook",  "pause",    "wait",
    "u0",    "u1",      "u2",      "u3",     "u4",    "u5",       "u6",
    "u7",    "u8",      "u9",      "op",     "oc",    "initc",    "initp",
    "scp",   "setf",    "setb",    "cpi",    "lpi",   "chr",      "cvr",
    "defc",  "swidm",   "sdrfq",   "sitm",   "slm",   "smicm",    "snlq",
    "snrmq", "sshm",    "ssubm",   "ssupm",  "sum",   "rwidm",    "ritm",
    "rlm",   "rmicm",   "rshm",    "rsubm",  "rsupm", "rum",      "mhpa",
    "mcud1", "mcub1",   "mcuf1",   "mvpa",   "mcuu1", "porder",   "mcud",
    "mcub",  "mcuf",    "mcuu",    "scs",    "smgb",  "smgbp",    "smglp",
    "smgrp", "smgt",    "smgtp",   "sbim",   "scsd",  "rbim",     "rcsd",
    "subcs", "supcs",   "docr",    "zerom",  "csnm",  "kmous",    "minfo",
    "reqmp", "getm",    "setaf",   "setab",  "pfxl",  "devt",     "csin",
    "s0ds",  "s1ds",    "s2ds",    "s3ds",   "smglr", "smgtb",    "birep",
    "binel", "bicr",    "colornm", "defbi",  "endbi", "setcolor", "slines",
    "dispc", "smpch",   "rmpch",   "smsc",   "rmsc",  "pctrm",    "scesc",
    "scesa", "ehhlm",   "elhlm",   "elohlm", "erhlm", "ethlm",    "evhlm",
    "sgr1",  "slength", "OTi2",    "OTrs",   "OTnl",  "OTbc",     "OTko",
    "OTma",  "OTG2",    "OTG3",    "OTG1",   "OTG4",  "OTGR",     "OTGL",
    "OTGU",  "OTGD",    "OTGH",    "OTGV",   "OTGC",  "meml",     "memu",
    "box1"};

// Written in octal; 0432 is 0x011A, so such a file begins with the bytes 1A 01.
constexpr std::uint16_t kLegacyMagic = 0432;       // 16-bit numbers
// 01036 is 0x021E, stored as the bytes 1E 02. Only the numbers section is wider in this variant;
// header fields and string offsets stay 16-bit.
constexpr std::uint16_t kWideNumberMagic = 01036;  // 32-bit numbers
// Six 16-bit fields: the magic number and five section lengths.
constexpr std::size_t kHeaderSize = 12;

// Offsets in the strings section that are not offsets.
constexpr std::uint16_t kAbsentString = 0xFFFF;
constexpr std::uint16_t kEmptyString = 0xFFFE;

// Gives every fault found by the parser the same error kind, so that only the text differs.
SystemError bad_entry(std::string text) {
  return SystemError::with_text(ErrorKind::invalid_data, std::move(text));
}

// Little-endian whatever the host's byte order: 1A 01 gives 0x011A. The caller must ensure that at
// + 1 is inside `bytes`. The casts to unsigned char matter where char is signed, since a byte such
// as 0xFF would otherwise extend its sign over the other half.
std::uint16_t read_u16(std::string_view bytes, std::size_t at) {
  return static_cast<std::uint16_t>(
      static_cast<unsigned char>(bytes[at]) |
      (static_cast<unsigned char>(bytes[at + 1]) << 8));
}

// The low half comes first: 01 00 01 00 gives 65537. The high half is widened before the shift, so
// that the shift is done on an unsigned 32-bit value and cannot overflow an int.
std::uint32_t read_u32(std::string_view bytes, std::size_t at) {
  return static_cast<std::uint32_t>(read_u16(bytes, at)) |
         (static_cast<std::uint32_t>(read_u16(bytes, at + 2)) << 16);
}

// A section length from the header: -1 means an empty section, any other
// negative value is corrupt.
std::optional<std::size_t> section_length(std::uint16_t stored) {
  // Reads the stored bits as signed: 0xFFFF becomes -1 and gives 0, while 0xFFFE becomes -2 and is
  // refused. An accepted length is therefore at most 32767.
  auto value = static_cast<std::int16_t>(stored);
  if (value == -1) return 0;
  if (value < 0) return std::nullopt;
  return static_cast<std::size_t>(value);
}

// Splits at each "|", so "xterm|X11 terminal" gives "xterm" and "X11 terminal". The result has at
// least one element: text without a bar comes back whole, and empty text gives one empty name.
std::vector<std::string> split_names(std::string_view text) {
  std::vector<std::string> names;
  std::size_t start = 0;
  while (true) {
    std::size_t bar = text.find('|', start);
    // After the last bar `bar` is npos, and the huge count that results is cut by substr to the
    // rest of the text.
    names.emplace_back(text.substr(start, bar - start));
    if (bar == std::string_view::npos) break;
    start = bar + 1;
  }
  return names;
}

}  // namespace

std::string_view boolean_name(std::size_t index) {
  // at() throws std::out_of_range for an index past the end; the same holds for the two functions
  // below.
  return kBooleanNames.at(index);
}
std::string_view number_name(std::size_t index) {
  return kNumberNames.at(index);
}
std::string_view string_name(std::size_t index) {
  return kStringNames.at(index);
}

Result<TerminalEntry> parse_terminal_entry(std::string_view bytes) {
  // Must come first, since the reads of the magic number and the lengths rely on these 12 bytes
  // being there.
  if (bytes.size() < kHeaderSize) return bad_entry("truncated header");
  std::uint16_t magic = read_u16(bytes, 0);
  std::size_t number_width;
  if (magic == kLegacyMagic) {
    number_width = 2;
  } else if (magic == kWideNumberMagic) {
    number_width = 4;
  } else {
    return bad_entry("unknown magic number");
  }

  std::array<std::size_t, 5> lengths{};
  // The lengths lie at offsets 2, 4, 6, 8 and 10, right after the magic number.
  for (std::size_t i = 0; i < lengths.size(); ++i) {
    std::optional<std::size_t> length =
        section_length(read_u16(bytes, 2 + 2 * i));
    if (!length) return bad_entry("negative section length");
    lengths[i] = *length;
  }
  // The names must follow the header's order. The first and last are byte sizes; the three in the
  // middle count elements, whose widths are applied below.
  auto [names_size, bool_count, number_count, string_count, table_size] =
      lengths;
  // Also guarantees that names.back() below has a byte to look at.
  if (names_size == 0) return bad_entry("empty names section");
  // These three limits keep the index into each name array in range in the loops below. Smaller
  // counts are fine: the remaining capabilities are simply not in the entry.
  if (bool_count > kBooleanNames.size()) return bad_entry("too many booleans");
  if (number_count > kNumberNames.size()) return bad_entry("too many numbers");
  if (string_count > kStringNames.size()) return bad_entry("too many strings");

  // Every size is below 2^15, so these sums cannot overflow.
  std::size_t names_at = kHeaderSize;
  // For example, 10 bytes of names and 3 booleans put the booleans at 22 and end them at 25, so
  // the numbers start at 26. Two 16-bit numbers put the string offsets at 30, four strings put the
  // table at 38, and a table of 20 bytes ends at 58.
  std::size_t bools_at = names_at + names_size;
  std::size_t numbers_at = bools_at + bool_count;
  // The numbers start on an even offset in the file.
  if (numbers_at % 2 != 0) ++numbers_at;
  std::size_t strings_at = numbers_at + number_count * number_width;
  std::size_t table_at = strings_at + string_count * 2;
  std::size_t end = table_at + table_size;
  // This one check covers every section read below. Bytes beyond `end` are allowed, which is how
  // trailing data gets ignored.
  if (bytes.size() < end) return bad_entry("truncated entry");

  TerminalEntry entry;
  std::string_view names = bytes.substr(names_at, names_size);
  // The terminator counts towards names_size; it is checked and then dropped so that it does not
  // end up in the last name.
  if (names.back() != '\0') return bad_entry("names not terminated");
  names.remove_suffix(1);
  if (!is_valid_utf8(names)) return bad_entry("names not UTF-8");
  entry.names = split_names(names);

  for (std::size_t i = 0; i < bool_count; ++i) {
    // Only the value 1 means true; any other byte leaves the capability out, just like 0.
    if (bytes[bools_at + i] == 1) {
      entry.booleans.emplace(kBooleanNames[i]);
    }
  }

  for (std::size_t i = 0; i < number_count; ++i) {
    std::size_t at = numbers_at + i * number_width;
    std::uint32_t value;
    bool absent;
    // The mark for an absent number is all bits set at the stored width, so 0xFFFF means absent in
    // a 16-bit entry but is the ordinary value 65535 in a 32-bit one.
    if (number_width == 2) {
      value = read_u16(bytes, at);
      absent = value == 0xFFFF;
    } else {
      value = read_u32(bytes, at);
      absent = value == 0xFFFFFFFF;
    }
    if (!absent) entry.numbers.emplace(kNumberNames[i], value);
  }

  // String offsets count from the start of this table, not of the file. Limiting the view to the
  // table also keeps the search for a terminator from running into trailing data.
  std::string_view table = bytes.substr(table_at, table_size);
  for (std::size_t i = 0; i < string_count; ++i) {
    std::uint16_t offset = read_u16(bytes, strings_at + i * 2);
    if (offset == kAbsentString) continue;
    // Unlike an absent string, this one becomes a key, so a lookup finds it with no text.
    if (offset == kEmptyString) {
      entry.strings.emplace(kStringNames[i], std::string());
      continue;
    }
    // Searching before the offset is checked is harmless: find returns npos when it starts at or
    // past the end. A string whose terminator is missing fails the same way, and one bad string
    // rejects the whole entry.
    std::size_t nul = table.find('\0', offset);
    if (offset >= table.size() || nul == std::string_view::npos) {
      return bad_entry("string outside the string table");
    }
    // Copies up to but not including the terminator. Offsets may point into the middle of another
    // string: with "abc" in the table at 0, offset 1 gives "bc".
    entry.strings.emplace(kStringNames[i],
                          std::string(table.substr(offset, nul - offset)));
  }
  return entry;
}

}  // namespace runner::terminal
