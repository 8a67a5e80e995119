#include "InstallTransaction.h"

#include "Exception.h"
#include "ExceptionQt.h"
#include "LinkSafeFiles.h"
#include "PathKeys.h"
#include "ReservedNames.h"

#include <QString>

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <system_error>

namespace {

[[noreturn]] void failIn(const ZipEntry& entry, const std::exception& error) {
    throw entryError(entry, QString::fromStdU16String(messageOf(error)));
}

// Names taken by this install: every target, and the backups and set-aside
// names chosen so far.
class TakenNames {
public:
    void add(const platform::Path& path) { names_.add(path); }
    bool free(const platform::Path& path) const {
        return !names_.contains(path) && !platform::existsNoFollow(path);
    }
    platform::Path take(const platform::Path& path) {
        add(path);
        return path;
    }

private:
    PathHashes names_;
};

// A backup named after its target where that fits; a short numbered name
// otherwise.
platform::Path chooseBackup(const platform::Path& target, std::size_t step, TakenNames& taken) {
    platform::Path named = reserved::beside(
        target,
        reserved::backupNamedAfter(QString::fromStdU16String(target.filename().u16string())));
    // 255 is the longest name of the common file systems, in bytes or UTF-16 units.
    if (named.filename().u8string().size() <= 255 && taken.free(named))
        return taken.take(named);
    for (unsigned attempt = 0;; ++attempt) {
        platform::Path path = reserved::beside(target, reserved::numberedBackup(step, attempt));
        if (taken.free(path))
            return taken.take(path);
    }
}

platform::Path chooseAside(const platform::Path& target, std::size_t step, TakenNames& taken) {
    for (unsigned attempt = 0;; ++attempt) {
        platform::Path path = reserved::beside(target, reserved::aside(step, attempt));
        if (taken.free(path))
            return taken.take(path);
    }
}

struct Step {
    const StagedFile* file;
    platform::Path::string_type backup;
    // The old file, renamed out of the way of a target Windows would not
    // replace; also kept as the backup.
    platform::Path::string_type aside;
    std::optional<platform::KeptAs> kept; // the backup, once made
    bool movedIn = false;
};

// The staged file in the target's place; its old file is the backup.
void replace(Step& step, std::size_t index, TakenNames& taken) {
    const platform::Path target(step.file->target);
    if (!step.backup.empty())
        step.kept = platform::keepAsBackup(target, step.backup);
    if (step.kept != platform::KeptAs::Link) {
        platform::moveAside(step.file->temporary, target); // the name is free
    } else if (!platform::replaceUnlessInUse(step.file->temporary, target, step.backup)) {
        // A running image can be renamed, not replaced. Recorded first: the
        // old file may be there when the second rename fails.
        step.aside = chooseAside(target, index, taken).native();
        platform::replaceMovingAside(step.file->temporary, target, step.aside);
    }
    step.movedIn = true;
}

// The old file back over the new one.
void putBack(const platform::Path& backup, const platform::Path& target, std::size_t index,
             TakenNames& taken) {
    // The new file in use: out of the way, for a later start to sweep.
    if (!platform::replaceUnlessInUse(backup, target))
        platform::replaceMovingAside(backup, target, chooseAside(target, index, taken));
}

void undoStep(Step& step, std::size_t index, TakenNames& taken) {
    const platform::Path target(step.file->target);
    if (step.movedIn) {
        if (step.kept)
            putBack(step.backup, target, index, taken);
        else
            platform::moveAside(target, step.file->temporary); // no file was there
        step.movedIn = false;
        step.kept.reset();
        if (!step.aside.empty())
            platform::discardFile(step.aside); // the old file's other name; in use: swept later
        step.aside.clear();
        return;
    }
    // Renamed aside, and the new file not in: the old one goes back.
    if (!step.aside.empty() && !platform::existsNoFollow(target) &&
        platform::existsNoFollow(step.aside))
        platform::moveAside(step.aside, target);
    step.aside.clear();
    if (step.kept == platform::KeptAs::Move)
        platform::moveAside(step.backup, target);
    else if (step.kept == platform::KeptAs::Link)
        platform::discardFile(step.backup);
    step.kept.reset();
}

// Undoes the steps already made, last first. False when something could not
// be put back: the journal then stays for the next start.
bool undo(std::vector<Step>& steps, TakenNames& taken) {
    bool complete = true;
    for (std::size_t i = steps.size(); i-- > 0;) {
        try {
            undoStep(steps[i], i, taken);
        } catch (const std::exception&) {
            complete = false;
        }
    }
    return complete;
}

// The directories to create for an entry, outermost first.
std::vector<platform::Path> missingDirectories(const platform::Path& directory) {
    std::vector<platform::Path> missing;
    for (platform::Path d = directory; !d.empty() && !platform::existsNoFollow(d);
         d = d.parent_path()) {
        missing.insert(missing.begin(), d);
        if (d == d.parent_path())
            break;
    }
    return missing;
}

} // namespace

