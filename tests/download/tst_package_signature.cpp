// The package signature check against files signed by the real minisign
// program: both signature forms, the keys, the trusted comment and what it
// binds the package to, the format of each line of a .minisig file, and the
// bound on the legacy form.

#include "DownloadFixture.h"
#include "ExceptionQt.h"
#include "MinisignCli.h"
#include "PackageSignature.h"
#include "Platform.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <optional>

using namespace downloadtest;

namespace {

// Messages are compared word for word against what the check throws.
const QString notValid = QStringLiteral("The package signature is not valid.");
const QString commentNotValid =
    QStringLiteral("The trusted comment of the package signature is not valid.");
const QString address = QStringLiteral("https://localhost/pacotes/Vantra.zip");

// Builds the message for a trusted comment that parses but breaks a field rule, as in "has no
// "file:" field".
QString commentFault(const QString& fault) {
    return QStringLiteral("The trusted comment of the package signature ") + fault + u'.';
}

// The message when the trusted comment's file: field differs from the last path segment of the
// package address; an empty `addressed` stands for an address with no name.
QString otherFile(const QString& signedFor, const QString& addressed) {
    return QStringLiteral("The package signature is for the file \"%1\", not for \"%2\", the "
                          "name the package address ends with.")
        .arg(signedFor, addressed);
}

// Key IDs as the updater prints them, all sixteen digits of the number their eight
// bytes make (minisign's own comment line drops leading zeros): from the key lines.
QString keyId(const QString& keyLine) {
    // Bytes 2 to 9 of the decoded key line are the key ID, stored least significant byte first.
    QByteArray id = QByteArray::fromBase64(keyLine.toLatin1()).mid(2, 8);
    // Reversing puts the most significant byte first, so the hex reads as the number and keeps
    // leading zero digits, always 16 of them.
    std::reverse(id.begin(), id.end());
    return QString::fromLatin1(id.toHex().toUpper());
}

// The check's verdict: the signing time, or the failure's message.
struct Verdict {
    // Stays -1 when the check throws.
    qint64 signedAt = -1;
    QString failure;
};

// Turns a thrown exception into its message so that rows can compare failures as text; `signedAt`
// is kept only when nothing was thrown.
Verdict check(platform::File& file, const QByteArray& signature, const QStringList& keys,
              const QString& packageAddress) {
    Verdict verdict;
    try {
        verdict.signedAt = verificarAssinaturaPacote(file, signature, keys, packageAddress);
    } catch (const std::exception& e) {
        verdict.failure = errorMessage(e);
    }
    return verdict;
}

// The peak resident size since the last reset, and the reset (Linux).
qint64 peakResidentKiB() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    // The line reads like "VmHWM:  12345 kB": dropping the six-character label and splitting on
    // spaces yields 12345, in KiB; -1 when the file or the line is missing.
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    return -1;
}

bool resetPeakResident() {
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    // Writing "5" to clear_refs resets the peak resident size on Linux; true only if the file
    // opened and its one byte was written.
    return clear.open(QIODevice::WriteOnly) && clear.write("5") == 1;
}

// The message when the .minisig text cannot be parsed at all, with the reason in parentheses.
QString malformed(const QString& reason) {
    return QStringLiteral("The package signature file is not in the minisign format (%1).")
        .arg(reason);
}

// Splits on LF and drops the empty piece after a final line end, so "a\nb\n" gives two lines; CRLF
// lines keep their CR.
QList<QByteArray> lines(const QByteArray& sig) {
    QList<QByteArray> l = sig.split('\n');
    if (!l.isEmpty() && l.last().isEmpty())
        l.removeLast();
    return l;
}

QByteArray joined(const QList<QByteArray>& l) {
    // The reverse of `lines`, always ending with a line end, as minisign writes its files.
    return l.join('\n') + '\n';
}

// The signature line with its two-byte algorithm replaced.
QByteArray withAlgorithm(const QByteArray& line, const char* algorithm) {
    QByteArray bytes = QByteArray::fromBase64(line);
    // The first two decoded bytes name the algorithm: "ED" for the default hashed form and "Ed"
    // for the legacy form, as initTestCase asserts.
    bytes.replace(0, 2, algorithm);
    return bytes.toBase64();
}

