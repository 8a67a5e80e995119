// Holds the file named on the command line open as a program that reads it
// would: sharing reading and writing, not deletion, so that it can be neither
// renamed nor deleted. Prints "held" once it is, then waits to be ended.

#include "HelperArgument.h"

int main() {
    const std::optional<std::wstring> name = onlyArgument("HoldFile FILE");
    if (!name)
        return 2;
    HANDLE file = ::CreateFileW(name->c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        std::fprintf(stderr, "cannot open the file: error %lu\n", ::GetLastError());
        return 1;
    }
    std::printf("held\n");
    std::fflush(stdout);
    ::Sleep(INFINITE);
    return 0;
}
