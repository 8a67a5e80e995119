// Extraction of real packages over a real Product directory: what the user
// gets on disk, and the message when the update stops.

#include "Descompactador.h"
#include "Exception.h"
#include "ExceptionQt.h"
#include "ExtractionCases.h"
#include "Platform.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QMap>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/mount.h>
#include <sys/stat.h>

using namespace extractiontest;

namespace {

// Prefix that every failure message checked here starts with; each case's expected message is this
// text followed by the case's own error.
const QString frase = QStringLiteral("Não foi possível descompactar o arquivo!\r\n\r\n");

// Compared with the defaulted ==, so two snapshots match only when every path has the same bytes,
// the same permission bits and the same directory flag.
struct FileState {
    QByteArray content;
    // Permission bits from modeOf, or -1 when lstat fails on the path.
    int mode = 0;
    // True only for a real directory; a symbolic link to a directory is recorded as not being one.
    bool directory = false;
    bool operator==(const FileState&) const = default;
};
using Snapshot = QMap<QString, FileState>;

// Files every case starts with in the Product directory; the case's own `existing` entries are
// written after these, so a case can overwrite them.
const QList<Existing> productFiles = {
    {QStringLiteral("Vantra.exe"), "versão antiga do produto"},
    {QStringLiteral("dados/config.ini"), "config antiga"},
};

// lstat instead of stat, so a symbolic link reports its own bits and not its target's; the mask
// keeps permission, setuid, setgid and sticky bits, e.g. st_mode 0100644 gives 0644.
int modeOf(const QString& path) {
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

// Every file, link, temporary, backup and journal below the test's root, so
// that a write outside the Product directory shows up as well; and every
// directory unless `directories` is false.
Snapshot snapshot(const QString& root, bool directories = true) {
    // Keyed by path relative to the root, e.g. "Produto/dados/config.ini", which is why
    // expectations below carry the "Produto/" prefix.
    Snapshot files;
    QDir::Filters filter = QDir::Files | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot;
    if (directories)
        filter |= QDir::Dirs;
    QDirIterator it(root, filter, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QString path = it.next();
        QFile file(path);
        FileState state;
        // The link check keeps a link to a directory out of the directory case, so it is recorded
        // like a file.
        state.directory = QFileInfo(path).isDir() && !QFileInfo(path).isSymLink();
        // Directories keep an empty content; a file that cannot be opened does too, so it is
        // compared by mode and kind alone.
        if (!state.directory && file.open(QIODevice::ReadOnly))
            state.content = file.readAll();
        state.mode = modeOf(path);
        files.insert(QDir(root).relativeFilePath(path), state);
    }
    return files;
}

// Creates any missing parent directories, then sets the mode with chmod so the umask cannot change
// the bits the snapshots later compare.
void writeFile(const QString& path, const QByteArray& content, int mode = 0644) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(content), content.size());
    file.close();
    QCOMPARE(::chmod(QFile::encodeName(path).constData(), mode), 0);
}

// Built once on the first call, so extract_data and extract see the same list in the same order
// and a row's index always picks the same case.
const QList<Case>& cases() {
    static const QList<Case> all = unreadablePackageCases() + extractingCases() + badEntryCases() +
                                   unsafeNameCases() + irreplaceableTargetCases() +
                                   bufferBoundaryCases();
    return all;
}

} // namespace

class DescompactadorTest : public QObject {
    Q_OBJECT

private slots:
    void extract_data();
    void extract();
    void fullDiskDuringStaging();
    void journalAlreadyThere();
    void lastWriteTimeIsTheEntrysLocalTime();
    void keptSigningTime_data();
    void keptSigningTime();
};

// Each row carries only an index into cases(), named by that case's tag.
void DescompactadorTest::extract_data() {
    QTest::addColumn<int>("row");
    for (int i = 0; i < cases().size(); ++i)
        QTest::newRow(cases()[i].tag) << i;
}

