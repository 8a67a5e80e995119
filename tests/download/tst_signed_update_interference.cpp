// A keyed update that something interrupts: killed in its install, it leaves
// the old tree with the old signing time or the new tree with the new one; a
// package renamed over Vantra.zip while the signature is fetched, or a broken
// download changed on the disk before it is resumed, installs nothing that the
// signature does not cover.

#include "InstallRecovery.h"
#include "SignedUpdateFixture.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QTest>

#include <cstring>
#include <iostream>

using namespace signedupdatetest;

namespace {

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

class SignedUpdateInterferenceTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void killedInstall_data();
    void killedInstall();
    void packageSwappedDuringVerification();
    void partialTamperedBetweenAttempts();

private:
    QTemporaryDir work_;
    std::string package_, unsigned_;
    QByteArray hashed_;
};

void SignedUpdateInterferenceTest::initTestCase() {
    package_ = packageOf(work_.path(), "2.0");
    QVERIFY(!package_.empty());
    hashed_ = signatureOf(work_.path(), package_);
    QVERIFY(!hashed_.isEmpty());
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

// Instants of an install of 3.0 over 2.0, each named by what the killed
// updater was about to do or had just done; after a start, the old tree with
// the old kept time or the new tree with the new one.
void SignedUpdateInterferenceTest::killedInstall_data() {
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

void SignedUpdateInterferenceTest::killedInstall() {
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
void SignedUpdateInterferenceTest::packageSwappedDuringVerification() {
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
void SignedUpdateInterferenceTest::partialTamperedBetweenAttempts() {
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

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--update") == 0)
        return updateOnce(argc, argv);
    QCoreApplication app(argc, argv);
    SignedUpdateInterferenceTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_signed_update_interference.moc"
