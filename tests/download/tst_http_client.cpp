// The HTTP client against our loopback TLS server: what goes on the wire,
// how each answer ends, the work events, time-outs, TLS and error messages.

#include "ExceptionQt.h"
#include "HttpClient.h"
#include "Platform.h"
#include "TlsTestServer.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>

#include <openssl/tls1.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

using namespace std::chrono_literals;
using testsupport::Script;
using testsupport::TlsTestServer;

namespace {

// Sent verbatim as User-Agent, and compared byte for byte in every expected request head.
const QString userAgent =
    QStringLiteral("Mozilla/5.0 (Windows NT 6.1; WOW64; rv:12.0) Gecko/20100101 Firefox/12.0");

// Fills each byte with a letter that advances by 7 per byte and shifts by one more every 251
// bytes. Examples: i=0 gives 'a', i=1 gives 'h', and i=251 gives (1757+1)%26=16, which is 'q'.
// Because of the shift, a block written at the wrong offset does not match.
std::string patterned(std::size_t size) {
    std::string s(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        s[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
    return s;
}

std::string withLength(const std::string& statusLine, const std::string& body,
                       const std::string& headers = {}) {
    return statusLine + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + headers +
           "\r\n" + body;
}

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    // Reads the whole file as raw bytes; a file that cannot be opened yields an empty string.
    return {std::istreambuf_iterator<char>(in), {}};
}

// Wraps an HttpClient that trusts the test CA and records each work callback as text in events:
// "begin N" with the announced maximum, each count, and "end".
struct Client {
    HttpClient http;
    QStringList events;

    // Two seconds unless a test asks for another time-out.
    explicit Client(std::chrono::milliseconds timeout = 2s) : http(timeout) {
        http.UserAgent = userAgent;
        http.setCaFile(QString::fromUtf8(testsupport::testCaFile()));
        // The callbacks hold this, so a Client must stay where it was built for as long as its
        // HttpClient can call them.
        http.OnWorkBegin = [this](TWorkMode, std::int64_t max) {
            events << QStringLiteral("begin %1").arg(max);
        };
        http.OnWork = [this](TWorkMode, std::int64_t n) { events << QString::number(n); };
        http.OnWorkEnd = [this](TWorkMode) { events << QStringLiteral("end"); };
    }
};

// The message a call fails with, or nothing when it succeeds.
template <typename F> std::optional<QString> failureOf(F&& call) {
    // Only std::exception and its subclasses are turned into a message, through errorMessage;
    // anything else propagates out of the test.
    try {
        call();
        return std::nullopt;
    } catch (const std::exception& e) {
        return errorMessage(e);
    }
}

QString url(const TlsTestServer& server, const std::string& path) {
    // An empty path gives the bare base URL, to which requestHeadIsExact appends its own path.
    return QString::fromStdString(server.baseUrl() + path);
}

// Members start in declaration order: the temporary directory first, then the path inside it, then
// the file created at that path.
struct PackageFile {
    QTemporaryDir dir;
    std::filesystem::path path{dir.filePath(QStringLiteral("Vantra.zip")).toStdString()};
    platform::File file = platform::File::createExclusive(path);
    std::string content() const { return readFile(path); }
};

// A small ext4 file system, loop-mounted for one test: tmpfs gives a failed
// reservation back by itself and would hide a fault.
class SmallExt4 {
public:
    explicit SmallExt4(int mebibytes) {
        if (::geteuid() != 0) {
            why_ = "mounting a file system needs root";
            return;
        }
        image_ = dir_.filePath(QStringLiteral("disk.img")).toStdString();
        mountPoint_ = dir_.filePath(QStringLiteral("mnt")).toStdString();
        std::filesystem::create_directory(mountPoint_);
        std::string make = "truncate -s " + std::to_string(mebibytes) + "M '" + image_ +
                           "' && mkfs.ext4 -q -F -m 0 '" + image_ + "' && mount -o loop '" +
                           image_ + "' '" + mountPoint_.string() + "'";
        if (std::system(make.c_str()) != 0) {
            why_ = "cannot make and loop-mount an ext4 image (" + make + ")";
            return;
        }
        mounted_ = true;
    }
    ~SmallExt4() {
        if (mounted_)
            ::umount2(mountPoint_.c_str(), MNT_DETACH);
    }
    bool mounted() const { return mounted_; }
    const std::string& whyNot() const { return why_; }
    std::filesystem::path path(const char* name) const { return mountPoint_ / name; }
    std::uint64_t freeBytes() const {
        struct statvfs st {};
        ::statvfs(mountPoint_.c_str(), &st);
        return static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;
    }

private:
    QTemporaryDir dir_;
    std::string image_;
    std::filesystem::path mountPoint_;
    bool mounted_ = false;
    std::string why_;
};

} // namespace

class TestHttpClient : public QObject {
    Q_OBJECT

private slots:
    void requestHeadIsExact_data();
    void requestHeadIsExact();
    void statusDecidesOutcome_data();
    void statusDecidesOutcome();
    void failingBodyNeverReachesTheFile();
    void workEvents_data();
    void workEvents();
    void spaceIsReservedBeforeTheBody();
    void failedTransferGivesSpaceBack_data();
    void failedTransferGivesSpaceBack();
    void failingBodyIsBounded_data();
    void failingBodyIsBounded();
    void shortBodyFails_data();
    void shortBodyFails();
    void silenceTimesOut_data();
    void silenceTimesOut();
    void slowButSteadyDoesNotTimeOut_data();
    void slowButSteadyDoesNotTimeOut();
    void tlsIsAuthenticated_data();
    void tlsIsAuthenticated();
    void tlsSendsServerName();
    void onlyHttpAddresses_data();
    void onlyHttpAddresses();
    void lineLength_data();
    void lineLength();
    void socketErrors_data();
    void socketErrors();
    void cookiesAndConnectionCarryOver();
    void textIsDecodedByCharset_data();
    void textIsDecodedByCharset();
    void textBodyIsBounded_data();
    void textBodyIsBounded();
};

// Each row is a path as given to Get and the request target that must appear on the wire. A
// backslash before the query becomes a slash, while one inside the query stays. Dot segments and
// percent escapes are sent as written.
void TestHttpClient::requestHeadIsExact_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("target");
    QTest::newRow("settings document") << "/Vantra/DADOSCONEXAO.txt"
                                       << "/Vantra/DADOSCONEXAO.txt";
    QTest::newRow("query kept as written") << "/p/Vantra.zip?v=1&x=%20a"
                                           << "/p/Vantra.zip?v=1&x=%20a";
    QTest::newRow("backslash before the query") << "/p\\Vantra.zip?a\\b"
                                                << "/p/Vantra.zip?a\\b";
    QTest::newRow("dot segments kept") << "/a/../Vantra.zip"
                                       << "/a/../Vantra.zip";
}

