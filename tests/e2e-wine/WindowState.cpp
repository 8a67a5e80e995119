// Prints what Windows holds of the top-level window whose caption is the
// command line's argument, one item a line, for the wine tests to check:
//   frame L T R B     its frame (GetWindowRect)
//   client W H        its client area's size
//   work L T R B      the work area of its monitor
//   style HEX         GWL_STYLE
//   iconic 0|1
// Exit code 1 when there is no such window.

#include "HelperArgument.h"

int main() {
    const std::optional<std::wstring> caption = onlyArgument("WindowState CAPTION");
    if (!caption)
        return 2;
    HWND window = ::FindWindowW(nullptr, caption->c_str());
    if (!window) {
        std::fprintf(stderr, "no such window\n");
        return 1;
    }
    RECT frame{}, client{};
    ::GetWindowRect(window, &frame);
    ::GetClientRect(window, &client);
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    ::GetMonitorInfoW(::MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST), &monitor);
    const RECT& work = monitor.rcWork;
    std::printf("frame %ld %ld %ld %ld\n", frame.left, frame.top, frame.right, frame.bottom);
    std::printf("client %ld %ld\n", client.right - client.left, client.bottom - client.top);
    std::printf("work %ld %ld %ld %ld\n", work.left, work.top, work.right, work.bottom);
    std::printf("style %08lx\n", static_cast<unsigned long>(::GetWindowLongW(window, GWL_STYLE)));
    std::printf("iconic %d\n", ::IsIconic(window) ? 1 : 0);
    return 0;
}
