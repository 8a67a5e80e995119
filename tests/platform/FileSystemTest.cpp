// The POSIX file-system functions on real files: moves, deletes, flushes,
// existence.
#include "Exception.h"
#include "Platform.h"
#include "PlatformTestFiles.h"

#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <sys/stat.h>

using namespace platform;

// Each slot and each data row starts with init, which gives dir_ the directory that freshDirectory
// makes inside tmp_; the two row-driven tests below still clear what they use themselves.
class FileSystemTest : public QObject {
    Q_OBJECT
    QTemporaryDir tmp_;
    Path dir_;

private slots:
    void init() {
        QVERIFY(tmp_.isValid());
        dir_ = freshDirectory(tmp_);
    }

    // moveFile must never overwrite: with both names present it returns false and neither file
    // changes; once the backup name is free the move succeeds and the source name disappears.
    void backupMoveNeverReplaces() {
        writeText(dir_ / "Vantra.exe", "new");
        writeText(dir_ / "Vantra_old.exe", "old");
        QVERIFY(!moveFile(dir_ / "Vantra.exe", dir_ / "Vantra_old.exe"));
        QCOMPARE(readText(dir_ / "Vantra.exe"), std::string("new"));
        QCOMPARE(readText(dir_ / "Vantra_old.exe"), std::string("old"));

        std::filesystem::remove(dir_ / "Vantra_old.exe");
        QVERIFY(moveFile(dir_ / "Vantra.exe", dir_ / "Vantra_old.exe"));
        QVERIFY(!fileExists(dir_ / "Vantra.exe"));
        QCOMPARE(readText(dir_ / "Vantra_old.exe"), std::string("new"));
        // The source no longer exists after the first move, so this repeat fails on the missing
        // source and not on the taken name.
        QVERIFY(!moveFile(dir_ / "Vantra.exe", dir_ / "Vantra_old.exe"));
    }

    // Each row names an entry in dir_ and whether replaceFile must succeed on it; only the
    // directory row expects a refusal.
    void stagedFileReplacesTargetUnlessRefused_data() {
        QTest::addColumn<QString>("target");
        QTest::addColumn<bool>("replaced");
        QTest::newRow("writable file") << "file" << true;
        QTest::newRow("missing") << "absent" << true;
        QTest::newRow("read-only file") << "readonly" << true; // it gets the staged file's mode
        QTest::newRow("directory") << "folder" << false;
    }

    void stagedFileReplacesTargetUnlessRefused() {
        QFETCH(QString, target);
        QFETCH(bool, replaced);
        writeText(dir_ / "file", "old");
        writeText(dir_ / "readonly", "old");
        ::chmod((dir_ / "readonly").c_str(), 0444);
        std::filesystem::create_directory(dir_ / "folder");
        writeText(dir_ / "staged", "new");
        Path path = dir_ / target.toStdString();

        // On success the target holds the staged bytes and the staged name is gone; on refusal the
        // staged file stays and the directory is still there.
        QCOMPARE(replaceFile(dir_ / "staged", path), replaced);
        if (replaced) {
            QCOMPARE(readText(path), std::string("new"));
            QVERIFY(!std::filesystem::exists(dir_ / "staged"));
        } else {
            QCOMPARE(readText(dir_ / "staged"), std::string("new"));
            if (target == "folder")
                QVERIFY(std::filesystem::is_directory(path));
            else
                QCOMPARE(readText(path), std::string("old"));
        }
    }

    // Any mode moves; what would lose a directory or take a name does not.
    void moveAsideRefusesOnlyWhatCannotMove_data() {
        // The error column holds the errno whose systemErrorMessage text the thrown Exception must
        // carry; "name taken" moves "file" onto "readonly" and expects EEXIST, so moveAside never
        // replaces an existing entry.
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        QTest::addColumn<int>("error"); // 0: moved
        QTest::newRow("writable file") << "file"
                                       << "aside" << 0;
        QTest::newRow("read-only file") << "readonly"
                                        << "aside" << 0;
        QTest::newRow("mode 0000") << "nomode"
                                   << "aside" << 0;
        QTest::newRow("directory") << "folder"
                                   << "aside" << EISDIR;
        QTest::newRow("name taken") << "file"
                                    << "readonly" << EEXIST;
        QTest::newRow("missing") << "absent"
                                 << "aside" << ENOENT;
        // 256 characters exceed the usual 255-byte limit on a single file name, so the target name
        // itself is refused.
        QTest::newRow("name too long") << "file" << QString(256, u'n') << ENAMETOOLONG;
    }