// The proxy variables point at port 9 on loopback. If the client honoured any of them, the request
// would not reach the test server, and the single expected request would be missing.
void TestHttpClient::requestHeadIsExact() {
    QFETCH(QString, path);
    QFETCH(QString, target);
    // Proxies from the environment are never used.
    qputenv("https_proxy", "http://127.0.0.1:9");
    qputenv("HTTPS_PROXY", "http://127.0.0.1:9");
    qputenv("all_proxy", "http://127.0.0.1:9");
    TlsTestServer server;
    server.enqueue(withLength("HTTP/1.1 200 OK", "x"));
    Client client;
    QCOMPARE(client.http.Get(url(server, "") + path, 1024), QStringLiteral("x"));
    // The variables are cleared again so that later tests run without them.
    qunsetenv("https_proxy");
    qunsetenv("HTTPS_PROXY");
    qunsetenv("all_proxy");

    const auto requests = server.requests();
    QCOMPARE(requests.size(), 1u);
    // The head must contain exactly these four headers in this order, and nothing more.
    const std::string expected = "GET " + target.toStdString() +
                                 " HTTP/1.1\r\n"
                                 "Host: localhost:" +
                                 std::to_string(server.port()) +
                                 "\r\n"
                                 "Accept: text/html, */*\r\n"
                                 "Accept-Encoding: identity\r\n"
                                 "User-Agent: " +
                                 userAgent.toStdString() + "\r\n\r\n";
    QCOMPARE(requests[0].raw, expected);
}

