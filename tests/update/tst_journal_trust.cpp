// Journals at the start that the updater did not write, or did not finish
// writing: a line cut short is ignored; a planted journal, a link at its name or
// one that names what lies outside the Product directory is set aside whole.

#include "InstallJournal.h"
#include "RecoveryFixture.h"

#include <functional>

using namespace recoverytest;

namespace {

// A journal as a scene sets it up: written out, or something else at its name.
struct Planted {
    // Bytes written as the journal when `journal` is empty; each "<outside>" in them is replaced
    // with the outside directory's path.
    QByteArray text;
    // Optional setup run before the journal is placed, given the Product directory and the
    // directory outside it.
    std::function<void(const QString& product, const QString& outside)> scene = {};
    // Optional replacement for writing `text`: puts at the journal's path whatever the row needs
    // there.
    std::function<void(const QString& journalPath, const QString& outside)> journal = {};
};
} // namespace

// Registered so a Planted can be a QTest data column.
Q_DECLARE_METATYPE(Planted)

class JournalTrustTest : public QObject {
    Q_OBJECT

private slots:
    // Each row is a tail after one complete line, as a write cut short would leave it.
    void lastLineCutShortIsIgnored_data() {
        QTest::addColumn<QByteArray>("tail");
        QTest::newRow("half a line") << QByteArray("tmp\tdados/.vz1");
        QTest::newRow("bytes of a multi-byte character") << QByteArray("tmp\tdados/\xC3");
        // 4096 zero bytes with no newline.
        QTest::newRow("zeros a power loss left") << QByteArray(4096, '\0');
    }
    // Recovery must act on the whole first line and ignore the tail rather than refuse the
    // journal.
    void lastLineCutShortIsIgnored() {
        QFETCH(QByteArray, tail);
        QTemporaryDir root;
        const QString product = productIn(root);
        write(product + "dados/.vz0-0.tmp", "staged");
        write(product + "AtualizadorVantra.journal", "tmp\tdados/.vz0-0.tmp\n" + tail);
        // An empty error means the recovery finished.
        QCOMPARE(recoveryError(product), QString());
        Tree expected = oldTree;
        expected.remove("Vantra_old.exe");
        expected.insert("Vantra.exe", "0644 old exe");
        QCOMPARE(tree(product), expected);
    }

