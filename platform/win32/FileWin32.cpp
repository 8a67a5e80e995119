// Open files on Windows: CreateFileW handles and share modes.

#include "WindowsSupport.h"

#include "../File.h"

#include <algorithm>

namespace platform {

using win32::ScopedHandle;
using win32::throwLastError;

// Holds the file's handle. A moved-from File has no Native at all; only close and isOpen check for
// that, so every other method needs a File that still holds one.
struct File::Native {
    explicit Native(ScopedHandle owned) : handle(std::move(owned)) {}
    ScopedHandle handle;
};

File::File(std::unique_ptr<Native> native) : native_(std::move(native)) {}
// A move hands over the Native, and the File it came from is left without one.
File::File(File&& other) noexcept = default;
File& File::operator=(File&& other) noexcept = default;
File::~File() = default;

namespace {

LARGE_INTEGER largeInteger(std::uint64_t value) {
    LARGE_INTEGER result;
    result.QuadPart = static_cast<LONGLONG>(value);
    return result;
}

// Moves the end of the file to `size` without the file position: other
// threads read the package at offsets meanwhile, and on a synchronous handle
// each such read moves that position.
void setEndOfFile(HANDLE file, std::uint64_t size) {
    // Setting EndOfFile through the handle changes only the size: it grows or cuts the file to
    // `size`, and the file position stays where it is.
    FILE_END_OF_FILE_INFO end{};
    end.EndOfFile = largeInteger(size);
    if (!::SetFileInformationByHandle(file, FileEndOfFileInfo, &end, sizeof end))
        throwLastError();
}

} // namespace

namespace {

[[noreturn]] void cannotCreate(const Path& path, const std::u16string& reason) {
    // Gives a message such as: Cannot create file "x.zip". followed by the reason text.
    throw Exception(u"Cannot create file \"" + path.u16string() + u"\". " + reason);
}

[[noreturn]] void cannotCreate(const Path& path, DWORD code) {
    cannotCreate(path, systemErrorMessage(static_cast<int>(code)));
}

// Lost races with whoever keeps putting links at the name, before giving up.
constexpr int mostLinksReplaced = 8;

// Marks the file the handle has open for deletion when it closes; a link
// opened as itself goes as itself.
bool markForDeletion(HANDLE file) {
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = TRUE;
    return ::SetFileInformationByHandle(file, FileDispositionInfo, &disposition,
                                        sizeof disposition);
}

// The package's name opened as openExclusive describes; with `create` false,
// nothing when there is no regular file to open.
std::optional<ScopedHandle> openExclusiveNamed(const Path& path, bool create) {
    // The attempts run from 0 to mostLinksReplaced, so with 8 there are at most nine opens. A pass
    // that removes a link retries; a link still found on the last pass throws.
    for (int attempt = 0;; ++attempt) {
        // FILE_FLAG_OPEN_REPARSE_POINT: a symbolic link or a junction is
        // opened as itself, never followed.
        ScopedHandle handle(::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0,
                                          nullptr, create ? OPEN_ALWAYS : OPEN_EXISTING,
                                          FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
                                          nullptr));
        if (!handle.valid()) {
            DWORD error = ::GetLastError();
            // Without `create`, a missing name or missing directory means nothing to open rather
            // than an error.
            if (!create && (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND))
                return std::nullopt;
            // A link to a directory opens only as a directory; removing it
            // removes the link, not what it leads to.
            DWORD attributes = ::GetFileAttributesW(path.c_str());
            // A directory link fails to open without backup semantics. It shows here as access
            // denied on a name whose attributes carry a reparse point.
            if (error == ERROR_ACCESS_DENIED && attributes != INVALID_FILE_ATTRIBUTES &&
                (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
                if (!create)
                    return std::nullopt;
                // Only the link is removed, and then the open is tried again. Past the limit, or
                // if the removal fails, the open's own error is reported.
                if (attempt < mostLinksReplaced && ::RemoveDirectoryW(path.c_str()))
                    continue;
            }
            // Every other failure throws, with the system's message for the code.
            cannotCreate(path, error);
        }
        BY_HANDLE_FILE_INFORMATION info;
        if (!::GetFileInformationByHandle(handle.get(), &info))
            cannotCreate(path, ::GetLastError());
        // A file link was opened as itself. It is marked for deletion, and `continue` ends this
        // pass's scope. The handle closes there, so the link is gone before the next CreateFileW.
        if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
            if (!create)
                return std::nullopt;
            if (attempt == mostLinksReplaced)
                cannotCreate(path, ERROR_CANT_RESOLVE_FILENAME);
            if (!markForDeletion(handle.get()))
                cannotCreate(path, ::GetLastError());
            continue; // the link goes as its handle closes
        }
        // Directories, and handles that are not disk files such as pipes or devices, are refused.
        if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ||
            ::GetFileType(handle.get()) != FILE_TYPE_DISK)
            cannotCreate(path, u"It is not a regular file.");
        // Share mode 0 keeps every other opener out while this handle lives. DELETE access lets
        // deleteAndClose remove the file later.
        return handle;
    }
}

} // namespace

