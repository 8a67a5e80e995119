// The HTTP client asking for the rest of a body it holds the start of: the
// request on the wire, which answers are taken and how, what the file holds
// afterwards, and the work events.

#include "HttpClientFixture.h"

namespace {

// The full body the server holds; each row writes its first `from` bytes to the file before asking
// for the rest, so with `held` at 10000 the missing part is 40000 bytes.
const std::string whole = patterned(50000);
constexpr std::uint64_t held = 10000;
// Sent as the If-Range line; the request check only needs it to appear there verbatim.
const std::string validator = "\"v1\"";

// Builds a response with the given status and body; an empty `contentRange` leaves the
// Content-Range line out, as the multipart row needs, and any extra header lines follow it.
std::string partial(const std::string& status, const std::string& contentRange,
                    const std::string& body, const std::string& headers = {}) {
    return withLength("HTTP/1.1 " + status, body,
                      (contentRange.empty() ? "" : "Content-Range: " + contentRange + "\r\n") +
                          headers);
}

} // namespace

class TestHttpRange : public QObject {
    Q_OBJECT

private slots:
    void answers_data();
    void answers();
    void brokenRestKeepsWhatArrived();
    void cookieStaysWhereItWas();
};

// Each row pairs one server answer and the bytes already held with what GetRest must return or
// throw, the file's content afterwards, the events in order, and whether the head callback ran.
void TestHttpRange::answers_data() {
    QTest::addColumn<QString>("answer");
    QTest::addColumn<int>("from"); // bytes held, of `whole`
    QTest::addColumn<int>("outcome");
    QTest::addColumn<QString>("failure");
    QTest::addColumn<QString>("content"); // "whole", "held" or "other"
    QTest::addColumn<QStringList>("events");
    QTest::addColumn<bool>("toldHead"); // the file was taken from its start
    auto raw = [](const std::string& s) { return QString::fromLatin1(s); };
    const std::string rest = whole.substr(held);
    const int from = int(held);
    const QStringList none;
    const QString ok;

    // Progress counts from the held bytes: 10000 plus a first read of 32768 gives 42768, then
    // 50000, so nothing already held is fetched again.
    QTest::newRow("206 for exactly the rest")
        << raw(partial("206 Partial Content", "bytes 10000-49999/50000", rest)) << from
        << int(RangeAnswer::Rest) << ok << "whole"
        << QStringList{"begin 50000", "42768", "50000", "end"} << false;
    // The server ignored the range and sent the whole body, so the file is emptied and refilled
    // from its start; progress restarts from zero (32768, then 50000) and the head callback runs.
    QTest::newRow("200: the range ignored")
        << raw(withLength("HTTP/1.1 200 OK", whole)) << from << int(RangeAnswer::Whole) << ok
        << "whole" << QStringList{"begin 50000", "32768", "50000", "end"} << true;
    // Any 200 replaces what was held, even a 7-byte body unrelated to it, and begin reports 7, not
    // 50000.
    QTest::newRow("200 of another body")
        << raw(withLength("HTTP/1.1 200 OK", patterned(7))) << from << int(RangeAnswer::Whole) << ok
        << "other" << QStringList{"begin 7", "7", "end"} << true;
    // A 416 whose total equals the bytes held means nothing was missing: the file is left whole,
    // and begin and end are still reported.
    QTest::newRow("416 when nothing is missing")
        << raw(partial("416 Range Not Satisfiable", "bytes */50000", "<html>416</html>"))
        << int(whole.size()) << int(RangeAnswer::AlreadyWhole) << ok << "whole"
        << QStringList{"begin 50000", "end"} << false;
    // The same 416 with only 10000 held cannot be used; the held bytes stay and no events are
    // reported.
    QTest::newRow("416 when something is missing")
        << raw(partial("416 Range Not Satisfiable", "bytes */50000", "")) << from
        << int(RangeAnswer::Unusable) << ok << "held" << none << false;
    // A 416 for a total other than the expected 50000 is refused even though the file looks
    // complete.
    QTest::newRow("416 for another length")
        << raw(partial("416 Range Not Satisfiable", "bytes */60000", "")) << int(whole.size())
        << int(RangeAnswer::Unusable) << ok << "whole" << none << false;
    // A 206 must start exactly at the held offset; one starting at 0 is refused and the file keeps
    // its 10000 bytes.
    QTest::newRow("206 from another start")
        << raw(partial("206 Partial Content", "bytes 0-49999/50000", whole)) << from
        << int(RangeAnswer::Unusable) << ok << "held" << none << false;
    // The start matches, but the total of 60000 is not the 50000 that the RangeRequest expects.
    QTest::newRow("206 of another length")
        << raw(partial("206 Partial Content", "bytes 10000-59999/60000", patterned(50000))) << from
        << int(RangeAnswer::Unusable) << ok << "held" << none << false;
    // The Content-Range promises 40000 bytes but the body carries 39999.
    QTest::newRow("206 whose length is not the rest")
        << raw(partial("206 Partial Content", "bytes 10000-49999/50000", rest.substr(1))) << from
        << int(RangeAnswer::Unusable) << ok << "held" << none << false;
    // A multipart answer has no top-level Content-Range, and its body is refused rather than
    // unpacked.
    QTest::newRow("206 of several ranges")
        << raw(partial("206 Partial Content", "",
                       "--b\r\nContent-Range: bytes 10000-49999/50000\r\n\r\n" + rest + "\r\n--b--",
                       "Content-Type: multipart/byteranges; boundary=b\r\n"))
        << from << int(RangeAnswer::Unusable) << ok << "held" << none << false;
    // A chunked 206 is refused even though it carries exactly the rest.
    QTest::newRow("206 chunked")
        << raw("HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 10000-49999/50000\r\n"
               "Transfer-Encoding: chunked\r\n\r\n" +
               testsupport::chunked(rest, 10000))
        << from << int(RangeAnswer::Unusable) << ok << "held" << none << false;
    // A 503 throws with its status line as the message; `got` keeps its starting Whole because the
    // assignment never happens, and the held bytes are left alone.
    QTest::newRow("503: fails as any request does")
        << raw(withLength("HTTP/1.1 503 Service Unavailable", "later")) << from
        << int(RangeAnswer::Whole) << "HTTP/1.1 503 Service Unavailable"
        << "held" << QStringList{"begin 5", "5", "end"} << false;
}

