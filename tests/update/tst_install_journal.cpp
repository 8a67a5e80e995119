// The install and its journal when the journal cannot be written: an update
// either succeeds with every new file in place or fails with the old tree
// back, whichever write of the journal fails.

#include "Descompactador.h"
#include "Exception.h"
#include "ExceptionQt.h"
#include "InstallJournal.h"
#include "ZipFixture.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QMap>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <sys/resource.h>

namespace {

using Tree = QMap<QString, QByteArray>;

Tree tree(const QString& root) {
    Tree found;
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        found.insert(QDir(root).relativeFilePath(file.fileName()),
                     file.open(QIODevice::ReadOnly) ? file.readAll() : "<unreadable>");
    }
    return found;
}

void write(const QString& path, const QByteArray& content) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
}

FixtureEntry file(const char* name, const QByteArray& data) {
    FixtureEntry e;
    e.name = name;
    e.data = data;
    return e;
}

// Files may grow to `bytes` at most while it is alive: a write past that
// fails with EFBIG instead of ending the process.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = saved_;
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, previousHandler_);
    }

private:
    rlimit saved_{};
    void (*previousHandler_)(int) = nullptr;
};

} // namespace

class InstallJournalTest : public QObject {
    Q_OBJECT

private slots:
    // The staged files are smaller than the journal, so that from some size
    // on only the journal's own writes fail, the last of them the mark that
    // every target is in place.
    void journalWriteFailingAtAnyByte() {
        const QByteArray package = buildZip(
            {file("Vantra.exe", "novo"), file("dados/a.txt", "a2"), file("novo/b.txt", "b")});
        const Tree before = {{"Vantra.exe", "antigo"}, {"dados/a.txt", "a1"}};
        Tree after = {{"Vantra.exe", "novo"}, {"dados/a.txt", "a2"}, {"novo/b.txt", "b"}};
        int failures = 0;
        for (rlim_t limit = 0;; ++limit) {
            QVERIFY2(limit < 4096, "the update never succeeded");
            QTemporaryDir root;
            const QString product = root.filePath(QStringLiteral("produto")) + u'/';
            for (auto it = before.begin(); it != before.end(); ++it)
                write(product + it.key(), it.value());
            write(product + "Vantra.zip", package);

            QString message;
            {
                FileSizeLimit fileSize(limit);
                try {
                    DescompactarPacote(product);
                } catch (const Exception& e) {
                    message = errorMessage(e);
                }
            }
            if (message.isEmpty()) {
                QCOMPARE(tree(product), after);
                break;
            }
            ++failures;
            QVERIFY2(message.startsWith("Não foi possível descompactar o arquivo!\r\n\r\n"),
                     qPrintable(message));
            Tree expected = before;
            expected.insert("Vantra.zip", package);
            QCOMPARE(tree(product), expected); // the journal gone with the rest
        }
        QVERIFY(failures > 200); // every record of the journal was cut short once
    }

    // The writer never makes a journal that a start would refuse to read.
    void journalStaysWithinWhatAStartReads() {
        QTemporaryDir root;
        const platform::Path product(root.path().toStdU16String());
        InstallJournal journal(product);
        const std::u16string deep = u"d/" + std::u16string(4000, u'n');
        std::vector<InstallJournal::Move> plan;
        for (int i = 0; i < 6000; ++i)
            plan.push_back({product / (deep + u"/" + std::u16string(200, u'a')),
                            product / deep / ".vz0-0.tmp", product / deep / ".vb0-0.old"});
        QString message;
        try {
            journal.beginMoves(plan);
        } catch (const Exception& e) {
            message = errorMessage(e);
        }
        QCOMPARE(message, QStringLiteral("The install's journal would be larger than 64 MiB"));
        QVERIFY(QFileInfo(root.filePath("AtualizadorVantra.journal")).size() <=
                qint64(InstallJournal::largestSize));
        journal.remove();
    }
};

QTEST_GUILESS_MAIN(InstallJournalTest)
#include "tst_install_journal.moc"
