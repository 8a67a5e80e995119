// The file system on POSIX: renames, deletes, flushes.

#include "../FileSystem.h"
#include "PosixSupport.h"

#include <algorithm>
#include <cerrno>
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

std::u16string_view pathSeparators() {
    return u"/";
}

} // namespace platform
