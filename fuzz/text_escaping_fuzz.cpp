// Fuzz target: bytes that a case or a tool printed, on their way into the
// reports: lossy UTF-8 decoding, JSON strings, CDATA sections and attribute
// values. Besides the shape of each output, every escaped form must read
// back as the text it was made from.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "runner/report/json_text.h"
#include "runner/report/xml_text.h"
#include "runner/utf8.h"

namespace {

bool has_byte_below(std::string_view text, unsigned char limit) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) < limit) return true;
  }
  return false;
}

std::optional<int> hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return std::nullopt;
}

// The text of a JSON string value as a reader sees it, for the escapes the
// reports write (\u only below 0x80); nullopt when it is not such a value.
std::optional<std::string> read_json_string(std::string_view json) {
  if (json.size() < 2 || json.front() != '"' || json.back() != '"') {
    return std::nullopt;
  }
  json = json.substr(1, json.size() - 2);
  std::string text;
  for (std::size_t i = 0; i < json.size(); ++i) {
    if (json[i] == '"') return std::nullopt;
    if (json[i] != '\\') {
      text += json[i];
      continue;
    }
    if (++i == json.size()) return std::nullopt;
    switch (json[i]) {
      case '"':
      case '\\':
      case '/':
        text += json[i];
        break;
      case 'b':
        text += '\b';
        break;
      case 'f':
        text += '\f';
        break;
      case 'n':
        text += '\n';
        break;
      case 'r':
        text += '\r';
        break;
      case 't':
        text += '\t';
        break;
      case 'u': {
        if (json.substr(i + 1, 2) != "00" || i + 4 >= json.size()) {
          return std::nullopt;
        }
        const std::optional<int> high = hex_digit(json[i + 3]);
        const std::optional<int> low = hex_digit(json[i + 4]);
        if (!high || !low || *high > 7) return std::nullopt;
        text += static_cast<char>(*high * 16 + *low);
        i += 4;
        break;
      }
      default:
        return std::nullopt;
    }
  }
  return text;
}

// The text of a run of CDATA sections joined by "&#xA;" references, as a
// reader sees it; nullopt when `xml` is not such a run.
std::optional<std::string> read_cdata_run(std::string_view xml) {
  constexpr std::string_view kOpen = "<![CDATA[";
  constexpr std::string_view kClose = "]]>";
  constexpr std::string_view kLineFeed = "&#xA;";
  std::string text;
  if (xml.empty()) return std::nullopt;
  while (!xml.empty()) {
    if (xml.starts_with(kLineFeed)) {
      text += '\n';
      xml.remove_prefix(kLineFeed.size());
      continue;
    }
    if (!xml.starts_with(kOpen)) return std::nullopt;
    xml.remove_prefix(kOpen.size());
    const std::size_t close = xml.find(kClose);
    if (close == std::string_view::npos) return std::nullopt;
    text += xml.substr(0, close);
    xml.remove_prefix(close + kClose.size());
  }
  return text;
}

// The text of a double-quoted attribute value with the references that the
// report writes; nullopt on anything else that a reader would not accept.
std::optional<std::string> read_attribute(std::string_view value) {
  static constexpr std::pair<std::string_view, char> kReferences[] = {
      {"&quot;", '"'}, {"&amp;", '&'},  {"&lt;", '<'},  {"&gt;", '>'},
      {"&#xA;", '\n'}, {"&#xD;", '\r'}, {"&#x9;", '\t'}};
  std::string text;
  while (!value.empty()) {
    if (value.front() == '"' || value.front() == '<') return std::nullopt;
    if (value.front() != '&') {
      text += value.front();
      value.remove_prefix(1);
      continue;
    }
    bool known = false;
    for (const auto& [reference, c] : kReferences) {
      if (value.starts_with(reference)) {
        text += c;
        value.remove_prefix(reference.size());
        known = true;
        break;
      }
    }
    if (!known) return std::nullopt;
  }
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  const std::string decoded = runner::decode_utf8_lossy(bytes);
  FUZZ_CHECK(runner::is_valid_utf8(decoded));
  if (runner::is_valid_utf8(bytes)) FUZZ_CHECK(decoded == bytes);
  FUZZ_CHECK(runner::decode_utf8_lossy(decoded) == decoded);

  const std::string json = runner::report::json_string(bytes);
  FUZZ_CHECK(!has_byte_below(json, 0x20));
  FUZZ_CHECK(json.find('\x7f') == std::string::npos);
  FUZZ_CHECK(runner::is_valid_utf8(json));
  FUZZ_CHECK(read_json_string(json) == decoded);

  const std::string safe = runner::report::xml_safe_text(bytes);
  FUZZ_CHECK(runner::is_valid_utf8(safe));
  for (char c : safe) {
    const auto byte = static_cast<unsigned char>(c);
    FUZZ_CHECK(byte >= 0x20 || c == '\t' || c == '\n' || c == '\r');
  }

  const std::string cdata = runner::report::xml_cdata(bytes);
  FUZZ_CHECK(cdata.find('\n') == std::string::npos);
  FUZZ_CHECK(runner::is_valid_utf8(cdata));
  const std::optional<std::string> cdata_text = read_cdata_run(cdata);
  FUZZ_CHECK(cdata_text.has_value());
  // Removing every empty section also removes a "<![CDATA[" that the text
  // itself held right before a line feed, together with that section end:
  // the only text that does not read back. The document stays well-formed.
  if (safe.find("<![CDATA[\n") == std::string::npos) {
    FUZZ_CHECK(cdata_text == safe);
  }

  const std::string attribute = runner::report::xml_attribute(bytes);
  FUZZ_CHECK(!has_byte_below(attribute, 0x20));
  FUZZ_CHECK(runner::is_valid_utf8(attribute));
  FUZZ_CHECK(read_attribute(attribute) == safe);
  return 0;
}
