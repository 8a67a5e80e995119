/*
 * Implements the platform layer on Win32 with three parts: a process table walked through Toolhelp
 * functions found at run time, path operations that move, replace, delete and flush files while
 * working round the read-only attribute, and File, which owns one raw handle. File keeps that
 * handle in handle_, where null means closed. Each factory stores it only after CreateFileW
 * succeeded, and the move operations, close and the destructor either pass it on or close it once.
 * Path functions report failure as false, or throw an Exception that carries systemErrorMessage's
 * text for the error code.
 */
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <shellapi.h>
#include <tlhelp32.h>

#include "../Exception.h"
#include "../Platform.h"

#include <algorithm>
#include <cwchar>
#include <string>

namespace platform {

namespace {

static_assert(sizeof(wchar_t) == sizeof(char16_t), "Windows strings are UTF-16");

// Copies the UTF-16 units as they are, without conversion; the static_assert above is what lets
// wchar_t units be read as char16_t.
std::u16string fromWide(const wchar_t* text, std::size_t length) {
    return std::u16string(reinterpret_cast<const char16_t*>(text), length);
}

// Must run straight after the failing call, since GetLastError holds only the thread's latest
// failure and any API call in between could replace the reason.
[[noreturn]] void throwLastError() {
    throw Exception(systemErrorMessage(static_cast<int>(::GetLastError())));
}

// --- processes -------------------------------------------------------------

// The snapshot functions are looked up once, by name, in the kernel32 that is
// already loaded; a system without them gives an empty walk instead of a
// program that does not start.
struct ToolhelpFunctions {
    using Snapshot = HANDLE(WINAPI*)(DWORD, DWORD);
    using Walk = BOOL(WINAPI*)(HANDLE, PROCESSENTRY32W*);
    Snapshot createSnapshot = nullptr;
    Walk first = nullptr;
    Walk next = nullptr;
};

// Returns null when kernel32 was not found or the name is not exported; ToolhelpTable then treats
// the walk as empty.
template <typename Function> Function lookUp(HMODULE module, const char* name) {
    if (!module)
        return nullptr;
    // The cast through a generic function pointer keeps -Wcast-function-type quiet.
    return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(::GetProcAddress(module, name)));
}

const ToolhelpFunctions& toolhelp() {
    // The lambda runs once, on the first call, and C++ initialises a function-local static once
    // even with concurrent callers; later calls reuse the three pointers.
    static const ToolhelpFunctions functions = [] {
        HMODULE kernel32 = ::GetModuleHandleW(L"kernel32.dll");
        ToolhelpFunctions found;
        found.createSnapshot =
            lookUp<ToolhelpFunctions::Snapshot>(kernel32, "CreateToolhelp32Snapshot");
        found.first = lookUp<ToolhelpFunctions::Walk>(kernel32, "Process32FirstW");
        found.next = lookUp<ToolhelpFunctions::Walk>(kernel32, "Process32NextW");
        return found;
    }();
    return functions;
}

// The record's size is the one this build's headers give it: 556 bytes in a
// 32-bit program, 568 in a 64-bit one, where the system refuses a smaller size.
static_assert(sizeof(void*) != 4 || sizeof(PROCESSENTRY32W) == 556);

// Each forEachProcess takes a fresh snapshot, so processes started or ended after it are seen only
// on the next call.
class ToolhelpTable final : public ProcessTable {
public:
    void forEachProcess(const std::function<void(const ProcessEntry&)>& visit) override {
        const ToolhelpFunctions& functions = toolhelp();
        if (!functions.createSnapshot || !functions.first || !functions.next)
            return;
        HANDLE snapshot = functions.createSnapshot(TH32CS_SNAPPROCESS, 0);
        if (snapshot == INVALID_HANDLE_VALUE || snapshot == nullptr)
            return;
        PROCESSENTRY32W record{};
        // The walk functions read dwSize to know the caller's record layout and refuse a record
        // without it.
        record.dwSize = sizeof record;
        for (BOOL delivered = functions.first(snapshot, &record); delivered;
             delivered = functions.next(snapshot, &record)) {
            ProcessEntry entry;
            entry.processId = record.th32ProcessID;
            // szExeFile is a fixed array of MAX_PATH units; wcsnlen stops at its terminator and
            // never reads past the array.
            entry.exeFile = fromWide(record.szExeFile, ::wcsnlen(record.szExeFile, MAX_PATH));
            visit(entry);
        }
        ::CloseHandle(snapshot);
    }

