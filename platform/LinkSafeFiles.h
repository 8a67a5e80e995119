#pragma once

// The file-system steps of the install and of the start-up recovery, made so
// that no link decides where they act, and so that a target's name always
// holds either its old file or its new one.

#include "Path.h"

#include <functional>

namespace platform {

// --- replacing a target ----------------------------------------------------

enum class KeptAs { Link, Move };

// Keeps the file at `target` under `backup` too, a free name beside it: a
// hard link, so that `target` still holds it. Where the file system has no
// hard links it is moved there, and the target's name stays free until the
// new file takes it. A link at `target` is kept as itself, a directory is
// refused. Throws Exception with the system's reason.
KeptAs keepAsBackup(const Path& target, const Path& backup);

// Moves `from` over `to` in one step, whatever the mode or read-only
// attribute of the file there; that file keeps them under `oldAlsoAt`, its
// backup's name, if any. False, with both names untouched, when `to` is in
// use: on Windows a running image, or a file held open without delete
// sharing. Throws Exception with the system's reason otherwise.
bool replaceUnlessInUse(const Path& from, const Path& to, const Path& oldAlsoAt = {});

// Where `to` is in use (replaceUnlessInUse gave false): renames `to` to
// `aside`, a free name beside it, and then `from` to `to`, one right after the
// other, so that the name is without a file only between two renames, the
// least Windows allows where a running image leaves it. When the second rename
// fails, the first is undone. Throws Exception with the system's reason.
void replaceMovingAside(const Path& from, const Path& to, const Path& aside);

// --- names below a directory, reached without following links -------------
//
// `relative` is a relative path without "." or ".." segments below `base`.
// A symbolic link, junction or other reparse point among the directories on
// the way from `base` to the name makes a call fail with the system's reason
// for a link; the name itself is never followed either: a link there is
// renamed or deleted as itself. `base` is the caller's and may be reached
// through links.

enum class NodeType { Absent, File, Directory, Link, Other };

// What is at the name: Absent also when a directory on the way is missing or
// is a file. Throws Exception for any other error, a link on the way
// included.
NodeType nodeTypeBelow(const Path& base, const Path& relative);

// The first of the names along `relative`, the last one included, that is a
// link, as a path relative to `base`; empty when there is none up to the
// first missing one. Throws Exception for errors other than a missing name.
Path firstLinkAlong(const Path& base, const Path& relative);

// Renames without replacing; false when `to` is taken. Throws Exception.
bool renameBelow(const Path& base, const Path& from, const Path& to);

// Renames over `to`, as replaceUnlessInUse does.
bool replaceBelow(const Path& base, const Path& from, const Path& to);

// As replaceMovingAside does; false, with nothing changed, when `aside` is taken.
bool replaceMovingAsideBelow(const Path& base, const Path& from, const Path& to, const Path& aside);

// Deletes a file, read-only or not (a link as itself). True when it is gone
// or was never there; false when it is in use (see replaceUnlessInUse).
// Throws Exception otherwise, a directory included.
bool deleteFileBelow(const Path& base, const Path& relative);

// Removes the directory when it is empty and not a link; silent otherwise.
void removeEmptyDirectoryBelow(const Path& base, const Path& relative);

// Visits every name below `base`, a directory before what it holds, entering
// no link. A visit may delete the file it is given. Directories that cannot
// be read are skipped.
void forEachBelow(const Path& base,
                  const std::function<void(const Path& relative, NodeType type)>& visit);

} // namespace platform
