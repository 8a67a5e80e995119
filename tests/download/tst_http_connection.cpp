// The HTTP client against our loopback TLS server: time-outs, TLS and the
// messages of failed connections.

#include "HttpClientFixture.h"

#include <QElapsedTimer>

#include <openssl/tls1.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

// Each slot with a matching _data slot runs once per row of that table, and a failed QCOMPARE or
// QVERIFY returns from the test slot at once, skipping any steps after it.
class TestHttpConnection : public QObject {
    Q_OBJECT

private slots:
    void silenceTimesOut_data();
    void silenceTimesOut();
    void slowButSteadyDoesNotTimeOut_data();
    void slowButSteadyDoesNotTimeOut();
    void tlsIsAuthenticated_data();
    void tlsIsAuthenticated();
    void tlsSendsServerName();
    void socketErrors_data();
    void socketErrors();
};

void TestHttpConnection::silenceTimesOut_data() {
    QTest::addColumn<bool>("tlsHandshake"); // false: the TCP listener never answers TLS
    QTest::addColumn<QString>("head");
    QTest::addColumn<int>("trickleBytes"); // then sent one every 2 s
    QTest::addColumn<int>("bytesKept");    // -1: some of the trickle
    // With an empty head and no trickle, the script holds the connection open without ever sending
    // a byte.
    QTest::newRow("no answer at all") << true << QString() << 0 << 0;
    QTest::newRow("stall after the head")
        << true << QStringLiteral("HTTP/1.1 200 OK\r\nContent-Length: 5000\r\n\r\n") << 0 << 0;
    // The 1000 body bytes that came before the stall are expected in the file, so bytesKept counts
    // only body bytes and never the head.
    QTest::newRow("stall mid-body")
        << true
        << QStringLiteral("HTTP/1.1 200 OK\r\nContent-Length: 5000\r\n\r\n") + QString(1000, u'z')
        << 0 << 1000;
    // The only row with tlsHandshake false, which takes the raw-socket branch below in place of a
    // TLS server.
    QTest::newRow("silent TLS handshake") << false << QString() << 0 << 0;
    // Never silent for the time-out, yet far below 1024 bytes in a window.
    QTest::newRow("a body that trickles")
        << true << QStringLiteral("HTTP/1.1 200 OK\r\nContent-Length: 5000\r\n\r\n") << 20 << -1;
}

