// vantra-test-server as the demo and the end-to-end test run it: ready line,
// files by path with 404 otherwise, several requests on one kept-alive
// connection, a package held halfway at a gate, and a clean exit on SIGTERM. A throttled body
// keeps its rate.

#include "BodyTarget.h"
#include "ExceptionQt.h"
#include "HttpClient.h"
#include "TlsTestServer.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <fstream>

namespace {

// The served directory: the settings document, and `name` holding `content`.
void fillRoot(const QTemporaryDir& root, const QString& name, const std::string& content) {
    QDir(root.path()).mkpath(QStringLiteral("Vantra"));
    std::ofstream(root.filePath(QStringLiteral("Vantra/DADOSCONEXAO.txt")).toStdString())
        << "executavelvantra=x#";
    std::ofstream(root.filePath(name).toStdString()) << content;
}

// Starts the server on an ephemeral port; its base address once it is ready.
QString startServer(QProcess& server, const QString& root, const QStringList& more = {}) {
    server.start(QStringLiteral(VANTRA_TEST_SERVER_PROGRAM),
                 QStringList{"--port", "0", "--cert", testsupport::testCertFile(), "--key",
                             testsupport::testKeyFile(), "--root", root} +
                     more);
    if (!server.waitForReadyRead(10000))
        return {};
    const QByteArray ready = server.readLine().trimmed();
    if (!ready.startsWith("listening on "))
        return {};
    return QStringLiteral("https://localhost:") + ready.mid(13);
}

void expectCleanExitOnTerm(QProcess& server) {
    ::kill(static_cast<pid_t>(server.processId()), SIGTERM);
    QVERIFY(server.waitForFinished(10000));
    QCOMPARE(server.exitStatus(), QProcess::NormalExit);
    QCOMPARE(server.exitCode(), 0);
}

QString failureOf(const std::function<void()>& request) {
    try {
        request();
    } catch (const std::exception& e) {
        return errorMessage(e);
    }
    return {};
}

} // namespace

class TestTestServer : public QObject {
    Q_OBJECT

private slots:
    void servesTheDirectoryUntilTerminated();
    void gateHoldsAPackageHalfway();
    void throttledBodyNeverRunsAhead();
};

void TestTestServer::servesTheDirectoryUntilTerminated() {
    QTemporaryDir root;
    fillRoot(root, QStringLiteral("big.bin"), std::string(300000, 'b'));

    QProcess server;
    const QString base = startServer(server, root.path());
    QVERIFY(!base.isEmpty());

    HttpClient client(std::chrono::seconds(5));
    client.setCaFile(QString::fromUtf8(testsupport::testCaFile()));
    QCOMPARE(client.Get(base + "/Vantra/DADOSCONEXAO.txt", 1000),
             QStringLiteral("executavelvantra=x#"));
    QCOMPARE(client.Get(base + "/big.bin", 1 << 20).size(), 300000);
    QCOMPARE(failureOf([&] { client.Get(base + "/missing.zip", 1000); }),
             QStringLiteral("HTTP/1.1 404 Not Found"));
    QCOMPARE(client.Get(base + "/Vantra/DADOSCONEXAO.txt", 1000).size(), 19);

    expectCleanExitOnTerm(server);
    const QString log = QString::fromLatin1(server.readAllStandardError());
    QCOMPARE(log.count(QStringLiteral("GET ")), 4);
    QVERIFY(log.contains(QStringLiteral("GET /missing.zip HTTP/1.1")));
}

// A .zip body stops at its half while the gate file is missing, and goes on
// once it is there; other files pass; a held answer does not delay the exit.
void TestTestServer::gateHoldsAPackageHalfway() {
    QTemporaryDir root;
    fillRoot(root, QStringLiteral("Vantra.zip"), std::string(300001, 'z'));
    const QString gate = root.filePath(QStringLiteral("aberto"));

    QProcess server;
    const QString base = startServer(server, root.path(), {"--gate", gate});
    QVERIFY(!base.isEmpty());
    HttpClient client(std::chrono::seconds(1));
    client.setCaFile(QString::fromUtf8(testsupport::testCaFile()));
    std::int64_t received = 0;
    client.OnWork = [&](TWorkMode, std::int64_t count) { received = count; };

    QCOMPARE(client.Get(base + "/Vantra/DADOSCONEXAO.txt", 1000).size(), 19);
    QCOMPARE(failureOf([&] { client.GetBytes(base + "/Vantra.zip", 1 << 20); }),
             QStringLiteral("Read timed out."));
    QCOMPARE(received, 150000);

    QVERIFY(QFile(gate).open(QIODevice::WriteOnly));
    QCOMPARE(client.GetBytes(base + "/Vantra.zip", 1 << 20), QByteArray(300001, 'z'));

    QVERIFY(QFile::remove(gate));
    QCOMPARE(failureOf([&] { client.GetBytes(base + "/Vantra.zip", 1 << 20); }),
             QStringLiteral("Read timed out."));
    expectCleanExitOnTerm(server);
}

// The overlap tests and the throttled benchmark need a body that arrives as a
// link of that rate would carry it, not a burst per pause: from the request on,
// the client never holds more than the rate allows plus one piece in flight.
void TestTestServer::throttledBodyNeverRunsAhead() {
    const std::uint64_t rate = 2'000'000, size = 400 * 1024, piece = 16 * 1024;
    QTemporaryDir root;
    std::ofstream(root.filePath(QStringLiteral("slow.bin")).toStdString())
        << std::string(size, 's');
    testsupport::TlsTestServer server;
    testsupport::DirectoryOptions options;
    options.bytesPerSecond = rate;
    server.serveDirectory(root.path().toStdString(), options);

    struct Arrivals final : BodyTarget {
        QElapsedTimer clock;
        std::uint64_t rate = 0, received = 0;
        double mostAhead = 0; // bytes beyond the rate's schedule
        void begin(const ResponseHead&, std::uint64_t) override {}
        void write(const char*, std::size_t size) override {
            received += size;
            mostAhead = std::max(mostAhead, double(received) -
                                                double(rate) * double(clock.nsecsElapsed()) / 1e9);
        }
        void finish() override {}
    } arrivals;
    arrivals.rate = rate;
    HttpClient client(std::chrono::seconds(5));
    client.setCaFile(QString::fromUtf8(testsupport::testCaFile()));
    arrivals.clock.start();
    client.Get(QString::fromStdString(server.baseUrl() + "/slow.bin"), arrivals);
    QCOMPARE(arrivals.received, size);
    QVERIFY2(arrivals.mostAhead <= double(piece),
             qPrintable(QStringLiteral("%1 bytes ahead").arg(arrivals.mostAhead)));
}

QTEST_GUILESS_MAIN(TestTestServer)
#include "tst_test_server.moc"
