/*
 * Gives the Win32 tests a shared failure count, a scratch directory per test, helper processes
 * started under chosen names, and lookups in the system's process table. CHECK records a failed
 * condition with its text and line and lets the test go on, so one run reports every failure.
 * Product copies the helper that sits beside the test executable to a path inside a Workspace and
 * starts it there, so the process table lists it under that file name. Workspace removes the
 * directory and the copies when the test's scope ends. eventually polls for process starts and
 * ends, which the system completes asynchronously.
 */
#pragma once

// What the Win32 platform tests share: the checks, a workspace per test, the
// sleeping stand-in for the product, and the system's process table.

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include "Exception.h"
#include "Platform.h"
#include "ProcessControl.h"

#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

using platform::Path;

// Counts failed checks across all tests; being inline, every file that includes this header shares
// the one count.
inline int failures = 0;

inline void check(bool ok, const char* what, int line) {
    if (!ok) {
        ++failures;
        std::printf("  line %d: FAILED: %s\n", line, what);
    }
}
// #condition turns the expression into text, so a failure prints the very code that failed.
#define CHECK(condition) check((condition), #condition, __LINE__)

inline std::string narrow(const std::u16string& text) {
    return platform::utf16ToUtf8(text);
}

inline Path ownDirectory() {
    wchar_t buffer[MAX_PATH];
    // A null module gives the path of the running test executable; length excludes the terminator.
    DWORD length = ::GetModuleFileNameW(nullptr, buffer, MAX_PATH);
    return Path(std::wstring(buffer, length)).parent_path();
}

inline const Path helperExecutable = ownDirectory() / L"SleepingHelper.exe";

// A fresh directory for one test, removed with everything in it afterwards.
class Workspace {
public:
    Workspace() {
        wchar_t temp[MAX_PATH];
        ::GetTempPathW(MAX_PATH, temp);
        // The process id together with the counter keeps directories apart between Workspaces in
        // one run and between runs at the same time.
        static int counter = 0;
        root_ = Path(temp) / (L"vantra-win32-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                              std::to_wstring(++counter));
        std::filesystem::create_directories(root_);
    }
    ~Workspace() {
        std::error_code ignored;
        // Resets attributes such as read-only first, so that they do not keep remove_all from
        // deleting an entry.
        for (auto& entry : std::filesystem::recursive_directory_iterator(root_, ignored))
            ::SetFileAttributesW(entry.path().c_str(), FILE_ATTRIBUTE_NORMAL);
        // The error_code overloads keep a failed cleanup from throwing out of a destructor.
        std::filesystem::remove_all(root_, ignored);
    }
    Path operator/(const wchar_t* name) const { return root_ / name; }

private:
    Path root_;
};

inline void writeFile(const Path& path, const std::string& content) {
    HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD written = 0;
    ::WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &written, nullptr);
    ::CloseHandle(file);
}

inline std::string readFile(const Path& path) {
    HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, 0, nullptr);
    // "<missing>" lets a test compare contents without checking separately that the file exists.
    if (file == INVALID_HANDLE_VALUE)
        return "<missing>";
    std::string content;
    char buffer[4096];
    DWORD got = 0;
    while (::ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0)
        content.append(buffer, got);
    ::CloseHandle(file);
    return content;
}

inline bool eventually(const std::function<bool()>& condition, DWORD timeoutMs = 5000) {
    // The condition is tried before the time check, so it runs at 0 ms and again at the limit:
    // with 5000 that is up to 101 tries over about 5 s.
    for (DWORD waited = 0;; waited += 50) {
        if (condition())
            return true;
        if (waited >= timeoutMs)
            return false;
        ::Sleep(50);
    }
}

// A running copy of the helper under a chosen file name; ended on destruction
// if the test has not ended it.
class Product {
public:
    explicit Product(const Path& executable) {
        // Copies only when the file is absent, so a second Product at the same path starts the
        // same copy a second time.
        if (!std::filesystem::exists(executable)) {
            std::filesystem::create_directories(executable.parent_path());
            ::CopyFileW(helperExecutable.c_str(), executable.c_str(), TRUE);
        }
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION information{};
        // With no command line the process gets only its executable path; the thread handle is
        // closed at once because only the process handle is waited on.
        if (::CreateProcessW(executable.c_str(), nullptr, nullptr, nullptr, FALSE, CREATE_NO_WINDOW,
                             nullptr, nullptr, &startup, &information)) {
            ::CloseHandle(information.hThread);
            process_ = information.hProcess;
        } else {
            // On failure process_ stays null, so started() is false and the destructor does
            // nothing.
            std::printf("  cannot start %s: error %lu\n", executable.string().c_str(),
                        ::GetLastError());
        }
    }
    ~Product() {
        if (!process_)
            return;
        // Exit code 99 sets a leftover end by this destructor apart from the 0 that the tests
        // expect.
        if (running())
            ::TerminateProcess(process_, 99);
        ::WaitForSingleObject(process_, 5000);
        ::CloseHandle(process_);
    }
    Product(const Product&) = delete;
    Product& operator=(const Product&) = delete;

    bool started() const { return process_ != nullptr; }
    // A zero-timeout wait that times out means the process has not ended yet.
    bool running() const { return process_ && ::WaitForSingleObject(process_, 0) == WAIT_TIMEOUT; }
    // The exit code once it has ended, or -1 when it is still running after a while.
    long exitCode() const {
        // Waits up to ten seconds for the process to end before giving up with -1.
        if (!process_ || ::WaitForSingleObject(process_, 10000) != WAIT_OBJECT_0)
            return -1;
        DWORD code = 0;
        ::GetExitCodeProcess(process_, &code);
        return static_cast<long>(code);
    }

private:
    HANDLE process_ = nullptr;
};

inline platform::ProcessTable& table() {
    return platform::systemProcessTable();
}

inline bool running(const char16_t* name) {
    return platform::processRunning(table(), name);
}