void DescompactadorTest::extract() {
    QFETCH(int, row);
    const Case& c = cases()[row];

    // The Product directory sits inside a temporary root so the snapshots also catch anything
    // written beside it.
    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QString product = root.filePath(QStringLiteral("Produto")) + u'/';
    // A null content stands for a directory to create; an empty but non-null content still writes
    // an empty file.
    for (const Existing& e : productFiles + c.existing) {
        if (e.content.isNull())
            QVERIFY(QDir().mkpath(product + e.path));
        else
            writeFile(product + e.path, e.content, e.mode);
    }
    // Cases marked noPackage test the run with no package in the directory.
    if (!c.noPackage)
        writeFile(product + QStringLiteral("Vantra.zip"), c.package());
    // Taken before the locale changes and before extraction: it is both the whole expected tree on
    // failure and the base of the expected tree on success.
    const Snapshot before = snapshot(root.path());
    // Whether LC_ALL was set at all is kept apart from its value, so the guard can unset it again
    // instead of leaving it set to an empty string.
    const bool localeSet = qEnvironmentVariableIsSet("LC_ALL");
    const QByteArray locale = qgetenv("LC_ALL");
    auto restoreLocale = qScopeGuard([&] {
        if (localeSet)
            qputenv("LC_ALL", locale);
        else
            qunsetenv("LC_ALL");
    });
    // Set only after the guard exists, so the case's locale is undone even when a later check
    // returns early.
    if (c.locale)
        qputenv("LC_ALL", c.locale);

    // Stays empty on success; only Exception is caught, so any other exception ends the test.
    QString message;
    try {
        DescompactarPacote(product);
    } catch (const Exception& e) {
        message = errorMessage(e);
    }
    const Snapshot after = snapshot(root.path());

    // A case with an error expects the update to stop: the message must match exactly and the
    // tree, directories included, must equal the one before.
    if (!c.error.isEmpty()) {
        QCOMPARE(message, frase + c.error);
        QCOMPARE(after, before); // package kept, no product file touched, no temporary left
        return;
    }
    QCOMPARE(message, QString());
    // Starts from the files that were there before, without directories, because the final
    // snapshot is taken without them; the package is then expected gone, and each expected file
    // adds or replaces its entry.
    Snapshot expected;
    for (auto it = before.begin(); it != before.end(); ++it)
        if (!it->directory)
            expected.insert(it.key(), *it);
    expected.remove(QStringLiteral("Produto/Vantra.zip"));
    for (const Expected& e : c.files) {
        const QString path = QStringLiteral("Produto/") + e.path;
        FileState state{e.content, e.mode};
        // A negative expected mode means the case does not fix the bits, so the mode found on disk
        // is copied in and only the content is checked.
        if (e.mode < 0)
            state.mode = after.value(path).mode;
        expected.insert(path, state);
    }
    // Directories are checked separately and only for existence, for those the case lists.
    QCOMPARE(snapshot(root.path(), false), expected);
    for (const QString& d : c.directories)
        QVERIFY2(QFileInfo(product + d).isDir(), qPrintable(d));
}

// A tmpfs of 1 MiB holds the package and one staged entry, not two.
void DescompactadorTest::fullDiskDuringStaging() {
    // The Product directory must exist before it can serve as the mount point below.
    QTemporaryDir root;
    const QString product = root.filePath(QStringLiteral("Produto")) + u'/';
    QVERIFY(QDir().mkpath(product));
    const QByteArray mountPoint = QFile::encodeName(product);
    // Mounting over the Product directory puts the package and every staged entry on the small
    // filesystem; without the privilege the test is skipped, not failed.
    if (::mount("tmpfs", mountPoint.constData(), "tmpfs", 0, "size=1m") != 0)
        QSKIP("mounting a tmpfs needs root (CAP_SYS_ADMIN)");
    // MNT_DETACH detaches the mount even if it is still busy, so the temporary root can be removed
    // afterwards.
    auto unmount = qScopeGuard([&] { ::umount2(mountPoint.constData(), MNT_DETACH); });

    writeFile(product + QStringLiteral("Vantra.exe"), "versão antiga do produto");
    writeFile(product + QStringLiteral("Vantra.zip"),
              buildZip({file("Vantra.exe", text(50000, "primeiro")),
                        file("dados/grande.bin", text(50000, "segundo"))}));
    const Snapshot before = snapshot(root.path());

    QString message;
    try {
        DescompactarPacote(product);
    } catch (const Exception& e) {
        message = errorMessage(e);
    }
    // The expected text is the platform's message for ENOSPC, after the common prefix.
    QCOMPARE(message, frase + QString::fromStdU16String(platform::systemErrorMessage(ENOSPC)));
    QCOMPARE(snapshot(root.path()), before);
}

// Another updater's, or one a recovery could not finish: this attempt changes nothing.
void DescompactadorTest::journalAlreadyThere() {
    QTemporaryDir root;
    const QString product = root.filePath(QStringLiteral("Produto")) + u'/';
    writeFile(product + QStringLiteral("Vantra.exe"), "versão antiga do produto");
    // A journal already at its name: creating the journal fails with EEXIST, as the expected
    // message states, and nothing else in the tree may change.
    writeFile(product + QStringLiteral("AtualizadorVantra.journal"), "tmp\t.vz0-0.tmp\n");
    writeFile(product + QStringLiteral("Vantra.zip"), zipOf(good()));
    const Snapshot before = snapshot(root.path());

    QString message;
    try {
        DescompactarPacote(product);
    } catch (const Exception& e) {
        message = errorMessage(e);
    }
    QCOMPARE(message, frase + QStringLiteral("Cannot create file \"") + product +
                          QStringLiteral("AtualizadorVantra.journal\". ") +
                          QString::fromStdU16String(platform::systemErrorMessage(EEXIST)));
    QCOMPARE(snapshot(root.path()), before);
}

