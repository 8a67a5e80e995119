// TAtualizador end to end over the loopback file server: a real download of a
// real package, then its extraction. What the user sees in the Step list and
// the error, and what is left of the product.

#include "Exception.h"
#include "HttpClient.h"
#include "TlsTestServer.h"
#include "UAtualizador.h"
#include "ZipFixture.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdio>
#include <functional>

namespace {

// Keeps every line the updater shows, in order, so a test can compare the whole step list;
// ProcessarMensagens does nothing here.
struct RecordingSteps : IEtapaAtualizador {
    QStringList lines;
    void AdicionarLinha(const QString& linha) override { lines << linha; }
    void ProcessarMensagens() override {}
};

// Builds a complete HTTP response whose Content-Length is the body's byte count rather than its
// character count, so a multi-byte character such as ã counts as two.
std::string withLength(const std::string& statusLine, const QByteArray& body) {
    return statusLine + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
           body.toStdString();
}

// The first response every test enqueues: a settings body whose executavelvantra entry points back
// at this same loopback server on the fixed port, so the updater's next request is answered by the
// next enqueued response, the package. Each entry ends in "#\r\n".
std::string settingsDocument() {
    const std::string address =
        "https://localhost:" + std::to_string(testsupport::fixedTestPort) + "/pacotes/Vantra.zip";
    return withLength(
        "HTTP/1.1 200 OK",
        QByteArray::fromStdString("servidor=x#\r\nexecutavelvantra=" + address + "#\r\n"));
}

// The file server at the test configuration's address.
testsupport::ServerOptions atTheTestPort() {
    // Must match the port written into settingsDocument, or the package request would reach no
    // server.
    testsupport::ServerOptions options;
    options.port = testsupport::fixedTestPort;
    return options;
}

// On failure QVERIFY returns only from this helper; the calling test goes on with the failure
// recorded.
void write(const QString& path, const QByteArray& content) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(content);
}

// A file that cannot be opened reads as "<missing>", so the data rows can compare absence like any
// other content.
QByteArray read(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

FixtureEntry file(const char* name, const QByteArray& data) {
    FixtureEntry e;
    e.name = name;
    e.data = data;
    return e;
}

const QString step1 = QStringLiteral("1 - Download do executável.");
const QString step2 = QStringLiteral("2 - Descompactando o executável.");
const QString step3 = QStringLiteral("3 - Executável atualizado com sucesso.");
// The exception's message is this fixed prefix followed by the extraction's own reason, which the
// rows below append.
const QString failedExtraction = QStringLiteral("Não foi possível atualizar o aplicativo!\r\n\r\n"
                                                "Não foi possível descompactar o arquivo!\r\n\r\n");

} // namespace

class UpdateSequenceTest : public QObject {
    Q_OBJECT

private slots:
    // Columns: the bytes served as the package, the expected exception message (empty means the
    // update succeeds), then the expected contents of Vantra.exe, Vantra_old.exe and Vantra.zip
    // afterwards.
    void update_data() {
        QTest::addColumn<QByteArray>("package");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QByteArray>("exeAfter");
        QTest::addColumn<QByteArray>("oldAfter");
        QTest::addColumn<QByteArray>("zipAfter");

        // Success: the new executable in place, the old one kept as Vantra_old.exe, and the
        // package deleted.
        QByteArray good = buildZip({file("Vantra.exe", "versão nova")});
        QTest::newRow("good package") << good << QString() << QByteArray("versão nova")
                                      << QByteArray("versão antiga") << QByteArray("<missing>");

        QByteArray damaged = good;
        // Flips the lowest bit of entry 0's stored CRC so the data no longer matches it; the
        // expected outcome is the old executable back, no backup left, and the damaged package
        // kept as downloaded.
        ZipPatcher(damaged).setCrc(0, ZipPatcher(damaged).crc(0) ^ 1);
        QTest::newRow("CRC error: the product is put back")
            << damaged << failedExtraction + "CRC error in entry Vantra.exe"
            << QByteArray("versão antiga") << QByteArray("<missing>") << damaged;

        // Not an archive at all: the extraction reports a type it cannot handle, with the same
        // rollback as the CRC row.
        QByteArray page("<html><body>Manutenção</body></html>");
        QTest::newRow("a page instead of the package")
            << page << failedExtraction + "Unhandled Archive Type" << QByteArray("versão antiga")
            << QByteArray("<missing>") << page;
    }

