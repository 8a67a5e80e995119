// The file system on Windows: MoveFileExW, DeleteFileW, flushes.

#include "WindowsSupport.h"

#include "../FileSystem.h"

namespace platform {

using win32::ScopedHandle;
using win32::throwLastError;

bool moveFile(const Path& from, const Path& to) {
    return ::MoveFileW(from.c_str(), to.c_str()) != 0;
}

bool replaceFile(const Path& staged, const Path& target) {
    // A directory is refused by the system, but not by every implementation
    // of its API; a running executable is refused by the system. Either way
    // both files stay as they were.
    DWORD attributes = ::GetFileAttributesW(target.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
        return false;
    // The system refuses to replace a read-only file; it gets the staged file's
    // attributes anyway, so its own are dropped first and given back on failure.
    bool readOnly = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY);
    if (readOnly && !::SetFileAttributesW(target.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY))
        return false;
    if (::MoveFileExW(staged.c_str(), target.c_str(),
                      MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return true;
    if (readOnly)
        ::SetFileAttributesW(target.c_str(), attributes);
    return false;
}

void moveAside(const Path& from, const Path& to) {
    DWORD attributes = ::GetFileAttributesW(from.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        throwLastError();
    // MoveFileExW would move a directory too, and the update would lose it.
    if (attributes & FILE_ATTRIBUTE_DIRECTORY)
        win32::throwSystemError(ERROR_ACCESS_DENIED);
    if (!::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH))
        throwLastError();
}

bool discardFile(const Path& path) {
    if (::DeleteFileW(path.c_str()))
        return true;
    DWORD error = ::GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
        return true;
    DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (error != ERROR_ACCESS_DENIED || attributes == INVALID_FILE_ATTRIBUTES ||
        !(attributes & FILE_ATTRIBUTE_READONLY))
        return false;
    ::SetFileAttributesW(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
    if (::DeleteFileW(path.c_str()))
        return true;
    ::SetFileAttributesW(path.c_str(), attributes);
    return false;
}

bool deleteFile(const Path& path) {
    return ::DeleteFileW(path.c_str()) != 0;
}

void flushFiles(const std::vector<Path::string_type>& files) {
    for (const Path::string_type& path : files) {
        // Flushing takes write access, which a read-only file grants only
        // without its attribute.
        DWORD attributes = ::GetFileAttributesW(path.c_str());
        bool readOnly =
            attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY);
        if (readOnly)
            ::SetFileAttributesW(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
        ScopedHandle file(::CreateFileW(path.c_str(), GENERIC_WRITE,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        DWORD error = file.valid() ? ERROR_SUCCESS : ::GetLastError();
        if (file.valid() && !::FlushFileBuffers(file.get()))
            error = ::GetLastError();
        file.reset();
        if (readOnly)
            ::SetFileAttributesW(path.c_str(), attributes);
        if (error)
            win32::throwSystemError(error);
    }
}

void flushDirectories(const std::vector<Path>&) {
    // Every move of the install is made with MOVEFILE_WRITE_THROUGH.
}

bool fileExists(const Path& path) {
    DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return false;
    if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT))
        return !(attributes & FILE_ATTRIBUTE_DIRECTORY);
    // A link: what counts is what it leads to.
    ScopedHandle file(::CreateFileW(path.c_str(), 0,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!file.valid())
        return false;
    BY_HANDLE_FILE_INFORMATION information;
    return ::GetFileInformationByHandle(file.get(), &information) &&
           !(information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
}

std::u16string_view pathSeparators() {
    return u"\\/:";
}

} // namespace platform
