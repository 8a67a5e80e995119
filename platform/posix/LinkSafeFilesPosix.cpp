// The install's replacements and the names below a directory reached without links, on POSIX.
#include "../FileSystem.h"
#include "../LinkSafeFiles.h"
#include "PosixSupport.h"

#include <cerrno>
#include <cstdint>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace platform {

using posix::throwSystemError;
using posix::UniqueDir;
using posix::UniqueFd;

namespace {

NodeType typeOf(mode_t mode) {
    return S_ISREG(mode)   ? NodeType::File
           : S_ISDIR(mode) ? NodeType::Directory
           : S_ISLNK(mode) ? NodeType::Link
                           : NodeType::Other;
}

// The directory that holds the name, opened one directory at a time, none
// of them followed if it is a link: nothing can swap a link in on the way
// while the descriptor is held.
struct Parent {
    UniqueFd directory;
    std::string name;
};

// The errno of the failure to open `name` in `directory` as a directory on
// the way: ELOOP for a link.
int wayError(int directory, const std::string& name, int error) {
    struct stat st;
    if (error == ENOTDIR && ::fstatat(directory, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISLNK(st.st_mode))
        return ELOOP;
    return error;
}

// 0, or the errno of the failure; `failedAt` is then the number of
// directories on the way that were opened.
int openParent(const Path& base, const Path& relative, Parent& parent,
               std::size_t* failedAt = nullptr) {
    std::vector<std::string> parts;
    for (const Path& part : relative)
        parts.push_back(part.native());
    if (parts.empty() || relative.is_absolute())
        return EINVAL;
    for (const std::string& part : parts)
        if (part == "." || part == "..")
            return EINVAL;
    UniqueFd directory(::open(base.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (directory.get() < 0)
        return errno;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        UniqueFd next(::openat(directory.get(), parts[i].c_str(),
                               O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (next.get() < 0) {
            if (failedAt)
                *failedAt = i;
            return wayError(directory.get(), parts[i], errno);
        }
        directory = std::move(next);
    }
    parent.directory = std::move(directory);
    parent.name = parts.back();
    return 0;
}

Parent openParent(const Path& base, const Path& relative) {
    Parent parent;
    if (int error = openParent(base, relative, parent))
        throwSystemError(error);
    return parent;
}

// 0, or the errno of the rename that failed.
int moveAsideThenIn(int fromDirectory, const char* from, int toDirectory, const char* to,
                    int asideDirectory, const char* aside) {
    if (::renameat2(toDirectory, to, asideDirectory, aside, RENAME_NOREPLACE) != 0)
        return errno;
    if (::renameat(fromDirectory, from, toDirectory, to) == 0)
        return 0;
    int error = errno;
    ::renameat(asideDirectory, aside, toDirectory, to);
    return error;
}

} // namespace

KeptAs keepAsBackup(const Path& target, const Path& backup) {
    struct stat st;
    if (::lstat(target.c_str(), &st) != 0)
        throwSystemError(errno);
    if (S_ISDIR(st.st_mode))
        throwSystemError(EISDIR); // a rename would take the directory away whole
    // No AT_SYMLINK_FOLLOW: a link is kept as itself.
    if (::linkat(AT_FDCWD, target.c_str(), AT_FDCWD, backup.c_str(), 0) == 0)
        return KeptAs::Link;
    // EPERM: a file system without hard links (FAT); EMLINK: no more of them.
    if (errno != EPERM && errno != EMLINK && errno != EOPNOTSUPP && errno != ENOSYS)
        throwSystemError(errno);
    if (!moveFile(target, backup))
        throwSystemError(errno);
    return KeptAs::Move;
}

bool replaceUnlessInUse(const Path& from, const Path& to, const Path& /*oldAlsoAt*/) {
    struct stat st;
    if (::lstat(to.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        throwSystemError(EISDIR);
    if (::rename(from.c_str(), to.c_str()) != 0)
        throwSystemError(errno);
    return true;
}

void replaceMovingAside(const Path& from, const Path& to, const Path& aside) {
    if (int error =
            moveAsideThenIn(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), AT_FDCWD, aside.c_str()))
        throwSystemError(error);
}

NodeType nodeTypeBelow(const Path& base, const Path& relative) {
    Parent parent;
    if (int error = openParent(base, relative, parent)) {
        if (error == ENOENT || error == ENOTDIR)
            return NodeType::Absent;
        throwSystemError(error);
    }
    struct stat st;
    if (::fstatat(parent.directory.get(), parent.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
        return typeOf(st.st_mode);
    if (errno == ENOENT || errno == ENOTDIR)
        return NodeType::Absent;
    throwSystemError(errno);
}

Path firstLinkAlong(const Path& base, const Path& relative) {
    Parent parent;
    std::size_t failedAt = SIZE_MAX; // the base itself
    int error = openParent(base, relative, parent, &failedAt);
    if (error == ENOENT || error == ENOTDIR)
        return {};
    if (error == 0)
        return nodeTypeBelow(base, relative) == NodeType::Link ? relative : Path();
    if (error != ELOOP || failedAt == SIZE_MAX)
        throwSystemError(error);
    Path way;
    for (const Path& part : relative) {
        way /= part;
        if (failedAt-- == 0)
            break;
    }
    return way;
}

bool renameBelow(const Path& base, const Path& from, const Path& to) {
    Parent source = openParent(base, from);
    Parent destination = openParent(base, to);
    if (::renameat2(source.directory.get(), source.name.c_str(), destination.directory.get(),
                    destination.name.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno == EEXIST)
        return false;
    throwSystemError(errno);
}

bool replaceBelow(const Path& base, const Path& from, const Path& to) {
    Parent source = openParent(base, from);
    Parent destination = openParent(base, to);
    struct stat st;
    if (::fstatat(destination.directory.get(), destination.name.c_str(), &st,
                  AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISDIR(st.st_mode))
        throwSystemError(EISDIR);
    if (::renameat(source.directory.get(), source.name.c_str(), destination.directory.get(),
                   destination.name.c_str()) != 0)
        throwSystemError(errno);
    return true;
}

bool replaceMovingAsideBelow(const Path& base, const Path& from, const Path& to,
                             const Path& aside) {
    Parent source = openParent(base, from);
    Parent destination = openParent(base, to);
    Parent setAside = openParent(base, aside);
    int error =
        moveAsideThenIn(source.directory.get(), source.name.c_str(), destination.directory.get(),
                        destination.name.c_str(), setAside.directory.get(), setAside.name.c_str());
    if (error == EEXIST)
        return false;
    if (error)
        throwSystemError(error);
    return true;
}

bool deleteFileBelow(const Path& base, const Path& relative) {
    Parent parent;
    if (int error = openParent(base, relative, parent)) {
        if (error == ENOENT || error == ENOTDIR)
            return true;
        throwSystemError(error);
    }
    if (::unlinkat(parent.directory.get(), parent.name.c_str(), 0) == 0 || errno == ENOENT)
        return true;
    throwSystemError(errno);
}

void removeEmptyDirectoryBelow(const Path& base, const Path& relative) {
    Parent parent;
    // AT_REMOVEDIR refuses a link: it is not a directory.
    if (openParent(base, relative, parent) == 0)
        ::unlinkat(parent.directory.get(), parent.name.c_str(), AT_REMOVEDIR);
}

namespace {

void visitDirectory(int directory, const Path& relative,
                    const std::function<void(const Path&, NodeType)>& visit) {
    // Owns `directory` from here on: a visit may throw.
    UniqueDir listing(::fdopendir(directory));
    if (!listing) {
        ::close(directory);
        return;
    }
    std::vector<std::pair<std::string, NodeType>> entries;
    while (dirent* entry = ::readdir(listing.get())) {
        std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        struct stat st;
        if (::fstatat(directory, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
            entries.emplace_back(std::move(name), typeOf(st.st_mode));
    }
    // Listed first, visited after: a visit may delete what it is given.
    for (const auto& [name, type] : entries) {
        visit(relative / name, type);
        if (type != NodeType::Directory)
            continue;
        int inner =
            ::openat(directory, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (inner >= 0)
            visitDirectory(inner, relative / name, visit);
    }
}

} // namespace

void forEachBelow(const Path& base, const std::function<void(const Path&, NodeType)>& visit) {
    int directory = ::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory >= 0)
        visitDirectory(directory, Path(), visit);
}

} // namespace platform
