// The install's replacements and the names below a directory reached without links, on Windows.
#include "WindowsSupport.h"

#include "../FileSystem.h"
#include "../LinkSafeFiles.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace platform {

using win32::ScopedHandle;
using win32::throwSystemError;

namespace {

// Refused for a file in use: a running image, a file open without delete
// sharing; also a file the account may not delete, which the next step
// then reports.
bool inUse(DWORD error) {
    return error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION;
}

bool missing(DWORD error) {
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ||
           error == ERROR_DIRECTORY;
}

bool isLink(DWORD attributes) {
    return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

bool isDirectory(DWORD attributes) {
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) && !isLink(attributes);
}

void setAttributes(const Path& path, DWORD attributes) {
    ::SetFileAttributesW(path.c_str(), attributes ? attributes : FILE_ATTRIBUTE_NORMAL);
}

// The directories on the way to a name, each opened as itself (a reparse
// point is not followed) and held without delete sharing, so that none can
// be renamed and replaced by a link while they are held.
struct Way {
    std::vector<ScopedHandle> held;
    Path path; // the name's full path
};

// ERROR_SUCCESS, or the system's error; `failedAt` is then the number of
// directories on the way that were opened.
DWORD openWay(const Path& base, const Path& relative, Way& way, std::size_t* failedAt = nullptr) {
    std::vector<Path> parts(relative.begin(), relative.end());
    if (parts.empty() || relative.has_root_name() || relative.has_root_directory())
        return ERROR_INVALID_NAME;
    for (const Path& part : parts)
        if (part == L"." || part == L"..")
            return ERROR_INVALID_NAME;
    Path current = base;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        current /= parts[i];
        ScopedHandle directory(
            ::CreateFileW(current.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                          FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                          FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
        DWORD error = directory.valid() ? ERROR_SUCCESS : ::GetLastError();
        BY_HANDLE_FILE_INFORMATION information;
        if (!error && !::GetFileInformationByHandle(directory.get(), &information))
            error = ::GetLastError();
        if (!error && isLink(information.dwFileAttributes))
            error = ERROR_CANT_RESOLVE_FILENAME;
        else if (!error && !(information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
            error = ERROR_DIRECTORY;
        if (error) {
            if (failedAt)
                *failedAt = i;
            return error;
        }
        way.held.push_back(std::move(directory));
    }
    way.path = current / parts.back();
    return ERROR_SUCCESS;
}

Way openWay(const Path& base, const Path& relative) {
    Way way;
    if (DWORD error = openWay(base, relative, way))
        throwSystemError(error);
    return way;
}

// ERROR_SUCCESS, or the reason of the rename that failed.
DWORD moveAsideThenIn(const Path& from, const Path& to, const Path& aside) {
    if (!::MoveFileExW(to.c_str(), aside.c_str(), 0))
        return ::GetLastError();
    // The name is free: nothing else until it is filled again. Written
    // through, this rename carries the first one to the disk too.
    if (::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH))
        return ERROR_SUCCESS;
    DWORD error = ::GetLastError();
    ::MoveFileExW(aside.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH);
    return error;
}

} // namespace

KeptAs keepAsBackup(const Path& target, const Path& backup) {
    DWORD attributes = ::GetFileAttributesW(target.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        throwSystemError(::GetLastError());
    if (isDirectory(attributes))
        throwSystemError(ERROR_ACCESS_DENIED); // a move would take the directory away whole
    if (::CreateHardLinkW(backup.c_str(), target.c_str(), nullptr))
        return KeptAs::Link;
    DWORD error = ::GetLastError();
    if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS || missing(error))
        throwSystemError(error);
    // A file system without hard links (FAT), or no more of them.
    if (!::MoveFileExW(target.c_str(), backup.c_str(), MOVEFILE_WRITE_THROUGH))
        throwSystemError(::GetLastError());
    return KeptAs::Move;
}

bool replaceUnlessInUse(const Path& from, const Path& to, const Path& oldAlsoAt) {
    DWORD attributes = ::GetFileAttributesW(to.c_str());
    bool present = attributes != INVALID_FILE_ATTRIBUTES;
    if (present && isDirectory(attributes))
        throwSystemError(ERROR_ACCESS_DENIED);
    // The system refuses to replace a read-only file. The attribute is the
    // file's, and goes back to it wherever it stays.
    bool readOnly = present && (attributes & FILE_ATTRIBUTE_READONLY);
    if (readOnly && !::SetFileAttributesW(to.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY))
        throwSystemError(::GetLastError());
    if (::MoveFileExW(from.c_str(), to.c_str(),
                      MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        if (readOnly && !oldAlsoAt.empty())
            setAttributes(oldAlsoAt, attributes);
        return true;
    }
    DWORD error = ::GetLastError();
    if (readOnly)
        setAttributes(to, attributes);
    if (inUse(error))
        return false;
    throwSystemError(error);
}

void replaceMovingAside(const Path& from, const Path& to, const Path& aside) {
    if (DWORD error = moveAsideThenIn(from, to, aside))
        throwSystemError(error);
}

NodeType nodeTypeBelow(const Path& base, const Path& relative) {
    Way way;
    if (DWORD error = openWay(base, relative, way)) {
        if (missing(error))
            return NodeType::Absent;
        throwSystemError(error);
    }
    DWORD attributes = ::GetFileAttributesW(way.path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        DWORD error = ::GetLastError();
        if (missing(error))
            return NodeType::Absent;
        throwSystemError(error);
    }
    return isLink(attributes)                        ? NodeType::Link
           : (attributes & FILE_ATTRIBUTE_DIRECTORY) ? NodeType::Directory
                                                     : NodeType::File;
}

Path firstLinkAlong(const Path& base, const Path& relative) {
    Way way;
    std::size_t failedAt = SIZE_MAX; // the base itself
    DWORD error = openWay(base, relative, way, &failedAt);
    if (missing(error))
        return {};
    if (error == ERROR_SUCCESS)
        return nodeTypeBelow(base, relative) == NodeType::Link ? relative : Path();
    if (error != ERROR_CANT_RESOLVE_FILENAME || failedAt == SIZE_MAX)
        throwSystemError(error);
    Path link;
    for (const Path& part : relative) {
        link /= part;
        if (failedAt-- == 0)
            break;
    }
    return link;
}

bool renameBelow(const Path& base, const Path& from, const Path& to) {
    Way source = openWay(base, from);
    Way destination = openWay(base, to);
    if (::MoveFileExW(source.path.c_str(), destination.path.c_str(), MOVEFILE_WRITE_THROUGH))
        return true;
    DWORD error = ::GetLastError();
    if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS)
        return false;
    throwSystemError(error);
}

bool replaceBelow(const Path& base, const Path& from, const Path& to) {
    Way source = openWay(base, from);
    Way destination = openWay(base, to);
    return replaceUnlessInUse(source.path, destination.path, {});
}

bool replaceMovingAsideBelow(const Path& base, const Path& from, const Path& to,
                             const Path& aside) {
    Way source = openWay(base, from);
    Way destination = openWay(base, to);
    Way setAside = openWay(base, aside);
    DWORD error = moveAsideThenIn(source.path, destination.path, setAside.path);
    if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS)
        return false;
    if (error)
        throwSystemError(error);
    return true;
}

bool deleteFileBelow(const Path& base, const Path& relative) {
    Way way;
    if (DWORD error = openWay(base, relative, way)) {
        if (missing(error))
            return true;
        throwSystemError(error);
    }
    const Path& path = way.path;
    DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        DWORD error = ::GetLastError();
        if (missing(error))
            return true;
        throwSystemError(error);
    }
    if (isDirectory(attributes))
        throwSystemError(ERROR_ACCESS_DENIED);
    // A link to a directory is removed as a directory, without what it leads to.
    auto remove = [&] {
        return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? ::RemoveDirectoryW(path.c_str())
                                                       : ::DeleteFileW(path.c_str());
    };
    if (attributes & FILE_ATTRIBUTE_READONLY)
        setAttributes(path, attributes & ~FILE_ATTRIBUTE_READONLY);
    if (remove())
        return true;
    DWORD error = ::GetLastError();
    if (attributes & FILE_ATTRIBUTE_READONLY)
        setAttributes(path, attributes);
    if (missing(error))
        return true;
    if (inUse(error))
        return false;
    throwSystemError(error);
}