    // Another package renamed over Vantra.zip as soon as the body has ended:
    // the extraction reads the downloaded file through the download's handle.
    void packageSwappedAfterTheBody() {
        const QByteArray package = buildZip({file("Vantra.exe", "versão nova")});
        testsupport::TlsTestServer server(atTheTestPort());
        server.enqueue(settingsDocument());
        server.enqueue(withLength("HTTP/1.1 200 OK", package));
        QTemporaryDir dir;
        const QString d = dir.path() + u'/';
        write(d + "Vantra.exe", "versão antiga");
        const QByteArray evil = buildZip({file("Vantra.exe", "EVIL")});
        write(d + "planted.zip", evil);
        RecordingSteps steps;
        HttpClient client;
        bool swapped = false;
        // Runs when the download reports its work ended; swapped is true only if Vantra.zip
        // existed by then and the rename over it succeeded, so the check below proves the swap
        // came before the extraction.
        client.OnWorkEnd = [&](TWorkMode) {
            swapped = QFile::exists(d + "Vantra.zip") &&
                      std::rename(QFile::encodeName(d + "planted.zip").constData(),
                                  QFile::encodeName(d + "Vantra.zip").constData()) == 0;
        };
        TAtualizador(steps, client, d).Atualizar();
        QVERIFY(swapped);
        // The installed executable comes from the downloaded bytes, not from the planted package
        // that now holds the name.
        QCOMPARE(read(d + "Vantra.exe"), QByteArray("versão nova"));
        QCOMPARE(read(d + "Vantra.zip"), evil); // not the package: left as it was
    }

    // A first update whose package trickles in fails, and gives the product back.
    void tricklingPackageGivesTheExecutableBack() {
        testsupport::TlsTestServer server(atTheTestPort());
        server.enqueue(settingsDocument());
        // The headers promise 100000 bytes but only ten bytes follow, one per second, so the body
        // never reaches its declared length.
        testsupport::Script trickle("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n");
        for (int i = 0; i < 10; ++i)
            trickle.pause(std::chrono::seconds(1)).send("t");
        server.enqueue(trickle.hold());
        QTemporaryDir dir;
        const QString d = dir.path() + u'/';
        write(d + "Vantra.exe", "versão antiga");
        RecordingSteps steps;
        // Limits of two and three seconds, so the stalled body fails the download within this
        // test.
        HttpClient client(std::chrono::seconds(2), std::chrono::seconds(3));
        QString got;
        try {
            TAtualizador(steps, client, d).Atualizar();
        } catch (const Exception& e) {
            got = QString::fromStdU16String(e.message());
        }
        QCOMPARE(got, QStringLiteral("Não foi possível atualizar o aplicativo!\r\n\r\n"
                                     "Não foi possível realizar o download do aplicativo!\r\n\r\n"
                                     "Read timed out."));
        // Vantra.exe unchanged and no Vantra_old.exe: the failed download leaves the product as it
        // was.
        QCOMPARE(read(d + "Vantra.exe"), QByteArray("versão antiga"));
        QCOMPARE(read(d + "Vantra_old.exe"), QByteArray("<missing>"));
    }

    void update() {
        QFETCH(QByteArray, package);
        QFETCH(QString, message);
        QFETCH(QByteArray, exeAfter);
        QFETCH(QByteArray, oldAfter);
        QFETCH(QByteArray, zipAfter);

        testsupport::TlsTestServer server(atTheTestPort());
        server.enqueue(settingsDocument());
        server.enqueue(withLength("HTTP/1.1 200 OK", package));

        QTemporaryDir dir;
        const QString d = dir.path() + u'/';
        write(d + "Vantra.exe", "versão antiga");
        RecordingSteps steps;
        HttpClient client;
        TAtualizador atualizador(steps, client, d);
        QString got;
        try {
            atualizador.Atualizar();
        } catch (const Exception& e) {
            got = QString::fromStdU16String(e.message());
        }
        QCOMPARE(got, message);
        // Both failing rows fail while extracting, so they stop after step 2; success shows all
        // three steps.
        const QStringList shown =
            message.isEmpty() ? QStringList{step1, step2, step3} : QStringList{step1, step2};
        QCOMPARE(steps.lines, shown);
        QCOMPARE(read(d + "Vantra.exe"), exeAfter);
        QCOMPARE(read(d + "Vantra_old.exe"), oldAfter);
        QCOMPARE(read(d + "Vantra.zip"), zipAfter);
    }
};

QTEST_GUILESS_MAIN(UpdateSequenceTest)
#include "tst_update_sequence.moc"
