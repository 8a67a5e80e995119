// Open files on POSIX: descriptors and flock.

#include "../File.h"
#include "PosixSupport.h"

#include <cerrno>
#include <ctime>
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

namespace {

// The fields an MS-DOS date and time can hold but no calendar has are refused,
// as the system's own conversion refuses them, instead of being rolled over.
bool validDosDateTime(int year, int month, int day, int hour, int minute, int second) {
    static const int daysInMonth[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12 || day < 1 || hour > 23 || minute > 59 || second > 59)
        return false;
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return day <= daysInMonth[month - 1] + (month == 2 && leap ? 1 : 0);
}

// The MS-DOS date and time as local time.
std::optional<std::time_t> timeFromDos(std::uint16_t dosDate, std::uint16_t dosTime) {
    if (!validDosDateTime(((dosDate >> 9) & 0x7F) + 1980, (dosDate >> 5) & 0x0F, dosDate & 0x1F,
                          (dosTime >> 11) & 0x1F, (dosTime >> 5) & 0x3F, (dosTime & 0x1F) * 2))
        return std::nullopt;
    std::tm tm{};
    tm.tm_year = ((dosDate >> 9) & 0x7F) + 80;
    tm.tm_mon = ((dosDate >> 5) & 0x0F) - 1;
    tm.tm_mday = dosDate & 0x1F;
    tm.tm_hour = (dosTime >> 11) & 0x1F;
    tm.tm_min = (dosTime >> 5) & 0x3F;
    tm.tm_sec = (dosTime & 0x1F) * 2;
    tm.tm_isdst = -1;
    std::time_t t = std::mktime(&tm);
    if (t == static_cast<std::time_t>(-1))
        return std::nullopt;
    return t;
}

// The permission bits a file gets, from its entry's attributes and its
// current mode.
mode_t modeFromZip(std::uint8_t hostSystem, std::uint32_t externalAttributes, mode_t current) {
    constexpr std::uint8_t unixHost = 3;
    // Permission bits only: set-user-ID and set-group-ID from a downloaded
    // archive would hand its files the rights of whoever unpacks them. Nor may
    // a package leave product files that others can write, or that the owner
    // cannot read or replace: a later update would keep them for good.
    constexpr mode_t dropped = S_IWGRP | S_IWOTH;
    constexpr mode_t kept = S_IRUSR | S_IWUSR;
    // MS-DOS attributes: read-only, the only one with a meaning here, yields
    // to the owner's rights.
    mode_t mode = hostSystem == unixHost && (externalAttributes >> 16) != 0
                      ? (externalAttributes >> 16) & 0777
                      : current & 0777;
    return (mode & ~dropped) | kept;
}

} // namespace

File::File(std::unique_ptr<Native> native) : native_(std::move(native)) {}
File::File(File&& other) noexcept = default;
File& File::operator=(File&& other) noexcept = default;
File::~File() = default;

namespace {

[[noreturn]] void cannotCreate(const Path& path, const std::u16string& reason) {
    throw Exception(u"Cannot create file \"" + path.u16string() + u"\". " + reason);
}

[[noreturn]] void cannotCreate(const Path& path, int code) {
    cannotCreate(path, systemErrorMessage(code));
}

// Lost races with whoever keeps putting links at the name, before giving up.
constexpr int mostLinksReplaced = 8;

// The package's name opened as openExclusive describes; with `create` false,
// nothing when there is no regular file to open.
std::optional<UniqueFd> openExclusiveNamed(const Path& path, bool create) {
    for (int attempt = 0;; ++attempt) {
        struct stat named;
        if (::lstat(path.c_str(), &named) == 0) {
            if (S_ISLNK(named.st_mode)) {
                if (!create)
                    return std::nullopt;
                if (attempt == mostLinksReplaced)
                    cannotCreate(path, ELOOP);
                // The link goes; what it leads to is not touched.
                if (::unlink(path.c_str()) != 0 && errno != ENOENT)
                    cannotCreate(path, errno);
                continue;
            }
            // A FIFO would block the open, a device might act on it.
            if (!S_ISREG(named.st_mode) && !S_ISDIR(named.st_mode))
                cannotCreate(path, u"It is not a regular file.");
        } else if (errno != ENOENT) {
            cannotCreate(path, errno);
        } else if (!create) {
            return std::nullopt;
        }
        // O_NOFOLLOW: a link put at the name since the look fails the open
        // instead of being followed, and O_CREAT never creates through one.
        int flags =
            O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (create ? O_CREAT : 0);
        UniqueFd fd(::open(path.c_str(), flags, 0644));
        if (!fd.valid()) {
            if (errno == ELOOP && attempt < mostLinksReplaced)
                continue;
            if (errno == ENOENT && !create)
                return std::nullopt;
            cannotCreate(path, errno);
        }
        struct stat st;
        if (::fstat(fd.get(), &st) != 0)
            cannotCreate(path, errno);
        if (!S_ISREG(st.st_mode))
            cannotCreate(path, u"It is not a regular file.");
        // A read-only file is refused, even to root, whom open() lets through.
        if (!(st.st_mode & S_IWUSR))
            cannotCreate(path, EACCES);
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0)
            cannotCreate(path, errno);
        int status = ::fcntl(fd.get(), F_GETFL);
        if (status < 0 || ::fcntl(fd.get(), F_SETFL, status & ~O_NONBLOCK) != 0)
            cannotCreate(path, errno);
        return fd;
    }
}

} // namespace

