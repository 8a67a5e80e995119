#include "StagedExtraction.h"

#include "ArquivosProduto.h"
#include "EntryDecoder.h"
#include "EntryNames.h"
#include "ExceptionQt.h"
#include "InstallJournal.h"
#include "InstallTransaction.h"
#include "LocalHeader.h"
#include "ParallelStaging.h"
#include "PathKeys.h"
#include "ReservedNames.h"
#include "ZipFormat.h"

#include <algorithm>
#include <memory>
#include <string>
#include <system_error>
#include <unordered_map>
#include <vector>

namespace {

// Versions above 6.3 announce features this reader does not know.

[[noreturn]] void refuse(const ZipEntry& entry, const char* reason) {
    throw entryError(entry, QString::fromUtf8(reason));
}

bool namedAtTop(const ZipEntry& entry, const char16_t* name) {
    const QStringList segments = nameSegments(entry.name);
    return segments.size() == 1 &&
           segments[0].compare(QString::fromUtf16(name), Qt::CaseInsensitive) == 0;
}

// Everything that can be known to fail from the directory alone fails here,
// before anything is written.
void checkEntries(const std::vector<ZipEntry>& entries) {
    bool executable = false;
    for (const ZipEntry& entry : entries) {
        // The updater's own files (the journal, the package, the kept signing
        // time, temporaries and backups) are its own to create, move and delete.
        if (!isSafeEntryName(entry.name, entry.directory) || reserved::namesReserved(entry.name))
            refuse(entry, "Unsafe file name");
        if (entry.symlink)
            refuse(entry, "Symbolic link not supported");
        if (entry.directory)
            continue;
        if ((entry.versionNeeded & 0xFF) > zipformat::highestVersionNeeded)
            refuse(entry, "Version needed to extract not supported");
        if (!entry.localHeaderFound)
            refuse(entry, "Zip archive inconsistent");
        if (entry.encrypted)
            refuse(entry, "Encryption method not supported");
        if (!methodSupported(entry.method))
            refuse(entry, "Compression method not supported");
        // Whether it is the same name as the file system sees it is known
        // once it is in place.
        executable = executable || namedAtTop(entry, produto::Executavel);
    }
    if (!executable)
        throw exceptionWith(QStringLiteral("No ") + QString::fromUtf16(produto::Executavel) +
                            QStringLiteral(" in the package"));
}

// The central directory is the authority: a local header that says
// otherwise of its entry is an archive that two readers would read apart.
void checkLocalHeaders(const ZipPackage& package, const std::vector<ZipEntry>& entries) {
    const std::uint64_t size = package.file().size();
    const platform::NameCodePages codePages = platform::nameCodePages();
    for (const ZipEntry& entry : entries) {
        if (entry.directory)
            continue;
        LocalHeader header;
        if (readLocalHeader(package.file(), entry.localHeaderOffset, size, header) !=
                LocalHeaderRead::Read ||
            !agreesWithDirectory(header, entry, codePages))
            refuse(entry, "Zip archive inconsistent");
    }
}

// Staged files not yet installed; removed when the extraction fails. Kept as
// plain strings: a path object also keeps each of its components, several
// hundred bytes per entry of a large package.
class Temporaries {
public:
    explicit Temporaries(InstallJournal& journal) : journal_(journal) {}
    Temporaries(const Temporaries&) = delete;
    Temporaries& operator=(const Temporaries&) = delete;
    ~Temporaries() {
        for (const platform::Path::string_type& path : paths_)
            if (!path.empty())
                platform::discardFile(path); // read-only ones too
    }