// Every row must end with the message "Read timed out." within 15 s. The file must then hold
// exactly the body bytes that arrived, or, for the trickle, only 't' bytes.
void TestHttpConnection::silenceTimesOut() {
    QFETCH(bool, tlsHandshake);
    QFETCH(QString, head);
    QFETCH(int, trickleBytes);
    QFETCH(int, bytesKept);
    // The server is optional so that the raw-socket row runs without one, and listener stays -1 to
    // mark that there is no socket to close.
    std::optional<TlsTestServer> server;
    int listener = -1;
    QString address;
    if (tlsHandshake) {
        server.emplace();
        // The head may be empty, and each trickle byte costs 2 s, so the 20-byte row would take 40
        // s to finish its script.
        Script script(head.toStdString());
        for (int i = 0; i < trickleBytes; ++i)
            script.pause(2s).send("t");
        // The rows expect the client's read time-out after the script's last step, not a closed
        // connection.
        server->enqueue(script.hold());
        address = url(*server, "/Vantra.zip");
    } else {
        // Accepted by the kernel, never read: the client's hello goes unanswered.
        listener = ::socket(AF_INET, SOCK_STREAM, 0);
        // Zero-initialising leaves sin_port at 0, so bind lets the kernel choose a free port,
        // which getsockname reads back.
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        QCOMPARE(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        // With a backlog the kernel completes TCP connections that are never accepted, so the
        // client connects, sends its hello and waits.
        QCOMPARE(::listen(listener, 4), 0);
        socklen_t len = sizeof addr;
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
        // ntohs turns the kernel's network-order port into the number that goes in the URL.
        address = QStringLiteral("https://localhost:%1/Vantra.zip").arg(ntohs(addr.sin_port));
    }
    // The trickle's window shortened from 60 s to 5 s, and its silences
    // within the time-out.
    Client client(trickleBytes ? 3s : 1s, 5s);
    PackageFile package;
    QElapsedTimer timer;
    timer.start();
    // failureOf yields the message when Get fails and an empty optional when it returns, so
    // value_or(QString()) makes a success fail the compare.
    auto failure = failureOf([&] { client.http.Get(address, package.file); });
    QCOMPARE(failure.value_or(QString()), QStringLiteral("Read timed out."));
    // The trickle row is the slowest. Its 5 s window must end it long before its 40 s script, and
    // a client that reset its time-out on each byte would run well past 15 s.
    QVERIFY2(timer.elapsed() < 15000, "the time-out came far too late");
    // How many trickle bytes land before the window ends depends on timing. The -1 rows therefore
    // check only that every byte is 't', and zero bytes also pass.
    if (bytesKept >= 0)
        QCOMPARE(package.content().size(), static_cast<std::size_t>(bytesKept));
    else
        QCOMPARE(package.content(), std::string(package.content().size(), 't'));
    // Closed only on the raw-socket path, since the TLS server is cleaned up with its object.
    if (listener >= 0)
        ::close(listener);
}

// Names which part of the answer arrives slowly; "steady" checks the trickle window, the other
// rows check the per-byte time-out.
void TestHttpConnection::slowButSteadyDoesNotTimeOut_data() {
    QTest::addColumn<QString>("slowPart");
    QTest::newRow("body") << "body";
    QTest::newRow("header line") << "header";
    QTest::newRow("status line") << "status";
    QTest::newRow("body, steady for longer than the trickle window") << "steady";
}

// With a 1 s time-out and a 2 s window, each slow row must still return its whole body.
void TestHttpConnection::slowButSteadyDoesNotTimeOut() {
    QFETCH(QString, slowPart);
    // A byte every 400 ms against a 1 s time-out, up to 2.4 s in all: each byte
    // counts, whether or not it completes a line.
    auto trickle = [](Script& script, const std::string& bytes) {
        // Each character gets its own 400 ms pause, so "HTTP/1" or "sixsix" takes 2.4 s and "abcd"
        // takes 1.6 s.
        for (char c : bytes)
            script.pause(400ms).send(std::string(1, c));
    };
    Script script;
    if (slowPart == "status") {
        trickle(script, "HTTP/1");
        script.send(".1 200 OK\r\nContent-Length: 4\r\n\r\nabcd");
    } else if (slowPart == "header") {
        script.send("HTTP/1.1 200 OK\r\nContent-Length: 4\r\nX-Slow: ");
        // The header line stays incomplete for 2.4 s, well over the 1 s time-out, so partial lines
        // must count as progress.
        trickle(script, "sixsix");
        script.send("\r\n\r\nabcd");
    } else if (slowPart == "steady") {
        // 1200 bytes a second, 4 s in all, against a window of 2 s.
        script.send("HTTP/1.1 200 OK\r\nContent-Length: 4800\r\n\r\n");
        // There are 8 sends of 600 bytes, 4800 in all, which matches Content-Length. A 2 s window
        // sees about 2400 bytes, well above the 1024 the trickle row falls short of.
        for (int i = 0; i < 8; ++i)
            script.pause(500ms).send(std::string(600, 'd'));
    } else {
        script.send("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\n");
        trickle(script, "abcd");
    }
    TlsTestServer server;
    server.enqueue(script);
    Client client(1s, 2s);
    const QString expected = slowPart == "steady" ? QString(4800, u'd') : QStringLiteral("abcd");
    // The second argument bounds the body, and 10000 leaves room for the 4800-byte steady body.
    QCOMPARE(client.http.Get(url(server, "/slow"), 10000), expected);
}

void TestHttpConnection::tlsIsAuthenticated_data() {
    QTest::addColumn<QString>("certFile");
    QTest::addColumn<QString>("keyFile");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("maxProtocol");
    QTest::addColumn<bool>("useTestCa");
    // Every string contains the empty detail, so the TLS 1.1 row rests on the prefix, length and
    // no-request checks alone.
    QTest::addColumn<QString>("detail"); // part of the library's description
    const QString cert = QString::fromUtf8(testsupport::testCertFile());
    const QString key = QString::fromUtf8(testsupport::testKeyFile());
    QTest::newRow("untrusted certificate") << QString::fromUtf8(testsupport::untrustedCertFile())
                                           << QString::fromUtf8(testsupport::untrustedKeyFile())
                                           << "localhost" << 0 << true << "certificate";
    QTest::newRow("wrong host name") << cert << key << "127.0.0.1" << 0 << true << "127.0.0.1";
    QTest::newRow("system roots do not know the test CA")
        << cert << key << "localhost" << 0 << false << "certificate";
    // The server offers at most TLS 1.1, and the client is expected to refuse it;
    // tlsSendsServerName accepts only 1.2 or 1.3.
    QTest::newRow("TLS 1.1 only") << cert << key << "localhost" << TLS1_1_VERSION << true << "";
}

void TestHttpConnection::tlsIsAuthenticated() {
    QFETCH(QString, certFile);
    QFETCH(QString, keyFile);
    QFETCH(QString, host);
    QFETCH(int, maxProtocol);
    QFETCH(bool, useTestCa);
    QFETCH(QString, detail);
    testsupport::ServerOptions options;
    options.certFile = certFile.toStdString();
    options.keyFile = keyFile.toStdString();
    options.maxProtocol = maxProtocol;
    TlsTestServer server(options);
    server.enqueue(withLength("HTTP/1.1 200 OK", "secret"));
    Client client;
    // An empty CA file drops the test CA, and the row expects the client's default roots not to
    // include it.
    if (!useTestCa)
        client.http.setCaFile({});
    PackageFile package;
    auto failure = failureOf([&] {
        client.http.Get(QString::fromStdString(server.baseUrl(host.toStdString()) + "/Vantra.zip"),
                        package.file);
    });
    QVERIFY(failure.has_value());
    QVERIFY2(failure->startsWith(QStringLiteral("Error connecting with SSL.\r\n")),
             qPrintable(*failure));
    QVERIFY2(failure->contains(detail), qPrintable(*failure));
    // The message must go on past the prefix, so some detail follows even in the row whose detail
    // is empty.
    QVERIFY(failure->size() > QStringLiteral("Error connecting with SSL.\r\n").size());
    // No request reached the server, so the failure came during the handshake, before any HTTP was
    // sent.
    QVERIFY(server.requests().empty());
    QCOMPARE(package.content(), std::string());
}

void TestHttpConnection::tlsSendsServerName() {
    TlsTestServer server;
    server.enqueue(withLength("HTTP/1.1 200 OK", "x"));
    Client client;
    client.http.Get(url(server, "/"), 10);
    const auto requests = server.requests();
    QCOMPARE(requests.size(), 1u);
    // The server records the name the client sent in its hello, and url() names the host
    // "localhost".
    QCOMPARE(requests[0].serverName, std::string("localhost"));
    QVERIFY(requests[0].protocol == "TLSv1.2" || requests[0].protocol == "TLSv1.3");
}

void TestHttpConnection::socketErrors_data() {
    QTest::addColumn<QString>("situation");
    QTest::addColumn<QString>("error");
    // The expected error column is compared whole, socket number and text together.
    QTest::newRow("host not found") << "host"
                                    << "Socket Error # 11001\r\nHost not found.";
    QTest::newRow("connection refused") << "refused"
                                        << "Socket Error # 10061\r\nConnection refused.";
    QTest::newRow("reset mid-body") << "reset"
                                    << "Socket Error # 10054\r\nConnection reset by peer.";
    QTest::newRow("closed without an answer") << "closed"
                                              << "Connection Closed Gracefully.";
}

void TestHttpConnection::socketErrors() {
    QFETCH(QString, situation);
    QFETCH(QString, error);
    TlsTestServer server;
    QString address = url(server, "/Vantra.zip");
    if (situation == "host") {
        // The .invalid top-level domain is reserved and never resolves, so the lookup fails
        // without any network dependence.
        address = QStringLiteral("https://vantra-no-such-host.invalid/Vantra.zip");
    } else if (situation == "refused") {
        // The address still carries the stopped server's port, so the connection attempt meets a
        // closed port.
        server.stop(); // the port is free now, and nothing listens on it
    } else if (situation == "reset") {
        // The server announces 100000 bytes, sends 20000, waits 200 ms and then resets. The pause
        // lets those bytes reach the client before the reset.
        server.enqueue(
            Script("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" + patterned(20000))
                .pause(200ms)
                .reset());
    } else {
        // The connection is accepted and closed with nothing sent.
        server.enqueue(Script().close());
    }
    Client client;
    PackageFile package;
    auto failure = failureOf([&] { client.http.Get(address, package.file); });
    QCOMPARE(failure.value_or(QString()), error);
    if (situation == "reset") // the bytes received stay in the file
        QCOMPARE(package.content(), patterned(20000));
}

// QTEST_GUILESS_MAIN builds main around a QCoreApplication. The .moc include is needed because the
// Q_OBJECT class is declared in this .cpp file.
QTEST_GUILESS_MAIN(TestHttpConnection)
#include "tst_http_connection.moc"