    void terminate(std::uint32_t processId) override {
        // Only PROCESS_TERMINATE is asked for; the process ends with exit code 0 and the caller
        // learns nothing of the outcome.
        HANDLE process = ::OpenProcess(PROCESS_TERMINATE, FALSE, processId);
        if (!process)
            return; // another account's, higher rights, or ended since the snapshot
        ::TerminateProcess(process, 0);
        ::CloseHandle(process);
    }
};

// --- files -----------------------------------------------------------------

HANDLE handleOf(void* handle) {
    return static_cast<HANDLE>(handle);
}

LARGE_INTEGER largeInteger(std::uint64_t value) {
    LARGE_INTEGER result;
    result.QuadPart = static_cast<LONGLONG>(value);
    return result;
}

// Moves the end of the file to `size` and leaves the file position where it was.
void setEndOfFile(HANDLE file, std::uint64_t size) {
    // The current position is found by moving zero bytes from FILE_CURRENT, then the pointer goes
    // to `size`, because SetEndOfFile cuts or extends the file at the pointer. Example: pointer at
    // 100, size 4096, the end moves to 4096 and the pointer returns to 100.
    LARGE_INTEGER position;
    if (!::SetFilePointerEx(file, largeInteger(0), &position, FILE_CURRENT) ||
        !::SetFilePointerEx(file, largeInteger(size), nullptr, FILE_BEGIN))
        throwLastError();
    BOOL ended = ::SetEndOfFile(file);
    // Taken before the restoring seek, which would otherwise replace the reason SetEndOfFile
    // failed.
    DWORD error = ::GetLastError();
    ::SetFilePointerEx(file, position, nullptr, FILE_BEGIN);
    if (!ended)
        throw Exception(systemErrorMessage(static_cast<int>(error)));
}

} // namespace

ProcessTable& systemProcessTable() {
    // One table for the whole program, built on first use; ToolhelpTable holds no state of its
    // own.
    static ToolhelpTable table;
    return table;
}

bool moveFile(const Path& from, const Path& to) {
    // Without MOVEFILE_REPLACE_EXISTING the move fails when `to` already exists.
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
    // The attribute is restored only on failure; on success the target is the staged file and
    // carries its attributes.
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
        throw Exception(systemErrorMessage(ERROR_ACCESS_DENIED));
    // No MOVEFILE_REPLACE_EXISTING, so an existing `to` makes the move fail and the reason is
    // thrown instead of anything being overwritten.
    if (!::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH))
        throwLastError();
}

// True means the file is gone afterwards, whether deleted now or never there. A read-only file
// refuses deletion with ERROR_ACCESS_DENIED, so only that case is retried without the attribute,
// and a failed retry puts the attribute back and returns false.
bool discardFile(const Path& path) {
    if (::DeleteFileW(path.c_str()))
        return true;
    DWORD error = ::GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
        return true;
    DWORD attributes = ::GetFileAttributesW(path.c_str());
    // Any other failure, such as a sharing violation, returns false without touching the
    // attributes.
    if (error != ERROR_ACCESS_DENIED || attributes == INVALID_FILE_ATTRIBUTES ||
        !(attributes & FILE_ATTRIBUTE_READONLY))
        return false;
    ::SetFileAttributesW(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
    if (::DeleteFileW(path.c_str()))
        return true;
    ::SetFileAttributesW(path.c_str(), attributes);
    return false;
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
        HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        // Both the open's and the flush's error are kept so the read-only attribute is restored
        // before anything is thrown; the first failing file stops the loop and later files are not
        // flushed.
        DWORD error = file == INVALID_HANDLE_VALUE ? ::GetLastError() : ERROR_SUCCESS;
        if (file != INVALID_HANDLE_VALUE) {
            if (!::FlushFileBuffers(file))
                error = ::GetLastError();
            ::CloseHandle(file);
        }
        if (readOnly)
            ::SetFileAttributesW(path.c_str(), attributes);
        if (error)
            throw Exception(systemErrorMessage(static_cast<int>(error)));
    }
}

void flushDirectories(const std::vector<Path>&) {
    // Every move of the install is made with MOVEFILE_WRITE_THROUGH.
}

bool lockedByAnother(const Path& path) {
    HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        ::CloseHandle(file);
        return false;
    }
    // True only for a sharing violation, meaning some open handle is incompatible with this read
    // open; a missing file, denied access or any other failure gives false.
    return ::GetLastError() == ERROR_SHARING_VIOLATION;
}