void DescompactadorTest::lastWriteTimeIsTheEntrysLocalTime() {
    // tzset makes the process pick up the new TZ; the guard unsets TZ and calls tzset again, so
    // later tests use the default zone.
    qputenv("TZ", "America/Sao_Paulo");
    tzset();
    auto restore = qScopeGuard([] {
        qunsetenv("TZ");
        tzset();
    });
    // An even number of seconds, so the 2-second DOS resolution stores it exactly and lastModified
    // can compare equal.
    const QDateTime when(QDate(2021, 3, 4), QTime(5, 6, 8)); // local; DOS time has 2 s steps
    FixtureEntry e = file("datado.txt", "x");
    // Seconds since the epoch for that local time in the zone set above.
    e.mtime = when.toSecsSinceEpoch();

    QTemporaryDir root;
    const QString product = root.filePath(QStringLiteral("Produto")) + u'/';
    writeFile(product + QStringLiteral("Vantra.zip"),
              buildZip({e, directory("pasta/"), file("Vantra.exe", "novo")}));
    DescompactarPacote(product);
    QCOMPARE(QFileInfo(product + QStringLiteral("datado.txt")).lastModified(), when);
}

// A signed package's time is written with its files, in the same change.
void DescompactadorTest::keptSigningTime_data() {
    QTest::addColumn<bool>("installs");
    QTest::addColumn<QByteArray>("keptBefore"); // null: no file
    QTest::addColumn<qint64>("signedAt");       // -1: an updater without a key
    QTest::addColumn<QByteArray>("keptAfter");  // null: no file
    const QByteArray none;
    // The text the kept file holds for a given time, as the rows show: "timestamp:" and the
    // seconds, then a newline.
    const QByteArray old = "timestamp:1700000000\n";
    QTest::newRow("the first signed package")
        << true << none << qint64(1767225600) << QByteArray("timestamp:1767225600\n");
    QTest::newRow("a newer one") << true << old << qint64(1767225600)
                                 << QByteArray("timestamp:1767225600\n");
    // The package below fails, so the kept time stays as it was before.
    QTest::newRow("a failed install keeps the old time")
        << false << old << qint64(1767225600) << old;
    QTest::newRow("a failed install writes none") << false << none << qint64(1767225600) << none;
    QTest::newRow("no key: the kept time is not touched") << true << old << qint64(-1) << old;
    QTest::newRow("no key: none written") << true << none << qint64(-1) << none;
}

void DescompactadorTest::keptSigningTime() {
    QFETCH(bool, installs);
    QFETCH(QByteArray, keptBefore);
    QFETCH(qint64, signedAt);
    QFETCH(QByteArray, keptAfter);
    QTemporaryDir root;
    const QString product = root.filePath(QStringLiteral("Produto")) + u'/';
    // The file where the signing time is kept, next to the product's files.
    const QString kept = product + QStringLiteral("AtualizadorVantra.timestamp");
    writeFile(product + QStringLiteral("Vantra.exe"), "versão antiga do produto");
    if (!keptBefore.isNull())
        writeFile(kept, keptBefore);
    // Known to fail only once every file, the kept time's too, has moved in:
    // here names are case-sensitive.
    writeFile(product + QStringLiteral("Vantra.zip"),
              installs ? zipOf(good())
                       : zipOf({file("dados/novo.txt", "novo"), file("VANTRA.EXE", "novo")}));
    const Snapshot before = snapshot(root.path());

    QString message;
    try {
        // A negative signedAt becomes std::nullopt, the call without a key.
        DescompactarPacote(product, {},
                           signedAt < 0 ? std::nullopt : std::optional<std::int64_t>(signedAt));
    } catch (const Exception& e) {
        message = errorMessage(e);
    }
    // An empty message must go with exactly the rows that install.
    QCOMPARE(message.isEmpty(), installs);
    if (!installs)
        QCOMPARE(snapshot(root.path()), before); // no temporary left either
    QFile file(kept);
    // A missing file reads as a null QByteArray, matching the null rows in the data table.
    QCOMPARE(file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray(), keptAfter);
}

// Runs the test class without a GUI application object.
QTEST_GUILESS_MAIN(DescompactadorTest)
#include "tst_descompactador.moc"
