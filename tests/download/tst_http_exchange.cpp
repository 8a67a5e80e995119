// The HTTP client against our loopback TLS server: what goes on the wire, how
// each answer's head decides it, addresses, cookies and the text of a body.

#include "HttpClientFixture.h"

// Each test queues scripted answers on a TlsTestServer and then compares the client's result, or
// its failure message, exactly.
class TestHttpExchange : public QObject {
    Q_OBJECT

private slots:
    void requestHeadIsExact_data();
    void requestHeadIsExact();
    void statusDecidesOutcome_data();
    void statusDecidesOutcome();
    void onlyHttpAddresses_data();
    void onlyHttpAddresses();
    void lineLength_data();
    void lineLength();
    void cookiesAndConnectionCarryOver();
    void textIsDecodedByCharset_data();
    void textIsDecodedByCharset();
    void textBodyIsBounded_data();
    void textBodyIsBounded();
};

// The path is what goes into the URL, and the target is what the request line must carry.
void TestHttpExchange::requestHeadIsExact_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("target");
    QTest::newRow("settings document") << "/Vantra/DADOSCONEXAO.txt"
                                       << "/Vantra/DADOSCONEXAO.txt";
    QTest::newRow("query kept as written") << "/p/Vantra.zip?v=1&x=%20a"
                                           << "/p/Vantra.zip?v=1&x=%20a";
    // Only the backslash before '?' becomes '/'. The one inside the query stays as written.
    QTest::newRow("backslash before the query") << "/p\\Vantra.zip?a\\b"
                                                << "/p/Vantra.zip?a\\b";
    // Dot segments are sent as given, not resolved, so the server sees "/a/../Vantra.zip".
    QTest::newRow("dot segments kept") << "/a/../Vantra.zip"
                                       << "/a/../Vantra.zip";
}

