// Open files on POSIX: descriptors, flock and stdio.

#include "../File.h"
#include "PosixSupport.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace platform {

using posix::throwSystemError;
using posix::UniqueFd;

struct File::Native {
    explicit Native(UniqueFd owned) : fd(std::move(owned)) {}
    UniqueFd fd;
};

File::File(std::unique_ptr<Native> native) : native_(std::move(native)) {}
File::File(File&& other) noexcept = default;
File& File::operator=(File&& other) noexcept = default;
File::~File() = default;

File File::createExclusive(const Path& path) {
    auto fail = [&](int code) -> File {
        throw Exception(u"Cannot create file \"" + path.u16string() + u"\". " +
                        systemErrorMessage(code));
    };
    // Lock before emptying, so that a file another holder has open keeps its content.
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
    if (!fd.valid())
        return fail(errno);
    // A read-only file is not emptied, not even by root, who open() lets through.
    struct stat st;
    if (::fstat(fd.get(), &st) != 0)
        return fail(errno);
    if (S_ISREG(st.st_mode) && !(st.st_mode & S_IWUSR))
        return fail(EACCES);
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0 || ::ftruncate(fd.get(), 0) != 0)
        return fail(errno);
    return File(std::make_unique<Native>(std::move(fd)));
}

File File::createNew(const Path& path) {
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (!fd.valid())
        throwSystemError(errno);
    return File(std::make_unique<Native>(std::move(fd)));
}

namespace {

// The lock is taken after the open, so the name may have been deleted (by a
// recovery that found the file unlocked) or replaced in between.
bool stillNamed(int fd, const Path& path) {
    struct stat held, named;
    return ::fstat(fd, &held) == 0 && ::stat(path.c_str(), &named) == 0 &&
           held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

} // namespace

File File::createLocked(const Path& path) {
    for (;;) {
        UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
        if (!fd.valid())
            throwSystemError(errno);
        if (::flock(fd.get(), LOCK_EX) != 0)
            throwSystemError(errno);
        if (stillNamed(fd.get(), path))
            return File(std::make_unique<Native>(std::move(fd)));
    }
}

std::optional<File> File::openLocked(const Path& path, bool& held) {
    held = false;
    for (;;) {
        UniqueFd fd(::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW));
        if (!fd.valid()) {
            if (errno == ENOENT)
                return std::nullopt;
            throwSystemError(errno);
        }
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
            if (errno == EWOULDBLOCK) {
                held = true;
                return std::nullopt;
            }
            throwSystemError(errno);
        }
        if (stillNamed(fd.get(), path))
            return File(std::make_unique<Native>(std::move(fd)));
    }
}

std::string File::readToEnd() {
    std::string content;
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(native_->fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throwSystemError(errno);
        }
        if (n == 0)
            return content;
        content.append(buffer, static_cast<std::size_t>(n));
    }
}

void File::flush() {
    if (::fdatasync(native_->fd.get()) != 0)
        throwSystemError(errno);
}

void File::startWriteback() {
    // Only a hint: a failure here shows, if at all, at the flush.
    ::sync_file_range(native_->fd.get(), 0, 0, SYNC_FILE_RANGE_WRITE);
}

void File::deleteAndClose(const Path& path) {
    // Deleted while still locked: nobody can take the name for a leftover.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
        int code = errno;
        close();
        throwSystemError(code);
    }
    close();
}

void File::write(const void* data, std::size_t size) {
    auto* p = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t n = ::write(native_->fd.get(), p, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throwSystemError(errno);
        }
        p += n;
        size -= static_cast<std::size_t>(n);
    }
}

std::size_t File::read(void* data, std::size_t size) {
    auto* p = static_cast<char*>(data);
    std::size_t got = 0;
    while (got < size) {
        ssize_t n = ::read(native_->fd.get(), p + got, size - got);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throwSystemError(errno);
        }
        if (n == 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    return got;
}

void File::reserve(std::uint64_t size) {
    int rc = size == 0 ? 0 : ::posix_fallocate(native_->fd.get(), 0, static_cast<off_t>(size));
    if (rc != 0 && rc != EOPNOTSUPP && rc != EINVAL)
        throwSystemError(rc);
    // fallocate never shrinks; the size asked for is the size the file gets.
    truncate(size);
}

void File::truncate(std::uint64_t size) {
    if (::ftruncate(native_->fd.get(), static_cast<off_t>(size)) != 0)
        throwSystemError(errno);
}

void File::seek(std::uint64_t position) {
    if (::lseek(native_->fd.get(), static_cast<off_t>(position), SEEK_SET) < 0)
        throwSystemError(errno);
}

std::uint64_t File::size() const {
    struct stat st;
    if (::fstat(native_->fd.get(), &st) != 0)
        throwSystemError(errno);
    return static_cast<std::uint64_t>(st.st_size);
}

void File::close() {
    if (native_)
        native_->fd.close();
}

bool File::isOpen() const {
    return native_ && native_->fd.valid();
}

bool lockedByAnother(const Path& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid())
        return false;
    return ::flock(fd.get(), LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
}

std::FILE* openForReading(const Path& path) {
    std::FILE* file = std::fopen(path.c_str(), "rbe");
    if (!file)
        throw Exception(u"Cannot open file \"" + path.u16string() + u"\". " +
                        systemErrorMessage(errno));
    return file;
}

bool seekTo(std::FILE* file, std::uint64_t offset) {
    return ::fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0;
}

} // namespace platform
