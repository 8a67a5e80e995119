// The POSIX open files on real files: the locked journal, the exclusive
// package file, staging files, the space they claim and the times and modes
// from an archive.
#include "Exception.h"
#include "Platform.h"
#include "PlatformTestFiles.h"

#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace platform;

namespace {

// Returns the message of the Exception that File::openExclusive throws for path, or "<no error>"
// when the open succeeds; the opened File is discarded at once, and exceptions of other types
// escape.
std::u16string createError(const Path& path) {
    try {
        File::openExclusive(path);
    } catch (const Exception& e) {
        return e.message();
    }
    return u"<no error>";
}

} // namespace

class FileTest : public QObject {
    Q_OBJECT
    QTemporaryDir tmp_;
    Path dir_;

private slots:
    // Run before every slot and data row, so each starts from the directory freshDirectory
    // returns.
    void init() {
        QVERIFY(tmp_.isValid());
        dir_ = freshDirectory(tmp_);
    }

    // Another handle stands for another process: flock locks belong to the
    // open file, not to the process.
    void lockedFileTellsALiveHolderFromALeftover() {
        const Path journal = dir_ / "journal";
        bool held = true;
        // With no journal yet, openLocked returns nothing and leaves held false, so a missing file
        // is not mistaken for a live holder.
        QVERIFY(!File::openLocked(journal, held) && !held);
        QVERIFY(!lockedByAnother(journal));
        {
            // createLocked creates and locks in one step; while live is open, a second handle sees
            // the lock: openLocked returns nothing with held true, and createLocked on the
            // existing name throws the EEXIST text.
            File live = File::createLocked(journal);
            live.write("x\n", 2);
            QVERIFY(lockedByAnother(journal));
            QVERIFY(!File::openLocked(journal, held));
            QVERIFY(held);
            std::u16string message;
            try {
                File::createLocked(journal);
            } catch (const Exception& e) {
                message = e.message();
            }
            QCOMPARE(QString::fromStdU16String(message),
                     QString::fromStdU16String(systemErrorMessage(EEXIST)));
        } // the holder is gone; its file stays
        // live's destruction released the lock, so the leftover opens with held false and still
        // holds the "x\n" written before; while it is open, lockedByAnother is true again.
        QVERIFY(!lockedByAnother(journal));
        std::optional<File> leftover = File::openLocked(journal, held);
        QVERIFY(leftover && !held);
        QCOMPARE(leftover->readToEnd(), std::string("x\n"));
        QVERIFY(lockedByAnother(journal));
        // deleteAndClose is called with the journal still open and locked, and leaves no file at
        // its name.
        leftover->deleteAndClose(journal);
        QVERIFY(!std::filesystem::exists(journal));
    }

    // openExclusive keeps the bytes already there; while it is held, a second openExclusive fails
    // with the EWOULDBLOCK text and openExclusiveIfExists throws as well.
    void packageFileIsLockedAndKeepsItsContent() {
        Path package = dir_ / "Vantra.zip";
        writeText(package, "previous");
        File held = File::openExclusive(package);
        QCOMPARE(readText(package), std::string("previous")); // the caller decides to empty it
        QCOMPARE(createError(package), u"Cannot create file \"" + package.u16string() + u"\". " +
                                           systemErrorMessage(EWOULDBLOCK));
        QVERIFY_THROWS_EXCEPTION(Exception, File::openExclusiveIfExists(package));
        // After truncation and writing "abc" the position is 3; seek(1) then reads the 2 remaining
        // bytes "bc", and a further read at the end returns 0.
        held.truncate(0);
        held.write("abc", 3);
        // Read back through the held handle, as the signature check does.
        held.seek(1);
        char back[8] = {};
        QCOMPARE(held.read(back, sizeof back), std::size_t(2));
        QCOMPARE(std::string(back), std::string("bc"));
        QCOMPARE(held.read(back, sizeof back), std::size_t(0));
        // At offsets, as the extraction reads and the download writes.
        held.writeAt(3, "de", 2);
        char some[3] = {};
        QCOMPARE(held.readAt(2, some, 3), std::size_t(3));
        QCOMPARE(std::string(some, 3), std::string("cde"));
        QCOMPARE(held.readAt(4, some, 3), std::size_t(1));
        QCOMPARE(held.readAt(9, some, 3), std::size_t(0));
        QCOMPARE(held.size(), std::uint64_t(5));
        QCOMPARE(readText(package), std::string("abcde"));
    }

