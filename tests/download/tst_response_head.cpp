// The rules of a response head, fed raw head bytes line by line as libcurl
// hands them over: each row gives the bytes received and the exact outcome.

#include "ExceptionQt.h"
#include "ResponseHead.h"

#include <QTest>

#include <string>

namespace {

// What the head tells once the bytes are read: "<status line> | accepted or
// refused | framing", "undecided", or "error: <message>".
QString outcomeOf(const std::string& raw) {
    ResponseHead head;
    try {
        // Cuts the bytes into pieces that each end just after a line feed, as libcurl hands head
        // lines over; a tail with no line feed is fed whole. For "A\nB" the head gets "A\n", then
        // "B".
        for (std::size_t start = 0; start < raw.size();) {
            std::size_t end = raw.find('\n', start);
            end = end == std::string::npos ? raw.size() : end + 1;
            // Each piece keeps its carriage return and line feed, so the head sees exactly the
            // received bytes and does its own line-length counting.
            head.feed(std::string_view(raw).substr(start, end - start));
            start = end;
        }
    } catch (const std::exception& e) {
        // Any throw from feed ends the row with its message, and the head is not queried
        // afterwards; the shared texts invalidLength and tooLong below are built this way.
        return QStringLiteral("error: ") + errorMessage(e);
    }
    // Undecided means no blank line has yet closed a final head, either because it was never sent
    // or because only interim answers arrived.
    if (!head.decided())
        return QStringLiteral("undecided");
    QString framing;
    // Each framing maps to a fixed word, and only Length adds the count. A Content-Length of 0
    // still prints "no body", because the head reports None for it (row "length 0").
    switch (head.framing()) {
    case ResponseHead::Framing::None:
        framing = QStringLiteral("no body");
        break;
    case ResponseHead::Framing::Chunked:
        framing = QStringLiteral("chunked");
        break;
    case ResponseHead::Framing::Length:
        framing = QStringLiteral("length %1").arg(head.announcedLength());
        break;
    case ResponseHead::Framing::UntilClose:
        framing = QStringLiteral("until close");
        break;
    }
    // The status line is printed verbatim, so doubled and trailing spaces in the reason must
    // appear in the expected text too.
    QString outcome =
        QString::fromStdString(head.statusLine()) +
        (head.refused() ? QStringLiteral(" | refused | ") : QStringLiteral(" | accepted | ")) +
        framing;
    // Type, range and validator are appended only when non-empty and always in this order, so
    // every expected string must list them in the same order.
    if (!head.contentType().empty())
        outcome += QStringLiteral(" | type ") + QString::fromStdString(head.contentType());
    if (!head.contentRange().empty())
        outcome += QStringLiteral(" | range ") + QString::fromStdString(head.contentRange());
    if (!head.rangeValidator().empty())
        outcome +=
            QStringLiteral(" | resumable by ") + QString::fromStdString(head.rangeValidator());
    return outcome;
}

// Expected outcomes shared by several rows: the "error: " prefix that outcomeOf adds, followed by
// the head's message.
const char* const invalidLength = "error: The response has an invalid Content-Length.";
const char* const tooLong = "error: Max line length exceeded.";

} // namespace

class TestResponseHead : public QObject {
    Q_OBJECT

private slots:
    void outcome_data();
    void outcome();
};