void removeEmptyDirectoryBelow(const Path& base, const Path& relative) {
    Way way;
    if (openWay(base, relative, way))
        return;
    DWORD attributes = ::GetFileAttributesW(way.path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && isDirectory(attributes))
        ::RemoveDirectoryW(way.path.c_str());
}

namespace {

void visitDirectory(const Path& base, const Path& relative,
                    const std::function<void(const Path&, NodeType)>& visit) {
    std::vector<std::pair<std::wstring, NodeType>> entries;
    WIN32_FIND_DATAW found;
    HANDLE search = ::FindFirstFileExW((base / relative / L"*").c_str(), FindExInfoBasic, &found,
                                       FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE)
        return;
    do {
        std::wstring name = found.cFileName;
        if (name == L"." || name == L"..")
            continue;
        DWORD attributes = found.dwFileAttributes;
        entries.emplace_back(std::move(name), isLink(attributes) ? NodeType::Link
                                              : (attributes & FILE_ATTRIBUTE_DIRECTORY)
                                                  ? NodeType::Directory
                                                  : NodeType::File);
    } while (::FindNextFileW(search, &found));
    ::FindClose(search);
    // Listed first, visited after: a visit may delete what it is given.
    for (const auto& [name, type] : entries) {
        visit(relative / name, type);
        if (type == NodeType::Directory)
            visitDirectory(base, relative / name, visit);
    }
}

} // namespace

void forEachBelow(const Path& base, const std::function<void(const Path&, NodeType)>& visit) {
    visitDirectory(base, Path(), visit);
}

} // namespace platform
