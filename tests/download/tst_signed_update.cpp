// The update sequence of an updater built with a public key, against the
// loopback file server: a package that the real minisign program signed
// installs and its signing time is kept; any fault of the package or its
// signature, or a package signed before the installed one, changes nothing in
// the Product directory and gives Vantra.exe back; the window's progress bar
// shows the package's download whatever the signature.

#include "PackageSignature.h"
#include "ProgressBar.h"
#include "SignedUpdateFixture.h"
#include "UFormAtualizador.h"

#include <QApplication>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <random>

using namespace signedupdatetest;

namespace {

// A temporary of the staging, anywhere below `dir`.
bool holdsTemporary(const fs::path& dir) {
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with(".vz") && name.ends_with(".tmp"))
            return true;
    }
    return false;
}

// A package whose first entry is followed by 96 KiB that do not compress, so
// that the client hands that entry to the file well before the body ends.
std::string packageWithNoise(const QString& work) {
    const QString content = work + QStringLiteral("/com-ruido");
    QDir().mkpath(content);
    writeFile((content + "/Vantra.exe").toStdString(), newProduct);
    std::mt19937 random(7);
    std::string noise(96 << 10, '\0');
    for (char& c : noise)
        c = static_cast<char>(random());
    writeFile((content + "/ruido.bin").toStdString(), noise);
    const QString zip = content + QStringLiteral(".zip");
    QProcess zipper;
    zipper.setWorkingDirectory(content);
    zipper.start(QStringLiteral("zip"), {QStringLiteral("-q"), zip, QStringLiteral("Vantra.exe"),
                                         QStringLiteral("ruido.bin")});
    if (!zipper.waitForFinished(30000) || zipper.exitCode() != 0)
        return {};
    return readFile(zip.toStdString());
}

} // namespace

class SignedUpdateTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void signedUpdate_data();
    void signedUpdate();
    void noGoingBack();
    void refusedAfterEntriesStaged();

private:
    QTemporaryDir work_;
    std::string package_;
    QByteArray hashed_, legacy_, otherKey_, accented_, otherFile_;
};

void SignedUpdateTest::initTestCase() {
    package_ = packageOf(work_.path(), "2.0");
    QVERIFY(!package_.empty());
    hashed_ = signatureOf(work_.path(), package_);
    const QString zip = work_.path() + QStringLiteral("/Vantra.zip");
    legacy_ = minisigncli::sign(zip, true);
    otherKey_ = minisigncli::sign(zip, false, minisigncli::generateKeyPair(work_.path()));
    accented_ = minisigncli::sign(zip, false, minisigncli::testSecretKey(),
                                  minisigncli::commentSignedAt(1767225600) +
                                      QStringLiteral("\tversão:2.0"));
    otherFile_ = minisigncli::sign(
        zip, false, minisigncli::testSecretKey(),
        minisigncli::commentSignedAt(1767225600, QStringLiteral("Vantra-beta.zip")));
    QVERIFY(!hashed_.isEmpty() && !legacy_.isEmpty() && !otherKey_.isEmpty() &&
            !otherFile_.isEmpty());
    QVERIFY(accented_.contains("versão:2.0"));
}