void TestResponseHead::outcome_data() {
    QTest::addColumn<QByteArray>("raw");
    QTest::addColumn<QString>("outcome");
    // Taking std::string lets expected outcomes be built by concatenation, as the long-line rows
    // below do.
    auto row = [](const char* name, const std::string& raw, const std::string& outcome) {
        QTest::newRow(name) << QByteArray::fromStdString(raw) << QString::fromStdString(outcome);
    };

    // Status and verdict.
    row("200 with a length", "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\n",
        "HTTP/1.1 200 OK | accepted | length 4");
    row("bare line feeds", "HTTP/1.1 200 OK\nContent-Length: 4\n\n",
        "HTTP/1.1 200 OK | accepted | length 4");
    // Across these rows, 2xx codes such as 299 and 201 are accepted, while 101, 199, 302 and 304
    // are refused.
    row("299", "HTTP/1.1 299 Whatever\r\n\r\n", "HTTP/1.1 299 Whatever | accepted | until close");
    row("reason kept as sent", "HTTP/1.1 404 Nicht  gefunden \r\nContent-Length: 1\r\n\r\n",
        "HTTP/1.1 404 Nicht  gefunden  | refused | length 1");
    row("302 with Location",
        "HTTP/1.1 302 Found\r\nLocation: https://localhost:1/elsewhere\r\nContent-Length: "
        "5\r\n\r\n",
        "HTTP/1.1 302 Found | refused | length 5");
    row("301 without Location", "HTTP/1.1 301 Moved Permanently\r\nContent-Length: 0\r\n\r\n",
        "HTTP/1.1 301 Moved Permanently | refused | no body");
    // A Location field refuses a 200, whatever its case, but not a 201, and an empty Location is
    // ignored.
    row("200 with Location", "HTTP/1.1 200 OK\r\nlocation: /x\r\n\r\n",
        "HTTP/1.1 200 OK | refused | until close");
    row("201 with Location", "HTTP/1.1 201 Created\r\nLocation: /x\r\n\r\n",
        "HTTP/1.1 201 Created | accepted | until close");
    row("200 with an empty Location", "HTTP/1.1 200 OK\r\nLocation: \r\n\r\n",
        "HTTP/1.1 200 OK | accepted | until close");
    // A 204 reports no body even though it announces a length of 7.
    row("204", "HTTP/1.1 204 No Content\r\nContent-Length: 7\r\n\r\n",
        "HTTP/1.1 204 No Content | accepted | no body");
    row("304", "HTTP/1.1 304 Not Modified\r\n\r\n",
        "HTTP/1.1 304 Not Modified | refused | no body");
    row("101", "HTTP/1.1 101 Switching Protocols\r\nUpgrade: other\r\n\r\n",
        "HTTP/1.1 101 Switching Protocols | refused | until close");
    // 199 is not taken as interim, so the head decides on it and the following 200 is never read.
    row("199 is not interim", "HTTP/1.1 199 Odd\r\n\r\nHTTP/1.1 200 OK\r\n\r\n",
        "HTTP/1.1 199 Odd | refused | until close");
    row("code that is not a number", "HTTP/1.1 abc OK\r\n\r\n",
        "HTTP/1.1 abc OK | refused | until close");
    row("code with a sign", "HTTP/1.1 +200 OK\r\n\r\n", "HTTP/1.1 +200 OK | refused | until close");
    // With ten digits the code is refused, while nine digits with leading zeros still read as 200.
    row("ten-digit code", "HTTP/1.1 0000000200 OK\r\n\r\n",
        "HTTP/1.1 0000000200 OK | refused | until close");
    row("nine-digit code", "HTTP/1.1 000000200 OK\r\n\r\n",
        "HTTP/1.1 000000200 OK | accepted | until close");
    // Without a space, the whole line becomes the status line and the answer is refused.
    row("status line without a space", "HTTP/1.1\r\n\r\n", "HTTP/1.1 | refused | until close");
    // The content type loses the whitespace around it but keeps its inner parameters as sent.
    row("content type kept",
        "HTTP/1.1 200 OK\r\nContent-Type:  text/plain; charset=cp1252 \r\n\r\n",
        "HTTP/1.1 200 OK | accepted | until close | type text/plain; charset=cp1252");
    row("line without a colon passed over",
        "HTTP/1.1 200 OK\r\nnonsense\r\nContent-Length: 2\r\n\r\n",
        "HTTP/1.1 200 OK | accepted | length 2");

    // Interim answers: the real one follows, and none of their fields stay.
    row("100 then 200", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n",
        "HTTP/1.1 200 OK | accepted | length 5");
    row("102 and 103 then 200",
        "HTTP/1.1 102 Processing\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: </s.css>\r\n\r\n"
        "HTTP/1.1 200 OK\r\n\r\n",
        "HTTP/1.1 200 OK | accepted | until close");
    // Fields of interim answers, such as X-A here, are dropped when the next status line starts.
    row("two 100s then 404",
        "HTTP/1.1 100 Continue\r\nX-A: 1\r\n\r\nHTTP/1.1 100 Continue\r\n\r\n"
        "HTTP/1.1 404 Not Found\r\n\r\n",
        "HTTP/1.1 404 Not Found | refused | until close");
    row("interim fields forgotten",
        "HTTP/1.1 100 Continue\r\nContent-Length: 5\r\nLocation: /x\r\nTransfer-Encoding: "
        "chunked\r\n\r\nHTTP/1.1 200 OK\r\n\r\n",
        "HTTP/1.1 200 OK | accepted | until close");
    row("head not ended", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n", "undecided");
    row("only an interim answer", "HTTP/1.1 100 Continue\r\n\r\n", "undecided");

    // Framing.
    row("length 0", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n",
        "HTTP/1.1 200 OK | accepted | no body");
    row("chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n",
        "HTTP/1.1 200 OK | accepted | chunked");
    row("CHUNKED", "HTTP/1.1 200 OK\r\nTRANSFER-ENCODING: CHUNKED\r\n\r\n",
        "HTTP/1.1 200 OK | accepted | chunked");
    // Transfer-Encoding lines are joined into one list and compared without regard to case; the
    // error message below shows the list lowercased.
    row("chunked last of two lines",
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\nTransfer-Encoding:  Chunked \r\n\r\n",
        "HTTP/1.1 200 OK | accepted | chunked");
    row("empty codings passed over", "HTTP/1.1 200 OK\r\nTransfer-Encoding: , chunked ,\r\n\r\n",
        "HTTP/1.1 200 OK | accepted | chunked");
    // Chunked framing wins over a Content-Length in either order, even one of 0.
    row("chunked before a length",
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Length: 9\r\n\r\n",
        "HTTP/1.1 200 OK | accepted | chunked");
    row("chunked with length 0",
        "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nTransfer-Encoding: chunked\r\n\r\n",
        "HTTP/1.1 200 OK | accepted | chunked");
    row("another coding and a length",
        "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nTransfer-Encoding: notchunked\r\n\r\n",
        "HTTP/1.1 200 OK | accepted | length 3");
    // Chunked must be the last coding, whether the codings share one line or span two.
    row("chunked not last", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked, gzip\r\n\r\n",
        "error: The response has an unsupported Transfer-Encoding: chunked, gzip");
    row("chunked not last over two lines",
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: Chunked\r\nTransfer-Encoding: GZIP\r\n\r\n",
        "error: The response has an unsupported Transfer-Encoding: chunked, gzip");
    // When Content-Length repeats, the last value wins, with the tabs around it trimmed.
    row("the last length counts",
        "HTTP/1.1 200 OK\r\nContent-Length: 3\r\ncontent-length:\t5\t\r\n\r\n",
        "HTTP/1.1 200 OK | accepted | length 5");

    // Lengths: a decimal number from 0 to 2^63-1, nothing else.
    auto lengthRow = [&](const char* name, const char* value, const std::string& outcome) {
        // Only the Content-Length value changes between these rows, so each outcome isolates how
        // that value is parsed.
        row(name, std::string("HTTP/1.1 200 OK\r\nContent-Length: ") + value + "\r\n\r\n", outcome);
    };
    // 2^63-1 is the largest accepted value. 2^64+5 would wrap to 5 in 64-bit arithmetic, and it
    // must still be refused.
    lengthRow("length 2^63-1", "9223372036854775807",
              "HTTP/1.1 200 OK | accepted | length 9223372036854775807");
    lengthRow("length 2^63", "9223372036854775808", invalidLength);
    lengthRow("length 2^64", "18446744073709551616", invalidLength);
    lengthRow("length 2^64+5", "18446744073709551621", invalidLength);
    lengthRow("negative length", "-3", invalidLength);
    lengthRow("length with a sign", "+3", invalidLength);
    lengthRow("length with a tail", "3x", invalidLength);
    lengthRow("two numbers", "3 4", invalidLength);
    lengthRow("hexadecimal length", "0x10", invalidLength);
    lengthRow("empty length", "", invalidLength);
    lengthRow("leading zeros", "0007", "HTTP/1.1 200 OK | accepted | length 7");

    // What a later range request may name in If-Range, and a range's answer.
    const std::string ok = "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n";
    // A Last-Modified line appended to a head that already carries an ETag shows which of the two
    // becomes the validator.
    const std::string date = "Last-Modified: Tue, 15 Nov 1994 12:45:26 GMT\r\n";
    // A strong ETag wins over the date.
    row("strong ETag", ok + "ETag: \"v1-abc\"\r\n" + date + "\r\n",
        "HTTP/1.1 200 OK | accepted | length 4 | resumable by \"v1-abc\"");
    // A weak ETag makes the date the validator; without a date, the head has no validator at all.
    row("weak ETag: the date", ok + "ETag: W/\"v1\"\r\n" + date + "\r\n",
        "HTTP/1.1 200 OK | accepted | length 4 | resumable by Tue, 15 Nov 1994 12:45:26 GMT");
    row("weak ETag alone", ok + "ETag: W/\"v1\"\r\n\r\n", "HTTP/1.1 200 OK | accepted | length 4");
    // Two ETags cancel each other, and with no date left there is no validator.
    row("two ETags: neither", ok + "ETag: \"a\"\r\nETag: \"b\"\r\n\r\n",
        "HTTP/1.1 200 OK | accepted | length 4");
    row("ETag without quotes", ok + "ETag: v1\r\n\r\n", "HTTP/1.1 200 OK | accepted | length 4");
    row("ETag with a control character", ok + "ETag: \"v\x01\"\r\n\r\n",
        "HTTP/1.1 200 OK | accepted | length 4");
    row("an empty date", ok + "Last-Modified: \r\n\r\n", "HTTP/1.1 200 OK | accepted | length 4");
    row("206 with its range",
        "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 10-19/20\r\n"
        "Content-Length: 10\r\n\r\n",
        "HTTP/1.1 206 Partial Content | accepted | length 10 | range bytes 10-19/20");
    // Two Content-Range lines leave no range reported.
    row("two ranges: none",
        "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 10-19/20\r\n"
        "Content-Range: bytes 0-9/20\r\nContent-Length: 10\r\n\r\n",
        "HTTP/1.1 206 Partial Content | accepted | length 10");
    // A 416 is refused but still reports its range.
    row("416", "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */20\r\n\r\n",
        "HTTP/1.1 416 Range Not Satisfiable | refused | until close | range bytes */20");

    // Line lengths, the carriage return counted and the line feed not.
    auto line = [](const std::string& start, std::size_t length, const char* end) {
        // Pads start with 'x' up to exactly length characters before end: "X-Long: " is 8
        // characters, plus 16375 x's, giving 16383. Assumes length is at least the size of start.
        return start + std::string(length - start.size(), 'x') + end;
    };
    // A line of 16383 characters plus its carriage return counts 16384 and passes; one more
    // character fails. A bare line feed of 16384 passes because the line feed is not counted.
    const std::string longStatus = line("HTTP/1.1 200 O", 16383, "");
    row("status line at the limit", longStatus + "\r\n\r\n",
        longStatus + " | accepted | until close");
    row("status line over the limit", line("HTTP/1.1 200 O", 16384, "\r\n"), tooLong);
    row("header line at the limit",
        "HTTP/1.1 200 OK\r\n" + line("X-Long: ", 16383, "\r\n") + "Content-Length: 1\r\n\r\n",
        "HTTP/1.1 200 OK | accepted | length 1");
    row("header line over the limit", "HTTP/1.1 200 OK\r\n" + line("X-Long: ", 16384, "\r\n"),
        tooLong);
    row("bare line feed at the limit",
        "HTTP/1.1 200 OK\r\n" + line("X-Long: ", 16384, "\n") + "\r\n",
        "HTTP/1.1 200 OK | accepted | until close");
    // Once the head is decided, later lines are passed over: a 100000-character trailer and an
    // invalid Content-Length raise nothing.
    row("trailers passed over, however long",
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + line("X-T: ", 100000, "\r\n") +
            "Content-Length: x\r\n\r\n",
        "HTTP/1.1 200 OK | accepted | chunked");
}

void TestResponseHead::outcome() {
    QFETCH(QByteArray, raw);
    QFETCH(QString, outcome);
    QCOMPARE(outcomeOf(raw.toStdString()), outcome);
}

// No GUI is needed, since only the head is exercised.
QTEST_GUILESS_MAIN(TestResponseHead)
#include "tst_response_head.moc"
