// The desktop on Windows: GetSysColor.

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

} // namespace platform