void SignedUpdateTest::signedUpdate_data() {
    QTest::addColumn<bool>("plaintext");      // the package address is http
    QTest::addColumn<bool>("packageChanged"); // one byte of the served package differs
    QTest::addColumn<QByteArray>("signatureAnswer");
    QTest::addColumn<QByteArray>("keptBefore"); // the kept signing time's file; null: none
    QTest::addColumn<QString>("inner");         // empty: the update succeeds

    auto ok = [](const QByteArray& sig) {
        return QByteArray::fromStdString(
            withLength("HTTP/1.1 200 OK", sig.toStdString(), "Content-Type: text/plain\r\n"));
    };
    QByteArray changedComment = hashed_;
    changedComment.replace("trusted comment: ", "trusted comment: version 9 ");
    QByteArray padded =
        hashed_ + QByteArray(qsizetype(tamanhoMaximoAssinatura) - hashed_.size(), '\n');

    const QByteArray none;
    QTest::newRow("ED") << false << false << ok(hashed_) << none << QString();
    // No Content-Length: a work begin of the signature's own would empty the bar.
    QTest::newRow("ED, served chunked")
        << false << false
        << QByteArray::fromStdString("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n"
                                     "Content-Type: text/plain\r\n\r\n" +
                                     testsupport::chunked(hashed_.toStdString(), 1 << 16))
        << none << QString();
    QTest::newRow("Ed (legacy)") << false << false << ok(legacy_) << none << QString();
    QTest::newRow("ED, plaintext package") << true << false << ok(hashed_) << none << QString();
    QTest::newRow("signature of exactly 64 KiB")
        << false << false << ok(padded) << none << QString();
    // The signed bytes are checked as received, whatever charset the server names.
    QTest::newRow("non-ASCII trusted comment, labelled UTF-16 text")
        << false << false
        << QByteArray::fromStdString(withLength("HTTP/1.1 200 OK", accented_.toStdString(),
                                                "Content-Type: text/plain; charset=utf-16\r\n"))
        << none << QString();
    QTest::newRow("kept time earlier")
        << false << false << ok(hashed_) << QByteArray("timestamp:1700000000\n") << QString();
    QTest::newRow("kept time written with CRLF")
        << false << false << ok(hashed_) << QByteArray("timestamp:1700000000\r\n") << QString();
    QTest::newRow("one byte of the package changed")
        << false << true << ok(hashed_) << none << "The package signature is not valid.";
    QTest::newRow("one byte changed, plaintext package")
        << true << true << ok(hashed_) << none << "The package signature is not valid.";
    QTest::newRow("signed with another key")
        << false << false << ok(otherKey_) << none << "The package was signed with another key";
    QTest::newRow("trusted comment changed")
        << false << false << ok(changedComment) << none
        << "The trusted comment of the package signature is not valid.";
    QTest::newRow("signed for another file")
        << false << false << ok(otherFile_) << none
        << "The package signature is for the file \"Vantra-beta.zip\", not for \"Vantra.zip\"";
    QTest::newRow("no signature (404)")
        << false << false
        << QByteArray::fromStdString(withLength("HTTP/1.1 404 Not Found", "<html>404</html>"))
        << none << "HTTP/1.1 404 Not Found";
    QTest::newRow("signature over 64 KiB") << false << false << ok(padded + '\n') << none
                                           << "The response body is larger than 65536 bytes.";
    QTest::newRow("garbage instead of a signature")
        << false << false << ok(QByteArray::fromStdString(patterned(500))) << none
        << "The package signature file is not in the minisign format";
    // A kept time the updater cannot read stops it: it no longer knows what is older.
    const std::pair<const char*, QByteArray> damaged[] = {
        {"kept time not a number", "timestamp:ontem\n"},
        {"kept time empty", ""},
        {"kept time without its field name", "1700000000\n"},
        {"kept time followed by more", "timestamp:1700000000\nx"},
    };
    for (const auto& [tag, content] : damaged)
        QTest::newRow(tag) << false << false << ok(hashed_) << content << "The file \"";
}

