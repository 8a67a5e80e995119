// The package file, the moves, the journal's lock, existence, times and attributes,
// against the system's own sharing and locking.

#include "Win32TestSupport.h"

#include <atomic>
#include <thread>

// openExclusive opens the existing package without emptying it: "previous package" is 16 bytes and
// stays until truncate(0); after "abc" the file holds 3 bytes.
void packageFileIsSharedWithNoOne() {
    Workspace dir;
    Path package = dir / L"Vantra.zip";
    writeFile(package, "previous package");
    {
        platform::File file = platform::File::openExclusive(package);
        CHECK(readFile(package) == "<missing>"); // not even readable while open
        CHECK(file.size() == 16);                // its content kept: the caller empties it
        file.truncate(0);
        file.write("abc", 3);

        // Even an opener that offers every sharing mode is refused with ERROR_SHARING_VIOLATION,
        // so the exclusive handle shares nothing.
        HANDLE other = ::CreateFileW(package.c_str(), GENERIC_READ,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING, 0, nullptr);
        CHECK(other == INVALID_HANDLE_VALUE && ::GetLastError() == ERROR_SHARING_VIOLATION);
        // Nor renamed or deleted by name.
        CHECK(!::MoveFileExW(package.c_str(), (dir / L"elsewhere.zip").c_str(), 0));
        CHECK(!::DeleteFileW(package.c_str()));

        // The system's text must be non-empty and free of CR and LF, since it ends a one-line
        // message.
        std::u16string systemText = platform::systemErrorMessage(ERROR_SHARING_VIOLATION);
        CHECK(!systemText.empty());
        CHECK(systemText.find_first_of(u"\r\n") == std::u16string::npos);
        std::u16string message;
        try {
            // A second exclusive open of the same path, while the first handle holds it, must
            // throw rather than empty the file.
            platform::File::openExclusive(package);
        } catch (const Exception& e) {
            message = e.message();
        }
        std::printf("  second open: %s\n", narrow(message).c_str());
        // The format: Cannot create file "<path>". then a space and the system text.
        CHECK(message == u"Cannot create file \"" + package.u16string() + u"\". " + systemText);

        // The holder itself reads it back (the signature check does), and
        // reads and writes at offsets (the extraction and the download do).
        file.seek(1);
        char back[8] = {};
        // From offset 1 of "abc" only two bytes remain, "bc"; back is zero-filled, so it reads as
        // a terminated string. The next read, at the end, returns 0.
        CHECK(file.read(back, sizeof back) == 2 && std::string(back) == "bc");
        CHECK(file.read(back, sizeof back) == 0);
        // Writing "de" at offset 3 extends "abc" to "abcde": readAt(2, 3) gives "cde", readAt(4,
        // 3) stops after the single byte 'e', and readAt(9, 3) past the end gives 0.
        file.writeAt(3, "de", 2);
        char some[3] = {};
        CHECK(file.readAt(2, some, 3) == 3 && std::string(some, 3) == "cde");
        CHECK(file.readAt(4, some, 3) == 1);
        CHECK(file.readAt(9, some, 3) == 0);
        file.allocate(5, 1 << 20); // claimed, the size unchanged
        CHECK(file.size() == 5);
    }
    CHECK(readFile(package) == "abcde"); // the failed second open emptied nothing

    // openExclusiveIfExists gives a handle for an existing file and an empty optional once it is
    // gone, as checked after the delete.
    std::optional<platform::File> again = platform::File::openExclusiveIfExists(package);
    CHECK(again.has_value());
    again->deleteAndClose(package); // through the handle: no one else could
    CHECK(readFile(package) == "<missing>");
    CHECK(!platform::File::openExclusiveIfExists(package));
}

// A path whose directory is missing fails with the same message format, here with the system's
// path-not-found text.
void packageFileInAMissingDirectoryNamesPathAndReason() {
    Workspace dir;
    Path package = dir / L"missing\\Vantra.zip";
    std::u16string message;
    try {
        platform::File::openExclusive(package);
    } catch (const Exception& e) {
        message = e.message();
    }
    CHECK(message == u"Cannot create file \"" + package.u16string() + u"\". " +
                         platform::systemErrorMessage(ERROR_PATH_NOT_FOUND));
}

