#pragma once

#include "Platform.h"

// What the updater's own files become when an attempt cannot delete them:
// files for a later start to delete.

// Deletes every temporary, backup and set-aside file below the Product
// directory, entering no link. One still in use (a running image, a file held
// open) stays for a later start.
void sweepLeftovers(const platform::Path& productDirectory);

// Deletes the file below `base`, reached without following links; when it is
// in use (a running image), renames it aside under a name only the updater
// uses, for a later start to delete. Throws the system's reason when neither
// can be done.
void discardOrSetAside(const platform::Path& base, const platform::Path& relative);

// Renames `from` over `to`, both below `base` and reached without following
// links; when `to` is in use (a running image), it is renamed aside under a
// name only the updater uses, for a later start to delete. Throws the
// system's reason.
void replaceSettingAside(const platform::Path& base, const platform::Path& from,
                         const platform::Path& to);
