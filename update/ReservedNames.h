#pragma once

#include "Platform.h"

#include <QString>
#include <QStringList>

#include <cstdint>

// The names the updater gives files of its own in the Product directory. The
// staging, the install, the journal's check, the start-up sweep and the check
// of package entries all ask here, so that they agree. A name is compared as
// Windows compares it: in any case, trailing dots and spaces dropped.
namespace reserved {

enum class Kind {
    None,
    // Right in the Product directory.
    Journal,         // the journal, and the refused ones set aside beside it
    Package,         // the package while it is downloaded and extracted, and the
                     // record a broken download keeps beside it for the next attempt
    KeptSigningTime, // the signing time of the package installed last (a keyed updater)
    // Anywhere below it, each beside the file it stands for.
    Temporary, // a staged file
    Backup,    // an old file kept until the install is over
    Aside,     // a file that could not be deleted yet (a running image)
};

// What the file name `segment` is, right in the Product directory when
// `topLevel`.
Kind kindOf(const QString& segment, bool topLevel);

// Whether the relative name (segments split by "/" or "\") names, or passes
// through, any of these names: a package entry may not.
bool namesReserved(const QString& relativeName);

// Temporaries, backups and set-aside files: what a start deletes whenever no
// live updater is at work.
bool isLeftover(Kind kind);

// The kept signing time: written by an install with the package's files, so
// a journal's move may name it as its target.
bool installedWithPackage(Kind kind);

QString journal();
// Where the `number`th refused journal is set aside (from 1).
QString refusedJournal(unsigned number);

QString temporary(std::uint64_t entry, unsigned attempt);
// Named after the target, so that a person can tell whose it is; may be too
// long for the file system.
QString backupNamedAfter(const QString& targetName);
QString numberedBackup(std::uint64_t step, unsigned attempt);
QString aside(std::uint64_t number, unsigned attempt);

// The file `name` beside `path`.
inline platform::Path beside(const platform::Path& path, const QString& name) {
    return path.parent_path() / platform::Path(name.toStdU16String());
}

} // namespace reserved