// Each row gives a raw response, the expected failure message, and the text a success must return.
// closeAfter marks responses whose body only ends when the server closes.
void TestHttpClient::statusDecidesOutcome_data() {
    QTest::addColumn<QString>("response");
    QTest::addColumn<QString>("error"); // empty: success with `text`
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("closeAfter");
    auto row = [](const char* name, const std::string& response, const char* error,
                  const char* text = "", bool closeAfter = false) {
        QTest::newRow(name) << QString::fromLatin1(response) << QString::fromLatin1(error)
                            << QString::fromLatin1(text) << closeAfter;
    };
    // Any 2xx code with a body succeeds, even one as unusual as 299.
    row("200", withLength("HTTP/1.1 200 OK", "body"), "", "body");
    row("299", withLength("HTTP/1.1 299 Whatever", "body"), "", "body");
    row("404 with body", withLength("HTTP/1.1 404 Not Found", "<html>gone</html>"),
        "HTTP/1.1 404 Not Found");
    // The reason phrase is reported exactly as sent, inner and trailing spaces included.
    row("404 reason as sent", withLength("HTTP/1.1 404 Nicht  gefunden ", "x"),
        "HTTP/1.1 404 Nicht  gefunden ");
    // Redirects are not followed: a 3xx is reported as a failure, with or without a Location
    // header.
    row("302 not followed",
        withLength("HTTP/1.1 302 Found", "moved", "Location: https://localhost:1/elsewhere\r\n"),
        "HTTP/1.1 302 Found");
    row("301 without Location", withLength("HTTP/1.1 301 Moved Permanently", ""),
        "HTTP/1.1 301 Moved Permanently");
    // These three rows fix the cases the code distinguishes: a 200 with Location fails, a 201 with
    // Location succeeds, and an empty Location on a 200 does not count.
    row("200 with Location", withLength("HTTP/1.1 200 OK", "body", "Location: /x\r\n"),
        "HTTP/1.1 200 OK");
    row("201 with Location", withLength("HTTP/1.1 201 Created", "made", "Location: /x\r\n"), "",
        "made");
    row("200 with empty Location", withLength("HTTP/1.1 200 OK", "body", "Location: \r\n"), "",
        "body");
    // A 204 succeeds with empty text, while a 304 fails with its status line.
    row("204", "HTTP/1.1 204 No Content\r\n\r\n", "", "");
    row("304", "HTTP/1.1 304 Not Modified\r\n\r\n", "HTTP/1.1 304 Not Modified");
    row("401", withLength("HTTP/1.1 401 Unauthorized", "no", "WWW-Authenticate: Basic\r\n"),
        "HTTP/1.1 401 Unauthorized");
    row("500", withLength("HTTP/1.1 500 Internal Server Error", "oops"),
        "HTTP/1.1 500 Internal Server Error");
    row("407",
        withLength("HTTP/1.1 407 Proxy Authentication Required", "no",
                   "Proxy-Authenticate: Basic\r\n"),
        "HTTP/1.1 407 Proxy Authentication Required");
    // Whatever follows a 101 has no framing, so the server must close to end it.
    row("101", "HTTP/1.1 101 Switching Protocols\r\nUpgrade: other\r\n\r\nraw",
        "HTTP/1.1 101 Switching Protocols", "", true);
    // Unlike the 100, 102 and 103 rows below, a 199 is reported as the final answer, and the 200
    // behind it is never read.
    row("199", "HTTP/1.1 199 Odd\r\n\r\n" + withLength("HTTP/1.1 200 OK", "after"),
        "HTTP/1.1 199 Odd");
    // libcurl refuses these lines itself.
    row("non-numeric code", withLength("HTTP/1.1 abc OK", "x"),
        "The response has an invalid status line.");
    row("code below 100", withLength("HTTP/1.1 099 Low", "x"),
        "The response has an invalid status line.");
    row("four-digit code", withLength("HTTP/1.1 2000 OK", "x"),
        "The response has an invalid status line.");
    // Interim 1xx answers, with or without headers, are skipped until the final status, which
    // alone decides the outcome.
    row("100 then 200", "HTTP/1.1 100 Continue\r\n\r\n" + withLength("HTTP/1.1 200 OK", "after"),
        "", "after");
    row("102 and 103 then 200",
        "HTTP/1.1 102 Processing\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: </s.css>\r\n\r\n" +
            withLength("HTTP/1.1 200 OK", "after"),
        "", "after");
    row("two 100s then 404",
        "HTTP/1.1 100 Continue\r\nX-A: 1\r\n\r\nHTTP/1.1 100 Continue\r\n\r\n" +
            withLength("HTTP/1.1 404 Not Found", "x"),
        "HTTP/1.1 404 Not Found");
    row("Content-Length 0", withLength("HTTP/1.1 200 OK", ""), "", "");
    // Chunks of 3 bytes: "abc", "def", "ghi", "j", then the zero chunk.
    row("chunked",
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" +
            testsupport::chunked("abcdefghij", 3),
        "", "abcdefghij");
    // Chunk extensions and trailer headers are consumed and never reach the text.
    row("chunked with trailer",
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5;ext=1\r\nhello\r\n0\r\nX-T: "
        "1\r\n\r\n",
        "", "hello");
    const std::string framedHello = testsupport::chunked("hello", 5);
    // The coding name matches in any case, and when Transfer-Encoding appears twice the last one
    // counts, with the spaces around it ignored.
    row("CHUNKED", "HTTP/1.1 200 OK\r\nTransfer-Encoding: CHUNKED\r\n\r\n" + framedHello, "",
        "hello");
    row("chunked last of two codings",
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\nTransfer-Encoding:  Chunked \r\n\r\n" +
            framedHello,
        "", "hello");
    // Another coding: libcurl reads to the close, and the bytes arrive as sent.
    row("notchunked left as sent",
        withLength("HTTP/1.1 200 OK", framedHello, "Transfer-Encoding: notchunked\r\n"), "",
        framedHello.c_str(), true);
    // A Transfer-Encoding list where chunked is not the final coding is refused outright.
    row("chunked not last",
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked, gzip\r\n\r\n" + framedHello,
        "The response has an unsupported Transfer-Encoding: chunked, gzip");
    // Lengths: a decimal number from 0 to 2^63-1.
    auto lengthRow = [&](const char* name, const char* value, const char* error) {
        // Every length row carries the body "abc", so only the header value decides the outcome.
        row(name, std::string("HTTP/1.1 200 OK\r\nContent-Length: ") + value + "\r\n\r\nabc",
            error);
    };
    // 2^64 and above overflow 64 bits; 2^64+5 checks that the value does not wrap round to a small
    // length.
    lengthRow("length 2^64", "18446744073709551616", "The response has an invalid Content-Length.");
    lengthRow("length 2^64+5", "18446744073709551621",
              "The response has an invalid Content-Length.");
    lengthRow("length 2^63", "9223372036854775808", "The response has an invalid Content-Length.");
    // 2^63-1 is the largest accepted length, so it parses and then fails only on the 1024-byte
    // limit passed to Get.
    lengthRow("length 2^63-1", "9223372036854775807",
              "The response body is larger than 1024 bytes.");
    lengthRow("negative length", "-3", "The response has an invalid Content-Length.");
    lengthRow("length with a sign", "+3", "The response has an invalid Content-Length.");
    lengthRow("length with a tail", "3x", "The response has an invalid Content-Length.");
    lengthRow("empty length", "", "The response has an invalid Content-Length.");
}

// Every row fetches text with a 1024-byte limit. An empty expected error means the call must
// succeed and return text.
void TestHttpClient::statusDecidesOutcome() {
    QFETCH(QString, response);
    QFETCH(QString, error);
    QFETCH(QString, text);
    QFETCH(bool, closeAfter);
    TlsTestServer server;
    server.enqueue(closeAfter ? Script(response.toStdString()).close()
                              : Script(response.toStdString()));
    Client client;
    QString got;
    auto failure = failureOf([&] { got = client.http.Get(url(server, "/doc"), 1024); });
    QCOMPARE(failure.value_or(QString()), error);
    if (error.isEmpty())
        QCOMPARE(got, text);
}

