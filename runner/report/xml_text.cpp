#include "runner/report/xml_text.h"

#include "runner/utf8.h"

namespace runner::report {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Every occurrence of `from` in `text` replaced by `to`, scanning from the
// left; a replacement is never scanned again.
std::string replace_all(std::string_view text, std::string_view from,
                        std::string_view to) {
  std::string out;
  out.reserve(text.size());
  std::size_t start = 0;
  for (std::size_t found = text.find(from); found != std::string_view::npos;
       found = text.find(from, start)) {
    out.append(text.substr(start, found - start));
    out.append(to);
    start = found + from.size();
  }
  out.append(text.substr(start));
  return out;
}

bool is_forbidden_control(unsigned char byte) {
  return byte < 0x20 && byte != '\t' && byte != '\n' && byte != '\r';
}

// The attribute escape for `byte`, or an empty view when it is kept.
std::string_view attribute_escape(char byte) {
  switch (byte) {
    case '"':
      return "&quot;";
    case '&':
      return "&amp;";
    case '<':
      return "&lt;";
    case '>':
      return "&gt;";
    case '\n':
      return "&#xA;";
    case '\r':
      return "&#xD;";
    case '\t':
      return "&#x9;";
    default:
      return {};
  }
}

// Printable ASCII, and in an attribute nothing that needs an escape: the
// common case, which every step leaves as it is.
bool is_plain(std::string_view bytes, bool in_attribute) {
  for (const char byte : bytes) {
    const auto code = static_cast<unsigned char>(byte);
    if (code < 0x20 || code > 0x7E) return false;
    if (in_attribute &&
        (byte == '"' || byte == '&' || byte == '<' || byte == '>')) {
      return false;
    }
  }
  return true;
}

}  // namespace

std::string xml_safe_text(std::string_view bytes) {
  if (is_plain(bytes, false)) return std::string(bytes);
  const std::string text = decode_utf8_lossy(bytes);
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (is_forbidden_control(byte)) {
      out.append(kReplacement);
      continue;
    }
    // The text is well-formed UTF-8 now, so EF BF BE and EF BF BF can only
    // be U+FFFE and U+FFFF.
    if (byte == 0xEF && i + 2 < text.size() &&
        static_cast<unsigned char>(text[i + 1]) == 0xBF &&
        (static_cast<unsigned char>(text[i + 2]) & 0xFE) == 0xBE) {
      out.append(kReplacement);
      i += 2;
      continue;
    }
    out.push_back(text[i]);
  }
  return out;
}

std::string xml_cdata(std::string_view bytes) {
  // The order matters: the markers that later steps add must not be split
  // by the earlier ones, and the last step must not see the enclosing pair.
  std::string text = xml_safe_text(bytes);
  text = replace_all(text, "]]>", "]]]]><![CDATA[>");
  text = replace_all(text, "<?", "<]]><![CDATA[?");
  text = replace_all(text, "\n", "]]>&#xA;<![CDATA[");
  text = replace_all(text, "<![CDATA[]]>", "");
  return "<![CDATA[" + text + "]]>";
}

std::string xml_attribute(std::string_view bytes) {
  if (is_plain(bytes, true)) return std::string(bytes);
  const std::string text = xml_safe_text(bytes);
  std::string out;
  out.reserve(text.size());
  for (char byte : text) {
    const std::string_view escape = attribute_escape(byte);
    if (escape.empty()) {
      out.push_back(byte);
    } else {
      out.append(escape);
    }
  }
  return out;
}

}  // namespace runner::report