    // A link at the package's name is replaced by a new empty file; what it
    // leads to keeps its bytes, or is never created.
    void packageFileNeverFollowsALink_data() {
        // Targets are relative to the row's own directory: an existing file, a name that does not
        // exist, and a directory.
        QTest::addColumn<QString>("target");
        QTest::newRow("to a file outside") << "outside/file";
        QTest::newRow("to nothing") << "outside/none";
        QTest::newRow("to a directory") << "outside";
    }

    void packageFileNeverFollowsALink() {
        QFETCH(QString, target);
        // The data tag gives each row a separate directory, so one row's link and outside files
        // cannot affect another.
        const Path dir = dir_ / QTest::currentDataTag();
        const Path outside = dir / "outside";
        std::filesystem::create_directories(outside);
        writeText(outside / "file", "not yours");
        Path package = dir / "Vantra.zip";
        std::filesystem::create_symlink(dir / target.toStdString(), package);

        // openExclusiveIfExists reports no package for the link and leaves it in place;
        // openExclusive then puts a new regular file at the name.
        QVERIFY(!File::openExclusiveIfExists(package));
        QVERIFY(std::filesystem::is_symlink(package));
        {
            File file = File::openExclusive(package);
            file.write("new", 3);
        }
        QVERIFY(!std::filesystem::is_symlink(package));
        QCOMPARE(readText(package), std::string("new"));
        QCOMPARE(readText(outside / "file"), std::string("not yours"));
        QVERIFY(!std::filesystem::exists(outside / "none"));
        // outside holds exactly one entry, "file", with its bytes intact, so nothing was written
        // through the link or created at its target in any row.
        QCOMPARE(std::distance(std::filesystem::directory_iterator(outside),
                               std::filesystem::directory_iterator()),
                 1);
    }

    // Opening a FIFO for reading would wait for a writer; a device might act
    // on being opened.
    void packageFileThatIsNoRegularFileIsRefused() {
        // Both openExclusive and openExclusiveIfExists refuse the FIFO with the same "not a
        // regular file" text, while a directory at the name gets the EISDIR system text.
        Path fifo = dir_ / "Vantra.zip";
        QCOMPARE(::mkfifo(fifo.c_str(), 0644), 0);
        const std::u16string refused =
            u"Cannot create file \"" + fifo.u16string() + u"\". It is not a regular file.";
        QCOMPARE(createError(fifo), refused);
        std::u16string message;
        try {
            File::openExclusiveIfExists(fifo);
        } catch (const Exception& e) {
            message = e.message();
        }
        QCOMPARE(message, refused);
        Path directory = dir_ / "pasta";
        std::filesystem::create_directory(directory);
        QCOMPARE(createError(directory), u"Cannot create file \"" + directory.u16string() +
                                             u"\". " + systemErrorMessage(EISDIR));
    }

    // So that the size of a download cut short tells what arrived.
    void allocateClaimsSpaceWithoutChangingTheSize() {
        Path path = dir_ / "Vantra.zip";
        File file = File::openExclusive(path);
        file.write("ab", 2);
        // allocate(2, 1 << 20) claims 1 MiB from offset 2 while size() stays 2; st_blocks counts
        // 512-byte units, so at least 2048 blocks must be allocated.
        file.allocate(2, 1 << 20);
        QCOMPARE(file.size(), std::uint64_t(2));
        struct stat st {};
        QCOMPARE(::stat(path.c_str(), &st), 0);
        QVERIFY2(std::uint64_t(st.st_blocks) * 512 >= (1u << 20),
                 qPrintable(QString::number(st.st_blocks)));
        // Truncating to the logical size leaves exactly the two bytes written.
        file.truncate(2);
        QCOMPARE(readText(path), std::string("ab"));
    }