// A 404 with a 40000-byte body. The body is read, as the events show, but none of it is written
// and the call fails with the status line.
void TestHttpClient::failingBodyNeverReachesTheFile() {
    TlsTestServer server;
    server.enqueue(withLength("HTTP/1.1 404 Not Found", patterned(40000)));
    Client client;
    PackageFile package;
    auto failure = failureOf([&] { client.http.Get(url(server, "/Vantra.zip"), package.file); });
    QCOMPARE(failure.value_or(QString()), QStringLiteral("HTTP/1.1 404 Not Found"));
    // Events come per 32768-byte block, then the total: 40000 gives 32768 and then 40000.
    QCOMPARE(client.events, QStringList({"begin 40000", "32768", "40000", "end"}));
    QCOMPARE(std::filesystem::file_size(package.path), 0u);
}

// When no length is known, the begin event carries 0. Chunked counts are wire bytes including
// framing, so the last one is 100085.
void TestHttpClient::workEvents_data() {
    QTest::addColumn<QString>("response");
    QTest::addColumn<QStringList>("events");
    const std::string body = patterned(100000);
    QTest::newRow("Content-Length")
        << QString::fromLatin1(withLength("HTTP/1.1 200 OK", body))
        << QStringList{"begin 100000", "32768", "65536", "98304", "100000", "end"};
    // Ten chunks of 10000: each "2710\r\n" + data + "\r\n", then "0\r\n\r\n": 85 bytes of framing.
    QTest::newRow("chunked") << QString::fromLatin1(
                                    "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" +
                                    testsupport::chunked(body, 10000))
                             << QStringList{"begin 0", "32768", "65536", "98304", "100085", "end"};
    QTest::newRow("until close") << QString::fromLatin1("HTTP/1.1 200 OK\r\n\r\n" + body)
                                 << QStringList{"begin 0", "32768",  "65536",
                                                "98304",   "100000", "end"};
    // 65536 is exactly two blocks, so end follows the 65536 event directly.
    QTest::newRow("exact blocks") << QString::fromLatin1(
                                         withLength("HTTP/1.1 200 OK", body.substr(0, 65536)))
                                  << QStringList{"begin 65536", "32768", "65536", "end"};
    // An empty body and a 204 give no events at all.
    QTest::newRow("no body") << QString::fromLatin1(withLength("HTTP/1.1 200 OK", ""))
                             << QStringList{};
    QTest::newRow("204") << QStringLiteral("HTTP/1.1 204 No Content\r\n\r\n") << QStringList{};
}

// Only the row with neither Content-Length, chunked nor a 204 status depends on the server
// closing. The file must hold the bytes after the head, except in the chunked row, whose file
// holds the decoded 100000 bytes.
void TestHttpClient::workEvents() {
    QFETCH(QString, response);
    QFETCH(QStringList, events);
    TlsTestServer server;
    std::string raw = response.toStdString();
    bool untilClose = raw.find("Content-Length") == std::string::npos &&
                      raw.find("chunked") == std::string::npos &&
                      raw.find(" 204 ") == std::string::npos;
    server.enqueue(untilClose ? Script(raw).close() : Script(raw));
    Client client;
    PackageFile package;
    client.http.Get(url(server, "/Vantra.zip"), package.file);
    QCOMPARE(client.events, events);
    // Adding 4 steps past the CRLFCRLF, so expected starts at the first body byte, or is empty.
    std::size_t headEnd = raw.find("\r\n\r\n") + 4;
    std::string expected = raw.substr(headEnd);
    if (raw.find("chunked") != std::string::npos)
        expected = patterned(100000);
    // Sizes are compared first for a readable failure; QVERIFY then checks the bytes without
    // printing them.
    QCOMPARE(package.content().size(), expected.size());
    QVERIFY(package.content() == expected);
}

void TestHttpClient::spaceIsReservedBeforeTheBody() {
    TlsTestServer server;
    server.enqueue(withLength("HTTP/1.1 200 OK", patterned(300000)));
    Client client;
    PackageFile package;
    std::uintmax_t sizeAtBegin = 0;
    // This replaces the Client's own hook. Here the file must already measure the full announced
    // length when the body is about to start.
    client.http.OnWorkBegin = [&](TWorkMode, std::int64_t) {
        sizeAtBegin = std::filesystem::file_size(package.path);
    };
    client.http.Get(url(server, "/Vantra.zip"), package.file);
    QCOMPARE(sizeAtBegin, 300000u);
    QCOMPARE(std::filesystem::file_size(package.path), 300000u);
}

// 64 MiB cannot fit on the 16 MiB disk. 4 MiB fits, and the server closes after 100000 bytes.
void TestHttpClient::failedTransferGivesSpaceBack_data() {
    QTest::addColumn<int>("announcedMiB");
    QTest::addColumn<int>("sentBytes");
    QTest::newRow("reservation larger than the disk") << 64 << 100000;
    QTest::newRow("transfer cut short") << 4 << 100000;
}

