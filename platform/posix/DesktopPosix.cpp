// The desktop on POSIX: Windows' colours, which no POSIX desktop has.

#include "../Desktop.h"

namespace platform {

// The values of Windows' default scheme since Vista, the systems the window
// was drawn for; the classic scheme's grey 128 would differ only slightly.
Rgb applicationWorkspaceColor() {
    return {171, 171, 171};
}

Rgb desktopColor() {
    return {0, 0, 0};
}

} // namespace platform