// The signature line with the key ID of `from`.
QByteArray withKeyIdOf(const QByteArray& line, const QByteArray& from) {
    QByteArray bytes = QByteArray::fromBase64(line);
    // Copies the key ID at bytes 2 to 9 of a public key line into the same place in a signature
    // line, leaving the signature bytes as they were.
    bytes.replace(2, 8, QByteArray::fromBase64(from).mid(2, 8));
    return bytes.toBase64();
}

} // namespace

class PackageSignatureTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void verification_data();
    void verification();
    void builtInKeyMustBeAMinisignKey_data();
    void builtInKeyMustBeAMinisignKey();
    void legacyFormBounded_data();
    void legacyFormBounded();

private:
    // The package signed with the test key, with this trusted comment.
    QByteArray signedWith(const QString& comment);

    // `hashed_` and `legacy_` are the package signed in each form with the test key; `otherKey_`
    // and `thirdKey_` are signed with keys generated in `dir_`; `named_` is a copy of the package
    // signed under a name with a space and a non-ASCII letter.
    QTemporaryDir dir_;
    QString package_;
    std::string content_;
    QByteArray hashed_, legacy_, otherKey_, thirdKey_, named_;
    QString otherPublicKey_, thirdPublicKey_;
};

// Default hashed form with the test secret key, and `comment` as the trusted comment, so each
// field rule can be tried on a real signature.
QByteArray PackageSignatureTest::signedWith(const QString& comment) {
    return minisigncli::sign(package_, false, minisigncli::testSecretKey(), comment);
}

void PackageSignatureTest::initTestCase() {
    // Over several read blocks, so that the hash is fed in pieces.
    content_ = patterned(200000);
    package_ = dir_.path() + QStringLiteral("/Vantra.zip");
    writeFile(package_.toStdString(), content_);
    hashed_ = minisigncli::sign(package_);
    legacy_ = minisigncli::sign(package_, true);
    // Two more key pairs are generated inside `dir_`; their public keys are read back after
    // signing, for rows that trust them.
    otherKey_ = minisigncli::sign(package_, false, minisigncli::generateKeyPair(dir_.path()));
    thirdKey_ = minisigncli::sign(
        package_, false, minisigncli::generateKeyPair(dir_.path(), QStringLiteral("third")));
    otherPublicKey_ = minisigncli::publicKey(dir_.path());
    thirdPublicKey_ = minisigncli::publicKey(dir_.path(), QStringLiteral("third"));
    // The same package under a name that an address must percent-encode.
    const QString named = dir_.path() + QStringLiteral("/Vantra versão 2.zip");
    writeFile(named.toStdString(), content_);
    named_ = minisigncli::sign(named);
    QVERIFY(!hashed_.isEmpty() && !legacy_.isEmpty() && !otherKey_.isEmpty() &&
            !thirdKey_.isEmpty() && !named_.isEmpty());
    QVERIFY(!otherPublicKey_.isEmpty() && !thirdPublicKey_.isEmpty());
    // minisign's default trusted comment carries the file name as it is on disk, unencoded, which
    // the percent-encoded address row relies on.
    QVERIFY(named_.contains("\tfile:Vantra versão 2.zip\t"));
    // Confirms minisign produced each form, so the two loops below really test both.
    QVERIFY(QByteArray::fromBase64(lines(hashed_)[1]).startsWith("ED"));
    QVERIFY(QByteArray::fromBase64(lines(legacy_)[1]).startsWith("Ed"));
}