// After "ab" the position is 2; reserve(1000) sets the size on disk without moving it, so "cd"
// lands at offsets 2 and 3 and truncate(4) keeps "abcd". A size of 2 to the 62nd throws an
// Exception with a message; "X" at offset 0 then gives "Xbcd".
void reserveAndTruncateSetTheSizeAndKeepThePosition() {
    Workspace dir;
    Path path = dir / L"Vantra.zip";
    {
        platform::File file = platform::File::openExclusive(path);
        file.write("ab", 2);
        file.reserve(1000);
        CHECK(std::filesystem::file_size(path) == 1000);
        CHECK(file.size() == 1000);
        file.write("cd", 2); // right after what was written, not at the end
        file.truncate(4);
        CHECK(std::filesystem::file_size(path) == 4);
        CHECK(file.size() == 4);
        bool refused = false;
        try {
            file.reserve(std::uint64_t(1) << 62);
        } catch (const Exception& e) {
            refused = !e.message().empty();
        }
        CHECK(refused);
        file.seek(0);
        file.write("X", 1);
    }
    CHECK(readFile(path) == "Xbcd");
}

// The staging workers read the package at offsets while the download ends
// its body by cutting the file to what arrived; on a synchronous handle each
// positioned read moves the file position, which must not decide the cut.
void truncateWhileAnotherThreadReadsAtOffsets() {
    Workspace dir;
    platform::File file = platform::File::openExclusive(dir / L"Vantra.zip");
    const std::string bytes(1 << 16, 'z');
    std::atomic<bool> done{false};
    // Reads 512 bytes at offsets 0, 4099, 8198 and on, wrapping modulo 60000, until the main loop
    // ends; a read beyond a cut simply returns fewer bytes.
    std::thread reader([&] {
        char buffer[512];
        for (std::uint64_t at = 0; !done; at = (at + 4099) % 60000)
            file.readAt(at, buffer, sizeof buffer);
    });
    int wrong = 0;
    // Each round refills 65536 bytes from offset 0 and cuts to 1000 + 7 × round bytes, from 1000
    // in round 0 to 14993 in round 1999; any other size counts as wrong.
    for (int round = 0; round < 2000; ++round) {
        file.writeAt(0, bytes.data(), bytes.size());
        const std::uint64_t cut = 1000 + std::uint64_t(round) * 7;
        file.truncate(cut);
        if (file.size() != cut)
            ++wrong;
    }
    done = true;
    reader.join();
    if (wrong)
        std::printf("  %d of 2000 cuts at another size\n", wrong);
    CHECK(wrong == 0);
}

// moveFile refuses to overwrite an existing destination and leaves both files as they were; it
// succeeds once the destination is gone and fails when the source no longer exists.
void backupMoveNeverReplaces() {
    Workspace dir;
    writeFile(dir / L"Vantra.exe", "new");
    writeFile(dir / L"Vantra_old.exe", "old");
    CHECK(!platform::moveFile(dir / L"Vantra.exe", dir / L"Vantra_old.exe"));
    CHECK(readFile(dir / L"Vantra.exe") == "new");
    CHECK(readFile(dir / L"Vantra_old.exe") == "old");

    ::DeleteFileW((dir / L"Vantra_old.exe").c_str());
    CHECK(platform::moveFile(dir / L"Vantra.exe", dir / L"Vantra_old.exe"));
    CHECK(!platform::fileExists(dir / L"Vantra.exe"));
    CHECK(readFile(dir / L"Vantra_old.exe") == "new");
    CHECK(!platform::moveFile(dir / L"Vantra.exe", dir / L"Vantra_old.exe")); // nothing to move
}

