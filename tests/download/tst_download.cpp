// TDownload in a Product directory of its own, against the loopback file
// server at the test configuration's address: the backup move, the package
// file, both requests on the wire, the refusal of a plaintext package address,
// and what each failure leaves behind.

#include "DownloadFixture.h"
#include "ExceptionQt.h"
#include "HttpClient.h"
#include "Platform.h"
#include "TlsTestServer.h"
#include "UDownload.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <optional>

using namespace std::chrono_literals;
using testsupport::Script;
using testsupport::TlsTestServer;

namespace {

using namespace downloadtest;

// The window's client, as the window sets it up.
struct WindowClient {
    // Unlike httptest's Client, this client sets no user agent and no CA file. Its callbacks
    // record "begin <max>", each progress count, and "end".
    HttpClient http{2s};
    QStringList events;
    WindowClient() {
        http.OnWorkBegin = [this](TWorkMode, std::int64_t max) {
            events << QStringLiteral("begin %1").arg(max);
        };
        http.OnWork = [this](TWorkMode, std::int64_t n) { events << QString::number(n); };
        http.OnWorkEnd = [this](TWorkMode) { events << QStringLiteral("end"); };
    }
};

// TDownload is constructed outside the try, so a failing constructor throws to the caller.
// BackupFeito() is read on both paths, so a test learns whether the move happened even when
// RealizarDownload throws.
std::optional<QString> download(WindowClient& client, const ProductDirectory& product,
                                bool* backupFeito = nullptr) {
    TDownload download(client.http, product.caminho);
    try {
        download.RealizarDownload();
    } catch (const std::exception& e) {
        if (backupFeito)
            *backupFeito = download.BackupFeito();
        return errorMessage(e);
    }
    if (backupFeito)
        *backupFeito = download.BackupFeito();
    return std::nullopt;
}

} // namespace

// Each slot that has a _data twin runs once per row added there, and reads that row through
// QFETCH.
class TestDownload : public QObject {
    Q_OBJECT

private slots:
    void downloadsThePackage();
    void backupMove_data();
    void backupMove();
    void cannotCreateFile_data();
    void cannotCreateFile();
    void earlierPackageIsEmptiedAtCreation();
    void packageFileLinkIsNeverFollowed_data();
    void packageFileLinkIsNeverFollowed();
    void failureIsWrapped_data();
    void failureIsWrapped();
    void plaintextPackageIsRefused_data();
    void plaintextPackageIsRefused();
    void secondAttemptCarriesCookiesOnAFreshConnection();
};

// The 100000-byte body is reported in 32768-byte steps: 32768, 65536 and 98304, then the last 1696
// bytes bring the count to 100000.
void TestDownload::downloadsThePackage() {
    const std::string package = patterned(100000);
    auto server = fileServer();
    server->enqueue(settingsDocument());
    server->enqueue(withLength("HTTP/1.1 200 OK", package, "Content-Type: application/zip\r\n"));
    ProductDirectory product;
    writeFile(product.exe, "old product");
    WindowClient client;
    bool backupFeito = false;
    QCOMPARE(download(client, product, &backupFeito).value_or(QString()), QString());

    QVERIFY(backupFeito);
    QCOMPARE(readFile(product.old), std::string("old product"));
    QVERIFY(!fs::exists(product.exe));
    QVERIFY(readFile(product.zip) == package);
    // The settings client raises no events; the package's body does.
    QCOMPARE(client.events,
             QStringList({"begin 100000", "32768", "65536", "98304", "100000", "end"}));

    const auto requests = server->requests();
    QCOMPARE(requests.size(), 2u);
    QCOMPARE(requests[0].raw, requestHead("/Vantra/DADOSCONEXAO.txt"));
    QCOMPARE(requests[1].raw, requestHead(packagePath));
    // The settings client is an object of its own, with its own connection.
    QCOMPARE(requests[0].connection, 1);
    QCOMPARE(requests[1].connection, 2);
    QCOMPARE(requests[1].serverName, std::string("localhost"));
}

// Only an executable with no backup beside it is moved. An existing backup is never overwritten,
// and a missing executable leaves nothing to move.
void TestDownload::backupMove_data() {
    QTest::addColumn<bool>("exeExists");
    QTest::addColumn<bool>("oldExists");
    QTest::addColumn<bool>("moved");
    QTest::newRow("executable only") << true << false << true;
    QTest::newRow("no executable") << false << false << false;
    QTest::newRow("backup already there") << true << true << false;
    QTest::newRow("only the backup") << false << true << false;
}

