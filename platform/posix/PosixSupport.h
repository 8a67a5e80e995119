#pragma once

// What every POSIX implementation file shares: owners for descriptors and
// directory streams, and the one way a system error becomes an Exception.

#include "../Exception.h"
#include "../Text.h"

#include <cerrno>
#include <dirent.h>
#include <unistd.h>
#include <utility>

namespace platform::posix {

[[noreturn]] inline void throwSystemError(int code) {
    throw Exception(systemErrorMessage(code));
}

// Owns a file descriptor and closes it when it goes. Move-only.
class UniqueFd {
public:
    UniqueFd() noexcept = default;
    explicit UniqueFd(int fd) noexcept : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other)
            reset(std::exchange(other.fd_, -1));
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }

    int get() const noexcept { return fd_; }
    bool valid() const noexcept { return fd_ >= 0; }

    // Closes the descriptor held, if any, ignoring the outcome, and holds `fd`.
    void reset(int fd = -1) noexcept {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = fd;
    }

    // Closes the descriptor now. Its errors count: on some file systems they
    // are where a failed write shows. Throws the system's reason; EINTR left
    // the descriptor closed and is no failure.
    void close() {
        if (fd_ < 0)
            return;
        int fd = std::exchange(fd_, -1);
        if (::close(fd) != 0 && errno != EINTR)
            throwSystemError(errno);
    }

private:
    int fd_ = -1;
};

// Owns a directory stream and closes it when it goes. Move-only.
class UniqueDir {
public:
    explicit UniqueDir(DIR* dir) noexcept : dir_(dir) {}
    UniqueDir(UniqueDir&& other) noexcept : dir_(std::exchange(other.dir_, nullptr)) {}
    UniqueDir& operator=(UniqueDir&&) = delete;
    UniqueDir(const UniqueDir&) = delete;
    UniqueDir& operator=(const UniqueDir&) = delete;
    ~UniqueDir() {
        if (dir_)
            ::closedir(dir_);
    }

    DIR* get() const noexcept { return dir_; }
    explicit operator bool() const noexcept { return dir_ != nullptr; }

private:
    DIR* dir_;
};

} // namespace platform::posix
