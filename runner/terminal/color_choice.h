// File: runner/terminal/color_choice.h
//
// The --color value: whether the console reports colour, or whether the
// terminal decides (`color_enabled`).
#pragma once

namespace runner::terminal {

enum class ColorChoice { automatic, always, never };

}  // namespace runner::terminal