void TestDownload::backupMove() {
    QFETCH(bool, exeExists);
    QFETCH(bool, oldExists);
    QFETCH(bool, moved);
    auto server = fileServer();
    server->enqueue(settingsDocument());
    server->enqueue(withLength("HTTP/1.1 200 OK", "PK"));
    ProductDirectory product;
    if (exeExists)
        writeFile(product.exe, "new exe");
    if (oldExists)
        writeFile(product.old, "previous backup");
    WindowClient client;
    // The flag starts at the opposite of the expected value, so the comparison proves that
    // download() wrote it rather than leaving it as it was.
    bool backupFeito = !moved;
    QCOMPARE(download(client, product, &backupFeito).value_or(QString()), QString());
    QCOMPARE(backupFeito, moved);
    QCOMPARE(readFile(product.zip), std::string("PK")); // the download went on in every case
    if (moved) {
        QVERIFY(!fs::exists(product.exe));
        QCOMPARE(readFile(product.old), std::string("new exe"));
    } else {
        QCOMPARE(fs::exists(product.exe), exeExists);
        if (exeExists)
            QCOMPARE(readFile(product.exe), std::string("new exe"));
        if (oldExists)
            QCOMPARE(readFile(product.old), std::string("previous backup"));
    }
}

void TestDownload::cannotCreateFile_data() {
    QTest::addColumn<QString>("situation");
    QTest::addColumn<int>("osError");
    QTest::newRow("directory missing") << "missing" << ENOENT;
    QTest::newRow("directory is a file") << "file" << ENOTDIR;
    QTest::newRow("package path is a directory") << "zipdir" << EISDIR;
    QTest::newRow("package held by another holder") << "held" << EWOULDBLOCK;
}

// Each case makes Vantra.zip impossible to create. TDownload's constructor alone must then fail
// with the system's text for the expected errno, and the executable must keep its content.
void TestDownload::cannotCreateFile() {
    QFETCH(QString, situation);
    QFETCH(int, osError);
    ProductDirectory product;
    writeFile(product.exe, "exe");
    QString caminho = product.caminho;
    std::optional<platform::File> holder;
    if (situation == "missing") {
        // Here caminho already ends in a separator, and the expected path below appends another
        // one before Vantra.zip, so the message must quote both.
        caminho = product.caminho + QStringLiteral("nada") + QDir::separator();
    } else if (situation == "file") {
        writeFile(product.dir / "arquivo", "x");
        caminho = product.caminho + QStringLiteral("arquivo") + QDir::separator();
    } else if (situation == "zipdir") {
        fs::create_directory(product.zip);
    } else {
        // The holder keeps its exclusive handle open for the whole test. The constructor's own
        // exclusive open therefore fails with EWOULDBLOCK and must leave the 4 bytes written here
        // in place.
        holder.emplace(platform::File::openExclusive(product.zip));
        holder->write("held", 4);
    }
    WindowClient client;
    std::optional<QString> failure;
    try {
        TDownload download(client.http, caminho);
    } catch (const std::exception& e) {
        failure = errorMessage(e);
    }
    const QString path = caminho + QDir::separator() + QStringLiteral("Vantra.zip");
    QCOMPARE(failure.value_or(QString()),
             QStringLiteral("Cannot create file \"") + path + QStringLiteral("\". ") +
                 QString::fromStdU16String(platform::systemErrorMessage(osError)));
    QCOMPARE(readFile(product.exe), std::string("exe"));
    if (holder) // the holder's file keeps its content
        QCOMPARE(readFile(product.zip), std::string("held"));
}

// Constructing TDownload by itself truncates an earlier 5000-byte package to 0 bytes. The server
// exists only to show that construction opens no connection.
void TestDownload::earlierPackageIsEmptiedAtCreation() {
    auto server = fileServer();
    ProductDirectory product;
    writeFile(product.zip, patterned(5000));
    WindowClient client;
    TDownload download(client.http, product.caminho);
    QCOMPARE(fs::file_size(product.zip), 0u);
    QCOMPARE(server->connectionCount(), 0);
}

void TestDownload::packageFileLinkIsNeverFollowed_data() {
    QTest::addColumn<bool>("found");
    QTest::newRow("package answering 404") << false;
    QTest::newRow("package answering 200") << true;
}

