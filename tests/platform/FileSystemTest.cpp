// The POSIX file-system functions on real files: moves, deletes, flushes,
// existence, and the times and modes from an archive.
#include "Exception.h"
#include "Platform.h"
#include "PlatformTestFiles.h"

#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <sys/stat.h>

using namespace platform;

class FileSystemTest : public QObject {
    Q_OBJECT
    QTemporaryDir tmp_;
    Path dir_;

private slots:
    void init() {
        QVERIFY(tmp_.isValid());
        dir_ = freshDirectory(tmp_);
    }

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
        QVERIFY(!moveFile(dir_ / "Vantra.exe", dir_ / "Vantra_old.exe"));
    }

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
        QTest::newRow("name too long") << "file" << QString(256, u'n') << ENAMETOOLONG;
    }

    void moveAsideRefusesOnlyWhatCannotMove() {
        QFETCH(QString, from);
        QFETCH(QString, to);
        QFETCH(int, error);
        std::filesystem::remove_all(dir_); // the rows share the directory
        std::filesystem::create_directory(dir_);
        writeText(dir_ / "file", "old");
        writeText(dir_ / "readonly", "ro");
        ::chmod((dir_ / "readonly").c_str(), 0444);
        writeText(dir_ / "nomode", "none");
        ::chmod((dir_ / "nomode").c_str(), 0);
        std::filesystem::create_directory(dir_ / "folder");
        const Path source = dir_ / from.toStdString(), target = dir_ / to.toStdString();
        const std::string content = readText(source);
        const mode_t mode = modeOf(source);

        std::u16string message;
        try {
            moveAside(source, target);
        } catch (const Exception& e) {
            message = e.message();
        }
        if (error == 0) {
            QVERIFY(message.empty());
            QVERIFY(!std::filesystem::exists(source));
            QCOMPARE(readText(target), content);
            QCOMPARE(modeOf(target), mode);
            return;
        }
        QCOMPARE(QString::fromStdU16String(message),
                 QString::fromStdU16String(systemErrorMessage(error)));
        if (from != "absent")
            QVERIFY(std::filesystem::exists(source));
        if (to == "readonly")
            QCOMPARE(readText(target), std::string("ro"));
    }

    void discardDeletesAnyModeAndTakesAbsenceAsDone() {
        writeText(dir_ / "readonly", "ro");
        ::chmod((dir_ / "readonly").c_str(), 0444);
        QVERIFY(discardFile(dir_ / "readonly"));
        QVERIFY(!std::filesystem::exists(dir_ / "readonly"));
        QVERIFY(discardFile(dir_ / "readonly"));
    }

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
        writeText(file, "x");
        ::chmod(file.c_str(), 0666);
        setAttributesFromZip(file, static_cast<std::uint8_t>(host), external);
        QCOMPARE(uint(modeOf(file)), mode);
    }

    void lastWriteTimeFromDosLocalTime() {
        Path file = dir_ / "file";
        writeText(file, "x");
        const std::uint16_t date = ((2021 - 1980) << 9) | (6 << 5) | 15;
        const std::uint16_t time = (13 << 11) | (45 << 5) | 15;
        setLastWriteTimeFromDos(file, date, time);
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
        setLastWriteTimeFromDos(file, ((2021 - 1980) << 9) | (2 << 5) | 30, time);
        struct stat after {};
        ::stat(file.c_str(), &after);
        QCOMPARE(after.st_mtime, st.st_mtime);
    }
};

QTEST_GUILESS_MAIN(FileSystemTest)
#include "FileSystemTest.moc"
