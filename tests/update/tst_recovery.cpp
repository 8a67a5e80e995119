// The start-up recovery on real files: an update killed at each of its
// instants, a live updater's journal, a download cut short, journals the
// updater did not write, and the leftovers each start sweeps.

#include "Exception.h"
#include "ExceptionQt.h"
#include "InstallJournal.h"
#include "InstallRecovery.h"
#include "LinkSafeFiles.h"
#include "Platform.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QMap>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>
#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Every name below a directory, links not followed, with what it is: "<dir>
// 0755", "<link> target", "<fifo>", or a file's mode and bytes.
using Tree = QMap<QString, QByteArray>;

QByteArray modeText(mode_t mode) {
    return QByteArray::number(mode & 07777, 8).rightJustified(4, '0');
}

Tree tree(const QString& root) {
    Tree found;
    QDirIterator it(root, QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        struct stat st {};
        ::lstat(QFile::encodeName(path).constData(), &st);
        QByteArray state;
        if (S_ISDIR(st.st_mode)) {
            state = "<dir> " + modeText(st.st_mode);
        } else if (S_ISLNK(st.st_mode)) {
            state = "<link> " + QFile::encodeName(QFile::symLinkTarget(path));
        } else if (S_ISFIFO(st.st_mode)) {
            state = "<fifo>";
        } else {
            QFile file(path);
            state = modeText(st.st_mode) + ' ' +
                    (file.open(QIODevice::ReadOnly) ? file.readAll() : "<unreadable>");
        }
        found.insert(QDir(root).relativeFilePath(path), state);
    }
    return found;
}

// The files of a tree, as `tree` shows a file of mode 0644.
Tree files(std::initializer_list<std::pair<const char*, const char*>> contents) {
    Tree out;
    for (const auto& [name, content] : contents)
        out.insert(QString::fromUtf8(name), QByteArray("0644 ") + content);
    return out;
}

void write(const QString& path, const QByteArray& content) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
    file.close();
    QCOMPARE(::chmod(QFile::encodeName(path).constData(), 0644), 0);
}

void link(const QString& target, const QString& path) {
    QVERIFY(QFile::link(target, path));
}

platform::Path p(const QString& path) {
    return platform::Path(path.toStdU16String());
}

// The updater's own file is not part of what a test compares: the tests
// here run without a Product directory's executable.
const Tree oldTree = [] {
    Tree t = files({{"Vantra_old.exe", "old exe"}, {"dados/a.txt", "old a"}});
    t.insert("dados", "<dir> 0755");
    return t;
}();
const Tree newTree = [] {
    Tree t = files({{"Vantra_old.exe", "old exe"},
                    {"Vantra.exe", "new exe"},
                    {"dados/a.txt", "new a"},
                    {"novo/b.txt", "new b"}});
    t.insert("dados", "<dir> 0755");
    t.insert("novo", "<dir> 0755");
    return t;
}();

// How an attempt keeps an old file while the new one takes its name.
enum class Shape {
    Linked, // a hard link as the backup, then the new file renamed over the target
    Aside,  // the same, with the target renamed aside first, as Windows does with a running image
    Moved,  // no hard links (FAT): the target moved to the backup, then the new file in
};

// One attempt's changes, in the order the updater makes them. The download
// moved Vantra.exe aside already; a previous update had left a Vantra.exe
// that reappeared, so that both replacing and adding are covered.
struct Attempt {
    QString dir;
    std::optional<InstallJournal> journal;
    std::vector<std::function<void()>> actions;
    std::size_t installedAt = 0; // actions from here on leave the new tree