// replaceFile puts the staged file's content under the target's name and removes the staged name.
void stagedFileReplacesTargetUnlessTheSystemRefuses() {
    Workspace dir;
    writeFile(dir / L"data.bin", "old");
    writeFile(dir / L"data.bin.new", "new");
    CHECK(platform::replaceFile(dir / L"data.bin.new", dir / L"data.bin"));
    CHECK(readFile(dir / L"data.bin") == "new");
    CHECK(!platform::fileExists(dir / L"data.bin.new"));

    // Read-only is no refusal: the staged file's attributes replace it.
    writeFile(dir / L"locked.txt", "old");
    ::SetFileAttributesW((dir / L"locked.txt").c_str(), FILE_ATTRIBUTE_READONLY);
    writeFile(dir / L"staged.ro", "new");
    CHECK(platform::replaceFile(dir / L"staged.ro", dir / L"locked.txt"));
    CHECK(readFile(dir / L"locked.txt") == "new");
    CHECK(!(::GetFileAttributesW((dir / L"locked.txt").c_str()) & FILE_ATTRIBUTE_READONLY));

    // The staged file is kept for the refused cases below, each of which must leave both it and
    // the target untouched.
    writeFile(dir / L"staged", "new");

    std::filesystem::create_directory(dir / L"folder");
    CHECK(!platform::replaceFile(dir / L"staged", dir / L"folder"));
    CHECK(std::filesystem::is_directory(dir / L"folder"));
    CHECK(readFile(dir / L"staged") == "new");

    // A target that is a running image is refused: its bytes stay the helper's image and the
    // process keeps running.
    Product running(dir / L"Vantra.exe");
    CHECK(running.started());
    std::string image = readFile(helperExecutable);
    CHECK(!platform::replaceFile(dir / L"staged", dir / L"Vantra.exe"));
    CHECK(readFile(dir / L"Vantra.exe") == image);
    CHECK(readFile(dir / L"staged") == "new");
    CHECK(running.running());
}

// Empty on success, otherwise the thrown Exception's message, so each check reads as moved or
// refused with a given reason.
std::u16string moveAsideError(const Path& from, const Path& to) {
    try {
        platform::moveAside(from, to);
    } catch (const Exception& e) {
        return e.message();
    }
    return u"";
}

// The install's own steps: the target aside, the staged file in, the backup
// gone; a read-only target is moved like any other.
void readOnlyTargetIsReplaced() {
    Workspace dir;
    writeFile(dir / L"leitura.dll", "old");
    ::SetFileAttributesW((dir / L"leitura.dll").c_str(), FILE_ATTRIBUTE_READONLY);
    writeFile(dir / L".vz0-0.tmp", "new");
    CHECK(moveAsideError(dir / L"leitura.dll", dir / L".leitura.dll.vzold").empty());
    CHECK(moveAsideError(dir / L".vz0-0.tmp", dir / L"leitura.dll").empty());
    CHECK(readFile(dir / L"leitura.dll") == "new");
    CHECK(platform::discardFile(dir / L".leitura.dll.vzold")); // read-only too
    CHECK(!std::filesystem::exists(dir / L".leitura.dll.vzold"));
    // discardFile also reports success when the file is already absent.
    CHECK(platform::discardFile(dir / L".leitura.dll.vzold")); // already gone
}

// A second target held open without delete sharing: refused with the system's
// reason, and the first target's moves undone in reverse.
void heldTargetRefusedAndTheInstallRolledBack() {
    Workspace dir;
    writeFile(dir / L"Vantra.exe", "old exe");
    writeFile(dir / L"dados.db", "old data");
    writeFile(dir / L".vz0-0.tmp", "new exe");
    writeFile(dir / L".vz1-0.tmp", "new data");
    HANDLE held =
        ::CreateFileW((dir / L"dados.db").c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                      nullptr, OPEN_EXISTING, 0, nullptr);
    CHECK(held != INVALID_HANDLE_VALUE);

    // The first target is moved aside and its staged file moved in; the second target, open
    // without FILE_SHARE_DELETE, then refuses the move.
    CHECK(moveAsideError(dir / L"Vantra.exe", dir / L".Vantra.exe.vzold").empty());
    CHECK(moveAsideError(dir / L".vz0-0.tmp", dir / L"Vantra.exe").empty());
    std::u16string refused = moveAsideError(dir / L"dados.db", dir / L".dados.db.vzold");
    std::printf("  held target: %s\n", narrow(refused).c_str());
    CHECK(refused == platform::systemErrorMessage(ERROR_SHARING_VIOLATION));
    CHECK(!refused.empty() && refused.back() != u'.'); // " in entry <name>" follows it
    // The rollback runs the moves backwards: the new executable back to its staged name, then the
    // backup back to the target's name.
    CHECK(moveAsideError(dir / L"Vantra.exe", dir / L".vz0-0.tmp").empty());
    CHECK(moveAsideError(dir / L".Vantra.exe.vzold", dir / L"Vantra.exe").empty());
    ::CloseHandle(held);

    CHECK(readFile(dir / L"Vantra.exe") == "old exe");
    CHECK(readFile(dir / L"dados.db") == "old data");
    CHECK(!std::filesystem::exists(dir / L".Vantra.exe.vzold"));
    CHECK(!std::filesystem::exists(dir / L".dados.db.vzold"));
    CHECK(readFile(dir / L".vz0-0.tmp") == "new exe");

    std::filesystem::create_directory(dir / L"plugins");
    // A directory cannot be moved aside: the system's access-denied text comes back and the
    // directory stays.
    CHECK(moveAsideError(dir / L"plugins", dir / L".plugins.vzold") ==
          platform::systemErrorMessage(ERROR_ACCESS_DENIED));
    CHECK(std::filesystem::is_directory(dir / L"plugins"));
    // moveAside does not overwrite: dados.db exists again, so the staged file cannot take its
    // name.
    CHECK(!moveAsideError(dir / L".vz1-0.tmp", dir / L"dados.db").empty()); // taken
}