void TestHttpRange::answers() {
    QFETCH(QString, answer);
    QFETCH(int, from);
    QFETCH(int, outcome);
    QFETCH(QString, failure);
    QFETCH(QString, content);
    QFETCH(QStringList, events);
    QFETCH(bool, toldHead);
    TlsTestServer server;
    server.enqueue(answer.toLatin1().toStdString());
    Client client;
    // The file starts with the first `from` bytes of `whole`, as a download that stopped there
    // would leave it.
    PackageFile package;
    package.file.write(whole.data(), std::size_t(from));
    std::optional<std::uint64_t> sizeWhenTold;
    // Records the file's size at the moment the head is reported, showing whether the file had
    // been emptied before a fresh body was written.
    FileTarget target(package.file,
                      [&](const ResponseHead&) { sizeWhenTold = package.file.size(); });
    // Starts as Whole so that a call that throws, as in the 503 row, still leaves a value to
    // compare.
    RangeAnswer got = RangeAnswer::Whole;
    // The offset to resume from, the total the whole body should have, and the If-Range validator.
    const RangeRequest range{std::uint64_t(from), whole.size(), validator};
    auto error =
        failureOf([&] { got = client.http.GetRest(url(server, "/Vantra.zip"), target, range); });

    QCOMPARE(error.value_or(QString()), failure);
    QCOMPARE(int(got), outcome);
    // Maps the row's word to bytes: "held" is the untouched start of `whole`, "other" is the
    // 7-byte body of the 200 row.
    const std::string expected = content == "whole"  ? whole
                                 : content == "held" ? whole.substr(0, std::size_t(from))
                                                     : patterned(7);
    QCOMPARE(package.content().size(), expected.size());
    QVERIFY(package.content() == expected);
    QCOMPARE(client.events, events);
    // Told only for a body taken from its start, once the file is empty.
    QCOMPARE(sizeWhenTold.has_value(), toldHead);
    // When told, the file must already be empty, so nothing held can remain in front of the new
    // body.
    if (sizeWhenTold)
        QCOMPARE(*sizeWhenTold, std::uint64_t(0));
    // Today's head and the two lines, right after User-Agent.
    QCOMPARE(server.requests().size(), 1u);
    // The resumed request is the ordinary head with Range and If-Range appended, for every row
    // including the refused ones.
    QCOMPARE(server.requests()[0].raw,
             "GET /Vantra.zip HTTP/1.1\r\nHost: localhost:" + std::to_string(server.port()) +
                 "\r\nAccept: text/html, */*\r\nAccept-Encoding: identity\r\nUser-Agent: " +
                 userAgent.toStdString() + "\r\nRange: bytes=" + std::to_string(from) +
                 "-\r\nIf-Range: " + validator + "\r\n\r\n");
}