    void moveAsideRefusesOnlyWhatCannotMove() {
        QFETCH(QString, from);
        QFETCH(QString, to);
        QFETCH(int, error);
        // Rebuilt from nothing so that every row sees the same file, readonly, nomode and folder,
        // whatever an earlier row moved.
        std::filesystem::remove_all(dir_); // the rows share the directory
        std::filesystem::create_directory(dir_);
        writeText(dir_ / "file", "old");
        writeText(dir_ / "readonly", "ro");
        ::chmod((dir_ / "readonly").c_str(), 0444);
        writeText(dir_ / "nomode", "none");
        ::chmod((dir_ / "nomode").c_str(), 0);
        std::filesystem::create_directory(dir_ / "folder");
        const Path source = dir_ / from.toStdString(), target = dir_ / to.toStdString();
        // Recorded before the move so that a successful row can show that both the bytes and the
        // permission bits arrive unchanged, 0 bits included for the nomode row.
        const std::string content = readText(source);
        const mode_t mode = modeOf(source);

        std::u16string message;
        try {
            moveAside(source, target);
        } catch (const Exception& e) {
            message = e.message();
        }
        // A move that must succeed leaves no message, no source name, and a target with the same
        // content and mode.
        if (error == 0) {
            QVERIFY(message.empty());
            QVERIFY(!std::filesystem::exists(source));
            QCOMPARE(readText(target), content);
            QCOMPARE(modeOf(target), mode);
            return;
        }
        // The message must be exactly the system text for the expected errno; the source survives
        // unless it never existed, and a taken target keeps its "ro" bytes.
        QCOMPARE(QString::fromStdU16String(message),
                 QString::fromStdU16String(systemErrorMessage(error)));
        if (from != "absent")
            QVERIFY(std::filesystem::exists(source));
        if (to == "readonly")
            QCOMPARE(readText(target), std::string("ro"));
    }

    // discardFile deletes even a mode 0444 file and returns true; called again on the now missing
    // name it still returns true, so absence counts as done.
    void discardDeletesAnyModeAndTakesAbsenceAsDone() {
        writeText(dir_ / "readonly", "ro");
        ::chmod((dir_ / "readonly").c_str(), 0444);
        QVERIFY(discardFile(dir_ / "readonly"));
        QVERIFY(!std::filesystem::exists(dir_ / "readonly"));
        QVERIFY(discardFile(dir_ / "readonly"));
    }

    // Both flushes succeed on existing files and directories; each list below then contains one
    // missing entry, and the call must throw the ENOENT text even when an existing file is listed
    // before it.
    void flushesNameTheReason() {
        writeText(dir_ / "a", "a");
        std::filesystem::create_directory(dir_ / "sub");
        writeText(dir_ / "sub" / "b", "b");
        flushFiles({(dir_ / "a").native(), (dir_ / "sub" / "b").native()});
        flushDirectories({dir_, dir_ / "sub"});
        for (const std::function<void()>& flush : std::vector<std::function<void()>>{
                 [&] {
                     flushFiles({(dir_ / "a").native(), (dir_ / "missing").native()});
                 },
                 [&] { flushDirectories({dir_ / "missing"}); }}) {
            std::u16string message;
            try {
                flush();
            } catch (const Exception& e) {
                message = e.message();
            }
            QCOMPARE(QString::fromStdU16String(message),
                     QString::fromStdU16String(systemErrorMessage(ENOENT)));
        }
    }

    // fileExists is true for a regular file and for a symbolic link to one, false for a directory
    // or a missing name; deleteFile returns true once and false when the file is already gone.
    void existenceAndDeletion() {
        writeText(dir_ / "file", "");
        std::filesystem::create_directory(dir_ / "folder");
        std::filesystem::create_symlink(dir_ / "file", dir_ / "link");
        QVERIFY(fileExists(dir_ / "file"));
        QVERIFY(fileExists(dir_ / "link"));
        QVERIFY(!fileExists(dir_ / "folder"));
        QVERIFY(!fileExists(dir_ / "missing"));
        QVERIFY(deleteFile(dir_ / "file"));
        QVERIFY(!fileExists(dir_ / "file"));
        QVERIFY(!deleteFile(dir_ / "file"));
    }
};

// Supplies a main that runs FileTest's slots with a QCoreApplication and no GUI.
QTEST_GUILESS_MAIN(FileSystemTest)
#include "FileSystemTest.moc"