// Windows lets a running executable be renamed, not deleted: its backup stays
// until it has ended.
void runningExecutableMovedAside() {
    Workspace dir;
    Product running(dir / L"AtualizadorVantra.exe");
    CHECK(running.started());
    const std::string image = readFile(helperExecutable);
    writeFile(dir / L".vz0-0.tmp", "new updater");
    // The rename of the updater succeeds while it is running.
    CHECK(moveAsideError(dir / L"AtualizadorVantra.exe", dir / L".AtualizadorVantra.exe.vzold")
              .empty());
    CHECK(moveAsideError(dir / L".vz0-0.tmp", dir / L"AtualizadorVantra.exe").empty());
    CHECK(readFile(dir / L"AtualizadorVantra.exe") == "new updater");
    CHECK(running.running());
    // discardFile returns false while the moved image still runs, and the backup keeps the image's
    // bytes.
    CHECK(!platform::discardFile(dir / L".AtualizadorVantra.exe.vzold"));
    CHECK(readFile(dir / L".AtualizadorVantra.exe.vzold") == image);
}

void journalIsLockedAgainstEveryOtherOpener() {
    Workspace dir;
    const Path journal = dir / L"AtualizadorVantra.journal";
    bool held = true;
    // With no journal yet, openLocked returns nothing and reports that no one holds it.
    CHECK(!platform::File::openLocked(journal, held) && !held);
    {
        // While live is open the journal counts as locked by another opener: openLocked fails with
        // held set, and a plain read cannot open it.
        platform::File live = platform::File::createLocked(journal);
        live.write("x\n", 2);
        live.flush();
        CHECK(platform::lockedByAnother(journal));
        CHECK(!platform::File::openLocked(journal, held) && held);
        CHECK(readFile(journal) == "<missing>");
    }
    CHECK(!platform::lockedByAnother(journal));
    // Once live has closed, the leftover journal opens, not held, with its flushed content "x\n",
    // and is deleted through that handle.
    std::optional<platform::File> leftover = platform::File::openLocked(journal, held);
    CHECK(leftover && !held);
    if (leftover) {
        CHECK(leftover->readToEnd() == "x\n");
        leftover->deleteAndClose(journal);
    }
    CHECK(!std::filesystem::exists(journal));

    writeFile(dir / L"a", "a");
    // The flush calls are only exercised here; a thrown error would count as a failure in main.
    platform::flushFiles({(dir / L"a").native()});
    platform::flushDirectories({dir / L""});
}

// createNew refuses an existing name with the system's file-exists text and leaves its content,
// then creates a free name.
void newFileMustNotExist() {
    Workspace dir;
    writeFile(dir / L"there", "kept");
    bool refused = false;
    try {
        platform::File::createNew(dir / L"there");
    } catch (const Exception& e) {
        refused = e.message() == platform::systemErrorMessage(ERROR_FILE_EXISTS);
    }
    CHECK(refused);
    CHECK(readFile(dir / L"there") == "kept");

    platform::File fresh = platform::File::createNew(dir / L"fresh");
    fresh.write("x", 1);
    fresh.close();
    CHECK(readFile(dir / L"fresh") == "x");
}

