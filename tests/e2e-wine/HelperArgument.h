#pragma once

// What the small helpers that the wine tests run share: Windows, and their
// one argument.

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <shellapi.h>

#include <cstdio>
#include <optional>
#include <string>

// The command line's one argument; nothing, with USAGE on stderr, otherwise.
inline std::optional<std::wstring> onlyArgument(const char* usage) {
    int argc = 0;
    LPWSTR* argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
    std::optional<std::wstring> argument;
    if (argv && argc == 2)
        argument = argv[1];
    else
        std::fprintf(stderr, "usage: %s\n", usage);
    ::LocalFree(argv);
    return argument;
}