// A link planted at Vantra.zip: the package takes its name as a file of its
// own, and what the link led to keeps its bytes.
void TestDownload::packageFileLinkIsNeverFollowed() {
    QFETCH(bool, found);
    const std::string package = patterned(3000);
    auto server = fileServer();
    server->enqueue(settingsDocument());
    server->enqueue(found ? withLength("HTTP/1.1 200 OK", package)
                          : withLength("HTTP/1.1 404 Not Found", "no"));
    ProductDirectory product;
    writeFile(product.exe, "exe");
    QTemporaryDir elsewhere;
    const fs::path outside = fs::path(elsewhere.path().toStdString()) / "dados.db";
    writeFile(outside, "not the updater's");
    // The link takes the package's name. After the run, that name must be a plain file, empty when
    // the package answered 404, while the link's target keeps its bytes.
    fs::create_symlink(outside, product.zip);
    WindowClient client;
    const std::optional<QString> failure = download(client, product);
    QCOMPARE(failure.has_value(), !found);
    QCOMPARE(readFile(outside), std::string("not the updater's"));
    // symlink_status looks at the entry itself rather than following it, so a remaining link would
    // fail this check.
    QVERIFY(fs::is_regular_file(fs::symlink_status(product.zip)));
    QCOMPARE(readFile(product.zip), found ? package : std::string());
}

void TestDownload::failureIsWrapped_data() {
    QTest::addColumn<QStringList>("answers"); // raw answers; "none": no server at all
    QTest::addColumn<QString>("inner");
    QTest::addColumn<int>("requests");
    QTest::addColumn<int>("zipSize");
    QTest::addColumn<QStringList>("events");
    auto s = [](const std::string& raw) { return QString::fromLatin1(raw); };
    const QStringList none;
    // "none" starts no server at all, so the connection is refused and no request is counted.
    QTest::newRow("settings server unreachable")
        << QStringList{"none"} << "Socket Error # 10061\r\nConnection refused." << 0 << 0 << none;
    QTest::newRow("key absent") << QStringList{s(withLength("HTTP/1.1 200 OK", "outra=x#"))}
                                << "Unknown Protocol" << 1 << 0 << none;
    QTest::newRow("settings document empty (204)")
        << QStringList{"HTTP/1.1 204 No Content\r\n\r\n"} << "Unknown Protocol" << 1 << 0 << none;
    QTest::newRow("settings document redirected")
        << QStringList{s(withLength("HTTP/1.1 301 Moved Permanently", "",
                                    "Location: https://elsewhere/\r\n"))}
        << "HTTP/1.1 301 Moved Permanently" << 1 << 0 << none;
    // The body is one byte over the 1048576-byte limit.
    QTest::newRow("settings document over 1 MiB")
        << QStringList{s(withLength("HTTP/1.1 200 OK", std::string(1048577, 'x')))}
        << "The response body is larger than 1048576 bytes." << 1 << 0 << none;
    QTest::newRow("package address not http")
        << QStringList{s(settingsDocument("file:///etc/passwd"))} << "Unknown Protocol" << 1 << 0
        << none;
    // The 404's body is still read, so its 1000 bytes raise progress events, but nothing is left
    // in the zip.
    QTest::newRow("package 404 with body")
        << QStringList{s(settingsDocument()),
                       s(withLength("HTTP/1.1 404 Not Found", std::string(1000, 'e')))}
        << "HTTP/1.1 404 Not Found" << 2 << 0 << QStringList{"begin 1000", "1000", "end"};
    QTest::newRow("package redirected")
        << QStringList{s(settingsDocument()),
                       s(withLength("HTTP/1.1 302 Found", "", "Location: https://x/\r\n"))}
        << "HTTP/1.1 302 Found" << 2 << 0 << none;
    // The body stops after 50000 of the announced 100000 bytes. The zip keeps exactly those bytes,
    // which equal patterned(50000), the prefix of patterned(100000), and progress shows 32768,
    // then 50000, before end.
    QTest::newRow("package cut halfway")
        << QStringList{s(settingsDocument()),
                       s("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" + patterned(50000)) +
                           "<close>"}
        << "Connection closed after 50000 of 100000 bytes." << 2 << 50000
        << QStringList{"begin 100000", "32768", "50000", "end"};
    QTest::newRow("settings server silent")
        << QStringList{"<hold>"} << "Read timed out." << 1 << 0 << none;
}

// Each answer becomes a Script. A trailing "<close>" (7 characters, chopped off) makes the server
// drop the connection after sending. "<hold>" sends nothing and keeps the connection open until
// the client's 2 s read timeout.
void TestDownload::failureIsWrapped() {
    QFETCH(QStringList, answers);
    QFETCH(QString, inner);
    QFETCH(int, requests);
    QFETCH(int, zipSize);
    QFETCH(QStringList, events);
    std::unique_ptr<TlsTestServer> server;
    if (answers != QStringList{"none"}) {
        server = fileServer();
        for (QString answer : answers) {
            Script script;
            bool close = answer.endsWith(QStringLiteral("<close>"));
            bool hold = answer == QStringLiteral("<hold>");
            if (close)
                answer.chop(7);
            if (!hold)
                script.send(answer.toLatin1().toStdString());
            if (close)
                script.close();
            if (hold)
                script.hold();
            server->enqueue(script);
        }
    }
    ProductDirectory product;
    writeFile(product.exe, "exe");
    WindowClient client;
    bool backupFeito = false;
    QCOMPARE(download(client, product, &backupFeito).value_or(QString()),
             downloadFailed + QStringLiteral("\r\n\r\n") + inner);
    // The backup was made before anything went over the network.
    QVERIFY(backupFeito);
    QVERIFY(!fs::exists(product.exe));
    QCOMPARE(readFile(product.old), std::string("exe"));
    QVERIFY(fs::exists(product.zip));
    // Rows with zipSize 0 compare against an empty string, so the zip must exist but hold nothing.
    QCOMPARE(readFile(product.zip), patterned(static_cast<std::size_t>(zipSize)));
    QCOMPARE(client.events, events);
    // With no server, zero requests are expected.
    QCOMPARE(server ? static_cast<int>(server->requests().size()) : 0, requests);
}