    // Nothing reads or deletes the package by name: a file renamed over it is
    // not the package.
    void deletingThePackageLeavesANameAnotherFileTook() {
        Path package = dir_ / "Vantra.zip";
        File file = File::openExclusive(package);
        file.write("ours", 4);
        writeText(dir_ / "other", "theirs");
        // The rename replaces the directory entry, but the handle still refers to the file written
        // through it, so readAt returns "ours"; deleteAndClose then closes the handle and the name
        // keeps the renamed file's "theirs".
        std::filesystem::rename(dir_ / "other", package);
        char back[4];
        QCOMPARE(file.readAt(0, back, 4), std::size_t(4));
        QCOMPARE(std::string(back, 4), std::string("ours"));
        file.deleteAndClose(package);
        QVERIFY(!file.isOpen());
        QCOMPARE(readText(package), std::string("theirs"));
    }

    // Errors read "Cannot create file \"PATH\". " followed by the system text: ENOENT for a
    // missing parent directory and EACCES for a read-only file, whose bytes stay; the last check
    // makes sure these comparisons are not between empty texts.
    void packageFileErrorsNameThePathAndTheReason() {
        Path missingDir = dir_ / "missing" / "Vantra.zip";
        QCOMPARE(createError(missingDir), u"Cannot create file \"" + missingDir.u16string() +
                                              u"\". " + systemErrorMessage(ENOENT));
        Path readOnly = dir_ / "Vantra.zip";
        writeText(readOnly, "kept");
        ::chmod(readOnly.c_str(), 0444);
        QCOMPARE(createError(readOnly), u"Cannot create file \"" + readOnly.u16string() + u"\". " +
                                            systemErrorMessage(EACCES));
        QCOMPARE(readText(readOnly), std::string("kept"));
        QVERIFY(!systemErrorMessage(ENOENT).empty());
    }

    // createNew throws on an existing name without touching its content, and creates a missing
    // one.
    void newFileMustNotExist() {
        writeText(dir_ / "there", "kept");
        QVERIFY_THROWS_EXCEPTION(Exception, File::createNew(dir_ / "there"));
        QCOMPARE(readText(dir_ / "there"), std::string("kept"));
        File fresh = File::createNew(dir_ / "fresh");
        fresh.write("x", 1);
        fresh.close();
        QCOMPARE(readText(dir_ / "fresh"), std::string("x"));
    }

    // reserve sets the size exactly, larger or smaller, without moving the write position: "cd"
    // lands at offset 2 after growing to 1000, and reserve(4) cuts the zero tail, leaving "abcd".
    void reserveSetsTheSizeAndKeepsThePosition() {
        Path path = dir_ / "Vantra.zip";
        {
            File file = File::openExclusive(path);
            file.write("ab", 2);
            file.reserve(1000);
            QCOMPARE(std::filesystem::file_size(path), std::uintmax_t(1000));
            QCOMPARE(file.size(), std::uint64_t(1000));
            file.write("cd", 2);
            file.reserve(4); // never more than asked
            QCOMPARE(std::filesystem::file_size(path), std::uintmax_t(4));
            QCOMPARE(file.size(), std::uint64_t(4));
        }
        QCOMPARE(readText(path), std::string("abcd"));
    }

