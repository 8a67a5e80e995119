/*
 * Deletes the updater's leftover files below the Product directory without following links, and
 * sets aside files that cannot be deleted. sweepLeftovers walks every node below the directory and
 * deletes each file or link whose name marks it as a leftover, ignoring any that fail.
 * discardOrSetAside and replaceSettingAside first try the plain delete or rename; when that
 * returns false, they try numbered aside names beside the path until one rename succeeds.
 */
#include "Leftovers.h"

#include "Exception.h"
#include "LinkSafeFiles.h"
#include "ReservedNames.h"

#include <QString>

void sweepLeftovers(const platform::Path& productDirectory) {
    platform::forEachBelow(
        productDirectory, [&](const platform::Path& relative, platform::NodeType type) {
            // Directories are passed over. A link is deleted as a link, never followed.
            if (type != platform::NodeType::File && type != platform::NodeType::Link)
                return;
            const QString name = QString::fromStdU16String(relative.filename().u16string());
            // The second argument is true only for a name directly in the Product directory, with
            // no parent part.
            if (!reserved::isLeftover(reserved::kindOf(name, !relative.has_parent_path())))
                return;
            try {
                platform::deleteFileBelow(productDirectory, relative); // in use: the next start
            } catch (const std::exception&) {
                // nor is a file that cannot be deleted now any reason to stop a start
            }
        });
}

namespace {

// Calls `setAside` with free names beside `relative` until it takes one.
template <typename SetAside> void withAsideName(const platform::Path& relative, SetAside setAside) {
    // The loop has no bound: it ends only when setAside returns true or throws. Step 0 is used
    // here, so only the attempt number varies.
    for (unsigned attempt = 0;; ++attempt)
        if (setAside(reserved::beside(relative, reserved::aside(0, attempt))))
            return;
}

} // namespace

void discardOrSetAside(const platform::Path& base, const platform::Path& relative) {
    // A false return is read as the file being in use; a thrown error passes to the caller without
    // any attempt to set the file aside.
    if (!platform::deleteFileBelow(base, relative))
        withAsideName(relative, [&](const platform::Path& aside) {
            return platform::renameBelow(base, relative, aside);
        });
}

void replaceSettingAside(const platform::Path& base, const platform::Path& from,
                         const platform::Path& to) {
    if (!platform::replaceBelow(base, from, to))
        withAsideName(to, [&](const platform::Path& aside) {
            return platform::replaceMovingAsideBelow(base, from, to, aside);
        });
}
