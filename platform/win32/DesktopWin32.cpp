// The desktop on Windows: GetSysColor, the window and client rectangles, EnableWindow.

#include "WindowsSupport.h"

#include "../Desktop.h"

namespace platform {

namespace {

Rgb fromColorRef(COLORREF c) {
    return {GetRValue(c), GetGValue(c), GetBValue(c)};
}

} // namespace

Rgb applicationWorkspaceColor() {
    return fromColorRef(::GetSysColor(COLOR_APPWORKSPACE));
}

Rgb desktopColor() {
    return fromColorRef(::GetSysColor(COLOR_DESKTOP));
}

std::optional<FrameMargins> nativeFrameMargins(void* window) {
    const HWND hwnd = static_cast<HWND>(window);
    RECT frame{}, client{};
    if (!::GetWindowRect(hwnd, &frame) || !::GetClientRect(hwnd, &client))
        return std::nullopt;
    POINT origin{0, 0};
    ::ClientToScreen(hwnd, &origin);
    return FrameMargins{origin.x - frame.left, origin.y - frame.top,
                        frame.right - (origin.x + client.right),
                        frame.bottom - (origin.y + client.bottom)};
}

void setNativeWindowEnabled(void* window, bool enabled) {
    ::EnableWindow(static_cast<HWND>(window), enabled ? TRUE : FALSE);
}

} // namespace platform