    // Before the file is created: a kill right after must still find it.
    void record(const platform::Path& path) { journal_.temporary(path); }
    std::size_t add(const platform::Path& path) {
        paths_.push_back(path.native());
        return paths_.size() - 1;
    }
    platform::Path operator[](std::size_t i) const { return paths_[i]; }
    void releaseAll() { paths_.clear(); }

private:
    InstallJournal& journal_;
    std::vector<platform::Path::string_type> paths_;
};

// An entry's missing directories, each recorded in the journal first.
void createEntryDirectories(const ZipEntry& entry, const platform::Path& directory,
                            InstallJournal& journal) {
    try {
        createDirectories(directory, journal);
    } catch (const std::exception& e) {
        throw entryError(entry, QString::fromStdU16String(messageOf(e)));
    }
}

// Every target of the package: a temporary takes none of their names.
using Targets = PathHashes;

// The updater's own files staged as the entries are, under numbers no entry
// has; `entries` holds what the install reports a failure of them under.
void stageOwnFiles(const std::vector<OwnFile>& ownFiles, const platform::Path& baseDirectory,
                   std::uint64_t firstNumber, const StagingHooks& hooks, Temporaries& temporaries,
                   std::vector<ZipEntry>& entries, std::vector<StagedFile>& staged) {
    entries.reserve(ownFiles.size()); // `staged` points into it
    for (const OwnFile& own : ownFiles) {
        ZipEntry& entry = entries.emplace_back();
        entry.index = firstNumber + entries.size() - 1;
        entry.name = own.name;
        const platform::Path target = targetPath(baseDirectory, own.name);
        platform::Path temporary;
        try {
            platform::File file = createTemporary(target, entry.index, hooks, temporary);
            temporaries.add(temporary);
            file.write(own.content.constData(), static_cast<std::size_t>(own.content.size()));
            file.close();
        } catch (const std::exception& e) {
            throw entryError(entry, QString::fromStdU16String(messageOf(e)));
        }
        staged.push_back({&entry, target.native(), temporary.native()});
    }
}

// Directories made for files the central directory does not list, which no
// target needs: removed when empty.
void removeUnneededDirectories(const InstallJournal& journal, const std::vector<ZipEntry>& entries,
                               const platform::Path& baseDirectory) {
    PathHashes needed;
    for (const ZipEntry& entry : entries) {
        platform::Path path = targetPath(baseDirectory, entry.name);
        if (!entry.directory)
            path = path.parent_path();
        for (; path != baseDirectory && path.has_relative_path(); path = path.parent_path())
            needed.add(path);
    }
    journal.removeCreatedDirectories(
        [&needed](const platform::Path& directory) { return needed.contains(directory); });
}

// Takes the files staged while the package arrived for the entries the
// directory lists at their local headers, with the CRC-32 and sizes they were
// decoded to, with the directory's times and attributes, and removes the
// others. `staged[i]` is filled for each file
// entry `files[i]` taken.
void takeEarlyFiles(std::vector<EarlyFile>& early, const std::vector<const ZipEntry*>& files,
                    const platform::Path& baseDirectory, Temporaries& temporaries,
                    std::vector<StagedFile>& staged) {
    if (early.empty())
        return;
    std::unordered_map<std::uint64_t, std::size_t> atOffset;
    for (std::size_t i = files.size(); i-- > 0;)
        atOffset[files[i]->localHeaderOffset] = i;
    std::exception_ptr closeError;
    for (EarlyFile& file : early) {
        temporaries.add(file.temporary);
        auto found = atOffset.find(file.header.offset);
        const bool listed =
            found != atOffset.end() &&
            targetPath(baseDirectory, files[found->second]->name).native() == file.target &&
            files[found->second]->crc == file.header.crc &&
            files[found->second]->size == file.header.size &&
            files[found->second]->compressedSize == file.header.compressedSize;
        if (listed) {
            const ZipEntry& entry = *files[found->second];
            file.file.setTimeAndAttributesFromZip(entry.dosDate, entry.dosTime, entry.hostSystem,
                                                  entry.externalAttributes);
            staged[found->second] = {&entry, file.target, file.temporary};
            atOffset.erase(found);
        }
        try {
            file.file.close();
        } catch (...) {
            if (!closeError)
                closeError = std::current_exception();
        }
        if (!listed)
            platform::discardFile(file.temporary);
    }
    early.clear();
    if (closeError)
        std::rethrow_exception(closeError);
}

void stageAndInstall(const ZipPackage& package, const platform::Path& baseDirectory,
                     const Targets& targets, InstallJournal& journal, const StagingOptions& options,
                     const std::vector<OwnFile>& ownFiles, std::vector<EarlyFile>& early) {
    const std::vector<ZipEntry>& entries = package.entries();
    Temporaries temporaries(journal);
    std::vector<StagedDirectory> directories;
    std::vector<const ZipEntry*> files;
    for (const ZipEntry& entry : entries) {
        if (entry.directory)
            directories.push_back({&entry, targetPath(baseDirectory, entry.name)});
        else
            files.push_back(&entry);
    }
    std::vector<StagedFile> staged(files.size());
    takeEarlyFiles(early, files, baseDirectory, temporaries, staged);
    // Until here only the staging during the download made directories.
    if (!journal.createdDirectories().empty())
        removeUnneededDirectories(journal, entries, baseDirectory);
    std::vector<const ZipEntry*> remaining;
    std::vector<std::size_t> remainingAt;
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (staged[i].entry)
            continue;
        remaining.push_back(files[i]);
        remainingAt.push_back(i);
    }

    StagingHooks hooks;
    hooks.isTarget = [&targets](const platform::Path& path) { return targets.contains(path); };
    hooks.beforeTemporary = [&temporaries](const platform::Path& path) {
        temporaries.record(path);
    };
    hooks.createDirectories = [&journal](const ZipEntry& entry, const platform::Path& directory) {
        createEntryDirectories(entry, directory, journal);
    };
    std::vector<StagedFile> late = stageFiles(package, remaining, baseDirectory, hooks, options);
    for (std::size_t i = 0; i < late.size(); ++i) {
        temporaries.add(late[i].temporary);
        staged[remainingAt[i]] = std::move(late[i]);
    }
    std::uint64_t unnumbered = 0;
    for (const ZipEntry& entry : entries)
        unnumbered = std::max(unnumbered, entry.index + 1);
    std::vector<ZipEntry> ownEntries;
    stageOwnFiles(ownFiles, baseDirectory, unnumbered, hooks, temporaries, ownEntries, staged);

    installStaged(staged, directories,
                  baseDirectory / platform::Path(std::u16string(produto::Executavel)), journal);
    temporaries.releaseAll();
}

} // namespace

void extractStaged(const ZipPackage& package, const platform::Path& baseDirectory,
                   const StagingOptions& options, const std::vector<OwnFile>& ownFiles,
                   ArrivingStaging* arriving) {
    const std::vector<ZipEntry>& entries = package.entries();
    checkEntries(entries);
    checkLocalHeaders(package, entries);
    Targets targets;
    for (const ZipEntry& entry : entries)
        targets.add(targetPath(baseDirectory, entry.name));

    EarlyStaging early = arriving ? arriving->handOver() : EarlyStaging{};
    std::unique_ptr<InstallJournal> ownJournal =
        early.journal ? std::move(early.journal) : std::make_unique<InstallJournal>(baseDirectory);
    InstallJournal& journal = *ownJournal;
    try {
        stageAndInstall(package, baseDirectory, targets, journal, options, ownFiles, early.files);
    } catch (...) {
        if (!journal.leftForNextStart()) {
            journal.removeCreatedDirectories();
            try {
                journal.remove();
            } catch (const std::exception&) {
                // the failure itself is what the user must see
            }
        }
        throw;
    }
    journal.remove();
}
