#pragma once

// Names in the file system: moves, deletes, flushes, existence.

#include "Path.h"

#include <string_view>
#include <vector>

namespace platform {

// Renames without replacing an existing target. False when it did not happen.
bool moveFile(const Path& from, const Path& to);

// Moves a staged file over its target, replacing it, whatever the target's
// mode or read-only attribute. False, with the target untouched, when the
// target cannot be replaced (in use, a directory).
bool replaceFile(const Path& staged, const Path& target);

// Renames the file `from` to `to`, which must be free, in the same directory
// or volume; written through to the disk on Windows. A file of any mode or
// attribute moves. Throws Exception with the system's reason when it cannot:
// a directory, a file held open without delete sharing, a name the file
// system refuses, `to` taken.
void moveAside(const Path& from, const Path& to);

// Deletes a file of our own, read-only or not. False when it is still there
// (on Windows, a running executable).
bool discardFile(const Path& path);

bool deleteFile(const Path& path);

// The files' data and size on the disk (one syncfs per file system on Linux).
// Throws Exception with the system's reason. Plain strings, as a large
// package's list is long.
void flushFiles(const std::vector<Path::string_type>& files);

// The entries of each directory on the disk (fsync; on Windows the moves
// are written through and this does nothing). Throws Exception.
void flushDirectories(const std::vector<Path>& directories);

// A regular file (links followed) exists at the path.
bool fileExists(const Path& path);

// Anything has the name: a file, a directory, or a link, whether or not it
// leads anywhere. Also true when the system cannot tell.
bool existsNoFollow(const Path& path);

// The characters after which a path's file name begins ("/" on POSIX; "\",
// "/" and the drive's ":" on Windows).
std::u16string_view pathSeparators();

} // namespace platform
