#pragma once

// The desktop's colours that the window takes and Qt's palette has no role for,
// and what the system holds of the native window: its frame and whether it
// takes input.

#include <cstdint>
#include <optional>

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

// How far the native window's frame reaches beyond its client area on each
// side, in the system's pixels, as the system measures it (on Windows its
// window rectangle, invisible borders included). `window` is its handle
// (QWidget::winId). Nothing where the system cannot say before the window is
// shown (an X11 window manager adds its frame later).
struct FrameMargins {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
};
std::optional<FrameMargins> nativeFrameMargins(void* window);

// Whether the native window takes input: on Windows its title bar too (its
// buttons, moving, the system menu), which Qt's own disabled state leaves
// live. `window` as above. Nothing elsewhere: an X11 window manager offers no
// such state.
void setNativeWindowEnabled(void* window, bool enabled);

} // namespace platform