    // Journals the updater would not have written: nothing inside or outside
    // the Product directory changes, but for the journal being set aside.
    void plantedJournalIsRefused_data() {
        // The row's journal and the setup around it.
        QTest::addColumn<Planted>("planted");
        QTest::addColumn<QString>("reason"); // "<link>": the link's path follows
        // Returns a scene that creates the parent directories and then puts a link at `at`
        // pointing to the outside directory.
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
        // The backup's directory differs from its target's, so the row is refused.
        QTest::newRow("a backup away from its target")
            << Planted{"move\tVantra_old.exe\t.vz0-0.tmp\tdados/.Vantra_old.exe.vzold\nbegin\n"}
            << "line 1 names a temporary or backup away from its target";
        QTest::newRow("a staged file away from its target")
            << Planted{"move\tdados/a.txt\t.vz0-0.tmp\nbegin\n"}
            << "line 1 names a temporary or backup away from its target";
        // The backup has a name of the product's own choosing.
        QTest::newRow("a backup without the updater's name")
            << Planted{"move\tVantra_old.exe\t.vz0-0.tmp\tescolhido\nbegin\n"}
            << "line 1 names a backup without the updater's own name";
        // The staged file named is a product file.
        QTest::newRow("a product file as the staged file")
            << Planted{"move\tVantra.exe\tVantra_old.exe\nbegin\n"}
            << "line 1 names a temporary without the updater's own name";
        QTest::newRow("a product file as a temporary")
            << Planted{"tmp\t.vz0-0.tmp\ntmp\tdados/a.txt\n"}
            << "line 2 names a temporary without the updater's own name";
        // The move's target is the journal itself.
        QTest::newRow("the journal as a target")
            << Planted{"move\tAtualizadorVantra.journal\t.vz0-0.tmp\nbegin\n"}
            << "line 1 names one of the updater's own files";
        // Becomes an absolute path once "<outside>" is replaced in plantedJournalIsRefused.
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
        // A move line after begin.
        QTest::newRow("a move after the plan began")
            << Planted{"begin\nmove\tVantra_old.exe\t.vz0-0.tmp\n"} << "line 2 is out of order";
        QTest::newRow("installed before the plan")
            << Planted{"installed\n"} << "line 1 is out of order";
        // resize only sets the length, so the file goes past the limit without any content being
        // written.
        QTest::newRow("larger than 64 MiB")
            << Planted{{},
                       {},
                       [](const QString& journal, const QString&) {
                           QFile file(journal);
                           QVERIFY(file.open(QIODevice::WriteOnly));
                           QVERIFY(file.resize(qint64(InstallJournal::largestSize) + 1));
                       }}
            << "it is larger than 64 MiB";
        // A FIFO at the journal's name must be refused as not being a regular file.
        QTest::newRow("a FIFO")
            << Planted{{},
                       {},
                       [](const QString& journal, const QString&) {
                           QCOMPARE(::mkfifo(QFile::encodeName(journal).constData(), 0644), 0);
                       }}
            << "it is not a regular file";
        // A link at the journal's name is refused even though its target is a well-formed journal.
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
    // Each row must be refused with its reason, leaving every file inside and outside the Product
    // directory as it was except for the journal, which is renamed.
    void plantedJournalIsRefused() {
        QFETCH(Planted, planted);
        QFETCH(QString, reason);
        QTemporaryDir root;
        const QString product = productIn(root);
        // Beside the Product directory in the same root, so the snapshot of the root covers both.
        const QString outside = root.filePath(QStringLiteral("fora")) + u'/';
        // What a recovery that trusted the journal would delete or replace.
        write(outside + ".vz0-0.tmp", "outside");
        write(outside + ".vz1-0.tmp", "outside");
        write(outside + "alvo.txt", "outside");
        write(outside + ".alvo.txt.vzold", "evil");
        // Product-side files that the planted lines name as temporaries or backups.
        write(product + ".vz0-0.tmp", "staged");
        write(product + "dados/.Vantra_old.exe.vzold", "evil");
        write(product + "escolhido", "evil");
        // The scene runs first, so a journal line can name a path through a link the scene made.
        if (planted.scene)
            planted.scene(product, outside);
        const QString journal = product + "AtualizadorVantra.journal";
        if (planted.journal)
            planted.journal(journal, outside);
        else
            write(journal, planted.text.replace("<outside>", QFile::encodeName(outside)));
        // The whole root, outside directory included, must be unchanged but for the journal's new
        // name with the .refused-1 suffix.
        Tree expected = tree(root.path());
        expected.insert("produto/AtualizadorVantra.journal.refused-1",
                        expected.take("produto/AtualizadorVantra.journal"));

        // The placeholder in the reason becomes the Product directory's path before the
        // comparison.
        QCOMPARE(recoveryError(product),
                 refused(product, QString(reason).replace("<product>", product)));
        QCOMPARE(tree(root.path()), expected);
        // Set aside, it blocks no later update; a later start sweeps as usual.
        QCOMPARE(recoveryError(product), QString());
        // On the second start the product's stray temporary is swept, while the file of the same
        // name outside stays.
        QVERIFY(!QFileInfo::exists(product + ".vz0-0.tmp"));
        QVERIFY(QFileInfo::exists(outside + ".vz0-0.tmp"));
    }
};

// Runs the test class without a GUI application object.
QTEST_GUILESS_MAIN(JournalTrustTest)
#include "tst_journal_trust.moc"
