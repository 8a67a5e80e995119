// The install's replacements and the link-free names below a directory, on
// POSIX, against real files and links; and the journal's opening, which must
// read nothing but a regular file.
#include "LinkSafeFiles.h"
#include "Exception.h"
#include "Platform.h"
#include "PlatformTestFiles.h"

#include <QTemporaryDir>
#include <QTest>

#include <set>
#include <sys/stat.h>
#include <unistd.h>

using namespace platform;

namespace {

// lstat describes a link itself rather than what it points at.
struct stat statOf(const Path& path) {
    struct stat st {};
    ::lstat(path.c_str(), &st);
    return st;
}

// Runs the call and returns the message of the Exception it throws, or "<no error>" so that a
// comparison with reason() fails when nothing was thrown.
QString errorOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const Exception& e) {
        return QString::fromStdU16String(e.message());
    }
    return QStringLiteral("<no error>");
}

// The system's text for an errno code, which the comparisons expect the thrown messages to carry.
QString reason(int code) {
    return QString::fromStdU16String(systemErrorMessage(code));
}

} // namespace

class LinkSafeFilesTest : public QObject {
    Q_OBJECT
    QTemporaryDir tmp_;
    Path base_, outside_;

private slots:
    // base: d/f, d/flink -> outside/file, dlink -> outside; outside: file
    void init() {
        QVERIFY(tmp_.isValid());
        // Each test function gets its own root, named after it, holding both base and outside.
        const Path root = Path(tmp_.path().toStdString()) / QTest::currentTestFunction();
        base_ = root / "base";
        outside_ = root / "outside";
        std::filesystem::remove_all(root); // the rows of a table share it
        std::filesystem::create_directories(base_ / "d");
        std::filesystem::create_directories(outside_);
        writeText(base_ / "d" / "f", "inside");
        writeText(outside_ / "file", "outside");
        std::filesystem::create_symlink(outside_ / "file", base_ / "d" / "flink");
        std::filesystem::create_directory_symlink(outside_, base_ / "dlink");
    }

    // Both names hold the old file until the new one takes the target's name
    // in one step.
    void backupIsASecondNameOfTheOldFile() {
        const Path target = base_ / "d" / "f", backup = base_ / "d" / ".f.vzold";
        ::chmod(target.c_str(), 0444);
        // KeptAs::Link means the backup is a second hard link: the same inode as the target, as
        // the next line checks.
        QCOMPARE(keepAsBackup(target, backup), KeptAs::Link);
        QCOMPARE(statOf(backup).st_ino, statOf(target).st_ino);
        writeText(base_ / "d" / ".vz0-0.tmp", "new");
        QVERIFY(replaceUnlessInUse(base_ / "d" / ".vz0-0.tmp", target, backup));
        QCOMPARE(readText(target), std::string("new"));
        QCOMPARE(readText(backup), std::string("inside"));
        // The 0444 mode set on the target survives on the backup, because the backup is the same
        // inode and not a copy.
        QCOMPARE(statOf(backup).st_mode & 07777, mode_t(0444));
        // The replacement's temporary name is used up by the move onto the target.
        QVERIFY(!std::filesystem::exists(base_ / "d" / ".vz0-0.tmp"));
    }

    void backupOfALinkIsTheLinkItself() {
        const Path target = base_ / "d" / "flink", backup = base_ / "d" / ".flink.vzold";
        QCOMPARE(keepAsBackup(target, backup), KeptAs::Link);
        // lstat sees a symbolic link at the backup's name, so the backup of a link is a second
        // link, not a copy of the file it points at.
        QVERIFY(S_ISLNK(statOf(backup).st_mode));
        writeText(base_ / "d" / ".vz0-0.tmp", "new");
        QVERIFY(replaceUnlessInUse(base_ / "d" / ".vz0-0.tmp", target));
        QVERIFY(S_ISREG(statOf(target).st_mode));
        // Replacing the link put a regular file at its name and left the file it pointed at
        // untouched.
        QCOMPARE(readText(outside_ / "file"), std::string("outside"));
    }