bool fileExists(const Path& path) {
    DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return false;
    // Without a reparse point the attributes decide: anything not a directory counts as a file.
    if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT))
        return !(attributes & FILE_ATTRIBUTE_DIRECTORY);
    // A link: what counts is what it leads to.
    HANDLE file =
        ::CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    // Opened without FILE_FLAG_OPEN_REPARSE_POINT, so the link is followed; zero access asks only
    // for information, and FILE_FLAG_BACKUP_SEMANTICS lets a directory target open at all. A
    // dangling link fails here and gives false.
    if (file == INVALID_HANDLE_VALUE)
        return false;
    BY_HANDLE_FILE_INFORMATION information;
    bool isFile = ::GetFileInformationByHandle(file, &information) &&
                  !(information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
    ::CloseHandle(file);
    return isFile;
}

bool deleteFile(const Path& path) {
    // Unlike discardFile, a read-only or already missing file gives false here.
    return ::DeleteFileW(path.c_str()) != 0;
}

NameCodePages nameCodePages() {
    return {::GetOEMCP(), ::GetACP()};
}

std::u16string systemErrorMessage(int code) {
    wchar_t* buffer = nullptr;
    DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    // FORMAT_MESSAGE_ALLOCATE_BUFFER makes the system allocate the text, so every path that got a
    // buffer frees it with LocalFree; an unknown code falls back to "System error " and its
    // number.
    if (length == 0 || !buffer) {
        if (buffer)
            ::LocalFree(buffer);
        return u"System error " + utf8ToUtf16(std::to_string(code));
    }
    // The system's texts end in a line break, which has no place inside a sentence.
    while (length > 0 && (buffer[length - 1] == L'\r' || buffer[length - 1] == L'\n' ||
                          buffer[length - 1] == L' '))
        --length;
    // The length excludes the terminator, so trimming it leaves exactly the units to copy.
    std::u16string text = fromWide(buffer, length);
    ::LocalFree(buffer);
    return text;
}

File File::createExclusive(const Path& path) {
    // CREATE_ALWAYS empties an existing file or makes a new one; share mode 0 keeps every other
    // open out while this File lives. The message names the path, then the system's reason.
    HANDLE handle = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                  CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        DWORD error = ::GetLastError();
        throw Exception(u"Cannot create file \"" + path.u16string() + u"\". " +
                        systemErrorMessage(static_cast<int>(error)));
    }
    File file;
    file.handle_ = handle;
    return file;
}

File File::createNew(const Path& path) {
    // CREATE_NEW fails when the path already exists, and that failure is thrown, so an existing
    // file is never overwritten.
    HANDLE handle = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        throwLastError();
    File file;
    file.handle_ = handle;
    return file;
}

File File::createLocked(const Path& path) {
    // DELETE access lets deleteAndClose mark this file for deletion through its own handle.
    HANDLE handle = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr,
                                  CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        throwLastError();
    File file;
    file.handle_ = handle;
    return file;
}

std::optional<File> File::openLocked(const Path& path, bool& held) {
    // `held` turns true only for a sharing violation; a missing file returns nullopt with held
    // false, and other failures throw.
    held = false;
    // A link is opened as itself, and refused below with anything else that
    // is not a plain file.
    HANDLE handle = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        DWORD error = ::GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
            return std::nullopt;
        if (error == ERROR_SHARING_VIOLATION) {
            held = true;
            return std::nullopt;
        }
        throw Exception(systemErrorMessage(static_cast<int>(error)));
    }
    // The File owns the handle before the checks, so a throw below closes it through the
    // destructor.
    File file;
    file.handle_ = handle;
    BY_HANDLE_FILE_INFORMATION information;
    if (!::GetFileInformationByHandle(handle, &information))
        throwLastError();
    // FILE_TYPE_DISK excludes devices and pipes; the attribute test refuses a directory and a link
    // opened as itself.
    if (::GetFileType(handle) != FILE_TYPE_DISK ||
        (information.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)))
        throw Exception(systemErrorMessage(ERROR_INVALID_PARAMETER));
    return file;
}

std::string File::readToEnd() {
    std::string content;
    // 64 KiB on the stack per call; the loop ends only when ReadFile reports zero bytes, which for
    // a file means its end.
    char buffer[65536];
    DWORD got = 0;
    for (;;) {
        if (!::ReadFile(handleOf(handle_), buffer, sizeof buffer, &got, nullptr))
            throwLastError();
        if (got == 0)
            return content;
        content.append(buffer, got);
    }
}

