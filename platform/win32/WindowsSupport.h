#pragma once

// The one place that includes <windows.h>, and what every Win32
// implementation file shares: the handle owner, UTF-16 strings, and the one
// way a system error becomes an Exception.

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include "../Exception.h"
#include "../Text.h"

#include <string>
#include <utility>

namespace platform::win32 {

static_assert(sizeof(wchar_t) == sizeof(char16_t), "Windows strings are UTF-16");

inline std::u16string fromWide(const wchar_t* text, std::size_t length) {
    return std::u16string(reinterpret_cast<const char16_t*>(text), length);
}

[[noreturn]] inline void throwSystemError(DWORD code) {
    throw Exception(systemErrorMessage(static_cast<int>(code)));
}

[[noreturn]] inline void throwLastError() {
    throwSystemError(::GetLastError());
}

// Owns a kernel handle and closes it when it goes. Both of the system's
// "no handle" values (null, INVALID_HANDLE_VALUE) count as none. Move-only.
class ScopedHandle {
public:
    ScopedHandle() noexcept = default;
    explicit ScopedHandle(HANDLE handle) noexcept : handle_(handle) {}
    ScopedHandle(ScopedHandle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
    ScopedHandle& operator=(ScopedHandle&& other) noexcept {
        if (this != &other)
            reset(std::exchange(other.handle_, nullptr));
        return *this;
    }
    ScopedHandle(const ScopedHandle&) = delete;
    ScopedHandle& operator=(const ScopedHandle&) = delete;
    ~ScopedHandle() { reset(); }

    HANDLE get() const noexcept { return handle_; }
    bool valid() const noexcept { return handle_ && handle_ != INVALID_HANDLE_VALUE; }

    // Closes the handle held, if any, ignoring the outcome, and holds `handle`.
    void reset(HANDLE handle = nullptr) noexcept {
        if (valid())
            ::CloseHandle(handle_);
        handle_ = handle;
    }

    // Closes the handle now; throws the system's reason when that fails.
    void close() {
        if (!valid())
            return;
        HANDLE handle = std::exchange(handle_, nullptr);
        if (!::CloseHandle(handle))
            throwLastError();
    }

    // Gives the handle up without closing it.
    HANDLE release() noexcept { return std::exchange(handle_, nullptr); }

private:
    HANDLE handle_ = nullptr;
};

} // namespace platform::win32