// Each row sets a signature, an optional flipped byte of the package, the download address and the
// trusted keys, and expects either a failure message or the signing time.
void PackageSignatureTest::verification_data() {
    QTest::addColumn<QByteArray>("signature");
    QTest::addColumn<int>("changedByte");        // -1: the package as signed
    QTest::addColumn<QString>("packageAddress"); // where the package was downloaded from
    QTest::addColumn<QStringList>("keys");       // the updater's
    QTest::addColumn<QString>("failure");        // empty: valid
    QTest::addColumn<qint64>("signedAt");        // when valid

    const QStringList testKey{minisigncli::testPublicKey()};
    const QStringList twoKeys{minisigncli::testPublicKey(), otherPublicKey_};

    // The same rows run once for each form, tagged "ED:" or "Ed:".
    for (bool legacy : {false, true}) {
        const QByteArray sig = legacy ? legacy_ : hashed_;
        const qint64 at = minisigncli::signedAt(sig);
        const QList<QByteArray> l = lines(sig);
        const char* form = legacy ? "Ed" : "ED";
        auto row = [&](const char* name) -> QTestData& {
            return QTest::addRow("%s: %s", form, name);
        };
        auto valid = [&](const char* name, const QByteArray& signature) {
            row(name) << signature << -1 << address << testKey << QString() << at;
        };
        auto invalid = [&](const char* name, const QByteArray& signature, int changed,
                           const QString& failure) {
            row(name) << signature << changed << address << testKey << failure << qint64(-1);
        };

        valid("as signed, with minisign's default comment", sig);
        // Line ends may be CRLF.
        valid("CRLF line ends", QByteArray(sig).replace("\n", "\r\n"));
        valid("no final line end", sig.chopped(1));
        // The first line is outside everything minisign signs, so any text there passes.
        valid("untrusted comment changed",
              joined({"untrusted comment: anything at all", l[1], l[2], l[3]}));
        // Flipping one byte of the package, first or last, must fail the package signature.
        invalid("first byte of the package changed", sig, 0, notValid);
        invalid("last byte of the package changed", sig, int(content_.size() - 1), notValid);
        // The global signature covers the trusted comment, so one added character fails that check
        // instead.
        invalid("trusted comment changed", joined({l[0], l[1], l[2] + "x", l[3]}), -1,
                commentNotValid);
        // The fourth line comes from the other form's file, which signs a different signature
        // line, so the global check fails.
        invalid("global signature of another signature",
                joined({l[0], l[1], l[2], lines(legacy ? hashed_ : legacy_)[3]}), -1,
                commentNotValid);
        // Claiming the other form makes the check verify hashed bytes as raw ones or raw as
        // hashed, so the package signature fails.
        invalid("other form claimed",
                joined({l[0], withAlgorithm(l[1], legacy ? "ED" : "Ed"), l[2], l[3]}), -1,
                notValid);
    }

    // What the trusted comment binds the package to, with comments the maker
    // could give minisign's -t.
    struct Comment {
        const char* tag;
        const char* comment;
        QString failure;
        qint64 signedAt;
    };
    // The rules these rows fix: fields in any order and extra fields are allowed; file: must equal
    // the address's name exactly, case included, with no path; each of timestamp: and file: must
    // appear once; timestamp: must be a non-negative decimal no later than the year 9999 and
    // within 64 bits.
    const Comment comments[] = {
        {"fields in another order",
         "hashed\tfile:Vantra.zip\ttimestamp:1700000000",
         {},
         1700000000},
        {"an extra field",
         "timestamp:1700000000\tfile:Vantra.zip\thashed\tcanal:estável",
         {},
         1700000000},
        {"the last second of the year 9999",
         "timestamp:253402300799\tfile:Vantra.zip",
         {},
         253402300799},
        {"no timestamp:", "file:Vantra.zip\thashed", commentFault("has no \"timestamp:\" field"),
         -1},
        {"no file:", "timestamp:1700000000\thashed", commentFault("has no \"file:\" field"), -1},
        {"a field that only begins like file:", "timestamp:1700000000\tfilename:Vantra.zip",
         commentFault("has no \"file:\" field"), -1},
        {"no fields at all", "Vantra 2.0", commentFault("has no \"timestamp:\" field"), -1},
        {"another file:", "timestamp:1700000000\tfile:Vantra-beta.zip\thashed",
         otherFile("Vantra-beta.zip", "Vantra.zip"), -1},
        {"a file: that differs only in letter case", "timestamp:1700000000\tfile:vantra.zip",
         otherFile("vantra.zip", "Vantra.zip"), -1},
        {"a file: with a path", "timestamp:1700000000\tfile:pacotes/Vantra.zip",
         otherFile("pacotes/Vantra.zip", "Vantra.zip"), -1},
        {"two file: fields", "timestamp:1700000000\tfile:Vantra.zip\tfile:Outro.zip",
         commentFault("has more than one \"file:\" field"), -1},
        {"two timestamp: fields", "timestamp:1\ttimestamp:1700000000\tfile:Vantra.zip",
         commentFault("has more than one \"timestamp:\" field"), -1},
        {"a timestamp: that is not a number", "timestamp:ontem\tfile:Vantra.zip",
         commentFault("has a \"timestamp:\" field that is not a time in seconds (\"ontem\")"), -1},
        {"an empty timestamp:", "timestamp:\tfile:Vantra.zip",
         commentFault("has a \"timestamp:\" field that is not a time in seconds (\"\")"), -1},
        {"a negative timestamp:", "timestamp:-1\tfile:Vantra.zip",
         commentFault("has a \"timestamp:\" field that is not a time in seconds (\"-1\")"), -1},
        {"a timestamp: past the year 9999", "timestamp:253402300800\tfile:Vantra.zip",
         commentFault("has a \"timestamp:\" field that is not a time in seconds "
                      "(\"253402300800\")"),
         -1},
        {"a timestamp: beyond 64 bits", "timestamp:99999999999999999999999\tfile:Vantra.zip",
         commentFault("has a \"timestamp:\" field that is not a time in seconds "
                      "(\"99999999999999999999999\")"),
         -1},
    };
    // Each comment is signed by minisign here, so only the comment's content can make a row fail.
    for (const Comment& c : comments) {
        const QByteArray sig = signedWith(QString::fromUtf8(c.comment));
        QTest::newRow(c.tag) << sig << -1 << address << testKey << c.failure << c.signedAt;
    }

    // The name the address ends with, as the server reads the address.
    const qint64 at = minisigncli::signedAt(hashed_);
    struct Address {
        const char* tag;
        QString address;
        QByteArray signature;
        QString failure;
    };
    // The name is the last path segment, decoded once, with backslashes taken as slashes and any
    // query or fragment dropped; an address with no name compares as empty.
    const Address addresses[] = {
        {"a percent-encoded package address",
         QStringLiteral("https://localhost/pacotes/Vantra%20vers%C3%A3o%202.zip"),
         named_,
         {}},
        {"a plain letter percent-encoded",
         QStringLiteral("https://localhost/pacotes/Vantra%2ezip"),
         hashed_,
         {}},
        {"a query and a fragment",
         QStringLiteral("https://localhost/pacotes/Vantra.zip?lote=3&x=/a.zip#fim"),
         hashed_,
         {}},
        {"backslashes before the query",
         QStringLiteral("https://localhost\\pacotes\\Vantra.zip"),
         hashed_,
         {}},
        {"an address without a path", QStringLiteral("https://localhost"), hashed_,
         otherFile("Vantra.zip", {})},
        {"an address naming a directory", QStringLiteral("https://localhost/pacotes/"), hashed_,
         otherFile("Vantra.zip", {})},
        {"a name decoded only once", QStringLiteral("https://localhost/pacotes/Vantra%252ezip"),
         hashed_, otherFile("Vantra.zip", QStringLiteral("Vantra%2ezip"))},
        {"a percent sign that is no escape", QStringLiteral("https://localhost/pacotes/Vantra%zip"),
         hashed_, otherFile("Vantra.zip", QStringLiteral("Vantra%zip"))},
        {"the name only in the query", QStringLiteral("https://localhost/baixar?f=Vantra.zip"),
         hashed_, otherFile("Vantra.zip", QStringLiteral("baixar"))},
    };
    // The expected time is read only for valid rows, since failing rows compare no time.
    for (const Address& a : addresses)
        QTest::newRow(a.tag) << a.signature << -1 << a.address << testKey << a.failure
                             << (a.failure.isEmpty() ? minisigncli::signedAt(a.signature) : -1);

    // While the signing key changes, either of two keys signs.
    QTest::newRow("signed with the first of two keys")
        << hashed_ << -1 << address << twoKeys << QString() << at;
    QTest::newRow("signed with the second of two keys")
        << otherKey_ << -1 << address << twoKeys << QString() << minisigncli::signedAt(otherKey_);
    // The message gives the signature's key ID, then every trusted ID in the order the updater
    // holds them.
    QTest::newRow("signed with a third key")
        << thirdKey_ << -1 << address << twoKeys
        << QStringLiteral("The package was signed with another key (key ID %1; this updater "
                          "trusts %2 and %3).")
               .arg(keyId(thirdPublicKey_), keyId(minisigncli::testPublicKey()),
                    keyId(otherPublicKey_))
        << qint64(-1);
    QTest::newRow("signed with another key")
        << otherKey_ << -1 << address << testKey
        << QStringLiteral("The package was signed with another key (key ID %1; this updater "
                          "trusts %2).")
               .arg(keyId(otherPublicKey_), keyId(minisigncli::testPublicKey()))
        << qint64(-1);

    const QList<QByteArray> l = lines(hashed_);
    const QList<QByteArray> other = lines(otherKey_);
    auto malformedRow = [&](const char* tag, const QByteArray& signature, const QString& failure) {
        QTest::newRow(tag) << signature << -1 << address << testKey << failure << qint64(-1);
    };
    // Relabelled with the test key's ID, the other key's signature passes the key lookup, then
    // fails verification under the wrong key.
    malformedRow("another key's signature under our key ID",
                 joined({other[0], withKeyIdOf(other[1], minisigncli::testPublicKey().toLatin1()),
                         other[2], other[3]}),
                 notValid);
    // Counts are taken after a final line end is dropped, so an empty file has 0 lines and a
    // one-line error page has 1.
    malformedRow("empty", QByteArray(), malformed("expected 4 lines, found 0"));
    malformedRow("an error page", QByteArray("<html><body>Not here</body></html>\n"),
                 malformed("expected 4 lines, found 1"));
    malformedRow("untrusted comment missing", joined({l[1], l[2], l[3]}),
                 malformed("expected 4 lines, found 3"));
    malformedRow("a fifth line", joined({l[0], l[1], l[2], l[3], "x"}),
                 malformed("expected 4 lines, found 5"));
    malformedRow("first line without its prefix", joined({"untrusted: x", l[1], l[2], l[3]}),
                 malformed("the first line is not an untrusted comment"));
    malformedRow("control character in the untrusted comment",
                 joined({l[0] + '\x1b', l[1], l[2], l[3]}),
                 malformed("the first line is not an untrusted comment"));
    // "!" is outside the base64 alphabet.
    malformedRow("signature line not base64", joined({l[0], "!" + l[1].mid(1), l[2], l[3]}),
                 malformed("the second line is not a signature"));
    // Four base64 characters fewer is three bytes fewer than a signature needs.
    malformedRow("signature line short", joined({l[0], l[1].chopped(4), l[2], l[3]}),
                 malformed("the second line is not a signature"));
    // A trailing space makes the line invalid instead of being trimmed.
    malformedRow("signature line with a space", joined({l[0], l[1] + ' ', l[2], l[3]}),
                 malformed("the second line is not a signature"));
    // Well-formed base64 with an unknown two-byte algorithm is a format error, not a failed
    // signature.
    malformedRow("unknown algorithm", joined({l[0], withAlgorithm(l[1], "EX"), l[2], l[3]}),
                 malformed("unknown signature algorithm"));
    // Dropping the first character breaks the "trusted comment: " prefix.
    malformedRow("third line without its prefix", joined({l[0], l[1], l[2].mid(1), l[3]}),
                 malformed("the third line is not a trusted comment"));
    malformedRow("control character in the trusted comment",
                 joined({l[0], l[1], l[2] + '\x01', l[3]}),
                 malformed("the third line is not a trusted comment"));
    malformedRow("global signature line short", joined({l[0], l[1], l[2], l[3].chopped(4)}),
                 malformed("the fourth line is not a signature"));
}