    // What Windows does where it will not replace a running image; the
    // first rename is undone when the second fails.
    void replaceMovingAsideTwoRenames() {
        const Path d = base_ / "d";
        writeText(d / ".vz0-0.tmp", "new");
        // The aside name flink is taken, so the call fails with EEXIST and f still reads "inside".
        QCOMPARE(errorOf([&] { replaceMovingAside(d / ".vz0-0.tmp", d / "f", d / "flink"); }),
                 reason(EEXIST));
        QCOMPARE(errorOf([&] { replaceMovingAside(d / "missing", d / "f", d / ".vd0-0.old"); }),
                 reason(ENOENT));
        QCOMPARE(readText(d / "f"), std::string("inside"));
        // The missing source made the second rename fail. The aside name is absent again, so f's
        // move aside was undone.
        QVERIFY(!std::filesystem::exists(d / ".vd0-0.old"));
        replaceMovingAside(d / ".vz0-0.tmp", d / "f", d / ".vd0-0.old");
        QCOMPARE(readText(d / "f"), std::string("new"));
        QCOMPARE(readText(d / ".vd0-0.old"), std::string("inside"));
        // The Below form returns false instead of throwing when the aside name is taken.
        QVERIFY(!replaceMovingAsideBelow(base_, "d/.vd0-0.old", "d/f", "d/flink"));
        // The file moved aside earlier goes back into f, and the current f, holding "new", moves
        // to .vd0-1.old.
        QVERIFY(replaceMovingAsideBelow(base_, "d/.vd0-0.old", "d/f", "d/.vd0-1.old"));
        QCOMPARE(readText(d / "f"), std::string("inside"));
        QCOMPARE(readText(d / ".vd0-1.old"), std::string("new"));
        // The source's path passes through dlink, so the call fails with ELOOP and the outside
        // file is not reached.
        QCOMPARE(errorOf([&] { replaceMovingAsideBelow(base_, "d/f", "dlink/file", "d/x"); }),
                 reason(ELOOP));
        QCOMPARE(readText(outside_ / "file"), std::string("outside"));
    }

    void backupRefusals_data() {
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("backup");
        QTest::addColumn<int>("error");
        // Three refusals: a directory as target, a backup name already taken, and a missing
        // target.
        QTest::newRow("a directory") << "d"
                                     << ".d.vzold" << EISDIR;
        QTest::newRow("the backup's name taken") << "d/f"
                                                 << "d/flink" << EEXIST;
        QTest::newRow("no target") << "d/missing"
                                   << "d/.missing.vzold" << ENOENT;
    }
    void backupRefusals() {
        QFETCH(QString, target);
        QFETCH(QString, backup);
        QFETCH(int, error);
        QCOMPARE(errorOf([&] {
                     keepAsBackup(base_ / target.toStdString(), base_ / backup.toStdString());
                 }),
                 reason(error));
        // After any refusal the tree is as init left it: the directory, the file and the link.
        QVERIFY(std::filesystem::is_directory(base_ / "d"));
        QCOMPARE(readText(base_ / "d" / "f"), std::string("inside"));
        QVERIFY(std::filesystem::is_symlink(base_ / "d" / "flink"));
    }

