#pragma once

// The desktop's colours that the window takes and Qt's palette has no role for.

#include <cstdint>

namespace platform {

struct Rgb {
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;
};

// Behind the title band (COLOR_APPWORKSPACE).
Rgb applicationWorkspaceColor();

// The Step list's text (COLOR_DESKTOP).
Rgb desktopColor();

} // namespace platform