// Writes the package, with one byte flipped if asked, to a new file and checks it against the
// row's signature.
void PackageSignatureTest::verification() {
    QFETCH(QByteArray, signature);
    QFETCH(int, changedByte);
    QFETCH(QString, packageAddress);
    QFETCH(QStringList, keys);
    QFETCH(QString, failure);
    QFETCH(qint64, signedAt);
    // Guards the table: only the "empty" row may carry no signature.
    QVERIFY(!signature.isEmpty() || failure.contains(u"found 0"));
    std::string content = content_;
    // XOR with 0x01 flips the lowest bit of that byte, a one-bit change.
    if (changedByte >= 0)
        content[std::size_t(changedByte)] ^= 0x01;
    platform::File file =
        platform::File::openExclusive(platform::Path((dir_.path() + "/checked.zip").toStdString()));
    file.write(content.data(), content.size()); // left at its end: the check reads from the start
    const Verdict verdict = check(file, signature, keys, packageAddress);
    QCOMPARE(verdict.failure, failure);
    if (failure.isEmpty())
        QCOMPARE(verdict.signedAt, signedAt);
}

// Three ways a trusted key can be unusable: a character outside base64, a decoded key one byte
// short, and an algorithm other than "Ed".
void PackageSignatureTest::builtInKeyMustBeAMinisignKey_data() {
    QTest::addColumn<QString>("key");
    const QByteArray good = QByteArray::fromBase64(minisigncli::testPublicKey().toLatin1());
    QTest::newRow("not base64") << QString(minisigncli::testPublicKey()).replace(5, 1, u'*');
    QTest::newRow("one byte short") << QString::fromLatin1(good.chopped(1).toBase64());
    QTest::newRow("not an Ed25519 key")
        << QString::fromLatin1(QByteArray(good).replace(0, 2, "Ex").toBase64());
}