    Attempt(const QString& product, Shape shape) : dir(product) {
        auto tmp = [this](const QString& name, const QByteArray& content) {
            actions.push_back([this, name] { journal->temporary(p(dir + name)); });
            actions.push_back([this, name, content] { write(dir + name, content); });
        };
        actions.push_back([this] { journal.emplace(p(dir)); });
        tmp(".vz0-0.tmp", "new exe");
        tmp("dados/.vz1-0.tmp", "new a");
        actions.push_back([this] { journal->directory(p(dir + "novo")); });
        actions.push_back([this] { QDir().mkdir(dir + "novo"); });
        tmp("novo/.vz2-0.tmp", "new b");
        const std::vector<InstallJournal::Move> plan = {
            {p(dir + "Vantra.exe"), p(dir + ".vz0-0.tmp"), {}},
            {p(dir + "dados/a.txt"), p(dir + "dados/.vz1-0.tmp"), p(dir + "dados/.a.txt.vzold")},
            {p(dir + "novo/b.txt"), p(dir + "novo/.vz2-0.tmp"), {}}};
        actions.push_back([this, plan] { journal->beginMoves(plan); });
        const platform::Path aside = p(dir + "dados/.vd1-0.old");
        for (const InstallJournal::Move& move : plan) {
            if (move.backup.empty()) {
                actions.push_back([move] { platform::moveAside(move.staged, move.target); });
                continue;
            }
            if (shape == Shape::Moved) {
                actions.push_back([move] { platform::moveAside(move.target, move.backup); });
                actions.push_back([move] { platform::moveAside(move.staged, move.target); });
                continue;
            }
            actions.push_back([move] {
                QCOMPARE(platform::keepAsBackup(move.target, move.backup), platform::KeptAs::Link);
            });
            if (shape == Shape::Aside) {
                actions.push_back([move, aside] { platform::moveAside(move.target, aside); });
                actions.push_back([move] { platform::moveAside(move.staged, move.target); });
            } else {
                actions.push_back(
                    [move] { QVERIFY(platform::replaceUnlessInUse(move.staged, move.target)); });
            }
        }
        actions.push_back([this] { journal->installed(); });
        installedAt = actions.size();
        actions.push_back([this] { platform::discardFile(p(dir + "dados/.a.txt.vzold")); });
        if (shape == Shape::Aside)
            actions.push_back([aside] { platform::discardFile(aside); });
    }
};

QString productIn(const QTemporaryDir& root) {
    const QString product = root.filePath(QStringLiteral("produto")) + u'/';
    for (auto it = oldTree.begin(); it != oldTree.end(); ++it)
        if (!it.value().startsWith("<dir>"))
            write(product + it.key(), it.value().mid(5));
    return product;
}

QString recoveryError(const QString& product) {
    try {
        RecuperarAtualizacao(product);
    } catch (const Exception& e) {
        return errorMessage(e);
    }
    return {};
}

const QString sentence =
    QStringLiteral("Não foi possível recuperar a atualização interrompida!\r\n\r\n");

QString refused(const QString& product, const QString& reason) {
    return sentence + QStringLiteral("The journal \"") + product +
           QStringLiteral("AtualizadorVantra.journal\" was refused: ") + reason +
           QStringLiteral(". It is now \"") + product +
           QStringLiteral("AtualizadorVantra.journal.refused-1\"");
}

// A journal as a scene sets it up: written out, or something else at its name.
struct Planted {
    QByteArray text;
    std::function<void(const QString& product, const QString& outside)> scene = {};
    std::function<void(const QString& journalPath, const QString& outside)> journal = {};
};

} // namespace

Q_DECLARE_METATYPE(Shape)
Q_DECLARE_METATYPE(Planted)

