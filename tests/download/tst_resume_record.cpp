// The record a broken download leaves beside the package: which answers get
// one, what of a record on the disk is believed, and that nothing read from
// it can put a line break into a request.

#include "ResumeRecord.h"

#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

namespace {

// The address that every row of the record tests uses unless it alters it.
const QString address = QStringLiteral("https://files.example.com/pacotes/Vantra.zip");

ResponseHead headOf(const std::string& raw) {
    ResponseHead head;
    for (std::size_t start = 0; start < raw.size();) {
        // Every head given here ends with a line feed, so the search finds one each time and the
        // +1 keeps that line feed in the piece.
        std::size_t end = raw.find('\n', start) + 1;
        head.feed(std::string_view(raw).substr(start, end - start));
        start = end;
    }
    return head;
}

// The text of a record as written: a fixed first line, then address, validator and length lines,
// each ending in a line feed. The rows mutate this text to test what is refused.
QByteArray recordText(const QByteArray& address, const QByteArray& validator,
                      const QByteArray& length) {
    return "AtualizadorVantra resume 1\naddress=" + address + "\nvalidator=" + validator +
           "\nlength=" + length + "\n";
}

} // namespace

class TestResumeRecord : public QObject {
    Q_OBJECT

private slots:
    void kept_data();
    void kept();
    void believed_data();
    void believed();
    void onTheDisk();
};

void TestResumeRecord::kept_data() {
    QTest::addColumn<QString>("head");
    QTest::addColumn<QString>("address");
    // In these rows a record is only made from a known length and a strong ETag or a date.
    QTest::addColumn<QString>("validator"); // empty: no record
    const QString ok = QStringLiteral("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n");
    QTest::newRow("strong ETag") << ok + "ETag: \"a1\"\r\n\r\n" << address << "\"a1\"";
    QTest::newRow("only Last-Modified")
        << ok + "Last-Modified: Tue, 15 Nov 1994 12:45:26 GMT\r\n\r\n"
        << address << "Tue, 15 Nov 1994 12:45:26 GMT";
    QTest::newRow("weak ETag") << ok + "ETag: W/\"a1\"\r\n\r\n" << address << "";
    QTest::newRow("no validator") << ok + "\r\n" << address << "";
    // Chunked and until-close bodies announce no length, so they leave no record even with a
    // strong ETag.
    QTest::newRow("chunked: no known length")
        << "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nETag: \"a1\"\r\n\r\n"
        << address << "";
    QTest::newRow("until close: no known length") << "HTTP/1.1 200 OK\r\nETag: \"a1\"\r\n\r\n"
                                                  << address << "";
    // An address holding a line break would add a line to the record, so no record is made.
    QTest::newRow("an address with a line break") << ok + "ETag: \"a1\"\r\n\r\n"
                                                  << address + "\nlength=1"
                                                  << "";
}

void TestResumeRecord::kept() {
    QFETCH(QString, head);
    QFETCH(QString, address);
    QFETCH(QString, validator);
    std::optional<ResumeRecord> record = ResumeRecord::of(address, headOf(head.toStdString()));
    QCOMPARE(record.has_value(), !validator.isEmpty());
    if (!record)
        return;
    QCOMPARE(record->validator, validator.toStdString());
    // Every row expected to keep a record announces a Content-Length of 1000.
    QCOMPARE(record->length, std::uint64_t(1000));
    // The written text must read back as an equal record.
    QCOMPARE(ResumeRecord::fromText(record->text()), record);
}

void TestResumeRecord::believed_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("believed");
    const QByteArray a = address.toUtf8();
    QTest::newRow("as written") << recordText(a, "\"a1\"", "1000") << true;
    QTest::newRow("non-ASCII address")
        << recordText("https://arquivos.example.com/atualização/Vantra.zip", "\"a1\"", "1000")
        << true;
    // Dropping the final line feed makes the record unreadable, so the last line must be complete.
    QTest::newRow("cut short") << recordText(a, "\"a1\"", "1000").chopped(1) << false;
    QTest::newRow("empty") << QByteArray() << false;
    QTest::newRow("another first line")
        << recordText(a, "\"a1\"", "1000").replace("resume 1", "resume 2") << false;
    // A carriage return in the validator could start a new request header line, so the record is
    // refused.
    QTest::newRow("a carriage return in the validator")
        << recordText(a, "\"a1\"\rX-Evil: 1", "1000") << false;
    QTest::newRow("a control character in the validator")
        << recordText(a, "\"a\x01\"", "1000") << false;
    QTest::newRow("an empty validator") << recordText(a, "", "1000") << false;
    QTest::newRow("a carriage return in the address")
        << recordText(a + "\r", "\"a1\"", "1000") << false;
    QTest::newRow("length zero") << recordText(a, "\"a1\"", "0") << false;
    QTest::newRow("length not a number") << recordText(a, "\"a1\"", "12k") << false;
    // The largest unsigned 64-bit value is refused as a length.
    QTest::newRow("length too large") << recordText(a, "\"a1\"", "18446744073709551615") << false;
    QTest::newRow("a line more") << recordText(a, "\"a1\"", "1000") + "x=y\n" << false;
    // An address that is not valid UTF-8 is refused.
    QTest::newRow("not UTF-8") << recordText("https://x/\xff.zip", "\"a1\"", "1000") << false;
}

void TestResumeRecord::believed() {
    QFETCH(QByteArray, text);
    QFETCH(bool, believed);
    QCOMPARE(ResumeRecord::fromText(text).has_value(), believed);
}

// Written to the disk and read back; nothing but a regular file is read, and
// none of them hangs or follows a link.
void TestResumeRecord::onTheDisk() {
    QTemporaryDir dir;
    const platform::Path path =
        (dir.path() + QStringLiteral("/Vantra.zip.resume")).toStdU16String();
    // With no file at the path, nothing is read.
    QVERIFY(!readResumeRecord(path));
    const ResumeRecord record{address, "\"a1\"", 1000};
    writeResumeRecord(path, record);
    QCOMPARE(readResumeRecord(path), record);
    removeResumeRecord(path);
    QVERIFY(!std::filesystem::exists(path));
    // Removing an absent record must not throw.
    removeResumeRecord(path); // nothing there: no error

    // A FIFO at the path must give nothing back rather than block waiting for a writer.
    QCOMPARE(::mkfifo(path.c_str(), 0644), 0);
    QVERIFY(!readResumeRecord(path));
    removeResumeRecord(path);

    const std::filesystem::path elsewhere = (dir.path() + QStringLiteral("/other")).toStdString();
    std::ofstream(elsewhere) << record.text().toStdString();
    // A link at the path is not followed when reading. Writing replaces the link with a regular
    // file and leaves the link's target unchanged, as the next lines check.
    std::filesystem::create_symlink(elsewhere, path);
    QVERIFY(!readResumeRecord(path));
    writeResumeRecord(path, ResumeRecord{address, "\"b2\"", 2000});
    QVERIFY(!std::filesystem::is_symlink(path));
    QCOMPARE(readResumeRecord(path)->validator, std::string("\"b2\""));
    QCOMPARE(ResumeRecord::fromText(QByteArray::fromStdString([&] {
                 std::ifstream in(elsewhere);
                 return std::string(std::istreambuf_iterator<char>(in), {});
             }())),
             record);
}

QTEST_GUILESS_MAIN(TestResumeRecord)
#include "tst_resume_record.moc"
