#pragma once

#include "Platform.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// What one update attempt creates and moves in the Product directory, written
// ahead of each change, so that a start after a kill or a power loss can put
// the directory back. The attempt holds it open and locked: a start that
// finds it locked leaves it to the live updater.
//
// One record a line, its fields separated by tabs, a path UTF-8 relative to
// the Product directory with "%", tab and line breaks escaped:
//   tmp <temporary>                 a staged file is about to be created
//   dir <directory>                 a directory is about to be created
//   move <target> <staged> [<backup>]   one replacement of the plan
//   begin                           the plan is complete; replacements may start
//   installed                       every target holds its new file
// A replacement keeps the old file under the backup's name (a hard link where
// the file system has them) before the staged file takes the target's name:
// while the staged name is there, the target holds the old file or is
// missing; once it is gone, the target holds the new file.
class InstallJournal {
public:
    // A journal larger than this is not one the updater wrote: the writer
    // refuses to grow past it, the reader to read past it.
    static constexpr std::uint64_t largestSize = std::uint64_t(64) << 20;

    // One planned replacement. `backup` is empty when no file was at the
    // target when its turn came.
    struct Move {
        platform::Path target;
        platform::Path staged;
        platform::Path backup;
    };

    // What a journal left on disk says, its paths relative to the Product
    // directory.
    struct Record {
        std::vector<platform::Path> temporaries;
        std::vector<platform::Path> directories; // in creation order
        std::vector<Move> moves;                 // in install order
        bool movesBegun = false;                 // the plan is complete and moves may have happened
        bool installed = false;                  // every target in place: only backups are left
    };

    static platform::Path pathIn(const platform::Path& productDirectory);

    // Creates the journal; throws when one is already there (a live updater, or
    // a recovery that could not finish).
    explicit InstallJournal(const platform::Path& productDirectory);

    // Each before the thing itself is created: a kill right after must still
    // find it. Safe to call from several threads.
    void temporary(const platform::Path& path);
    void directory(const platform::Path& path);

    // The whole plan, then a mark that moves begin; on the disk when it returns.
    // The moves are asked for one by one, so that the plan is never held twice.
    void beginMoves(std::size_t count, const std::function<Move(std::size_t)>& move);
    void beginMoves(const std::vector<Move>& moves);
    // Every target is in place; on the disk when it returns.
    void installed();

    // The last step of an attempt, failed cleanly or successful.
    void remove();
    // An attempt that could not undo its changes leaves the journal in place.
    void leaveForNextStart() { leave_ = true; }
    bool leftForNextStart() const { return leave_; }
    // The directories recorded so far, in creation order.
    const std::vector<platform::Path>& createdDirectories() const { return directories_; }
    // Removes them, last first, but for those `keep` names; one that is not
    // empty is not the attempt's alone and stays.
    void
    removeCreatedDirectories(const std::function<bool(const platform::Path&)>& keep = {}) const;

    // Reads a journal's text. A last line without its line break (the write a
    // kill cut short) is ignored. Anything the updater does not write is
    // refused whole, with `refusal` saying why: a damaged line, lines out of
    // order, a path that is not a plain name below the Product directory, a
    // temporary or backup without the updater's own name or not beside its
    // target, a target named like one of the updater's own files.
    static std::optional<Record> parse(const std::string& text, QString& refusal);

private:
    void append(const std::string& lines, bool flush);
    std::string relative(const platform::Path& path) const;

    platform::Path directory_;
    platform::Path path_;
    platform::File file_;
    std::mutex mutex_;
    std::uint64_t size_ = 0;
    std::vector<platform::Path> directories_;
    bool leave_ = false;
};
