// The HTTP client against our loopback TLS server: a body into the package
// file, the work events, the space claimed on the disk, bodies cut short.

#include "HttpClientFixture.h"

#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdlib>

namespace {

// A small ext4 file system, loop-mounted for one test: tmpfs gives a failed
// reservation back by itself and would hide a fault.
class SmallExt4 {
public:
    // Without root the constructor only records a reason, so the test can skip instead of failing.
    // Otherwise one shell chain makes an image of the given size, formats it with no blocks
    // reserved for root (-m 0), and loop-mounts it. Because the steps are joined with &&, the
    // first failing step stops the rest, and the reason then quotes the whole command.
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
    // MNT_DETACH detaches the mount even if something still holds it. The body runs before dir_ is
    // destroyed, so the image is unmounted before its directory is removed.
    ~SmallExt4() {
        if (mounted_)
            ::umount2(mountPoint_.c_str(), MNT_DETACH);
    }
    bool mounted() const { return mounted_; }
    const std::string& whyNot() const { return why_; }
    std::filesystem::path path(const char* name) const { return mountPoint_ / name; }
    // Free space is the count of blocks open to ordinary users times the fragment size. If statvfs
    // fails, st stays zero-filled and the result is 0.
    std::uint64_t freeBytes() const {
        struct statvfs st {};
        ::statvfs(mountPoint_.c_str(), &st);
        return static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;
    }

private:
    // Declared first, so it exists before the constructor body asks it for paths, and it is
    // destroyed only after the destructor has unmounted.
    QTemporaryDir dir_;
    std::string image_;
    std::filesystem::path mountPoint_;
    // True only once the whole shell chain has succeeded; it decides whether the destructor
    // unmounts.
    bool mounted_ = false;
    std::string why_;
};

} // namespace

class TestHttpBody : public QObject {
    Q_OBJECT

private slots:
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
};

// A 404 with a 40000-byte body. The body is still read, as the work events show, but the call
// fails with the status line and the package file stays empty.
void TestHttpBody::failingBodyNeverReachesTheFile() {
    TlsTestServer server;
    server.enqueue(withLength("HTTP/1.1 404 Not Found", patterned(40000)));
    Client client;
    PackageFile package;
    auto failure = failureOf([&] { client.http.Get(url(server, "/Vantra.zip"), package.file); });
    QCOMPARE(failure.value_or(QString()), QStringLiteral("HTTP/1.1 404 Not Found"));
    // Progress comes once per 32768-byte block, plus a final count: 40000 gives one full block,
    // then the total.
    QCOMPARE(client.events, QStringList({"begin 40000", "32768", "40000", "end"}));
    QCOMPARE(std::filesystem::file_size(package.path), 0u);
}

// Each row pairs a raw response with the work events it must produce. When no length is known, the
// begin event carries 0. In the chunked row the counts are bytes off the wire with the framing
// included, so the last count is 100085, not 100000.
void TestHttpBody::workEvents_data() {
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
    // 65536 is exactly two blocks, so nothing follows the 65536 event but end.
    QTest::newRow("exact blocks") << QString::fromLatin1(
                                         withLength("HTTP/1.1 200 OK", body.substr(0, 65536)))
                                  << QStringList{"begin 65536", "32768", "65536", "end"};
    // An empty body and a 204 produce no events at all, not even begin and end.
    QTest::newRow("no body") << QString::fromLatin1(withLength("HTTP/1.1 200 OK", ""))
                             << QStringList{};
    QTest::newRow("204") << QStringLiteral("HTTP/1.1 204 No Content\r\n\r\n") << QStringList{};
}

// Only the row with neither Content-Length, chunked nor a 204 status needs the server to close,
// because the close is the only end its body has. The file must then hold the bytes after the
// head, except in the chunked row, whose file holds the decoded 100000 bytes.
void TestHttpBody::workEvents() {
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
    // Adding 4 skips the CRLFCRLF that ends the head, so expected starts at the first body byte;
    // for the empty and 204 rows it is empty.
    std::size_t headEnd = raw.find("\r\n\r\n") + 4;
    std::string expected = raw.substr(headEnd);
    if (raw.find("chunked") != std::string::npos)
        expected = patterned(100000);
    // Checking the size first gives a short message on a mismatch. The byte-for-byte check goes
    // through QVERIFY, which prints no bodies.
    QCOMPARE(package.content().size(), expected.size());
    QVERIFY(package.content() == expected);
}

