#pragma once

// Open files: the exclusive package file, the staged files and the times and
// modes their entries give them, the locked journal, and the package read
// back through stdio.

#include "Path.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

namespace platform {

// An open file handle for writing. Errors are thrown as Exception with the
// system's message.
class File {
public:
    // The package file: created or emptied, opened for reading and writing and
    // shared with no one while it is open. Throws
    // "Cannot create file \"<path>\". <system message>".
    static File createExclusive(const Path& path);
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
    // Sets the file's size, allocating the space so that a full disk fails here.
    void reserve(std::uint64_t size);
    void truncate(std::uint64_t size);
    void seek(std::uint64_t position);
    std::uint64_t size() const;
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
    // name it was opened under.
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

// An existing file opened for reading, left shared with writers and deleters
// (others may hold it open, as the download does). The caller closes it with
// fclose. Throws "Cannot open file \"<path>\". <system message>".
std::FILE* openForReading(const Path& path);

// Positions a stream at a byte offset, 64-bit offsets included.
bool seekTo(std::FILE* file, std::uint64_t offset);

} // namespace platform
