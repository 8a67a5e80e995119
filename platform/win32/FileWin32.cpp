// Open files on Windows: CreateFileW handles, share modes and stdio.

#include "WindowsSupport.h"

#include <fcntl.h>
#include <io.h>

#include "../File.h"

#include <algorithm>

namespace platform {

using win32::ScopedHandle;
using win32::throwLastError;

struct File::Native {
    explicit Native(ScopedHandle owned) : handle(std::move(owned)) {}
    ScopedHandle handle;
};

File::File(std::unique_ptr<Native> native) : native_(std::move(native)) {}
File::File(File&& other) noexcept = default;
File& File::operator=(File&& other) noexcept = default;
File::~File() = default;

namespace {

LARGE_INTEGER largeInteger(std::uint64_t value) {
    LARGE_INTEGER result;
    result.QuadPart = static_cast<LONGLONG>(value);
    return result;
}

// Moves the end of the file to `size` and leaves the file position where it was.
void setEndOfFile(HANDLE file, std::uint64_t size) {
    LARGE_INTEGER position;
    if (!::SetFilePointerEx(file, largeInteger(0), &position, FILE_CURRENT) ||
        !::SetFilePointerEx(file, largeInteger(size), nullptr, FILE_BEGIN))
        throwLastError();
    BOOL ended = ::SetEndOfFile(file);
    DWORD error = ::GetLastError();
    ::SetFilePointerEx(file, position, nullptr, FILE_BEGIN);
    if (!ended)
        win32::throwSystemError(error);
}

} // namespace

File File::createExclusive(const Path& path) {
    ScopedHandle handle(::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                      CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!handle.valid()) {
        DWORD error = ::GetLastError();
        throw Exception(u"Cannot create file \"" + path.u16string() + u"\". " +
                        systemErrorMessage(static_cast<int>(error)));
    }
    return File(std::make_unique<Native>(std::move(handle)));
}

File File::createNew(const Path& path) {
    ScopedHandle handle(::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!handle.valid())
        throwLastError();
    return File(std::make_unique<Native>(std::move(handle)));
}

File File::createLocked(const Path& path) {
    ScopedHandle handle(::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0,
                                      nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!handle.valid())
        throwLastError();
    return File(std::make_unique<Native>(std::move(handle)));
}

std::optional<File> File::openLocked(const Path& path, bool& held) {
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
    if (::GetFileType(handle.get()) != FILE_TYPE_DISK ||
        (information.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)))
        win32::throwSystemError(ERROR_INVALID_PARAMETER);
    return File(std::make_unique<Native>(std::move(handle)));
}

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
    if (::DosDateTimeToFileTime(dosDate, dosTime, &local) &&
        ::LocalFileTimeToFileTime(&local, &utc)) {
        basic.LastWriteTime.LowPart = utc.dwLowDateTime;
        basic.LastWriteTime.HighPart = static_cast<LONG>(utc.dwHighDateTime);
    }
    DWORD attributes;
    if (hostSystem == unixHost && (externalAttributes >> 16) != 0)
        attributes = ((externalAttributes >> 16) & ownerWrite) ? 0 : FILE_ATTRIBUTE_READONLY;
    else
        attributes = externalAttributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                                           FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE);
    basic.FileAttributes = attributes ? attributes : FILE_ATTRIBUTE_NORMAL;
    ::SetFileInformationByHandle(native_->handle.get(), FileBasicInfo, &basic, sizeof basic);
}

void File::startWriteback() {}

void File::deleteAndClose(const Path&) {
    // Share mode 0 lets no one else open it for the deletion, not even us.
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = TRUE;
    BOOL marked = ::SetFileInformationByHandle(native_->handle.get(), FileDispositionInfo,
                                               &disposition, sizeof disposition);
    DWORD error = ::GetLastError();
    close();
    if (!marked)
        win32::throwSystemError(error);
}

void File::write(const void* data, std::size_t size) {
    auto* p = static_cast<const char*>(data);
    while (size > 0) {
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

void File::reserve(std::uint64_t size) {
    setEndOfFile(native_->handle.get(), size);
}

void File::truncate(std::uint64_t size) {
    setEndOfFile(native_->handle.get(), size);
}

void File::seek(std::uint64_t position) {
    if (!::SetFilePointerEx(native_->handle.get(), largeInteger(position), nullptr, FILE_BEGIN))
        throwLastError();
}

std::uint64_t File::size() const {
    LARGE_INTEGER size;
    if (!::GetFileSizeEx(native_->handle.get(), &size))
        throwLastError();
    return static_cast<std::uint64_t>(size.QuadPart);
}

void File::close() {
    if (native_)
        native_->handle.close();
}

bool File::isOpen() const {
    return native_ && native_->handle.valid();
}

bool lockedByAnother(const Path& path) {
    ScopedHandle file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file.valid())
        return false;
    return ::GetLastError() == ERROR_SHARING_VIOLATION;
}

std::FILE* openForReading(const Path& path) {
    ScopedHandle handle(::CreateFileW(path.c_str(), GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    DWORD error = handle.valid() ? 0 : ::GetLastError();
    std::FILE* file = nullptr;
    if (handle.valid()) {
        int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle.get()), _O_RDONLY | _O_BINARY);
        if (fd < 0) {
            error = ERROR_TOO_MANY_OPEN_FILES;
        } else {
            handle.release(); // the descriptor owns it now
            if (!(file = ::_fdopen(fd, "rb"))) {
                error = ERROR_NOT_ENOUGH_MEMORY;
                ::_close(fd); // closes the handle too
            }
        }
    }
    if (!file)
        throw Exception(u"Cannot open file \"" + path.u16string() + u"\". " +
                        systemErrorMessage(static_cast<int>(error)));
    return file;
}

bool seekTo(std::FILE* file, std::uint64_t offset) {
    return ::_fseeki64(file, static_cast<__int64>(offset), SEEK_SET) == 0;
}

} // namespace platform