// A rest cut short keeps what arrived after what was held, and nothing of the
// space claimed for the remainder shows in the size.
void TestHttpRange::brokenRestKeepsWhatArrived() {
    TlsTestServer server;
    const std::string rest = whole.substr(held);
    // Content-Length promises all 40000 bytes, but only the first 10000 are sent before the
    // scripted reset ends the connection.
    server.enqueue(
        Script("HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 10000-49999/50000\r\n"
               "Content-Length: 40000\r\n\r\n" +
               rest.substr(0, 10000))
            .reset());
    Client client;
    PackageFile package;
    package.file.write(whole.data(), held);
    FileTarget target(package.file);
    auto error = failureOf([&] {
        client.http.GetRest(url(server, "/Vantra.zip"), target,
                            RangeRequest{held, whole.size(), validator});
    });
    QVERIFY(error.has_value());
    QCOMPARE(client.events.first(), QStringLiteral("begin 50000"));
    QCOMPARE(client.events.last(), QStringLiteral("end"));
    // 10000 held plus 10000 received gives 20000 bytes of `whole`; no padding up to 50000 remains
    // in the file.
    QVERIFY(package.content() == whole.substr(0, held + 10000));
}

// The resumed head is today's, cookie included, plus the two lines.
void TestHttpRange::cookieStaysWhereItWas() {
    TlsTestServer server;
    // The first answer fails the request but sets a cookie, which the client keeps for its next
    // request to the server.
    server.enqueue(
        withLength("HTTP/1.1 503 Service Unavailable", "", "Set-Cookie: fila=7; Path=/\r\n"));
    server.enqueue(withLength("HTTP/1.1 206 Partial Content", whole.substr(held),
                              "Content-Range: bytes 10000-49999/50000\r\n"));
    Client client;
    PackageFile package;
    // The plain Get must fail on the 503; only its cookie matters here.
    QVERIFY(failureOf([&] { client.http.Get(url(server, "/Vantra.zip"), package.file); }));
    package.file.write(whole.data(), held);
    FileTarget target(package.file);
    // The second queued answer is an exact rest, so the resumed request succeeds and completes the
    // file.
    QCOMPARE(client.http.GetRest(url(server, "/Vantra.zip"), target,
                                 RangeRequest{held, whole.size(), validator}),
             RangeAnswer::Rest);
    QVERIFY(package.content() == whole);
    // libcurl puts its Cookie line right after Host, as in any request of ours.
    QCOMPARE(server.requests()[1].raw,
             "GET /Vantra.zip HTTP/1.1\r\nHost: localhost:" + std::to_string(server.port()) +
                 "\r\nCookie: fila=7\r\nAccept: text/html, */*\r\nAccept-Encoding: "
                 "identity\r\nUser-Agent: " +
                 userAgent.toStdString() + "\r\nRange: bytes=10000-\r\nIf-Range: " + validator +
                 "\r\n\r\n");
}

QTEST_GUILESS_MAIN(TestHttpRange)
#include "tst_http_range.moc"