void TestDownload::plaintextPackageIsRefused_data() {
    QTest::addColumn<QString>("scheme"); // the rest is "//localhost:<port>/pacotes/Vantra.zip"
    QTest::addColumn<bool>("backslashes");
    QTest::newRow("http") << "http:" << false;
    QTest::newRow("in capitals") << "HTTP:" << false;
    // The replacement turns every '/' into '\', including the two after the scheme.
    QTest::newRow("backslashes the client reads as slashes") << "http:" << true;
}

// Without a built-in key only TLS vouches for the package: an http address is
// refused before anything is sent to it.
void TestDownload::plaintextPackageIsRefused() {
    QFETCH(QString, scheme);
    QFETCH(bool, backslashes);
    // The plain server has an answer ready, so any request would succeed. A connectionCount() of 0
    // afterwards shows the refusal came before connecting.
    auto plain = plainServer();
    plain->enqueue(withLength("HTTP/1.1 200 OK", "PK"));
    std::string address =
        scheme.toStdString() + "//localhost:" + std::to_string(plain->port()) + packagePath;
    if (backslashes)
        std::replace(address.begin(), address.end(), '/', '\\');
    auto server = fileServer();
    server->enqueue(settingsDocument(address));
    ProductDirectory product;
    writeFile(product.exe, "exe");
    WindowClient client;
    bool backupFeito = false;
    QCOMPARE(download(client, product, &backupFeito).value_or(QString()),
             downloadFailed + QStringLiteral("\r\n\r\nThe package address \"") +
                 QString::fromStdString(address) +
                 QStringLiteral("\" is not secure: https is required."));
    QCOMPARE(plain->connectionCount(), 0);
    QCOMPARE(server->requests().size(), 1u);
    QVERIFY(backupFeito); // given back by the update sequence, as after any failure
    // The zip was created empty by the constructor and nothing was written to it.
    QCOMPARE(fs::file_size(product.zip), 0u);
    QVERIFY(client.events.isEmpty());
}

// The 503 sets a cookie that the window's client keeps across attempts and sends with the next
// package request on a new connection. The first attempt moved the executable away, so the second
// finds none and reports no backup.
void TestDownload::secondAttemptCarriesCookiesOnAFreshConnection() {
    auto server = fileServer();
    server->enqueue(settingsDocument());
    server->enqueue(
        withLength("HTTP/1.1 503 Service Unavailable", "later", "Set-Cookie: fila=7; Path=/\r\n"));
    server->enqueue(settingsDocument());
    server->enqueue(withLength("HTTP/1.1 200 OK", "PK-second"));
    ProductDirectory product;
    writeFile(product.exe, "exe");
    WindowClient client; // one for the whole run, as the window's is

    bool first = false, second = true;
    QCOMPARE(download(client, product, &first).value_or(QString()),
             downloadFailed + QStringLiteral("\r\n\r\nHTTP/1.1 503 Service Unavailable"));
    writeFile(product.zip, "left over"); // emptied again by the next attempt
    QCOMPARE(download(client, product, &second).value_or(QString()), QString());
    QVERIFY(first);
    QVERIFY(!second); // the first attempt's backup stays as it is
    QCOMPARE(readFile(product.zip), std::string("PK-second"));

    const auto requests = server->requests();
    QCOMPARE(requests.size(), 4u);
    QCOMPARE(requests[1].raw, requestHead(packagePath));
    // The settings client never holds cookies; the window's client sends them back.
    QCOMPARE(requests[2].raw, requestHead("/Vantra/DADOSCONEXAO.txt"));
    QCOMPARE(requests[3].raw, requestHead(packagePath, "fila=7"));
    QVERIFY(requests[3].connection != requests[1].connection);
}

// QTEST_GUILESS_MAIN runs the slots under a QCoreApplication, without a GUI application object.
QTEST_GUILESS_MAIN(TestDownload)
#include "tst_download.moc"