    // A 64 KiB tmpfs cannot hold 16 MiB, so reserve must throw the ENOSPC text; the File is closed
    // before umount, and refused is checked only after unmounting, so a failing check cannot leave
    // the mount behind.
    void reserveOnAFullFileSystemFails() {
        if (::geteuid() != 0)
            QSKIP("mounting a small file system needs root");
        Path small = dir_ / "small";
        std::filesystem::create_directory(small);
        if (::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=64k") != 0)
            QSKIP("tmpfs cannot be mounted here");
        bool refused = false;
        {
            File file = File::openExclusive(small / "Vantra.zip");
            try {
                file.reserve(16 * 1024 * 1024);
            } catch (const Exception& e) {
                refused = e.message() == systemErrorMessage(ENOSPC);
            }
        }
        ::umount(small.c_str());
        QVERIFY(refused);
    }

    // host selects how external is read: for the rows with 3 the mode sits in the upper 16 bits,
    // e.g. 0100750 << 16 gives 0750; the rows show set-user-ID dropped, others' write cleared
    // (0777 to 0755), owner read and write always added (0000 to 0600, 0544 to 0744), and 0644 for
    // the host 0 rows and for a Unix row with no mode bits.
    void attributesFromTheArchive_data() {
        QTest::addColumn<int>("host");
        QTest::addColumn<uint>("external");
        QTest::addColumn<uint>("mode");
        // The file starts as 0666: others' write goes on every path.
        QTest::newRow("MS-DOS read-only: the owner still writes") << 0 << 0x21u << 0644u;
        QTest::newRow("MS-DOS writable") << 0 << 0x20u << 0644u;
        QTest::newRow("Unix mode") << 3 << (0100750u << 16) << 0750u;
        QTest::newRow("Unix set-user-ID dropped") << 3 << (0104755u << 16) << 0755u;
        QTest::newRow("Unix world-writable") << 3 << (0100777u << 16) << 0755u;
        QTest::newRow("Unix 0000: the owner reads and writes") << 3 << (0100000u << 16) << 0600u;
        QTest::newRow("Unix read-only for the owner") << 3 << (0100544u << 16) << 0744u;
        QTest::newRow("Unix without a mode") << 3 << 0x01u << 0644u;
    }
    void attributesFromTheArchive() {
        QFETCH(int, host);
        QFETCH(uint, external);
        QFETCH(uint, mode);
        Path file = dir_ / "file";
        std::filesystem::remove(file); // the rows share the directory
        // Set to 0666 after creation so every row starts from the same mode whatever the umask
        // left; date and time 0 are passed below, as only the mode is compared.
        File staged = File::createNew(file);
        ::chmod(file.c_str(), 0666);
        staged.setTimeAndAttributesFromZip(0, 0, static_cast<std::uint8_t>(host), external);
        QCOMPARE(uint(modeOf(file)), mode);
    }

    void lastWriteTimeFromDosLocalTime() {
        Path file = dir_ / "file";
        File staged = File::createNew(file);
        // DOS dates keep years since 1980 in bits 9 to 15, the month in 5 to 8 and the day in 0 to
        // 4; DOS times keep the hour in 11 to 15, the minute in 5 to 10 and seconds halved in 0 to
        // 4, so 15 means second 30.
        const std::uint16_t date = ((2021 - 1980) << 9) | (6 << 5) | 15;
        const std::uint16_t time = (13 << 11) | (45 << 5) | 15;
        staged.setTimeAndAttributesFromZip(date, time, 0, 0x20);
        struct stat st {};
        ::stat(file.c_str(), &st);
        std::tm local{};
        ::localtime_r(&st.st_mtime, &local);
        QCOMPARE(local.tm_year + 1900, 2021);
        QCOMPARE(local.tm_mon + 1, 6);
        QCOMPARE(local.tm_mday, 15);
        QCOMPARE(local.tm_hour, 13);
        QCOMPARE(local.tm_min, 45);
        QCOMPARE(local.tm_sec, 30);

        // February 30th: left alone rather than rolled over into March.
        staged.setTimeAndAttributesFromZip(((2021 - 1980) << 9) | (2 << 5) | 30, time, 0, 0x20);
        struct stat after {};
        ::stat(file.c_str(), &after);
        QCOMPARE(after.st_mtime, st.st_mtime);
    }

    // Through the handle: a link put at the file's name meanwhile leads
    // nothing elsewhere.
    void timeAndAttributesGoToTheFileItself() {
        // After staging, the file is renamed to moved and a link to victim takes its old name;
        // mode 0755 and the date must reach moved, while victim keeps mode 0600 and its mtime.
        Path file = dir_ / "file", moved = dir_ / "moved", victim = dir_ / "victim";
        writeText(victim, "v");
        ::chmod(victim.c_str(), 0600);
        struct stat victimBefore {};
        ::stat(victim.c_str(), &victimBefore);
        File staged = File::createNew(file);
        std::filesystem::rename(file, moved);
        std::filesystem::create_symlink(victim, file);
        staged.setTimeAndAttributesFromZip(((2021 - 1980) << 9) | (6 << 5) | 15, 0, 3,
                                           0100755u << 16);
        struct stat victimAfter {};
        ::stat(victim.c_str(), &victimAfter);
        QCOMPARE(modeOf(victim), mode_t(0600));
        QCOMPARE(victimAfter.st_mtime, victimBefore.st_mtime);
        QCOMPARE(modeOf(moved), mode_t(0755));
    }
};

// Supplies a main that runs the slots above with a QCoreApplication and no GUI.
QTEST_GUILESS_MAIN(FileTest)
#include "FileTest.moc"