File File::openExclusive(const Path& path) {
    // With `create` true, openExclusiveNamed returns a handle or throws; it never returns nullopt,
    // so dereferencing is sound.
    return File(std::make_unique<Native>(std::move(*openExclusiveNamed(path, true))));
}

std::optional<File> File::openExclusiveIfExists(const Path& path) {
    // Nothing comes back when the name is missing or is a link. Other names that are not regular
    // files still throw.
    std::optional<ScopedHandle> handle = openExclusiveNamed(path, false);
    if (!handle)
        return std::nullopt;
    return File(std::make_unique<Native>(std::move(*handle)));
}

File File::createNew(const Path& path) {
    // CREATE_NEW fails when the name already exists, so an existing file is never overwritten.
    ScopedHandle handle(::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!handle.valid())
        throwLastError();
    return File(std::make_unique<Native>(std::move(handle)));
}

File File::createLocked(const Path& path) {
    // This is like createNew, but with read and DELETE access so the file can be read back and
    // removed through deleteAndClose.
    ScopedHandle handle(::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0,
                                      nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!handle.valid())
        throwLastError();
    return File(std::make_unique<Native>(std::move(handle)));
}

std::optional<File> File::openLocked(const Path& path, bool& held) {
    // Set to true only when another holder blocks the open. Both that case and a missing name
    // return nullopt, and `held` tells them apart.
    held = false;
    // A link is opened as itself, and refused below with anything else that
    // is not a plain file.
    ScopedHandle handle(::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT,
                                      nullptr));
    if (!handle.valid()) {
        DWORD error = ::GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
            return std::nullopt;
        if (error == ERROR_SHARING_VIOLATION) {
            held = true;
            return std::nullopt;
        }
        win32::throwSystemError(error);
    }
    BY_HANDLE_FILE_INFORMATION information;
    if (!::GetFileInformationByHandle(handle.get(), &information))
        throwLastError();
    // Links, directories and non-disk objects all come out as ERROR_INVALID_PARAMETER.
    if (::GetFileType(handle.get()) != FILE_TYPE_DISK ||
        (information.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)))
        win32::throwSystemError(ERROR_INVALID_PARAMETER);
    return File(std::make_unique<Native>(std::move(handle)));
}

// Reads from the current position in 64 KiB pieces. On a synchronous handle, ReadFile succeeds
// with 0 bytes at the end, which ends the loop.
std::string File::readToEnd() {
    std::string content;
    char buffer[65536];
    DWORD got = 0;
    for (;;) {
        if (!::ReadFile(native_->handle.get(), buffer, sizeof buffer, &got, nullptr))
            throwLastError();
        if (got == 0)
            return content;
        content.append(buffer, got);
    }
}

void File::flush() {
    if (!::FlushFileBuffers(native_->handle.get()))
        throwLastError();
}

void File::setTimeAndAttributesFromZip(std::uint16_t dosDate, std::uint16_t dosTime,
                                       std::uint8_t hostSystem, std::uint32_t externalAttributes) {
    constexpr std::uint8_t unixHost = 3;
    constexpr std::uint32_t ownerWrite = 0200;
    FILE_BASIC_INFO basic{}; // times left at 0 are not changed
    FILETIME local, utc;
    // DOS date and time are local time and are converted to UTC. If either step fails,
    // LastWriteTime stays 0 and the file's time is left alone.
    if (::DosDateTimeToFileTime(dosDate, dosTime, &local) &&
        ::LocalFileTimeToFileTime(&local, &utc)) {
        basic.LastWriteTime.LowPart = utc.dwLowDateTime;
        basic.LastWriteTime.HighPart = static_cast<LONG>(utc.dwHighDateTime);
    }
    DWORD attributes;
    // For a Unix host, the mode is in the high 16 bits. For example, 0x81A40000 gives mode
    // 0100644; its owner-write bit 0200 is set, so no read-only flag is added.
    if (hostSystem == unixHost && (externalAttributes >> 16) != 0)
        attributes = ((externalAttributes >> 16) & ownerWrite) ? 0 : FILE_ATTRIBUTE_READONLY;
    else
        attributes = externalAttributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                                           FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE);
    // An attribute value of 0 would leave the file's attributes unchanged. FILE_ATTRIBUTE_NORMAL
    // clears them instead.
    basic.FileAttributes = attributes ? attributes : FILE_ATTRIBUTE_NORMAL;
    ::SetFileInformationByHandle(native_->handle.get(), FileBasicInfo, &basic, sizeof basic);
}

// Does nothing on this platform.
void File::startWriteback() {}

void File::deleteAndClose(const Path&) {
    // Share mode 0 lets no one else open it for the deletion, not even us.
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = TRUE;
    BOOL marked = ::SetFileInformationByHandle(native_->handle.get(), FileDispositionInfo,
                                               &disposition, sizeof disposition);
    // The error is taken before close(), so that close's own system calls cannot replace it. The
    // file is closed whether or not the marking worked.
    DWORD error = ::GetLastError();
    close();
    if (!marked)
        win32::throwSystemError(error);
}

