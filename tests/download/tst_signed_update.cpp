// The update sequence of an updater built with a public key, against the
// loopback file server: a package that the real minisign program signed
// installs and its signing time is kept; any fault of the package or its
// signature, or a package signed before the installed one, changes nothing in
// the Product directory and gives Vantra.exe back; an update killed in its
// install leaves the old tree with the old time or the new with the new.

#include "DownloadFixture.h"
#include "Exception.h"
#include "ExceptionQt.h"
#include "HttpClient.h"
#include "InstallRecovery.h"
#include "MinisignCli.h"
#include "PackageSignature.h"
#include "UAtualizador.h"

#include <QCoreApplication>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <cstring>
#include <iostream>
#include <optional>

using namespace std::chrono_literals;
using namespace downloadtest;
using testsupport::TlsTestServer;

namespace {

const QString updateFailed = QStringLiteral("Não foi possível atualizar o aplicativo!");
const std::string oldProduct = "Vantra 1.0";
const std::string newProduct = "Vantra 2.0";

struct Steps : IEtapaAtualizador {
    QStringList lines;
    void AdicionarLinha(const QString& linha) override { lines << linha; }
    void ProcessarMensagens() override {}
};

const fs::path keptName = "AtualizadorVantra.timestamp";

std::string kept(qint64 signedAt) {
    return "timestamp:" + std::to_string(signedAt) + "\n";
}

// A package of the product at `version` ("2.0"), zipped by the zip program.
std::string packageOf(const QString& work, const std::string& version) {
    const QString content = work + QStringLiteral("/conteudo-") + QString::fromStdString(version);
    QDir().mkpath(content);
    writeFile((content + "/Vantra.exe").toStdString(), "Vantra " + version);
    writeFile((content + "/LEIAME.txt").toStdString(), "Vantra " + version + "\r\n");
    const QString zip = content + QStringLiteral(".zip");
    QProcess zipper;
    zipper.setWorkingDirectory(content);
    zipper.start(QStringLiteral("zip"), {QStringLiteral("-q"), zip, QStringLiteral("Vantra.exe"),
                                         QStringLiteral("LEIAME.txt")});
    if (!zipper.waitForFinished(30000) || zipper.exitCode() != 0)
        return {};
    return readFile(zip.toStdString());
}

// The package signed as the maker signs it, at `signedAt` unless it is 0 (now,
// minisign's own comment); written as Vantra.zip, the name the address ends with.
QByteArray signatureOf(const QString& work, const std::string& package, qint64 signedAt = 0) {
    const QString file = work + QStringLiteral("/Vantra.zip");
    writeFile(file.toStdString(), package);
    return minisigncli::sign(file, false, minisigncli::testSecretKey(),
                             signedAt ? minisigncli::commentSignedAt(signedAt) : QString());
}

std::string signatureAnswer(const QByteArray& signature) {
    return withLength("HTTP/1.1 200 OK", signature.toStdString(), "Content-Type: text/plain\r\n");
}

// The file server's answers to one update: the settings, the package, its signature.
std::unique_ptr<TlsTestServer> serving(const std::string& package, const QByteArray& signature) {
    auto server = fileServer();
    server->enqueue(settingsDocument());
    server->enqueue(withLength("HTTP/1.1 200 OK", package, "Content-Type: application/zip\r\n"));
    server->enqueue(signatureAnswer(signature));
    return server;
}

// One update by this updater; the failure's message, if any.
std::optional<QString> update(const QString& caminho, QStringList* stepLines = nullptr) {
    Steps steps;
    HttpClient client(2s);
    std::optional<QString> failure;
    try {
        TAtualizador(steps, client, caminho).Atualizar();
    } catch (const std::exception& e) {
        failure = errorMessage(e);
    }
    if (stepLines)
        *stepLines = steps.lines;
    return failure;
}

// Every file below the Product directory but the package, with its content.
using Tree = QMap<QString, std::string>;

Tree tree(const fs::path& dir) {
    Tree found;
    for (const auto& entry : fs::recursive_directory_iterator(dir))
        if (entry.path().filename() != "Vantra.zip")
            found.insert(QString::fromStdString(entry.path().lexically_relative(dir).string()),
                         entry.is_directory() ? "<dir>" : readFile(entry.path()));
    return found;
}

// A temporary of the staging, anywhere below `dir`.
bool holdsTemporary(const fs::path& dir) {
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with(".vz") && name.ends_with(".tmp"))
            return true;
    }
    return false;
}

// The child process that updates and is killed: run by the test with
// "--update <Product directory>".
int updateOnce(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const std::optional<QString> failure = update(QString::fromLocal8Bit(argv[2]));
    if (failure)
        std::cerr << failure->toStdString() << std::endl;
    return failure ? 1 : 0;
}

} // namespace

class SignedUpdateTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void signedUpdate_data();
    void signedUpdate();
    void noGoingBack();
    void killedInstall_data();
    void killedInstall();
    void packageSwappedDuringVerification();
    void partialTamperedBetweenAttempts();
    void refusedAfterEntriesStaged();

private:
    QTemporaryDir work_;
    std::string package_, unsigned_;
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
    const QString evil = work_.path() + QStringLiteral("/evil");
    QVERIFY(QDir().mkpath(evil));
    writeFile((evil + "/Vantra.exe").toStdString(), "EVIL");
    const QString evilZip = work_.path() + QStringLiteral("/evil.zip");
    QProcess zipper;
    zipper.setWorkingDirectory(evil);
    zipper.start(QStringLiteral("zip"),
                 {QStringLiteral("-q"), evilZip, QStringLiteral("Vantra.exe")});
    QVERIFY(zipper.waitForFinished(30000) && zipper.exitCode() == 0);
    unsigned_ = readFile(evilZip.toStdString());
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
    const std::optional<QString> failure = update(product.caminho, &steps);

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

// Instants of an install of 3.0 over 2.0, each named by what the killed
// updater was about to do or had just done; after a start, the old tree with
// the old kept time or the new tree with the new one.
void SignedUpdateTest::killedInstall_data() {
    QTest::addColumn<QString>("name"); // the file whose rename, link or deletion is the instant
    QTest::addColumn<QString>("when"); // before or after that call
    QTest::addColumn<bool>("forward"); // the start leaves the new tree
    QTest::newRow("every file moved in, the kept time not yet")
        << QStringLiteral("AtualizadorVantra.timestamp") << QStringLiteral("before") << false;
    QTest::newRow("the kept time moved in, the install not yet marked complete")
        << QStringLiteral("AtualizadorVantra.timestamp") << QStringLiteral("after") << false;
    QTest::newRow("the install complete, its journal not yet deleted")
        << QStringLiteral("AtualizadorVantra.journal") << QStringLiteral("before") << true;
}

void SignedUpdateTest::killedInstall() {
    QFETCH(QString, name);
    QFETCH(QString, when);
    QFETCH(bool, forward);
    const qint64 oldTime = 1767225600, newTime = 1767229200;
    const std::string package = packageOf(work_.path(), "3.0");
    const QByteArray signature = signatureOf(work_.path(), package, newTime);
    QVERIFY(!package.empty() && !signature.isEmpty());

    // 2.0 installed by a keyed updater.
    ProductDirectory product;
    writeFile(product.exe, "Vantra 2.0");
    writeFile(product.dir / "LEIAME.txt", "Vantra 2.0\r\n");
    writeFile(product.dir / keptName, kept(oldTime));
    const Tree oldTree = tree(product.dir);
    const Tree newTree = {{"Vantra.exe", "Vantra 3.0"},
                          {"Vantra_old.exe", "Vantra 2.0"},
                          {"LEIAME.txt", "Vantra 3.0\r\n"},
                          {QString::fromStdString(keptName.string()), kept(newTime)}};

    auto server = serving(package, signature);
    QProcess updater;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(VANTRA_TEST_KILL_LIBRARY));
    environment.insert(QStringLiteral("VANTRA_KILL_NAME"), name);
    environment.insert(QStringLiteral("VANTRA_KILL_WHEN"), when);
    updater.setProcessEnvironment(environment);
    updater.setProcessChannelMode(QProcess::ForwardedChannels);
    updater.start(QCoreApplication::applicationFilePath(),
                  {QStringLiteral("--update"), product.caminho});
    QVERIFY(updater.waitForFinished(60000));
    // Killed at the instant: it was reached.
    QCOMPARE(updater.exitStatus(), QProcess::CrashExit);

    // The next start.
    QString recovery;
    try {
        RecuperarAtualizacao(product.caminho);
    } catch (const std::exception& e) {
        recovery = errorMessage(e);
    }
    QCOMPARE(recovery, QString());
    QCOMPARE(tree(product.dir), forward ? newTree : oldTree);
}