void File::flush() {
    if (!::FlushFileBuffers(handleOf(handle_)))
        throwLastError();
}

void File::setTimeAndAttributesFromZip(std::uint16_t dosDate, std::uint16_t dosTime,
                                       std::uint8_t hostSystem, std::uint32_t externalAttributes) {
    // For a Unix host the upper 16 bits of the external attributes hold the file mode, and 0200 is
    // its owner-write bit. Example: mode 0100644 has it set and the file stays writable, while
    // 0100444 lacks it and the file becomes read-only.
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
    // Other hosts keep only the read-only, hidden, system and archive bits; an empty result
    // becomes FILE_ATTRIBUTE_NORMAL because a zero FileAttributes would leave the current
    // attributes unchanged.
    basic.FileAttributes = attributes ? attributes : FILE_ATTRIBUTE_NORMAL;
    ::SetFileInformationByHandle(handleOf(handle_), FileBasicInfo, &basic, sizeof basic);
}

void File::startWriteback() {}

void File::deleteAndClose(const Path&) {
    // Share mode 0 lets no one else open it for the deletion, not even us.
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = TRUE;
    BOOL marked = ::SetFileInformationByHandle(handleOf(handle_), FileDispositionInfo, &disposition,
                                               sizeof disposition);
    // Read before close(), which could change it; the deletion itself happens when that last
    // handle closes.
    DWORD error = ::GetLastError();
    close();
    if (!marked)
        throw Exception(systemErrorMessage(static_cast<int>(error)));
}

// The source is left with a null handle, so its destructor and close() do nothing.
File::File(File&& other) noexcept : handle_(other.handle_) {
    other.handle_ = nullptr;
}

File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        // The self check keeps a self-move from closing the handle it keeps.
        if (handle_)
            ::CloseHandle(handleOf(handle_));
        handle_ = other.handle_;
        other.handle_ = nullptr;
    }
    return *this;
}

File::~File() {
    if (handle_)
        ::CloseHandle(handleOf(handle_));
}

void File::write(const void* data, std::size_t size) {
    auto* p = static_cast<const char*>(data);
    while (size > 0) {
        // WriteFile takes a DWORD count, so at most 1 GiB goes per call. Example: 3 GiB is written
        // in three calls, the pointer advancing by what each call reports.
        DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
        DWORD written = 0;
        if (!::WriteFile(handleOf(handle_), p, chunk, &written, nullptr))
            throwLastError();
        p += written;
        size -= written;
    }
}

std::size_t File::read(void* data, std::size_t size) {
    auto* p = static_cast<char*>(data);
    std::size_t got = 0;
    // Reads until `size` bytes arrived or ReadFile reports end of file, so a short count means the
    // file ended. Example: asking for 10 bytes with 4 left returns 4.
    while (got < size) {
        DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size - got, 1u << 30));
        DWORD n = 0;
        if (!::ReadFile(handleOf(handle_), p + got, chunk, &n, nullptr))
            throwLastError();
        if (n == 0)
            break;
        got += n;
    }
    return got;
}

void File::reserve(std::uint64_t size) {
    // Sets the length to exactly `size`; reserve and truncate share this call, so either can grow
    // or shrink the file.
    setEndOfFile(handleOf(handle_), size);
}

void File::truncate(std::uint64_t size) {
    setEndOfFile(handleOf(handle_), size);
}

void File::seek(std::uint64_t position) {
    if (!::SetFilePointerEx(handleOf(handle_), largeInteger(position), nullptr, FILE_BEGIN))
        throwLastError();
}

void File::close() {
    if (!handle_)
        return;
    // handle_ is cleared before CloseHandle, so a failed close is thrown once and the destructor
    // does not close the same handle again.
    HANDLE handle = handleOf(handle_);
    handle_ = nullptr;
    if (!::CloseHandle(handle))
        throwLastError();
}

bool File::isOpen() const {
    return handle_ != nullptr;
}

void sleepMilliseconds(unsigned milliseconds) {
    ::Sleep(milliseconds);
}

void shellOpen(const Path& file, void* ownerWindow) {
    ::ShellExecuteW(static_cast<HWND>(ownerWindow), L"open", file.c_str(), L"", L"", SW_SHOWNORMAL);
}

} // namespace platform
