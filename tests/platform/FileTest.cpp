// The POSIX open files on real files: the locked journal, the exclusive
// package file, staging files and the space they claim.
#include "Exception.h"
#include "Platform.h"
#include "PlatformTestFiles.h"

#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <sys/mount.h>
#include <unistd.h>

using namespace platform;

namespace {

std::u16string createError(const Path& path) {
    try {
        File::createExclusive(path);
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
    void init() {
        QVERIFY(tmp_.isValid());
        dir_ = freshDirectory(tmp_);
    }

    // Another handle stands for another process: flock locks belong to the
    // open file, not to the process.
    void lockedFileTellsALiveHolderFromALeftover() {
        const Path journal = dir_ / "journal";
        bool held = true;
        QVERIFY(!File::openLocked(journal, held) && !held);
        QVERIFY(!lockedByAnother(journal));
        {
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
        QVERIFY(!lockedByAnother(journal));
        std::optional<File> leftover = File::openLocked(journal, held);
        QVERIFY(leftover && !held);
        QCOMPARE(leftover->readToEnd(), std::string("x\n"));
        QVERIFY(lockedByAnother(journal));
        leftover->deleteAndClose(journal);
        QVERIFY(!std::filesystem::exists(journal));
    }

    void packageFileIsLockedBeforeItIsEmptied() {
        Path package = dir_ / "Vantra.zip";
        writeText(package, "previous");
        {
            File held = File::createExclusive(package);
            held.write("abc", 3);
            QCOMPARE(createError(package), u"Cannot create file \"" + package.u16string() +
                                               u"\". " + systemErrorMessage(EWOULDBLOCK));
            QCOMPARE(readText(package),
                     std::string("abc")); // the refused second open emptied nothing
            // Read back through the held handle, as the signature check does.
            held.seek(1);
            char back[8] = {};
            QCOMPARE(held.read(back, sizeof back), std::size_t(2));
            QCOMPARE(std::string(back), std::string("bc"));
            QCOMPARE(held.read(back, sizeof back), std::size_t(0));
        }
        File again = File::createExclusive(package);
        QCOMPARE(readText(package), std::string(""));
    }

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

    void newFileMustNotExist() {
        writeText(dir_ / "there", "kept");
        QVERIFY_THROWS_EXCEPTION(Exception, File::createNew(dir_ / "there"));
        QCOMPARE(readText(dir_ / "there"), std::string("kept"));
        File fresh = File::createNew(dir_ / "fresh");
        fresh.write("x", 1);
        fresh.close();
        QCOMPARE(readText(dir_ / "fresh"), std::string("x"));
    }

    void reserveSetsTheSizeAndKeepsThePosition() {
        Path path = dir_ / "Vantra.zip";
        {
            File file = File::createExclusive(path);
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

    void reserveOnAFullFileSystemFails() {
        if (::geteuid() != 0)
            QSKIP("mounting a small file system needs root");
        Path small = dir_ / "small";
        std::filesystem::create_directory(small);
        if (::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=64k") != 0)
            QSKIP("tmpfs cannot be mounted here");
        bool refused = false;
        {
            File file = File::createExclusive(small / "Vantra.zip");
            try {
                file.reserve(16 * 1024 * 1024);
            } catch (const Exception& e) {
                refused = e.message() == systemErrorMessage(ENOSPC);
            }
        }
        ::umount(small.c_str());
        QVERIFY(refused);
    }
};

QTEST_GUILESS_MAIN(FileTest)
#include "FileTest.moc"