class RecoveryTest : public QObject {
    Q_OBJECT

private slots:
    void killedAtEveryInstant_data() {
        QTest::addColumn<Shape>("shape");
        QTest::addColumn<int>("done");
        for (auto [shape, name] : {std::pair{Shape::Linked, "linked backups"},
                                   {Shape::Aside, "target renamed aside"},
                                   {Shape::Moved, "backups moved"}}) {
            QTemporaryDir root;
            Attempt attempt(productIn(root), shape);
            for (std::size_t i = 1; i <= attempt.actions.size(); ++i)
                QTest::addRow("%s, after %zu of %zu changes", name, i, attempt.actions.size())
                    << shape << int(i);
        }
    }
    // The journal object goes without removing its file, as a killed process's does.
    void killedAtEveryInstant() {
        QFETCH(Shape, shape);
        QFETCH(int, done);
        QTemporaryDir root;
        const QString product = productIn(root);
        Attempt attempt(product, shape);
        for (int i = 0; i < done; ++i) {
            attempt.actions[std::size_t(i)]();
            if (QTest::currentTestFailed())
                return;
        }
        const bool installed = std::size_t(done) >= attempt.installedAt;
        attempt.journal.reset();

        QCOMPARE(recoveryError(product), QString());
        Tree expected = installed ? newTree : oldTree;
        // Nothing was moved yet: Vantra_old.exe is given back as after a download.
        if (!installed) {
            expected.remove("Vantra_old.exe");
            expected.insert("Vantra.exe", "0644 old exe");
        }
        QCOMPARE(tree(product), expected);
        QCOMPARE(recoveryError(product), QString()); // a second start has nothing left to do
        QCOMPARE(tree(product), expected);
    }

    void liveUpdaterIsLeftAlone() {
        QTemporaryDir root;
        const QString product = productIn(root);
        InstallJournal live(p(product));
        live.temporary(p(product + ".vz0-0.tmp"));
        write(product + ".vz0-0.tmp", "staging");
        write(product + "dados/.a.txt.vzold", "another attempt's");
        const Tree before = tree(product);
        QCOMPARE(recoveryError(product), QString());
        QCOMPARE(tree(product), before);
        live.remove();
    }

    void downloadInProgressIsLeftAlone() {
        QTemporaryDir root;
        const QString product = productIn(root);
        write(product + ".vz0-0.tmp", "a previous attempt's");
        platform::File package = platform::File::openExclusive(p(product + "Vantra.zip"));
        const Tree before = tree(product);
        QCOMPARE(recoveryError(product), QString());
        QCOMPARE(tree(product), before); // Vantra.exe stays missing: the download is not over
    }

    void withoutAJournal_data() {
        QTest::addColumn<Tree>("before");
        QTest::addColumn<Tree>("after");
        QTest::newRow("killed during the download: the backup comes back")
            << files({{"Vantra_old.exe", "old"}, {"Vantra.zip", "partial"}})
            << files({{"Vantra.exe", "old"}, {"Vantra.zip", "partial"}});
        QTest::newRow("the partial package and its record stay for the next attempt")
            << files({{"Vantra_old.exe", "old"},
                      {"Vantra.zip", "partial"},
                      {"Vantra.zip.resume", "record"}})
            << files({{"Vantra.exe", "old"},
                      {"Vantra.zip", "partial"},
                      {"Vantra.zip.resume", "record"}});
        QTest::newRow("both there: nothing moves")
            << files({{"Vantra.exe", "new"}, {"Vantra_old.exe", "old"}})
            << files({{"Vantra.exe", "new"}, {"Vantra_old.exe", "old"}});
        QTest::newRow("every leftover the updater makes goes, at any depth")
            << files({{"Vantra.exe", "new"},
                      {".AtualizadorVantra.vzold", "previous updater"},
                      {".Outro.vzold", "a backup"},
                      {".VB12-3.OLD", "a numbered backup, as Windows lists it"},
                      {"dados/.vz4-0.tmp", "a temporary"},
                      {"dados/sub/.vd0-1.old", "a running image set aside"}})
            << files({{"Vantra.exe", "new"}});
        QTest::newRow("names that only look like them stay")
            << files({{"Vantra.exe", "new"},
                      {"Outro.vzold", "no dot"},
                      {".vz4.tmp", "no attempt"},
                      {".vzx-0.tmp", "no number"},
                      {".vd1-1.old.txt", "another extension"},
                      {"AtualizadorVantra.journal.refused-1", "a refused journal, for a person"}})
            << files({{"Vantra.exe", "new"},
                      {"Outro.vzold", "no dot"},
                      {".vz4.tmp", "no attempt"},
                      {".vzx-0.tmp", "no number"},
                      {".vd1-1.old.txt", "another extension"},
                      {"AtualizadorVantra.journal.refused-1", "a refused journal, for a person"}});
    }
    void withoutAJournal() {
        QFETCH(Tree, before);
        QFETCH(Tree, after);
        QTemporaryDir root;
        const QString product = root.filePath(QStringLiteral("produto")) + u'/';
        QVERIFY(QDir().mkpath(product));
        for (auto it = before.begin(); it != before.end(); ++it)
            write(product + it.key(), it.value().mid(5));
        QCOMPARE(recoveryError(product), QString());
        Tree expected = after;
        for (auto it = before.begin(); it != before.end(); ++it)
            for (QString dir = QFileInfo(it.key()).path(); dir != "."; dir = QFileInfo(dir).path())
                expected.insert(dir, "<dir> 0755");
        QCOMPARE(tree(product), expected);
    }