// A bad built-in key is reported as such, not as a signature failure.
void PackageSignatureTest::builtInKeyMustBeAMinisignKey() {
    QFETCH(QString, key);
    platform::File file =
        platform::File::openExclusive(platform::Path((dir_.path() + "/checked.zip").toStdString()));
    file.write(content_.data(), content_.size());
    const QString expected =
        QStringLiteral("The updater's public key is not a minisign public key.");
    // Listing a good key first does not help: every trusted key must be valid.
    QCOMPARE(check(file, hashed_, {key}, address).failure, expected);
    // Whichever of two it is.
    QCOMPARE(check(file, hashed_, {minisigncli::testPublicKey(), key}, address).failure, expected);
}

// The legacy form is checked in memory: a package over 64 MiB is refused
// before it is read, whoever chose the form. Sparse packages, signed by
// minisign -l.
void PackageSignatureTest::legacyFormBounded_data() {
    // The bound is 64 << 20 = 67108864 bytes, so the two rows sit exactly at the bound and one
    // byte over it.
    QTest::addColumn<qint64>("size");
    QTest::addColumn<QString>("failure");
    constexpr qint64 bound = qint64(64) << 20;
    QTest::newRow("64 MiB: checked") << bound << QString();
    QTest::newRow("one byte more: refused")
        << bound + 1
        << QStringLiteral("The package signature uses the legacy form, which this updater checks "
                          "only up to 64 MiB; sign with minisign's default.");
}

