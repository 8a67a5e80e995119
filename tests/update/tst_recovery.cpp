// The start-up recovery on real files: an update killed at each of its
// instants, a live updater's journal, a download cut short, and the leftovers
// each start sweeps.

#include "InstallJournal.h"
#include "LinkSafeFiles.h"
#include "RecoveryFixture.h"

#include <functional>
#include <optional>

using namespace recoverytest;

namespace {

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
} // namespace

Q_DECLARE_METATYPE(Shape)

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
};

QTEST_GUILESS_MAIN(RecoveryTest)
#include "tst_recovery.moc"