    // The sweep enters no link: what a link leads to is not the updater's.
    void sweepLeavesWhatLinksLeadTo() {
        QTemporaryDir root;
        const QString product = productIn(root);
        const QString outside = root.filePath(QStringLiteral("fora")) + u'/';
        write(outside + ".vz0-0.tmp", "outside");
        write(outside + ".alvo.vzold", "outside");
        link(outside, product + "ligado");
        link(outside + ".alvo.vzold", product + ".vz9-0.tmp"); // a leftover that is a link
        write(product + "Vantra.exe", "exe");
        Tree expected = tree(root.path());
        expected.remove("produto/.vz9-0.tmp"); // the link, not what it leads to
        QCOMPARE(recoveryError(product), QString());
        QCOMPARE(tree(root.path()), expected);
    }

    // What is left is named, the journal stays, and a later start finishes.
    void recoveryThatCannotFinish() {
        QTemporaryDir root;
        const QString product = productIn(root);
        {
            InstallJournal journal(p(product));
            journal.beginMoves({{p(product + "dados/a.txt"), p(product + "dados/.vz1-0.tmp"),
                                 p(product + "dados/.a.txt.vzold")}});
            platform::moveAside(p(product + "dados/a.txt"), p(product + "dados/.a.txt.vzold"));
        }
        write(product + "dados/a.txt/in-the-way", "x"); // not this attempt's: not deleted
        QCOMPARE(recoveryError(product),
                 sentence + u'"' + product + "dados/a.txt\" could not be put back. " +
                     QString::fromStdU16String(platform::systemErrorMessage(EISDIR)));
        QVERIFY(QFileInfo::exists(product + "AtualizadorVantra.journal"));
        QVERIFY(QFileInfo::exists(product + "dados/.a.txt.vzold"));

        QVERIFY(QDir(product + "dados/a.txt").removeRecursively());
        QCOMPARE(recoveryError(product), QString());
        QCOMPARE(tree(product).value("dados/a.txt"), QByteArray("0644 old a"));
        QVERIFY(!QFileInfo::exists(product + "AtualizadorVantra.journal"));
    }

    // A name that cannot even be looked at is not taken for a missing one:
    // nothing is put back on a guess, and the journal stays.
    void nameThatCannotBeLookedAtIsNotDone() {
        QTemporaryDir root;
        const QString product = productIn(root);
        const QString longName = QString(300, u'n');
        write(product + "dados/.vz0-0.tmp", "new");
        write(product + "dados/.vb0-0.old", "old");
        write(product + "AtualizadorVantra.journal",
              "move\tdados/" + longName.toUtf8() + "\tdados/.vz0-0.tmp\tdados/.vb0-0.old\nbegin\n");
        const Tree before = tree(product);
        QCOMPARE(recoveryError(product),
                 sentence + u'"' + product + "dados/" + longName + "\" could not be put back. " +
                     QString::fromStdU16String(platform::systemErrorMessage(ENAMETOOLONG)));
        QCOMPARE(tree(product), before);
    }