void PackageSignatureTest::legacyFormBounded() {
    QFETCH(qint64, size);
    QFETCH(QString, failure);
    QTemporaryDir dir;
    const QString path = dir.path() + QStringLiteral("/Vantra.zip");
    platform::File file = platform::File::openExclusive(platform::Path(path.toStdString()));
    // Truncating the empty file to `size` gives a sparse package of zero bytes, signed without
    // writing that much to disk.
    file.truncate(std::uint64_t(size));
    const QByteArray signature = minisigncli::sign(path, true);
    // Confirms the legacy form, since the bound applies only to it.
    QVERIFY(QByteArray::fromBase64(lines(signature)[1]).startsWith("Ed"));

    // Resets the peak first, so the growth measured covers only the check.
    QVERIFY(resetPeakResident());
    const qint64 before = peakResidentKiB();
    const Verdict verdict = check(file, signature, {minisigncli::testPublicKey()}, address);
    const qint64 grown = peakResidentKiB() - before;
    QCOMPARE(verdict.failure, failure);
    const QString peak = QStringLiteral("peak grew by %1 KiB").arg(grown);
    // A 64 MiB package checked in memory must raise the peak by at least 65536 KiB.
    if (failure.isEmpty()) {
        QCOMPARE(verdict.signedAt, minisigncli::signedAt(signature));
        // The measure sees a package held in memory.
        QVERIFY2(grown >= size / 1024, qPrintable(peak));
    } else {
        // A refused package must raise the peak by less than 4 MiB, showing it was refused before
        // being read.
        QVERIFY2(grown < 4 * 1024, qPrintable(peak));
    }
}

QTEST_GUILESS_MAIN(PackageSignatureTest)
#include "tst_package_signature.moc"