// The server, the client and the file are confined to an inner block, so all are gone and the file
// is closed before the last free-space check. OnWork records free space while bytes arrive.
void TestHttpClient::failedTransferGivesSpaceBack() {
    QFETCH(int, announcedMiB);
    QFETCH(int, sentBytes);
    SmallExt4 disk(16);
    if (!disk.mounted())
        QSKIP(disk.whyNot().c_str());
    const std::uint64_t freeBefore = disk.freeBytes();
    const auto path = disk.path("Vantra.zip");
    std::optional<QString> failure;
    std::uint64_t freeDuring = 0;
    {
        TlsTestServer server;
        // Shifting left by 20 turns MiB into bytes, so 4 becomes 4194304.
        server.enqueue(Script("HTTP/1.1 200 OK\r\nContent-Length: " +
                              std::to_string(std::uint64_t(announcedMiB) << 20) + "\r\n\r\n" +
                              patterned(static_cast<std::size_t>(sentBytes)))
                           .close());
        Client client;
        client.http.OnWork = [&](TWorkMode, std::int64_t) { freeDuring = disk.freeBytes(); };
        platform::File file = platform::File::createExclusive(path);
        failure = failureOf([&] { client.http.Get(url(server, "/Vantra.zip"), file); });
        file.close();
    }
    QVERIFY(failure.has_value());
    // In the 4 MiB row free space during the transfer must be more than 3 MiB below the start,
    // which shows the reservation happened, and the 100000 received bytes stay. In the 64 MiB row
    // the file stays empty.
    if (announcedMiB == 4) {
        QCOMPARE(
            *failure,
            QStringLiteral("Connection closed after %1 of %2 bytes.").arg(sentBytes).arg(4 << 20));
        QVERIFY2(freeDuring + (3 << 20) < freeBefore, "the space was not reserved");
        QCOMPARE(readFile(path), patterned(static_cast<std::size_t>(sentBytes)));
    } else {
        QCOMPARE(std::filesystem::file_size(path), 0u);
    }
    // Only the bytes written keep space, plus a few blocks of bookkeeping.
    QVERIFY2(
        disk.freeBytes() + static_cast<std::uint64_t>(sentBytes) + 65536 >= freeBefore,
        qPrintable(QStringLiteral("%1 of %2 bytes free").arg(disk.freeBytes()).arg(freeBefore)));
}

void TestHttpClient::failingBodyIsBounded_data() {
    QTest::addColumn<bool>("toFile");
    QTest::addColumn<QString>("head");
    QTest::newRow("file, until close") << true << "HTTP/1.1 404 Not Found\r\n\r\n";
    QTest::newRow("file, announced")
        << true << "HTTP/1.1 500 Oops\r\nContent-Length: 10000000000\r\n\r\n";
    QTest::newRow("text, until close") << false << "HTTP/1.1 404 Not Found\r\n\r\n";
}

// The head is followed by 64 MiB of filler, with no close. The call must fail with the status line
// after reading at most 1 MiB, and the file must stay empty.
void TestHttpClient::failingBodyIsBounded() {
    QFETCH(bool, toFile);
    QFETCH(QString, head);
    // 64 MiB and then silence: the client must stop long before either.
    Script script(head.toStdString());
    const std::string block(1 << 20, 'e');
    for (int i = 0; i < 64; ++i)
        script.send(block);
    TlsTestServer server;
    server.enqueue(script.hold());
    Client client;
    std::int64_t mostRead = 0;
    client.http.OnWork = [&](TWorkMode, std::int64_t n) { mostRead = n; };
    PackageFile package;
    auto failure = failureOf([&] {
        if (toFile)
            client.http.Get(url(server, "/Vantra.zip"), package.file);
        else
            client.http.Get(url(server, "/doc"), 1024);
    });
    // The message must be the head up to its first CRLF, which is the status line.
    const QString statusLine = head.left(head.indexOf(QStringLiteral("\r\n")));
    QCOMPARE(failure.value_or(QString()), statusLine);
    // A last count above zero shows the error body was read, not ignored; the upper bound caps how
    // much was read.
    QVERIFY2(mostRead > 0 && mostRead <= (1 << 20), qPrintable(QString::number(mostRead)));
    QCOMPARE(package.content(), std::string());
}

void TestHttpClient::shortBodyFails_data() {
    QTest::addColumn<QString>("response");
    QTest::addColumn<QString>("error");
    QTest::addColumn<int>("bytesKept");
    const std::string half = patterned(50000);
    QTest::newRow("Content-Length")
        << QString::fromLatin1("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" + half)
        << "Connection closed after 50000 of 100000 bytes." << 50000;
    QTest::newRow("chunked")
        << QString::fromLatin1("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n186a0\r\n" +
                               half)
        << "Connection closed before the end of the chunked body (50007 bytes received)." << 50000;
}

// Both rows close early. The end event must still come last, and the file keeps exactly the 50000
// data bytes.
void TestHttpClient::shortBodyFails() {
    QFETCH(QString, response);
    QFETCH(QString, error);
    QFETCH(int, bytesKept);
    TlsTestServer server;
    server.enqueue(Script(response.toStdString()).close());
    Client client;
    PackageFile package;
    auto failure = failureOf([&] { client.http.Get(url(server, "/Vantra.zip"), package.file); });
    QCOMPARE(failure.value_or(QString()), error);
    QCOMPARE(client.events.last(), QStringLiteral("end"));
    // The bytes received stay; the reserved rest is cut away.
    QCOMPARE(package.content(), patterned(static_cast<std::size_t>(bytesKept)));
}

// Each row is a point at which the peer falls silent, plus the bytes the file must keep by then;
// the mid-body row keeps its 1000 'z' bytes.
void TestHttpClient::silenceTimesOut_data() {
    QTest::addColumn<bool>("tlsHandshake"); // false: the TCP listener never answers TLS
    QTest::addColumn<QString>("head");
    QTest::addColumn<int>("bytesKept");
    QTest::newRow("no answer at all") << true << QString() << 0;
    QTest::newRow("stall after the head")
        << true << QStringLiteral("HTTP/1.1 200 OK\r\nContent-Length: 5000\r\n\r\n") << 0;
    QTest::newRow("stall mid-body")
        << true
        << QStringLiteral("HTTP/1.1 200 OK\r\nContent-Length: 5000\r\n\r\n") + QString(1000, u'z')
        << 1000;
    QTest::newRow("silent TLS handshake") << false << QString() << 0;
}

