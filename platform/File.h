#pragma once

// Open files: the exclusive package file, the staged files and the times and
// modes their entries give them, and the locked journal.

#include "Path.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace platform {

// An open file handle. Errors are thrown as Exception with the
// system's message.
class File {
public:
    // The package file, and the record kept beside it: opened for reading and
    // writing, created when missing, its content kept, and shared with no one
    // while it is open (share mode 0 / flock). Never through a link: a link at
    // the name is replaced by a new, empty file, and what it leads to is left
    // as it was. Anything else that is not a regular file (a directory, a
    // FIFO, a device) is refused without being opened for use. Throws
    // "Cannot create file \"<path>\". <reason>".
    static File openExclusive(const Path& path);
    // The same for an existing regular file; empty when there is none (nor
    // when a link has the name).
    static std::optional<File> openExclusiveIfExists(const Path& path);
    // A new file that must not exist yet (staging temporaries).
    static File createNew(const Path& path);
    // A new file, read and written only through this handle and locked for
    // as long as it is open (share mode 0 / flock), so that another process
    // can tell a live holder from a leftover. Throws the system's reason.
    static File createLocked(const Path& path);
    // The existing file, opened and locked as createLocked does. Empty when
    // there is no file; `held` is set when another process holds it. A name
    // that is not a regular file (a link, a FIFO, a device) throws.
    static std::optional<File> openLocked(const Path& path, bool& held);

    File(File&& other) noexcept;
    File& operator=(File&& other) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    ~File();

    void write(const void* data, std::size_t size);
    // Reads from the current position; fewer bytes than asked only at the end.
    std::size_t read(void* data, std::size_t size);
    // At an offset, so that several threads can read through one handle at
    // once. Fewer bytes than asked only at the end. The current position is
    // unknown afterwards (Windows moves it): seek before reading or writing
    // in sequence again.
    std::size_t readAt(std::uint64_t offset, void* data, std::size_t size) const;
    void writeAt(std::uint64_t offset, const void* data, std::size_t size);
    std::uint64_t size() const;
    // Claims the disk space for `length` bytes from `offset` without changing
    // the size, so that a full disk fails here and the size still tells how
    // much was written. What a failed claim got is given back. Where the file
    // system cannot claim space ahead, nothing happens.
    void allocate(std::uint64_t offset, std::uint64_t length);
    // Sets the file's size, allocating the space so that a full disk fails here.
    void reserve(std::uint64_t size);
    void truncate(std::uint64_t size);
    void seek(std::uint64_t position);
    // Everything read from the current position to the end.
    std::string readToEnd();
    // The data written so far, on the disk (fdatasync / FlushFileBuffers).
    void flush();
    // Sets the last-write time from an MS-DOS date and time, read as local
    // time (one no calendar has is left out), and applies a ZIP entry's
    // stored attributes: `hostSystem` is the high byte of "version made by"
    // (0 MS-DOS, 3 Unix, ...); on POSIX only permission bits, the owner always
    // keeping read and write, group and others never getting write. Through
    // this handle, so that no link decides which file gets them, and before
    // the file takes its target's place, so that an update cut short never
    // leaves a program that cannot start. Failures are ignored.
    void setTimeAndAttributesFromZip(std::uint16_t dosDate, std::uint16_t dosTime,
                                     std::uint8_t hostSystem, std::uint32_t externalAttributes);
    // Starts writing the data written so far to the disk and returns at once,
    // so that a later flush has little left to wait for (sync_file_range on
    // Linux; nothing on Windows, whose cache writes behind by itself).
    void startWriteback();
    void close();
    // Deletes the file this handle has open, then closes it; `path` is the
    // name it was opened under. When another file has taken that name since,
    // the name is left to it.
    void deleteAndClose(const Path& path);
    bool isOpen() const;

private:
    // The system's handle, in its owner; each system's implementation defines it.
    struct Native;
    explicit File(std::unique_ptr<Native> native);
    std::unique_ptr<Native> native_;
};

// A file that another process holds locked: the package during a download,
// the journal of a running update.
bool lockedByAnother(const Path& path);

} // namespace platform