void SignedUpdateTest::signedUpdate() {
    QFETCH(bool, plaintext);
    QFETCH(bool, packageChanged);
    QFETCH(QByteArray, signatureAnswer);
    QFETCH(QByteArray, keptBefore);
    QFETCH(QString, inner);

    auto settingsServer = fileServer();
    std::unique_ptr<TlsTestServer> plain;
    if (plaintext)
        plain = plainServer();
    TlsTestServer& packageServer = plaintext ? *plain : *settingsServer;
    const std::uint16_t packagePort = packageServer.port();
    settingsServer->enqueue(
        settingsDocument(packageAddress(plaintext ? "http" : "https", packagePort)));
    std::string served = package_;
    if (packageChanged)
        served[served.size() / 2] ^= 0x20;
    // The signature request is the same client's next one: it carries the cookie.
    packageServer.enqueue(
        withLength("HTTP/1.1 200 OK", served,
                   "Content-Type: application/zip\r\nSet-Cookie: lote=3; Path=/\r\n"));
    packageServer.enqueue(signatureAnswer.toStdString());

    ProductDirectory product;
    writeFile(product.exe, oldProduct);
    if (!keptBefore.isNull())
        writeFile(product.dir / keptName, keptBefore.toStdString());
    QStringList steps;
    TfrmPrincipal window; // never shown: only its client and progress bar take part
    const std::optional<QString> failure = update(product.caminho, &steps, &window.IdHTTP1);
    // The signature is not the package: the bar stays full after the package.
    QCOMPARE(window.pbProgresso->maximum(), int(served.size()));
    QCOMPARE(window.pbProgresso->value(), int(served.size()));
    // The next attempt's package drives it again.
    QVERIFY(window.IdHTTP1.OnWorkBegin && window.IdHTTP1.OnWork && window.IdHTTP1.OnWorkEnd);

    if (inner.isEmpty()) {
        QCOMPARE(failure.value_or(QString()), QString());
        QCOMPARE(steps.size(), 3);
        QCOMPARE(readFile(product.exe), newProduct);
        QCOMPARE(readFile(product.old), oldProduct);
        QCOMPARE(readFile(product.dir / "LEIAME.txt"), std::string("Vantra 2.0\r\n"));
        QVERIFY(!fs::exists(product.zip));
        // The time of the signature that was checked.
        const QByteArray body = signatureAnswer.mid(signatureAnswer.indexOf("\r\n\r\n") + 4);
        QCOMPARE(readFile(product.dir / keptName), kept(minisigncli::signedAt(body)));
    } else {
        QVERIFY(failure);
        const QString start = updateFailed + "\r\n\r\n" + downloadFailed + "\r\n\r\n" + inner;
        QVERIFY2(failure->startsWith(start), qPrintable(*failure));
        // Nothing unpacked, the package emptied, the product given back.
        QCOMPARE(steps, QStringList{QStringLiteral("1 - Download do executável.")});
        QCOMPARE(readFile(product.exe), oldProduct);
        QVERIFY(!fs::exists(product.old));
        QVERIFY(!fs::exists(product.dir / "LEIAME.txt"));
        QCOMPARE(fs::file_size(product.zip), 0u);
        if (!keptBefore.isNull())
            QCOMPARE(readFile(product.dir / keptName), keptBefore.toStdString());
        QCOMPARE(std::distance(fs::directory_iterator(product.dir), fs::directory_iterator()),
                 keptBefore.isNull() ? 2 : 3);
    }

    // The third request, to the package's address + ".minisig", only with a key.
    const auto settings = settingsServer->requests();
    const auto requests = packageServer.requests();
    QCOMPARE(settings.front().raw, requestHead("/Vantra/DADOSCONEXAO.txt"));
    QCOMPARE(requests.size(), plaintext ? 2u : 3u);
    const std::size_t first = plaintext ? 0 : 1;
    QCOMPARE(requests[first].raw, requestHead(packagePath, {}, packagePort));
    QCOMPARE(requests[first + 1].raw, requestHead(packagePath + ".minisig", "lote=3", packagePort));
    QCOMPARE(requests[first + 1].connection, requests[first].connection); // kept alive
}

