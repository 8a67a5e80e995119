#pragma once

#include "InstallJournal.h"
#include "ParallelStaging.h"
#include "Platform.h"
#include "ZipPackage.h"

#include <vector>

// A directory entry still to be created.
struct StagedDirectory {
    const ZipEntry* entry;
    platform::Path target;
};

// Puts every staged file in place of its target, in the given order, as one
// change. An existing target's file is kept under a backup beside it (a hard
// link where the file system has them) and the staged file then takes its
// name in one step, so that the name always holds one of the two; on Windows
// a target in use (a running image) is renamed aside first. Any failure,
// that of the mark that every target is in place included, moves everything
// back, in reverse, and throws "<reason> in entry <name>" or the reason. Then
// the backups are removed; one in use is left for a later start to sweep.
// The staged files that were not moved in stay where they are, for the
// caller to remove.
//
// The update succeeds only if `executable` is then a file that came from the
// package, compared as the file system compares names.
void installStaged(const std::vector<StagedFile>& files,
                   const std::vector<StagedDirectory>& directories,
                   const platform::Path& executable, InstallJournal& journal);

// Creates the directory and the missing ones above it, each recorded in the
// journal first. Throws the system's reason.
void createDirectories(const platform::Path& directory, InstallJournal& journal);