void TestHttpExchange::requestHeadIsExact() {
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
    // Removed so the later tests in this process run without them.
    qunsetenv("https_proxy");
    qunsetenv("HTTPS_PROXY");
    qunsetenv("all_proxy");

    const auto requests = server.requests();
    QCOMPARE(requests.size(), 1u);
    // The head must match byte for byte: these four headers in this order, with no Connection or
    // Cookie header. Any extra header or reordering fails.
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

// closeAfter makes the server close after the answer, which rows without a framed body need in
// order to end.
void TestHttpExchange::statusDecidesOutcome_data() {
    QTest::addColumn<QString>("response");
    QTest::addColumn<QString>("error"); // empty: success with `text`
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("closeAfter");
    // Each row fills the table in column order, with defaults for the success text and closeAfter.
    auto row = [](const char* name, const std::string& response, const char* error,
                  const char* text = "", bool closeAfter = false) {
        QTest::newRow(name) << QString::fromLatin1(response) << QString::fromLatin1(error)
                            << QString::fromLatin1(text) << closeAfter;
    };
    // Any 2xx code succeeds, as 299 shows.
    row("200", withLength("HTTP/1.1 200 OK", "body"), "", "body");
    row("299", withLength("HTTP/1.1 299 Whatever", "body"), "", "body");
    // A non-2xx code fails with the status line exactly as sent, down to the doubled and trailing
    // spaces in the next row.
    row("404 with body", withLength("HTTP/1.1 404 Not Found", "<html>gone</html>"),
        "HTTP/1.1 404 Not Found");
    row("404 reason as sent", withLength("HTTP/1.1 404 Nicht  gefunden ", "x"),
        "HTTP/1.1 404 Nicht  gefunden ");
    // Redirects are not followed, and the 302 status line becomes the failure.
    row("302 not followed",
        withLength("HTTP/1.1 302 Found", "moved", "Location: https://localhost:1/elsewhere\r\n"),
        "HTTP/1.1 302 Found");
    row("301 without Location", withLength("HTTP/1.1 301 Moved Permanently", ""),
        "HTTP/1.1 301 Moved Permanently");
    // A non-empty Location fails even a 200, but 201 with a Location and 200 with an empty one
    // both succeed.
    row("200 with Location", withLength("HTTP/1.1 200 OK", "body", "Location: /x\r\n"),
        "HTTP/1.1 200 OK");
    row("201 with Location", withLength("HTTP/1.1 201 Created", "made", "Location: /x\r\n"), "",
        "made");
    row("200 with empty Location", withLength("HTTP/1.1 200 OK", "body", "Location: \r\n"), "",
        "body");
    // A 204 succeeds with empty text, while 304 fails like other non-2xx codes.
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
    // closeAfter is set because "raw" has no framing, so the connection has to end some other way.
    row("101", "HTTP/1.1 101 Switching Protocols\r\nUpgrade: other\r\n\r\nraw",
        "HTTP/1.1 101 Switching Protocols", "", true);
    // 199 is not skipped as an interim answer the way 100, 102 and 103 are below, so the later 200
    // is never used.
    row("199", "HTTP/1.1 199 Odd\r\n\r\n" + withLength("HTTP/1.1 200 OK", "after"),
        "HTTP/1.1 199 Odd");
    // libcurl refuses these lines itself.
    row("non-numeric code", withLength("HTTP/1.1 abc OK", "x"),
        "The response has an invalid status line.");
    row("code below 100", withLength("HTTP/1.1 099 Low", "x"),
        "The response has an invalid status line.");
    row("four-digit code", withLength("HTTP/1.1 2000 OK", "x"),
        "The response has an invalid status line.");
    row("100 then 200", "HTTP/1.1 100 Continue\r\n\r\n" + withLength("HTTP/1.1 200 OK", "after"),
        "", "after");
    row("102 and 103 then 200",
        "HTTP/1.1 102 Processing\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: </s.css>\r\n\r\n" +
            withLength("HTTP/1.1 200 OK", "after"),
        "", "after");
    // Interim answers, with or without headers, are skipped however many there are, and the final
    // 404 still decides.
    row("two 100s then 404",
        "HTTP/1.1 100 Continue\r\nX-A: 1\r\n\r\nHTTP/1.1 100 Continue\r\n\r\n" +
            withLength("HTTP/1.1 404 Not Found", "x"),
        "HTTP/1.1 404 Not Found");
    row("Content-Length 0", withLength("HTTP/1.1 200 OK", ""), "", "");
    row("chunked",
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" +
            testsupport::chunked("abcdefghij", 3),
        "", "abcdefghij");
    // The chunk extension ";ext=1" and the trailer "X-T: 1" are consumed, leaving "hello" as the
    // text.
    row("chunked with trailer",
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5;ext=1\r\nhello\r\n0\r\nX-T: "
        "1\r\n\r\n",
        "", "hello");
    const std::string framedHello = testsupport::chunked("hello", 5);
    // The coding name is matched regardless of case.
    row("CHUNKED", "HTTP/1.1 200 OK\r\nTransfer-Encoding: CHUNKED\r\n\r\n" + framedHello, "",
        "hello");
    // The two headers combine to "gzip, Chunked". Only the dechunking is done, so the text is the
    // plain "hello" bytes.
    row("chunked last of two codings",
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\nTransfer-Encoding:  Chunked \r\n\r\n" +
            framedHello,
        "", "hello");
    // Another coding: libcurl reads to the close, and the bytes arrive as sent.
    row("notchunked left as sent",
        withLength("HTTP/1.1 200 OK", framedHello, "Transfer-Encoding: notchunked\r\n"), "",
        framedHello.c_str(), true);
    // chunked followed by another coding is refused, and the message quotes the header value.
    row("chunked not last",
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked, gzip\r\n\r\n" + framedHello,
        "The response has an unsupported Transfer-Encoding: chunked, gzip");
    // Lengths: a decimal number from 0 to 2^63-1.
    auto lengthRow = [&](const char* name, const char* value, const char* error) {
        row(name, std::string("HTTP/1.1 200 OK\r\nContent-Length: ") + value + "\r\n\r\nabc",
            error);
    };
    // Both 2^64 values overflow 64 bits, and 2^63 is one past the largest signed 64-bit value, so
    // all three are invalid.
    lengthRow("length 2^64", "18446744073709551616", "The response has an invalid Content-Length.");
    lengthRow("length 2^64+5", "18446744073709551621",
              "The response has an invalid Content-Length.");
    lengthRow("length 2^63", "9223372036854775808", "The response has an invalid Content-Length.");
    // 2^63-1 is a valid length but over the 1024-byte limit passed to Get, so the client fails on
    // the announced size without waiting for the body.
    lengthRow("length 2^63-1", "9223372036854775807",
              "The response body is larger than 1024 bytes.");
    // A minus or plus sign, trailing characters or an empty value each make the length invalid.
    lengthRow("negative length", "-3", "The response has an invalid Content-Length.");
    lengthRow("length with a sign", "+3", "The response has an invalid Content-Length.");
    lengthRow("length with a tail", "3x", "The response has an invalid Content-Length.");
    lengthRow("empty length", "", "The response has an invalid Content-Length.");
}

void TestHttpExchange::statusDecidesOutcome() {
    QFETCH(QString, response);
    QFETCH(QString, error);
    QFETCH(QString, text);
    QFETCH(bool, closeAfter);
    TlsTestServer server;
    server.enqueue(closeAfter ? Script(response.toStdString()).close()
                              : Script(response.toStdString()));
    Client client;
    QString got;
    // got is assigned only when Get returns, so the text is checked only for rows that expect
    // success.
    auto failure = failureOf([&] { got = client.http.Get(url(server, "/doc"), 1024); });
    QCOMPARE(failure.value_or(QString()), error);
    if (error.isEmpty())
        QCOMPARE(got, text);
}

void TestHttpExchange::onlyHttpAddresses_data() {
    QTest::addColumn<QString>("address");
    QTest::newRow("empty") << "";
    // "%1" stands for the server's port and is replaced just before the call.
    QTest::newRow("no scheme") << "localhost:%1/Vantra.zip";
    QTest::newRow("no scheme, path only") << "/Vantra.zip";
    QTest::newRow("file") << "file:///etc/hostname";
    QTest::newRow("FILE") << "FILE:///etc/hostname";
    QTest::newRow("ftp") << "ftp://localhost:%1/Vantra.zip";
    // Even the https scheme is refused when the slashes are missing.
    QTest::newRow("scheme without slashes") << "https:localhost:%1/Vantra.zip";
    QTest::newRow("dict") << "dict://localhost:%1/";
}

void TestHttpExchange::onlyHttpAddresses() {
    QFETCH(QString, address);
    TlsTestServer server;
    Client client;
    PackageFile package;
    auto failure = failureOf([&] {
        client.http.Get(
            QString(address).replace(QStringLiteral("%1"), QString::number(server.port())),
            package.file);
    });
    // Every address is refused before any connection: the server sees none, and the client records
    // no events.
    QCOMPARE(failure.value_or(QString()), QStringLiteral("Unknown Protocol"));
    QCOMPARE(server.connectionCount(), 0);
    QVERIFY(client.events.isEmpty());
}

void TestHttpExchange::lineLength_data() {
    QTest::addColumn<bool>("inStatusLine");
    // The count covers the line's characters plus its CR, without the LF. For example, 16384 gives
    // 16383 characters plus CR and passes, while 16385 fails.
    QTest::addColumn<int>("lengthWithCr");
    QTest::addColumn<bool>("fails");
    QTest::newRow("status line at the limit") << true << 16384 << false;
    QTest::newRow("status line over the limit") << true << 16385 << true;
    QTest::newRow("header line at the limit") << false << 16384 << false;
    QTest::newRow("header line over the limit") << false << 16385 << true;
    QTest::newRow("header line far over the limit") << false << 200000 << true;
}

void TestHttpExchange::lineLength() {
    QFETCH(bool, inStatusLine);
    QFETCH(int, lengthWithCr);
    QFETCH(bool, fails);
    std::string response;
    if (inStatusLine) {
        std::string line = "HTTP/1.1 200 O";
        // "HTTP/1.1 200 O" has 14 characters, so 16384 - 1 - 14 = 16369 K's make a 16383-character
        // line, and withLength adds the CRLF.
        line += std::string(static_cast<std::size_t>(lengthWithCr) - 1 - line.size(), 'K');
        response = withLength(line, "ok");
    } else {
        std::string header = "X-Long: ";
        // "X-Long: " is 8 characters, so 16375 v's make 16383 characters before the CRLF appended
        // below.
        header += std::string(static_cast<std::size_t>(lengthWithCr) - 1 - header.size(), 'v');
        response = withLength("HTTP/1.1 200 OK", "ok", header + "\r\n");
    }
    TlsTestServer server;
    server.enqueue(response);
    Client client;
    // The limit of 10 leaves room for the "ok" body, so only the line length can fail.
    auto failure = failureOf([&] { client.http.Get(url(server, "/"), 10); });
    QCOMPARE(failure.value_or(QString()),
             fails ? QStringLiteral("Max line length exceeded.") : QString());
}

void TestHttpExchange::cookiesAndConnectionCarryOver() {
    TlsTestServer server;
    // The cookie has Path=/, so it applies to /2, /3 and /4.
    server.enqueue(withLength("HTTP/1.1 200 OK", "one", "Set-Cookie: sessao=abc; Path=/\r\n"));
    server.enqueue(withLength("HTTP/1.1 200 OK", "two", "Connection: close\r\n"));
    server.enqueue(withLength("HTTP/1.1 200 OK", "three"));
    server.enqueue(withLength("HTTP/1.1 200 OK", "four"));
    Client client;
    QCOMPARE(client.http.Get(url(server, "/1"), 10), QStringLiteral("one"));
    QCOMPARE(client.http.Get(url(server, "/2"), 10), QStringLiteral("two"));
    QCOMPARE(client.http.Get(url(server, "/3"), 10), QStringLiteral("three"));
    // PrepararTls between the third and fourth Get forces a new connection, but the cookie is
    // still sent afterwards.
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
    // The Cookie header goes between Host and Accept on every request after the first. The first
    // carries none because the cookie arrives only with its answer.
    const std::string host = "Host: localhost:" + std::to_string(server.port()) + "\r\n";
    const std::string rest = "Accept: text/html, */*\r\nAccept-Encoding: identity\r\nUser-Agent: " +
                             userAgent.toStdString() + "\r\n\r\n";
    QCOMPARE(requests[0].raw, "GET /1 HTTP/1.1\r\n" + host + rest);
    for (int i = 1; i < 4; ++i)
        QCOMPARE(requests[i].raw, "GET /" + std::to_string(i + 1) + " HTTP/1.1\r\n" + host +
                                      "Cookie: sessao=abc\r\n" + rest);
}

void TestHttpExchange::textIsDecodedByCharset_data() {
    QTest::addColumn<QByteArray>("contentType"); // empty: no header
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("text");
    // Without a charset the bytes are read as Latin-1, so 0xE9 becomes é.
    QTest::newRow("text/plain without charset")
        << QByteArray("text/plain") << QByteArray("a=caf\xe9#") << QStringLiteral("a=café#");
    // With utf-8 the two bytes C3 A9 decode to the same é.
    QTest::newRow("utf-8") << QByteArray("text/plain; charset=utf-8")
                           << QByteArray("a=caf\xc3\xa9#") << QStringLiteral("a=café#");
    // With no Content-Type header at all, the body is decoded as it is when no charset is given.
    QTest::newRow("no Content-Type") << QByteArray() << QByteArray("\xe9") << QStringLiteral("é");
}

void TestHttpExchange::textIsDecodedByCharset() {
    QFETCH(QByteArray, contentType);
    QFETCH(QByteArray, body);
    QFETCH(QString, text);
    // An empty contentType means no header line is sent at all.
    std::string headers = contentType.isEmpty()
                              ? std::string()
                              : "Content-Type: " + contentType.toStdString() + "\r\n";
    TlsTestServer server;
    server.enqueue(withLength("HTTP/1.1 200 OK", body.toStdString(), headers));
    Client client;
    QCOMPARE(client.http.Get(url(server, "/Vantra/DADOSCONEXAO.txt"), 1024), text);
}

void TestHttpExchange::textBodyIsBounded_data() {
    QTest::addColumn<QString>("framing");
    QTest::addColumn<int>("size");
    QTest::addColumn<bool>("fails");
    // The limit is 1048576 bytes. One byte more must fail whether the size is announced, built up
    // from chunks or known only when the connection closes.
    QTest::newRow("at the limit") << "length" << 1048576 << false;
    QTest::newRow("announced over the limit") << "length" << 1048577 << true;
    QTest::newRow("chunked over the limit") << "chunked" << 1048577 << true;
    QTest::newRow("until close over the limit") << "close" << 1048577 << true;
}

void TestHttpExchange::textBodyIsBounded() {
    QFETCH(QString, framing);
    QFETCH(int, size);
    QFETCH(bool, fails);
    const std::string body(static_cast<std::size_t>(size), 'x');
    TlsTestServer server;
    if (framing == "length")
        server.enqueue(withLength("HTTP/1.1 200 OK", body));
    else if (framing == "chunked")
        server.enqueue("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" +
                       testsupport::chunked(body, 65536));
    else
        server.enqueue(Script("HTTP/1.1 200 OK\r\n\r\n" + body).close());
    Client client;
    QString text;
    // The second argument is the limit, and the failure message repeats it.
    auto failure = failureOf([&] { text = client.http.Get(url(server, "/doc"), 1048576); });
    QCOMPARE(failure.value_or(QString()),
             fails ? QStringLiteral("The response body is larger than 1048576 bytes.") : QString());
    if (!fails)
        QCOMPARE(text.size(), size);
}

// QTEST_GUILESS_MAIN builds main around a QCoreApplication. The .moc include is needed because the
// Q_OBJECT class is declared in this .cpp file.
QTEST_GUILESS_MAIN(TestHttpExchange)
#include "tst_http_exchange.moc"
