// The file system on POSIX: renames, deletes, flushes, times and modes.

#include "../FileSystem.h"
#include "PosixSupport.h"

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

using posix::throwSystemError;
using posix::UniqueFd;

bool moveFile(const Path& from, const Path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    // A file system without no-replace renames: a hard link cannot replace
    // either, and the old name goes only once the new one exists.
    if (::link(from.c_str(), to.c_str()) != 0)
        return false;
    ::unlink(from.c_str());
    return true;
}

bool replaceFile(const Path& staged, const Path& target) {
    struct stat st;
    if (::lstat(target.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        return false;
    return ::rename(staged.c_str(), target.c_str()) == 0;
}

void moveAside(const Path& from, const Path& to) {
    struct stat st;
    if (::lstat(from.c_str(), &st) != 0)
        throwSystemError(errno);
    // rename() would move a directory too, and the update would lose it.
    if (S_ISDIR(st.st_mode))
        throwSystemError(EISDIR);
    if (!moveFile(from, to))
        throwSystemError(errno);
}

bool discardFile(const Path& path) {
    return ::unlink(path.c_str()) == 0 || errno == ENOENT;
}

bool deleteFile(const Path& path) {
    return ::unlink(path.c_str()) == 0;
}

void flushFiles(const std::vector<Path::string_type>& files) {
    // One syncfs per file system costs about what one fdatasync does, where
    // a few thousand of them would each wait for the disk.
    std::vector<dev_t> flushed;
    for (const Path::string_type& path : files) {
        // Only a file system not flushed yet costs an open.
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0)
            throwSystemError(errno);
        if (S_ISLNK(st.st_mode))
            throwSystemError(ELOOP); // never a staged file of ours
        if (std::find(flushed.begin(), flushed.end(), st.st_dev) != flushed.end())
            continue;
        UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
        if (!fd.valid())
            throwSystemError(errno);
        if (::syncfs(fd.get()) != 0)
            throwSystemError(errno);
        flushed.push_back(st.st_dev);
    }
}

void flushDirectories(const std::vector<Path>& directories) {
    for (const Path& path : directories) {
        UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!fd.valid())
            throwSystemError(errno);
        if (::fsync(fd.get()) != 0 && errno != EINVAL) // a file system that cannot sync a directory
            throwSystemError(errno);
    }
}

bool fileExists(const Path& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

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

} // namespace

void setLastWriteTimeFromDos(const Path& path, std::uint16_t dosDate, std::uint16_t dosTime) {
    if (!validDosDateTime(((dosDate >> 9) & 0x7F) + 1980, (dosDate >> 5) & 0x0F, dosDate & 0x1F,
                          (dosTime >> 11) & 0x1F, (dosTime >> 5) & 0x3F, (dosTime & 0x1F) * 2))
        return;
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
        return;
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = t;
    times[1].tv_nsec = 0;
    ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

void setAttributesFromZip(const Path& path, std::uint8_t hostSystem,
                          std::uint32_t externalAttributes) {
    constexpr std::uint8_t unixHost = 3;
    // Permission bits only: set-user-ID and set-group-ID from a downloaded
    // archive would hand its files the rights of whoever unpacks them. Nor may
    // a package leave product files that others can write, or that the owner
    // cannot read or replace: a later update would keep them for good.
    constexpr mode_t dropped = S_IWGRP | S_IWOTH;
    constexpr mode_t kept = S_IRUSR | S_IWUSR;
    mode_t mode;
    if (hostSystem == unixHost && (externalAttributes >> 16) != 0) {
        mode = (externalAttributes >> 16) & 0777;
    } else {
        // MS-DOS attributes: read-only, the only one with a meaning here,
        // yields to the owner's rights.
        struct stat st;
        if (::stat(path.c_str(), &st) != 0)
            return;
        mode = st.st_mode & 0777;
    }
    ::chmod(path.c_str(), (mode & ~dropped) | kept);
}

void setStagedAttributesFromZip(const Path& path, std::uint8_t hostSystem,
                                std::uint32_t externalAttributes) {
    setAttributesFromZip(path, hostSystem, externalAttributes);
}

std::u16string_view pathSeparators() {
    return u"/";
}

} // namespace platform