void existenceAndDeletion() {
    Workspace dir;
    writeFile(dir / L"file", "");
    std::filesystem::create_directory(dir / L"folder");
    // fileExists is true only for files: a directory and a missing name both give false.
    CHECK(platform::fileExists(dir / L"file"));
    CHECK(!platform::fileExists(dir / L"folder"));
    CHECK(!platform::fileExists(dir / L"missing"));
    // Doubled separators, as the package path carries them.
    CHECK(platform::fileExists(Path((dir / L"").wstring() + L"\\file")));
    CHECK(platform::deleteFile(dir / L"file"));
    CHECK(!platform::fileExists(dir / L"file"));
    // deleteFile reports false when there is nothing left to delete.
    CHECK(!platform::deleteFile(dir / L"file"));
}

// Reads the last write time, converts it to local time and then to the MS-DOS date and time
// fields, for comparison with the fields given to setTimeAndAttributesFromZip.
WORD lastWriteDosDate(const Path& path, WORD* dosTime) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    ::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data);
    FILETIME local;
    ::FileTimeToLocalFileTime(&data.ftLastWriteTime, &local);
    WORD date = 0;
    ::FileTimeToDosDateTime(&local, &date, dosTime);
    return date;
}

// Through the staged file's own handle, before it is closed.
void timesAndAttributesFromTheArchive() {
    Workspace dir;
    Path file = dir / L"file";
    platform::File staged = platform::File::createNew(file);
    staged.write("x", 1);
    // MS-DOS date: year minus 1980 from bit 9, month from bit 5, day in the low 5 bits, so (41 <<
    // 9) | (6 << 5) | 15. Time: hour from bit 11, minute from bit 5, seconds halved in the low 5
    // bits, so 15 means 30 seconds.
    const WORD date = ((2021 - 1980) << 9) | (6 << 5) | 15; // 2021-06-15
    const WORD time = (13 << 11) | (45 << 5) | 15;          // 13:45:30
    staged.setTimeAndAttributesFromZip(date, time, 0, 0x20);
    WORD readTime = 0;
    CHECK(lastWriteDosDate(file, &readTime) == date && readTime == time);

    // Or-ing 13 into month 6 gives month 15, outside 1 to 12, so the time set before stays.
    staged.setTimeAndAttributesFromZip(date | (13 << 5), time, 0, 0x20); // month 13: ignored
    CHECK(lastWriteDosDate(file, &readTime) == date && readTime == time);

    // host 0 reads external as MS-DOS bits: 0x01 read-only, 0x02 hidden, 0x04 system, 0x20
    // archive. host 3 reads a Unix mode from the high 16 bits: 0100444, a regular file with no
    // write bits, gives read-only; 0100644 has the owner's write bit and clears read-only despite
    // 0x01; with the high bits zero the MS-DOS bits apply.
    struct Case {
        std::uint8_t host;
        std::uint32_t external;
        DWORD expected;
    } cases[] = {
        {0, 0x01 | 0x02, FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN},
        {0, 0x04 | 0x20, FILE_ATTRIBUTE_SYSTEM},
        {0, 0x00, 0},
        {3, 0100444u << 16, FILE_ATTRIBUTE_READONLY},
        {3, (0100644u << 16) | 0x01, 0},    // the Unix mode decides
        {3, 0x01, FILE_ATTRIBUTE_READONLY}, // no mode: MS-DOS bits
    };
    // Archive is left out: wine reports it on every file whatever was set.
    const DWORD shown = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
    for (const Case& c : cases) {
        // Date and time are zero here; only the attributes are compared.
        staged.setTimeAndAttributesFromZip(0, 0, c.host, c.external);
        DWORD attributes = ::GetFileAttributesW(file.c_str()) & shown;
        if (attributes != c.expected)
            std::printf("  host %u, attributes %08x: got %08lx\n", c.host, c.external, attributes);
        CHECK(attributes == c.expected);
    }
}