    void nodeTypesWithoutFollowing_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("type");
        // A link is reported as Link whatever it points at. A missing directory on the way, or a
        // file used as one, gives Absent, not an error.
        QTest::newRow("a directory") << "d" << int(NodeType::Directory);
        QTest::newRow("a file") << "d/f" << int(NodeType::File);
        QTest::newRow("a link to a file") << "d/flink" << int(NodeType::Link);
        QTest::newRow("a link to a directory") << "dlink" << int(NodeType::Link);
        QTest::newRow("missing") << "d/missing" << int(NodeType::Absent);
        QTest::newRow("a missing directory on the way") << "x/y/z" << int(NodeType::Absent);
        QTest::newRow("a file on the way") << "d/f/z" << int(NodeType::Absent);
    }
    void nodeTypesWithoutFollowing() {
        QFETCH(QString, name);
        QFETCH(int, type);
        QCOMPARE(int(nodeTypeBelow(base_, name.toStdString())), type);
    }

    void firstLinkAlongTheWay_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("link");
        // The expected value is the first link met along the name, as a path relative to base, or
        // empty when there is none.
        QTest::newRow("none") << "d/f"
                              << "";
        QTest::newRow("the name itself") << "d/flink"
                                         << "d/flink";
        QTest::newRow("a directory on the way") << "dlink/file"
                                                << "dlink";
        QTest::newRow("further down") << "dlink/a/b/c"
                                      << "dlink";
        // x does not exist, so there is no dlink below it and the result is empty.
        QTest::newRow("after a missing directory") << "x/dlink"
                                                   << "";
    }
    void firstLinkAlongTheWay() {
        QFETCH(QString, name);
        QFETCH(QString, link);
        QCOMPARE(QString::fromStdString(firstLinkAlong(base_, name.toStdString()).string()), link);
    }

    // What lies past a link is never reached: every call through one fails
    // with the system's reason for a link, and the outside keeps its file.
    void nothingThroughALink() {
        const Path through = "dlink/file";
        const QString loop = reason(ELOOP);
        QCOMPARE(errorOf([&] { nodeTypeBelow(base_, through); }), loop);
        QCOMPARE(errorOf([&] { deleteFileBelow(base_, through); }), loop);
        QCOMPARE(errorOf([&] { renameBelow(base_, through, "d/taken"); }), loop);
        QCOMPARE(errorOf([&] { renameBelow(base_, "d/f", "dlink/f"); }), loop);
        QCOMPARE(errorOf([&] { replaceBelow(base_, "d/f", through); }), loop);
        // Given a link to a directory, the call neither throws nor removes the link, as the last
        // check shows.
        removeEmptyDirectoryBelow(base_, "dlink");
        QCOMPARE(readText(outside_ / "file"), std::string("outside"));
        QCOMPARE(readText(base_ / "d" / "f"), std::string("inside"));
        QVERIFY(std::filesystem::is_symlink(base_ / "dlink"));
    }

    void renamesAndDeletesTheNamesThemselves() {
        QVERIFY(deleteFileBelow(base_, "d/flink")); // the link, not its file
        QVERIFY(!std::filesystem::exists(std::filesystem::symlink_status(base_ / "d" / "flink")));
        QCOMPARE(readText(outside_ / "file"), std::string("outside"));
        // Deleting a name that is already gone still returns true.
        QVERIFY(deleteFileBelow(base_, "d/flink")); // gone already
        QCOMPARE(errorOf([&] { deleteFileBelow(base_, "d"); }), reason(EISDIR));

        writeText(base_ / "d" / "g", "g");
        // renameBelow returns false when the new name is taken and leaves both files as they were.
        QVERIFY(!renameBelow(base_, "d/f", "d/g")); // taken: nothing moves
        QCOMPARE(readText(base_ / "d" / "g"), std::string("g"));
        QVERIFY(renameBelow(base_, "d/f", "h"));
        QCOMPARE(readText(base_ / "h"), std::string("inside"));
        // replaceBelow, unlike renameBelow, moves onto a name that already exists.
        QVERIFY(replaceBelow(base_, "h", "d/g"));
        QCOMPARE(readText(base_ / "d" / "g"), std::string("inside"));

        std::filesystem::create_directory(base_ / "vazio");
        // A directory that is not empty is left in place without an error.
        removeEmptyDirectoryBelow(base_, "d"); // not empty
        removeEmptyDirectoryBelow(base_, "vazio");
        QVERIFY(std::filesystem::is_directory(base_ / "d"));
        QVERIFY(!std::filesystem::exists(base_ / "vazio"));
    }

    void walkEntersNoLink() {
        std::filesystem::create_directories(base_ / "d" / "e");
        writeText(base_ / "d" / "e" / "g", "g");
        std::set<std::string> seen;
        // Each visit gets a path relative to base and its type. dlink is reported as a Link but
        // not entered, so nothing from outside appears.
        forEachBelow(base_, [&](const Path& relative, NodeType type) {
            seen.insert(relative.string() + ":" + std::to_string(int(type)));
            if (relative == "d/e/g")
                QVERIFY(deleteFileBelow(base_, relative)); // a visit may delete its file
        });
        const auto entry = [](const char* name, NodeType type) {
            return std::string(name) + ":" + std::to_string(int(type));
        };
        QCOMPARE(seen, (std::set<std::string>{
                           entry("d", NodeType::Directory), entry("d/f", NodeType::File),
                           entry("d/flink", NodeType::Link), entry("d/e", NodeType::Directory),
                           entry("d/e/g", NodeType::File), entry("dlink", NodeType::Link)}));
        // The file deleted during its own visit is gone, and the walk still finished.
        QVERIFY(!std::filesystem::exists(base_ / "d" / "e" / "g"));
    }

    // A FIFO would block an open until a writer came; it is refused at once.
    void journalOpensOnlyARegularFile() {
        const Path fifo = base_ / "journal";
        QCOMPARE(::mkfifo(fifo.c_str(), 0644), 0);
        bool held = true;
        // The FIFO is refused with EINVAL instead of an open that would wait for a writer.
        QCOMPARE(errorOf([&] { File::openLocked(fifo, held); }), reason(EINVAL));
        // The failed open leaves no lock behind on the name.
        QVERIFY(!lockedByAnother(fifo));
        // A link as the journal's name is refused with ELOOP, and the outside file keeps its
        // content.
        QCOMPARE(errorOf([&] { File::openLocked(base_ / "d" / "flink", held); }), reason(ELOOP));
        QCOMPARE(readText(outside_ / "file"), std::string("outside"));
    }
};

QTEST_GUILESS_MAIN(LinkSafeFilesTest)
#include "LinkSafeFilesTest.moc"