    // Only the line a kill cut short is left out; what comes before it is
    // acted on.
    void lastLineCutShortIsIgnored_data() {
        QTest::addColumn<QByteArray>("tail");
        QTest::newRow("half a line") << QByteArray("tmp\tdados/.vz1");
        QTest::newRow("bytes of a multi-byte character") << QByteArray("tmp\tdados/\xC3");
        QTest::newRow("zeros a power loss left") << QByteArray(4096, '\0');
    }
    void lastLineCutShortIsIgnored() {
        QFETCH(QByteArray, tail);
        QTemporaryDir root;
        const QString product = productIn(root);
        write(product + "dados/.vz0-0.tmp", "staged");
        write(product + "AtualizadorVantra.journal", "tmp\tdados/.vz0-0.tmp\n" + tail);
        QCOMPARE(recoveryError(product), QString());
        Tree expected = oldTree;
        expected.remove("Vantra_old.exe");
        expected.insert("Vantra.exe", "0644 old exe");
        QCOMPARE(tree(product), expected);
    }

    // Journals the updater would not have written: nothing inside or outside
    // the Product directory changes, but for the journal being set aside.
    void plantedJournalIsRefused_data() {
        QTest::addColumn<Planted>("planted");
        QTest::addColumn<QString>("reason"); // "<link>": the link's path follows
        auto linkToOutside = [](const QString& at) {
            return [at](const QString& product, const QString& outside) {
                QDir().mkpath(QFileInfo(product + at).path());
                link(outside, product + at);
            };
        };
        QTest::newRow("a link to a directory outside, in a tmp line")
            << Planted{"tmp\tligado/.vz0-0.tmp\nbegin\n", linkToOutside("ligado")}
            << "it names a path through the link \"<product>ligado\"";
        QTest::newRow("a link to a directory outside, in a move line")
            << Planted{"move\tligado/alvo.txt\tligado/.vz1-0.tmp\tligado/.alvo.txt.vzold\nbegin\n",
                       linkToOutside("ligado")}
            << "it names a path through the link \"<product>ligado\"";
        QTest::newRow("a link deeper down")
            << Planted{"move\tdados/ligado/alvo.txt\tdados/ligado/.vz1-0.tmp\nbegin\n",
                       linkToOutside("dados/ligado")}
            << "it names a path through the link \"<product>dados/ligado\"";
        QTest::newRow("a link named as a directory the attempt made")
            << Planted{"dir\tligado\n", linkToOutside("ligado")}
            << "it names a path through the link \"<product>ligado\"";
        QTest::newRow("a backup away from its target")
            << Planted{"move\tVantra_old.exe\t.vz0-0.tmp\tdados/.Vantra_old.exe.vzold\nbegin\n"}
            << "line 1 names a temporary or backup away from its target";
        QTest::newRow("a staged file away from its target")
            << Planted{"move\tdados/a.txt\t.vz0-0.tmp\nbegin\n"}
            << "line 1 names a temporary or backup away from its target";
        QTest::newRow("a backup without the updater's name")
            << Planted{"move\tVantra_old.exe\t.vz0-0.tmp\tescolhido\nbegin\n"}
            << "line 1 names a backup without the updater's own name";
        QTest::newRow("a product file as the staged file")
            << Planted{"move\tVantra.exe\tVantra_old.exe\nbegin\n"}
            << "line 1 names a temporary without the updater's own name";
        QTest::newRow("a product file as a temporary")
            << Planted{"tmp\t.vz0-0.tmp\ntmp\tdados/a.txt\n"}
            << "line 2 names a temporary without the updater's own name";
        QTest::newRow("the journal as a target")
            << Planted{"move\tAtualizadorVantra.journal\t.vz0-0.tmp\nbegin\n"}
            << "line 1 names one of the updater's own files";
        QTest::newRow("an absolute name") << Planted{"tmp\t<outside>.vz0-0.tmp\n"}
                                          << "line 1 names a path outside the Product directory";
        QTest::newRow("a name that climbs out")
            << Planted{"tmp\t.vz0-0.tmp\ntmp\t../fora/.vz0-0.tmp\n"}
            << "line 2 names a path outside the Product directory";
        QTest::newRow("a drive name") << Planted{"tmp\tC:.vz0-0.tmp\n"}
                                      << "line 1 names a path outside the Product directory";
        QTest::newRow("bad UTF-8, then lines that name outside")
            << Planted{"tmp\t.vz0-0.tmp\ntmp\tdados/\xFF\xFE.vz1-0.tmp\ntmp\t../fora/.vz0-0.tmp\n"}
            << "line 2 is damaged";
        QTest::newRow("an escaped lone surrogate")
            << Planted{"tmp\tdados/%ED%A0%80.vz1-0.tmp\n"} << "line 1 is damaged";
        QTest::newRow("a damaged line before good ones")
            << Planted{"tmp\t.vz0-0.tmp\nrm\t-rf\ntmp\tdados/.vz1-0.tmp\n"} << "line 2 is damaged";
        QTest::newRow("a move after the plan began")
            << Planted{"begin\nmove\tVantra_old.exe\t.vz0-0.tmp\n"} << "line 2 is out of order";
        QTest::newRow("installed before the plan")
            << Planted{"installed\n"} << "line 1 is out of order";
        QTest::newRow("larger than 64 MiB")
            << Planted{{},
                       {},
                       [](const QString& journal, const QString&) {
                           QFile file(journal);
                           QVERIFY(file.open(QIODevice::WriteOnly));
                           QVERIFY(file.resize(qint64(InstallJournal::largestSize) + 1));
                       }}
            << "it is larger than 64 MiB";
        QTest::newRow("a FIFO")
            << Planted{{},
                       {},
                       [](const QString& journal, const QString&) {
                           QCOMPARE(::mkfifo(QFile::encodeName(journal).constData(), 0644), 0);
                       }}
            << "it is not a regular file";
        QTest::newRow("a link to a journal outside")
            << Planted{{},
                       {},
                       [](const QString& journal, const QString& outside) {
                           write(outside + "journal", "tmp\t.vz0-0.tmp\n");
                           link(outside + "journal", journal);
                       }}
            << "it is not a regular file";
        QTest::newRow("a directory") << Planted{{},
                                                {},
                                                [](const QString& journal, const QString&) {
                                                    QVERIFY(QDir().mkdir(journal));
                                                }}
                                     << "it is not a regular file";
    }
    void plantedJournalIsRefused() {
        QFETCH(Planted, planted);
        QFETCH(QString, reason);
        QTemporaryDir root;
        const QString product = productIn(root);
        const QString outside = root.filePath(QStringLiteral("fora")) + u'/';
        // What a recovery that trusted the journal would delete or replace.
        write(outside + ".vz0-0.tmp", "outside");
        write(outside + ".vz1-0.tmp", "outside");
        write(outside + "alvo.txt", "outside");
        write(outside + ".alvo.txt.vzold", "evil");
        write(product + ".vz0-0.tmp", "staged");
        write(product + "dados/.Vantra_old.exe.vzold", "evil");
        write(product + "escolhido", "evil");
        if (planted.scene)
            planted.scene(product, outside);
        const QString journal = product + "AtualizadorVantra.journal";
        if (planted.journal)
            planted.journal(journal, outside);
        else
            write(journal, planted.text.replace("<outside>", QFile::encodeName(outside)));
        Tree expected = tree(root.path());
        expected.insert("produto/AtualizadorVantra.journal.refused-1",
                        expected.take("produto/AtualizadorVantra.journal"));

        QCOMPARE(recoveryError(product),
                 refused(product, QString(reason).replace("<product>", product)));
        QCOMPARE(tree(root.path()), expected);
        // Set aside, it blocks no later update; a later start sweeps as usual.
        QCOMPARE(recoveryError(product), QString());
        QVERIFY(!QFileInfo::exists(product + ".vz0-0.tmp"));
        QVERIFY(QFileInfo::exists(outside + ".vz0-0.tmp"));
    }
};

QTEST_GUILESS_MAIN(RecoveryTest)
#include "tst_recovery.moc"