// The TLS server is built only for rows that need it, hence the optional. The client gets a 1 s
// time-out, and every row must fail with the same message well within 15 s.
void TestHttpClient::silenceTimesOut() {
    QFETCH(bool, tlsHandshake);
    QFETCH(QString, head);
    QFETCH(int, bytesKept);
    std::optional<TlsTestServer> server;
    int listener = -1;
    QString address;
    if (tlsHandshake) {
        server.emplace();
        // hold keeps the connection open after the script, so only the time-out can end the call.
        server->enqueue(Script(head.toStdString()).hold());
        address = url(*server, "/Vantra.zip");
    } else {
        // Accepted by the kernel, never read: the client's hello goes unanswered.
        listener = ::socket(AF_INET, SOCK_STREAM, 0);
        // The zeroed address leaves port 0, so bind picks a free port, and getsockname then reads
        // it back.
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        QCOMPARE(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        // The kernel completes TCP connections into the backlog of 4 even though accept is never
        // called.
        QCOMPARE(::listen(listener, 4), 0);
        socklen_t len = sizeof addr;
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
        address = QStringLiteral("https://localhost:%1/Vantra.zip").arg(ntohs(addr.sin_port));
    }
    Client client(1s);
    PackageFile package;
    QElapsedTimer timer;
    timer.start();
    auto failure = failureOf([&] { client.http.Get(address, package.file); });
    QCOMPARE(failure.value_or(QString()), QStringLiteral("Read timed out."));
    QVERIFY2(timer.elapsed() < 15000, "the time-out came far too late");
    QCOMPARE(package.content().size(), static_cast<std::size_t>(bytesKept));
    // Only the plain listener is closed by hand; the TLS server closes when it goes out of scope.
    if (listener >= 0)
        ::close(listener);
}

void TestHttpClient::slowButSteadyDoesNotTimeOut_data() {
    QTest::addColumn<QString>("slowPart");
    QTest::newRow("body") << "body";
    QTest::newRow("header line") << "header";
    QTest::newRow("status line") << "status";
}

// The time-out counts silence between bytes, not the time taken by a line or a whole response. The
// status and header rows trickle 6 bytes (2.4 s), and the body row trickles 4 bytes (1.6 s).
void TestHttpClient::slowButSteadyDoesNotTimeOut() {
    QFETCH(QString, slowPart);
    // A byte every 400 ms against a 1 s time-out, up to 2.4 s in all: each byte
    // counts, whether or not it completes a line.
    auto trickle = [](Script& script, const std::string& bytes) {
        // Each byte waits 400 ms, which stays under the 1 s time-out.
        for (char c : bytes)
            script.pause(400ms).send(std::string(1, c));
    };
    Script script;
    if (slowPart == "status") {
        trickle(script, "HTTP/1");
        script.send(".1 200 OK\r\nContent-Length: 4\r\n\r\nabcd");
    } else if (slowPart == "header") {
        script.send("HTTP/1.1 200 OK\r\nContent-Length: 4\r\nX-Slow: ");
        trickle(script, "sixsix");
        script.send("\r\n\r\nabcd");
    } else {
        script.send("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\n");
        trickle(script, "abcd");
    }
    TlsTestServer server;
    server.enqueue(script);
    Client client(1s);
    // The 4-byte body fits well within the 100-byte limit.
    QCOMPARE(client.http.Get(url(server, "/slow"), 100), QStringLiteral("abcd"));
}

// detail is a substring the message must contain. The TLS 1.1 row leaves it empty, so only the
// prefix and the extra text are checked there.
void TestHttpClient::tlsIsAuthenticated_data() {
    QTest::addColumn<QString>("certFile");
    QTest::addColumn<QString>("keyFile");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("maxProtocol");
    QTest::addColumn<bool>("useTestCa");
    QTest::addColumn<QString>("detail"); // part of the library's description
    const QString cert = QString::fromUtf8(testsupport::testCertFile());
    const QString key = QString::fromUtf8(testsupport::testKeyFile());
    QTest::newRow("untrusted certificate") << QString::fromUtf8(testsupport::untrustedCertFile())
                                           << QString::fromUtf8(testsupport::untrustedKeyFile())
                                           << "localhost" << 0 << true << "certificate";
    QTest::newRow("wrong host name") << cert << key << "127.0.0.1" << 0 << true << "127.0.0.1";
    QTest::newRow("system roots do not know the test CA")
        << cert << key << "localhost" << 0 << false << "certificate";
    // maxProtocol 0 leaves the server's protocol range as it is; this row caps the server at TLS
    // 1.1.
    QTest::newRow("TLS 1.1 only") << cert << key << "localhost" << TLS1_1_VERSION << true << "";
}

void TestHttpClient::tlsIsAuthenticated() {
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
    // Clearing the CA file leaves only the system roots.
    if (!useTestCa)
        client.http.setCaFile({});
    PackageFile package;
    auto failure = failureOf([&] {
        client.http.Get(QString::fromStdString(server.baseUrl(host.toStdString()) + "/Vantra.zip"),
                        package.file);
    });
    // The message must start with the fixed prefix and carry the library's own text after it. No
    // request may reach the server, and nothing may reach the file.
    QVERIFY(failure.has_value());
    QVERIFY2(failure->startsWith(QStringLiteral("Error connecting with SSL.\r\n")),
             qPrintable(*failure));
    QVERIFY2(failure->contains(detail), qPrintable(*failure));
    QVERIFY(failure->size() > QStringLiteral("Error connecting with SSL.\r\n").size());
    QVERIFY(server.requests().empty());
    QCOMPARE(package.content(), std::string());
}

void TestHttpClient::tlsSendsServerName() {
    TlsTestServer server;
    server.enqueue(withLength("HTTP/1.1 200 OK", "x"));
    Client client;
    // Get with a limit of 10 returns text, which is not checked here; only what the server saw
    // matters.
    client.http.Get(url(server, "/"), 10);
    const auto requests = server.requests();
    QCOMPARE(requests.size(), 1u);
    // The server name sent in the handshake is the host from the URL, and only TLS 1.2 or 1.3 is
    // accepted.
    QCOMPARE(requests[0].serverName, std::string("localhost"));
    QVERIFY(requests[0].protocol == "TLSv1.2" || requests[0].protocol == "TLSv1.3");
}

// Where a row contains %1, the test replaces it with the live server port, so any accidental
// connection would be counted.
void TestHttpClient::onlyHttpAddresses_data() {
    QTest::addColumn<QString>("address");
    QTest::newRow("empty") << "";
    QTest::newRow("no scheme") << "localhost:%1/Vantra.zip";
    QTest::newRow("no scheme, path only") << "/Vantra.zip";
    QTest::newRow("file") << "file:///etc/hostname";
    QTest::newRow("FILE") << "FILE:///etc/hostname";
    QTest::newRow("ftp") << "ftp://localhost:%1/Vantra.zip";
    QTest::newRow("scheme without slashes") << "https:localhost:%1/Vantra.zip";
    QTest::newRow("dict") << "dict://localhost:%1/";
}

// Every row must fail with "Unknown Protocol" before any connection or work event, even ones that
// name the test server.
void TestHttpClient::onlyHttpAddresses() {
    QFETCH(QString, address);
    TlsTestServer server;
    Client client;
    PackageFile package;
    auto failure = failureOf([&] {
        client.http.Get(
            QString(address).replace(QStringLiteral("%1"), QString::number(server.port())),
            package.file);
    });
    QCOMPARE(failure.value_or(QString()), QStringLiteral("Unknown Protocol"));
    QCOMPARE(server.connectionCount(), 0);
    QVERIFY(client.events.isEmpty());
}

// lengthWithCr counts a line with its CR but without its LF. 16384 passes, and one more byte
// fails.
void TestHttpClient::lineLength_data() {
    QTest::addColumn<bool>("inStatusLine");
    QTest::addColumn<int>("lengthWithCr");
    QTest::addColumn<bool>("fails");
    QTest::newRow("status line at the limit") << true << 16384 << false;
    QTest::newRow("status line over the limit") << true << 16385 << true;
    QTest::newRow("header line at the limit") << false << 16384 << false;
    QTest::newRow("header line over the limit") << false << 16385 << true;
    QTest::newRow("header line far over the limit") << false << 200000 << true;
}

void TestHttpClient::lineLength() {
    QFETCH(bool, inStatusLine);
    QFETCH(int, lengthWithCr);
    QFETCH(bool, fails);
    std::string response;
    // The status line is "HTTP/1.1 200 O" (14 chars) padded with K to lengthWithCr-1. For 16384
    // that gives 16383 chars, plus the CR from withLength, so 16384 in all.
    if (inStatusLine) {
        std::string line = "HTTP/1.1 200 O";
        line += std::string(static_cast<std::size_t>(lengthWithCr) - 1 - line.size(), 'K');
        response = withLength(line, "ok");
    } else {
        std::string header = "X-Long: ";
        // "X-Long: " is 8 characters; the padding brings the line to lengthWithCr-1, and the CR
        // added later completes it.
        header += std::string(static_cast<std::size_t>(lengthWithCr) - 1 - header.size(), 'v');
        response = withLength("HTTP/1.1 200 OK", "ok", header + "\r\n");
    }
    TlsTestServer server;
    server.enqueue(response);
    Client client;
    auto failure = failureOf([&] { client.http.Get(url(server, "/"), 10); });
    QCOMPARE(failure.value_or(QString()),
             fails ? QStringLiteral("Max line length exceeded.") : QString());
}

// The messages are compared verbatim, socket numbers included.
void TestHttpClient::socketErrors_data() {
    QTest::addColumn<QString>("situation");
    QTest::addColumn<QString>("error");
    QTest::newRow("host not found") << "host"
                                    << "Socket Error # 11001\r\nHost not found.";
    QTest::newRow("connection refused") << "refused"
                                        << "Socket Error # 10061\r\nConnection refused.";
    QTest::newRow("reset mid-body") << "reset"
                                    << "Socket Error # 10054\r\nConnection reset by peer.";
    QTest::newRow("closed without an answer") << "closed"
                                              << "Connection Closed Gracefully.";
}

void TestHttpClient::socketErrors() {
    QFETCH(QString, situation);
    QFETCH(QString, error);
    TlsTestServer server;
    QString address = url(server, "/Vantra.zip");
    // Names under .invalid never resolve, so resolution always fails.
    if (situation == "host") {
        address = QStringLiteral("https://vantra-no-such-host.invalid/Vantra.zip");
    } else if (situation == "refused") {
        server.stop(); // the port is free now, and nothing listens on it
    } else if (situation == "reset") {
        // The server sends 20000 of the 100000 announced bytes, pauses so they are read, then
        // resets the connection.
        server.enqueue(
            Script("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" + patterned(20000))
                .pause(200ms)
                .reset());
    } else {
        // The server accepts and then closes without sending a byte.
        server.enqueue(Script().close());
    }
    Client client;
    PackageFile package;
    auto failure = failureOf([&] { client.http.Get(address, package.file); });
    QCOMPARE(failure.value_or(QString()), error);
    // Only the reset row reaches the body, so only there are received bytes checked.
    if (situation == "reset") // the bytes received stay in the file
        QCOMPARE(package.content(), patterned(20000));
}

// The first answer sets a cookie, the second asks to close, and between the third and fourth
// requests PrepararTls is called. The checks below compare which connection each request arrived
// on and what each request head carried.
void TestHttpClient::cookiesAndConnectionCarryOver() {
    TlsTestServer server;
    server.enqueue(withLength("HTTP/1.1 200 OK", "one", "Set-Cookie: sessao=abc; Path=/\r\n"));
    server.enqueue(withLength("HTTP/1.1 200 OK", "two", "Connection: close\r\n"));
    server.enqueue(withLength("HTTP/1.1 200 OK", "three"));
    server.enqueue(withLength("HTTP/1.1 200 OK", "four"));
    Client client;
    QCOMPARE(client.http.Get(url(server, "/1"), 10), QStringLiteral("one"));
    QCOMPARE(client.http.Get(url(server, "/2"), 10), QStringLiteral("two"));
    QCOMPARE(client.http.Get(url(server, "/3"), 10), QStringLiteral("three"));
    client.http.PrepararTls();
    QCOMPARE(client.http.Get(url(server, "/4"), 10), QStringLiteral("four"));

    const auto requests = server.requests();
    QCOMPARE(requests.size(), 4u);
    // Kept alive after the first answer; a new connection after "Connection:
    // close" and after a fresh TLS set-up.
    QCOMPARE(requests[0].connection, 1);
    QCOMPARE(requests[1].connection, 1);
    QCOMPARE(requests[2].connection, 2);
    QCOMPARE(requests[3].connection, 3);
    // Every request shares this Host line and these trailing headers.
    const std::string host = "Host: localhost:" + std::to_string(server.port()) + "\r\n";
    const std::string rest = "Accept: text/html, */*\r\nAccept-Encoding: identity\r\nUser-Agent: " +
                             userAgent.toStdString() + "\r\n\r\n";
    QCOMPARE(requests[0].raw, "GET /1 HTTP/1.1\r\n" + host + rest);
    // The cookie from the first answer is sent with each later request, across both new
    // connections.
    for (int i = 1; i < 4; ++i)
        QCOMPARE(requests[i].raw, "GET /" + std::to_string(i + 1) + " HTTP/1.1\r\n" + host +
                                      "Cookie: sessao=abc\r\n" + rest);
}

// Without a charset, or with no Content-Type at all, byte 0xE9 must come back as é, one byte per
// character. With charset=utf-8, the two bytes C3 A9 must give the same é.
void TestHttpClient::textIsDecodedByCharset_data() {
    QTest::addColumn<QByteArray>("contentType"); // empty: no header
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("text");
    QTest::newRow("text/plain without charset")
        << QByteArray("text/plain") << QByteArray("a=caf\xe9#") << QStringLiteral("a=café#");
    QTest::newRow("utf-8") << QByteArray("text/plain; charset=utf-8")
                           << QByteArray("a=caf\xc3\xa9#") << QStringLiteral("a=café#");
    QTest::newRow("no Content-Type") << QByteArray() << QByteArray("\xe9") << QStringLiteral("é");
}

void TestHttpClient::textIsDecodedByCharset() {
    QFETCH(QByteArray, contentType);
    QFETCH(QByteArray, body);
    QFETCH(QString, text);
    // An empty contentType leaves the header out altogether.
    std::string headers = contentType.isEmpty()
                              ? std::string()
                              : "Content-Type: " + contentType.toStdString() + "\r\n";
    TlsTestServer server;
    server.enqueue(withLength("HTTP/1.1 200 OK", body.toStdString(), headers));
    Client client;
    QCOMPARE(client.http.Get(url(server, "/Vantra/DADOSCONEXAO.txt"), 1024), text);
}

// The limit is 1048576 bytes. A body of exactly that size passes, and one byte more fails, whether
// the size is announced, chunked or ends with a close.
void TestHttpClient::textBodyIsBounded_data() {
    QTest::addColumn<QString>("framing");
    QTest::addColumn<int>("size");
    QTest::addColumn<bool>("fails");
    QTest::newRow("at the limit") << "length" << 1048576 << false;
    QTest::newRow("announced over the limit") << "length" << 1048577 << true;
    QTest::newRow("chunked over the limit") << "chunked" << 1048577 << true;
    QTest::newRow("until close over the limit") << "close" << 1048577 << true;
}

void TestHttpClient::textBodyIsBounded() {
    QFETCH(QString, framing);
    QFETCH(int, size);
    QFETCH(bool, fails);
    const std::string body(static_cast<std::size_t>(size), 'x');
    TlsTestServer server;
    // Chunked bodies go out in 65536-byte chunks, and until-close bodies end with the server
    // closing.
    if (framing == "length")
        server.enqueue(withLength("HTTP/1.1 200 OK", body));
    else if (framing == "chunked")
        server.enqueue("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" +
                       testsupport::chunked(body, 65536));
    else
        server.enqueue(Script("HTTP/1.1 200 OK\r\n\r\n" + body).close());
    Client client;
    QString text;
    // The same 1048576 limit is passed to Get and named in the failure message.
    auto failure = failureOf([&] { text = client.http.Get(url(server, "/doc"), 1048576); });
    QCOMPARE(failure.value_or(QString()),
             fails ? QStringLiteral("The response body is larger than 1048576 bytes.") : QString());
    // The body is ASCII 'x', so the text's length in characters equals its size in bytes.
    if (!fails)
        QCOMPARE(text.size(), size);
}

QTEST_GUILESS_MAIN(TestHttpClient)
#include "tst_http_client.moc"