// Releases one after another in one Product directory: an older package is
// refused, the installed one may be installed again, a newer one moves the
// kept time on.
void SignedUpdateTest::noGoingBack() {
    struct Release {
        const char* what;
        std::string version;
        qint64 signedAt;
        QString inner; // empty: installs
    };
    const QString older = QStringLiteral("The package is older than the one installed (signed "
                                         "2025-01-01T00:00:00Z; installed 2026-01-01T00:00:00Z).");
    const Release releases[] = {
        {"2.0 on a directory without a kept time", "2.0", 1767225600, {}},
        {"1.0, signed a year earlier", "1.0", 1735689600, older},
        {"2.0 again", "2.0", 1767225600, {}},
        {"3.0, signed an hour later", "3.0", 1767229200, {}},
        {"2.0 once 3.0 is installed", "2.0", 1767225600,
         QStringLiteral("The package is older than the one installed (signed 2026-01-01T00:00:00Z; "
                        "installed 2026-01-01T01:00:00Z).")},
    };

    ProductDirectory product;
    writeFile(product.exe, oldProduct);
    std::string installed = oldProduct;
    qint64 keptTime = 0;
    for (const Release& release : releases) {
        auto said = [&](const std::optional<QString>& failure) {
            return QString::fromUtf8(release.what) + QStringLiteral(": ") +
                   failure.value_or(QStringLiteral("installed"));
        };
        const std::string package = packageOf(work_.path(), release.version);
        const QByteArray signature = signatureOf(work_.path(), package, release.signedAt);
        QVERIFY(!package.empty() && !signature.isEmpty());
        auto server = serving(package, signature);
        // So that each attempt makes its own backup, and a refused one must give it back.
        fs::remove(product.old);

        const std::optional<QString> failure = update(product.caminho);
        if (release.inner.isEmpty()) {
            QVERIFY2(!failure, qPrintable(said(failure)));
            installed = "Vantra " + release.version;
            keptTime = release.signedAt;
        } else {
            QCOMPARE(said(failure),
                     said(updateFailed + "\r\n\r\n" + downloadFailed + "\r\n\r\n" + release.inner));
            QCOMPARE(fs::file_size(product.zip), 0u);
            QVERIFY(!fs::exists(product.old));
        }
        QCOMPARE(readFile(product.exe), installed);
        QCOMPARE(readFile(product.dir / "LEIAME.txt"), installed + "\r\n");
        QCOMPARE(readFile(product.dir / keptName), kept(keptTime));
    }
}

// The first entry, in the file while the body stops short of the central
// directory, is staged meanwhile; the signature then refuses the package:
// nothing is installed, and no temporary or journal is left.
void SignedUpdateTest::refusedAfterEntriesStaged() {
    const std::string package = packageWithNoise(work_.path());
    QVERIFY(!package.empty());
    const std::string answer = withLength("HTTP/1.1 200 OK", package);
    const auto* end = reinterpret_cast<const unsigned char*>(package.data() + package.size() - 22);
    const std::uint32_t directoryAt = end[16] | end[17] << 8 | end[18] << 16 | end[19] << 24;
    const std::size_t pauseAt = answer.size() - package.size() + directoryAt;
    ProductDirectory product;
    writeFile(product.exe, oldProduct);
    std::atomic<bool> staged = false;
    auto server = fileServer();
    server->enqueue(settingsDocument());
    server->enqueue(testsupport::Script()
                        .send(answer.substr(0, pauseAt))
                        .until([&] { return staged = holdsTemporary(product.dir); }, 10s)
                        .send(answer.substr(pauseAt)));
    server->enqueue(signatureAnswer(otherKey_));

    HttpClient patient(30s); // the pause lasts as long as the staging takes
    const QString failure = update(product.caminho, nullptr, &patient).value_or(QString());
    QVERIFY(staged);
    QVERIFY2(failure.contains("The package was signed with another key"), qPrintable(failure));
    QCOMPARE(readFile(product.exe), oldProduct);
    QCOMPARE(fs::file_size(product.zip), 0u);
    QCOMPARE(std::distance(fs::directory_iterator(product.dir), fs::directory_iterator()), 2);
}

int main(int argc, char** argv) {
    QApplication app(argc, argv); // the window's progress bar
    SignedUpdateTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_signed_update.moc"