void File::write(const void* data, std::size_t size) {
    auto* p = static_cast<const char*>(data);
    while (size > 0) {
        // A DWORD count caps each call, so at most 1 GiB goes per call; 3 GiB takes three calls.
        // The loop moves on by what was actually written.
        DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
        DWORD written = 0;
        if (!::WriteFile(native_->handle.get(), p, chunk, &written, nullptr))
            throwLastError();
        p += written;
        size -= written;
    }
}

std::size_t File::read(void* data, std::size_t size) {
    auto* p = static_cast<char*>(data);
    std::size_t got = 0;
    // Keeps reading until `size` bytes have arrived or a read returns 0 at the end; near the end
    // the count returned can be short.
    while (got < size) {
        DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size - got, 1u << 30));
        DWORD n = 0;
        if (!::ReadFile(native_->handle.get(), p + got, chunk, &n, nullptr))
            throwLastError();
        if (n == 0)
            break;
        got += n;
    }
    return got;
}

namespace {

OVERLAPPED at(std::uint64_t offset) {
    OVERLAPPED overlapped{};
    // Splits the offset into two DWORDs. For example, 0x100000010 becomes Offset 0x10 and
    // OffsetHigh 1.
    overlapped.Offset = static_cast<DWORD>(offset);
    overlapped.OffsetHigh = static_cast<DWORD>(offset >> 32);
    return overlapped;
}

} // namespace

std::size_t File::readAt(std::uint64_t offset, void* data, std::size_t size) const {
    auto* p = static_cast<char*>(data);
    std::size_t got = 0;
    while (got < size) {
        DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size - got, 1u << 30));
        DWORD n = 0;
        OVERLAPPED overlapped = at(offset + got);
        // On a synchronous handle, the OVERLAPPED sets the offset of this one read. Reading at or
        // past the end reports ERROR_HANDLE_EOF, which ends the loop with what was read.
        if (!::ReadFile(native_->handle.get(), p + got, chunk, &n, &overlapped)) {
            if (::GetLastError() == ERROR_HANDLE_EOF)
                break;
            throwLastError();
        }
        if (n == 0)
            break;
        got += n;
    }
    return got;
}

void File::writeAt(std::uint64_t offset, const void* data, std::size_t size) {
    auto* p = static_cast<const char*>(data);
    while (size > 0) {
        DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
        DWORD written = 0;
        // Each chunk is written at its own offset, which moves forward by the bytes already
        // written.
        OVERLAPPED overlapped = at(offset);
        if (!::WriteFile(native_->handle.get(), p, chunk, &written, &overlapped))
            throwLastError();
        p += written;
        offset += written;
        size -= written;
    }
}

std::uint64_t File::size() const {
    LARGE_INTEGER size;
    if (!::GetFileSizeEx(native_->handle.get(), &size))
        throwLastError();
    return static_cast<std::uint64_t>(size.QuadPart);
}

void File::allocate(std::uint64_t offset, std::uint64_t length) {
    // An allocation below the end of the file would cut it.
    if (length == 0 || offset + length <= size())
        return;
    FILE_ALLOCATION_INFO allocation{};
    allocation.AllocationSize = largeInteger(offset + length);
    if (::SetFileInformationByHandle(native_->handle.get(), FileAllocationInfo, &allocation,
                                     sizeof allocation))
        return;
    DWORD error = ::GetLastError();
    if (error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL) {
        // size() is read again here, and setting the end to it gives back whatever the failed
        // claim took.
        setEndOfFile(native_->handle.get(), size()); // gives back what the claim got
        win32::throwSystemError(error);
    }
    // Where space cannot be claimed ahead, the writes claim it.
}

void File::reserve(std::uint64_t size) {
    // Sets the end of the file to `size`, growing or cutting it without touching the position.
    setEndOfFile(native_->handle.get(), size);
}

void File::truncate(std::uint64_t size) {
    setEndOfFile(native_->handle.get(), size);
}

void File::seek(std::uint64_t position) {
    // The position set here is used by read, write and readToEnd; readAt and writeAt name their
    // own offsets.
    if (!::SetFilePointerEx(native_->handle.get(), largeInteger(position), nullptr, FILE_BEGIN))
        throwLastError();
}

void File::close() {
    // Closes the handle but keeps the Native, so isOpen afterwards reports false through
    // handle.valid().
    if (native_)
        native_->handle.close();
}

bool File::isOpen() const {
    return native_ && native_->handle.valid();
}

bool lockedByAnother(const Path& path) {
    // The probe shares reading and writing but not deletion. A holder that denied those, or that
    // has delete access, makes it fail with ERROR_SHARING_VIOLATION. Any other failure, such as a
    // missing file, gives false.
    ScopedHandle file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file.valid())
        return false;
    return ::GetLastError() == ERROR_SHARING_VIOLATION;
}

} // namespace platform