File File::openExclusive(const Path& path) {
    return File(std::make_unique<Native>(std::move(*openExclusiveNamed(path, true))));
}

std::optional<File> File::openExclusiveIfExists(const Path& path) {
    std::optional<UniqueFd> fd = openExclusiveNamed(path, false);
    if (!fd)
        return std::nullopt;
    return File(std::make_unique<Native>(std::move(*fd)));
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
        // Not blocking: a FIFO would wait here for a writer, and is refused below.
        UniqueFd fd(::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
        if (!fd.valid()) {
            if (errno == ENOENT)
                return std::nullopt;
            throwSystemError(errno);
        }
        struct stat st;
        if (int code = ::fstat(fd.get(), &st) != 0 ? errno : S_ISREG(st.st_mode) ? 0 : EINVAL)
            throwSystemError(code);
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

void File::setTimeAndAttributesFromZip(std::uint16_t dosDate, std::uint16_t dosTime,
                                       std::uint8_t hostSystem, std::uint32_t externalAttributes) {
    const int fd = native_->fd.get();
    if (std::optional<std::time_t> t = timeFromDos(dosDate, dosTime)) {
        struct timespec times[2];
        times[0].tv_sec = 0;
        times[0].tv_nsec = UTIME_OMIT;
        times[1].tv_sec = *t;
        times[1].tv_nsec = 0;
        ::futimens(fd, times);
    }
    struct stat st;
    if (::fstat(fd, &st) == 0)
        ::fchmod(fd, modeFromZip(hostSystem, externalAttributes, st.st_mode));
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
    // Only by name, so the name must still be this file's.
    struct stat held, named;
    bool ours = ::fstat(native_->fd.get(), &held) == 0 && ::lstat(path.c_str(), &named) == 0 &&
                held.st_dev == named.st_dev && held.st_ino == named.st_ino;
    if (ours && ::unlink(path.c_str()) != 0 && errno != ENOENT) {
        int code = errno;
        close();
        throwSystemError(code);
    }
    close();
}

namespace {

// Calls `transfer(at, size, done)` (read, write and their offset forms) until
// `size` bytes have gone, or, for reads, until the end of the file.
template <typename Byte, typename Transfer>
std::size_t whole(Byte* p, std::size_t size, bool reading, Transfer transfer) {
    std::size_t done = 0;
    while (done < size) {
        ssize_t n = transfer(p + done, size - done, done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throwSystemError(errno);
        }
        if (n == 0 && reading)
            break;
        done += static_cast<std::size_t>(n);
    }
    return done;
}

} // namespace

void File::write(const void* data, std::size_t size) {
    const int fd = native_->fd.get();
    whole(static_cast<const char*>(data), size, false,
          [fd](const char* at, std::size_t n, std::size_t) { return ::write(fd, at, n); });
}

std::size_t File::read(void* data, std::size_t size) {
    const int fd = native_->fd.get();
    return whole(static_cast<char*>(data), size, true,
                 [fd](char* at, std::size_t n, std::size_t) { return ::read(fd, at, n); });
}

std::size_t File::readAt(std::uint64_t offset, void* data, std::size_t size) const {
    const int fd = native_->fd.get();
    return whole(static_cast<char*>(data), size, true,
                 [fd, offset](char* at, std::size_t n, std::size_t done) {
                     return ::pread(fd, at, n, static_cast<off_t>(offset + done));
                 });
}

void File::writeAt(std::uint64_t offset, const void* data, std::size_t size) {
    const int fd = native_->fd.get();
    whole(static_cast<const char*>(data), size, false,
          [fd, offset](const char* at, std::size_t n, std::size_t done) {
              return ::pwrite(fd, at, n, static_cast<off_t>(offset + done));
          });
}

std::uint64_t File::size() const {
    struct stat st;
    if (::fstat(native_->fd.get(), &st) != 0)
        throwSystemError(errno);
    return static_cast<std::uint64_t>(st.st_size);
}

void File::allocate(std::uint64_t offset, std::uint64_t length) {
    if (length == 0 || ::fallocate(native_->fd.get(), FALLOC_FL_KEEP_SIZE,
                                   static_cast<off_t>(offset), static_cast<off_t>(length)) == 0)
        return;
    int code = errno;
    if (code == EOPNOTSUPP || code == ENOSYS)
        return;
    // ext4 keeps the blocks a failed claim got beyond the end; cutting the
    // file at its own size gives them back.
    struct stat st;
    if (::fstat(native_->fd.get(), &st) == 0)
        (void)::ftruncate(native_->fd.get(), st.st_size);
    throwSystemError(code);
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

void File::close() {
    if (native_)
        native_->fd.close();
}

bool File::isOpen() const {
    return native_ && native_->fd.valid();
}

bool lockedByAnother(const Path& path) {
    // A FIFO would wait here for a writer.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd.valid())
        return false;
    return ::flock(fd.get(), LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
}

} // namespace platform