// An unsigned package renamed over Vantra.zip while the signature is being
// fetched: what is checked and unpacked is the file the download wrote,
// through its own handle, never what the name holds now.
void SignedUpdateTest::packageSwappedDuringVerification() {
    auto server = fileServer();
    server->enqueue(settingsDocument());
    server->enqueue(withLength("HTTP/1.1 200 OK", package_));
    server->enqueue(withLength("HTTP/1.1 200 OK", hashed_.toStdString()));
    ProductDirectory product;
    writeFile(product.exe, oldProduct);
    const fs::path planted = product.dir / "planted.zip";
    writeFile(planted, unsigned_);
    bool swapped = false;
    server->onRequestLine([&](const std::string& line) {
        if (line.find(".minisig") != std::string::npos) {
            std::error_code ec;
            fs::rename(planted, product.zip, ec);
            swapped = !ec;
        }
    });
    const std::optional<QString> failure = update(product.caminho);
    QVERIFY(swapped);
    QCOMPARE(failure.value_or(QString()), QString());
    QCOMPARE(readFile(product.exe), newProduct);
    QCOMPARE(readFile(product.old), oldProduct);
    QCOMPARE(readFile(product.dir / "LEIAME.txt"), std::string("Vantra 2.0\r\n"));
    // The planted file is not the package: it stays as it was, unread.
    QCOMPARE(readFile(product.zip), unsigned_);
}

// A broken download resumed after its first bytes were changed on the disk:
// the signature covers the whole file, resumed or not.
void SignedUpdateTest::partialTamperedBetweenAttempts() {
    QTemporaryDir served;
    const fs::path root = served.path().toStdString();
    fs::create_directories(root / "Vantra");
    fs::create_directories(root / "pacotes");
    writeFile(root / "Vantra" / "DADOSCONEXAO.txt", "executavelvantra=" + packageAddress() + "#");
    writeFile(root / "pacotes" / "Vantra.zip", package_);
    writeFile(root / "pacotes" / "Vantra.zip.minisig", hashed_.toStdString());
    auto server = fileServer();
    server->serveDirectory(root);
    server->cutNext(packagePath, package_.size() / 2);
    ProductDirectory product;
    writeFile(product.exe, oldProduct);
    QVERIFY(update(product.caminho));
    const fs::path record = product.dir / "Vantra.zip.resume";
    QVERIFY(fs::exists(record));
    std::string partial = readFile(product.zip);
    QCOMPARE(partial, package_.substr(0, package_.size() / 2));
    partial[10] ^= 0x20;
    writeFile(product.zip, partial);

    const QString failure = update(product.caminho).value_or(QString());
    QVERIFY2(failure.endsWith(QStringLiteral("The package signature is not valid.")),
             qPrintable(failure));
    std::string resumed; // the second attempt's package request
    for (const auto& request : server->requests())
        if (request.raw.rfind("GET " + packagePath + " ", 0) == 0)
            resumed = request.raw;
    QVERIFY(resumed.find("\r\nRange: bytes=" + std::to_string(partial.size()) + "-\r\n") !=
            std::string::npos);
    QCOMPARE(server->bodyBytesSent(packagePath), std::uint64_t(package_.size()));
    // Nothing installed, the package emptied and nothing left to resume.
    QCOMPARE(readFile(product.exe), oldProduct);
    QVERIFY(!fs::exists(product.old));
    QCOMPARE(fs::file_size(product.zip), 0u);
    QVERIFY(!fs::exists(record));
}

// The entries, all arrived before a pause in the body, are staged while the
// central directory is awaited; the signature then refuses the package:
// nothing is installed, and no temporary or journal is left.
void SignedUpdateTest::refusedAfterEntriesStaged() {
    const std::string answer = withLength("HTTP/1.1 200 OK", package_);
    const auto* end =
        reinterpret_cast<const unsigned char*>(package_.data() + package_.size() - 22);
    const std::uint32_t directoryAt = end[16] | end[17] << 8 | end[18] << 16 | end[19] << 24;
    const std::size_t pauseAt = answer.size() - package_.size() + directoryAt;
    auto server = fileServer();
    server->enqueue(settingsDocument());
    server->enqueue(testsupport::Script()
                        .send(answer.substr(0, pauseAt))
                        .pause(300ms)
                        .send(answer.substr(pauseAt)));
    server->enqueue(signatureAnswer(otherKey_));
    ProductDirectory product;
    writeFile(product.exe, oldProduct);

    bool staged = false;
    HttpClient client(2s);
    client.OnWork = [&](TWorkMode, std::int64_t) {
        staged = staged || holdsTemporary(product.dir);
    };
    Steps steps;
    QString failure;
    try {
        TAtualizador(steps, client, product.caminho).Atualizar();
    } catch (const std::exception& e) {
        failure = errorMessage(e);
    }
    QVERIFY(staged);
    QVERIFY2(failure.contains("The package was signed with another key"), qPrintable(failure));
    QCOMPARE(readFile(product.exe), oldProduct);
    QCOMPARE(fs::file_size(product.zip), 0u);
    QCOMPARE(std::distance(fs::directory_iterator(product.dir), fs::directory_iterator()), 2);
}

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--update") == 0)
        return updateOnce(argc, argv);
    QCoreApplication app(argc, argv);
    SignedUpdateTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_signed_update.moc"
