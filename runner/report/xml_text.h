// File: runner/report/xml_text.h
//
// Text as the JUnit document writes it: inside CDATA sections and inside
// double-quoted attribute values. Every function accepts any bytes and
// returns text that keeps the document well-formed and on one line.
//
// Example:
//   xml_cdata("first\nsecond\n") ==
//       "<![CDATA[first]]>&#xA;<![CDATA[second]]>&#xA;<![CDATA[]]>"
//   xml_attribute("a \"b\" & c") == "a &quot;b&quot; &amp; c"
#pragma once

#include <string>
#include <string_view>

namespace runner::report {

// `bytes` decoded as UTF-8 with U+FFFD for every ill-formed sequence, and
// U+FFFD also for every character that XML 1.0 forbids everywhere: the C0
// controls other than tab, line feed and carriage return, U+FFFE and U+FFFF.
// Everything else, tab and carriage return included, is kept.
std::string xml_safe_text(std::string_view bytes);

// `bytes` as a run of CDATA sections: made safe as above, then "]]>" becomes
// "]]]]><![CDATA[>", "<?" becomes "<]]><![CDATA[?", every line feed becomes
// "]]>&#xA;<![CDATA[", every "<![CDATA[]]>" is removed, and the result is
// enclosed in "<![CDATA[" and "]]>". Each step replaces every occurrence,
// from the left, without overlaps. The result never holds a line feed.
std::string xml_cdata(std::string_view bytes);

// `bytes` made safe as above, then escaped for a double-quoted attribute
// value: &quot; &amp; &lt; &gt;, and character references for line feed,
// carriage return and tab, which a reader would otherwise turn into spaces.
std::string xml_attribute(std::string_view bytes);

}  // namespace runner::report