void createDirectories(const platform::Path& directory, InstallJournal& journal) {
    for (const platform::Path& d : missingDirectories(directory)) {
        journal.directory(d);
        std::error_code ec;
        std::filesystem::create_directory(d, ec);
        if (ec)
            throw Exception(platform::utf8ToUtf16(ec.message()));
    }
    std::error_code ec;
    if (!std::filesystem::is_directory(directory, ec))
        throw Exception(
            platform::utf8ToUtf16(std::make_error_code(std::errc::not_a_directory).message()));
}

void installStaged(const std::vector<StagedFile>& files,
                   const std::vector<StagedDirectory>& directories,
                   const platform::Path& executable, InstallJournal& journal) {
    TakenNames taken;
    for (const StagedFile& file : files)
        taken.add(file.target);
    for (const StagedDirectory& directory : directories)
        taken.add(directory.target);

    // An entry's directory that cannot be made ends the update like a file would.
    for (const StagedDirectory& directory : directories) {
        try {
            createDirectories(directory.target, journal);
        } catch (const std::exception& e) {
            failIn(*directory.entry, e);
        }
    }

    // The plan, with every backup name, is on the disk before the first move.
    std::vector<Step> steps;
    std::set<QString> filled;
    std::vector<platform::Path::string_type> stagedPaths;
    for (const StagedFile& file : files) {
        Step step{&file, {}, {}, {}};
        if (platform::existsNoFollow(file.target) || filled.count(pathKey(file.target)))
            step.backup = chooseBackup(file.target, steps.size(), taken).native();
        filled.insert(pathKey(file.target));
        steps.push_back(std::move(step));
        stagedPaths.push_back(file.temporary);
    }
    platform::flushFiles(stagedPaths);
    stagedPaths = {};
    journal.beginMoves(steps.size(), [&steps](std::size_t i) {
        return InstallJournal::Move{steps[i].file->target, steps[i].file->temporary,
                                    steps[i].backup};
    });

    std::set<QString> touched;
    std::vector<platform::Path> touchedDirectories;
    // The directories this attempt made are entries of their parents.
    for (const platform::Path& created : journal.createdDirectories())
        if (touched.insert(pathKey(created.parent_path())).second)
            touchedDirectories.push_back(created.parent_path());
    try {
        for (std::size_t i = 0; i < steps.size(); ++i) {
            Step& step = steps[i];
            try {
                replace(step, i, taken);
            } catch (const std::exception& e) {
                failIn(*step.file->entry, e);
            }
            const platform::Path parent = platform::Path(step.file->target).parent_path();
            if (touched.insert(pathKey(parent)).second)
                touchedDirectories.push_back(parent);
        }
        bool executableInstalled = false;
        for (const Step& step : steps) {
            std::error_code ec;
            if (pathKey(step.file->target) == pathKey(executable) &&
                std::filesystem::equivalent(step.file->target, executable, ec))
                executableInstalled = true;
        }
        if (!executableInstalled || !platform::fileExists(executable))
            throw exceptionWith(QStringLiteral("No ") +
                                QString::fromStdU16String(executable.filename().u16string()) +
                                QStringLiteral(" in the package"));
        platform::flushDirectories(touchedDirectories);
        journal.installed();
    } catch (...) {
        if (!undo(steps, taken))
            journal.leaveForNextStart();
        throw;
    }

    // What is in use stays for a later start to sweep.
    for (const Step& step : steps) {
        if (!step.backup.empty())
            platform::discardFile(step.backup);
        if (!step.aside.empty())
            platform::discardFile(step.aside);
    }
}