void TestHttpBody::spaceIsReservedBeforeTheBody() {
    TlsTestServer server;
    server.enqueue(withLength("HTTP/1.1 200 OK", patterned(300000)));
    Client client;
    PackageFile package;
    struct stat atBegin {};
    // This replaces the Client's own OnWorkBegin hook and looks at the file just as the body is
    // about to start.
    client.http.OnWorkBegin = [&](TWorkMode, std::int64_t) {
        ::stat(package.path.c_str(), &atBegin);
    };
    client.http.Get(url(server, "/Vantra.zip"), package.file);
    // Claimed on the disk, while the size still tells what was written.
    QVERIFY2(std::uint64_t(atBegin.st_blocks) * 512 >= 300000,
             qPrintable(QString::number(atBegin.st_blocks)));
    // st_blocks counts 512-byte units, so 300000 bytes need at least 586 of them, while st_size
    // must still be 0.
    QCOMPARE(atBegin.st_size, off_t(0));
    QCOMPARE(std::filesystem::file_size(package.path), 300000u);
}

// 64 MiB cannot fit on the 16 MiB disk, so the reservation itself fails. 4 MiB fits, and the
// server closes after 100000 of the announced bytes.
void TestHttpBody::failedTransferGivesSpaceBack_data() {
    QTest::addColumn<int>("announcedMiB");
    QTest::addColumn<int>("sentBytes");
    QTest::newRow("reservation larger than the disk") << 64 << 100000;
    QTest::newRow("transfer cut short") << 4 << 100000;
}

// The server, the client and the file live in an inner block, so all are gone and the file is
// closed before free space is measured again. OnWork samples free space while the body arrives.
void TestHttpBody::failedTransferGivesSpaceBack() {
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
        // Shifting announcedMiB left by 20 turns MiB into bytes: 4 gives 4194304.
        server.enqueue(Script("HTTP/1.1 200 OK\r\nContent-Length: " +
                              std::to_string(std::uint64_t(announcedMiB) << 20) + "\r\n\r\n" +
                              patterned(static_cast<std::size_t>(sentBytes)))
                           .close());
        Client client;
        client.http.OnWork = [&](TWorkMode, std::int64_t) { freeDuring = disk.freeBytes(); };
        platform::File file = platform::File::openExclusive(path);
        failure = failureOf([&] { client.http.Get(url(server, "/Vantra.zip"), file); });
        file.close();
    }
    QVERIFY(failure.has_value());
    // In the 4 MiB row the message names both counts, free space fell by more than 3 MiB during
    // the transfer (4 MiB reserved, less 1 MiB of slack), and the received bytes stay. In the 64
    // MiB row nothing reaches the file.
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

void TestHttpBody::failingBodyIsBounded_data() {
    QTest::addColumn<bool>("toFile");
    QTest::addColumn<QString>("head");
    QTest::newRow("file, until close") << true << "HTTP/1.1 404 Not Found\r\n\r\n";
    QTest::newRow("file, announced")
        << true << "HTTP/1.1 500 Oops\r\nContent-Length: 10000000000\r\n\r\n";
    QTest::newRow("text, until close") << false << "HTTP/1.1 404 Not Found\r\n\r\n";
}

// A response head is followed by 64 MiB of filler, and the connection is then held open. The call
// must fail with just the status line. The last OnWork count must show that at most 1 MiB of the
// error body was read. The package file must stay empty, including in the text row, which never
// writes to it.
void TestHttpBody::failingBodyIsBounded() {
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
    // The expected message is the head up to its first CRLF, which is the status line.
    const QString statusLine = head.left(head.indexOf(QStringLiteral("\r\n")));
    QCOMPARE(failure.value_or(QString()), statusLine);
    QVERIFY2(mostRead > 0 && mostRead <= (1 << 20), qPrintable(QString::number(mostRead)));
    QCOMPARE(package.content(), std::string());
}

void TestHttpBody::shortBodyFails_data() {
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

// Both rows close early. The call fails, the end event still comes last, and the file keeps
// exactly the data bytes that arrived.
void TestHttpBody::shortBodyFails() {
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

QTEST_GUILESS_MAIN(TestHttpBody)
#include "tst_http_body.moc"
