#include "runner/terminal/console_attribute_terminal.h"

#include <array>
#include <utility>

namespace runner::terminal {

namespace {

// Palette order is red = 1, green = 2, blue = 4 as numbers; the console
// orders the same three bits blue = 1, green = 2, red = 4.
constexpr std::array<std::uint16_t, 8> kColorBits = {0, 4, 2, 6, 1, 5, 3, 7};
constexpr std::uint16_t kIntensity = 8;

}  // namespace

std::uint16_t color_to_attribute(unsigned color) {
  // Colours past 15 have no console form; they keep their low bits.
  auto bits = kColorBits[color % 8];
  if (color >= 8) bits |= kIntensity;
  return bits;
}

unsigned attribute_to_color(std::uint16_t bits) {
  unsigned color = 0;
  while (kColorBits[color] != (bits & 7)) ++color;
  if ((bits & kIntensity) != 0) color += 8;
  return color;
}

ConsoleAttributeTerminal::ConsoleAttributeTerminal(
    OutputSink& sink, std::unique_ptr<Console> console)
    : sink_(sink), console_(std::move(console)) {
  if (std::optional<std::uint16_t> attributes = console_->query_attributes()) {
    default_foreground_ = attribute_to_color(*attributes & 0x0F);
    default_background_ = attribute_to_color((*attributes >> 4) & 0x0F);
  }
  foreground_ = default_foreground_;
  background_ = default_background_;
}

Result<bool> ConsoleAttributeTerminal::set_foreground(unsigned color) {
  foreground_ = color;
  apply();
  return true;
}

Result<bool> ConsoleAttributeTerminal::reset_attributes() {
  foreground_ = default_foreground_;
  background_ = default_background_;
  apply();
  return true;
}

void ConsoleAttributeTerminal::apply() {
  // The text before the change must reach the console under the old
  // attributes; a failed flush shows up again on the next write.
  sink_.flush().ignore_error();
  console_->set_attributes(
      static_cast<std::uint16_t>(color_to_attribute(foreground_) |
                                 (color_to_attribute(background_) << 4)));
}

}  // namespace runner::terminal
