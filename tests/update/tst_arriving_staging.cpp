// The entries staged while the package arrives: each package of the table,
// made by the tools a maker uses, is served by the loopback server at once and
// slowly in small pieces, and the update must leave the tree that the same
// package unpacked after its download leaves; the central directory decides
// what is installed, and a failure leaves nothing of the staging behind.

#include "Descompactador.h"
#include "ExceptionQt.h"
#include "HttpClient.h"
#include "TlsTestServer.h"
#include "UAtualizador.h"
#include "ZipFixture.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

#include <functional>

using testsupport::DirectoryOptions;

namespace {

const QString packagePath = QStringLiteral("/pacotes/Vantra.zip");
// Sent a tenth of a second's worth at a time: pieces of 400 KiB for the
// table's packages of a few MiB, of 50 KiB for the refusals' of 600 KiB.
constexpr std::uint64_t tableRate = 4 << 20;
constexpr std::uint64_t refusalsRate = 512 << 10;

struct Steps : IEtapaAtualizador {
    void AdicionarLinha(const QString&) override {}
    void ProcessarMensagens() override {}
};

// Text that compresses, but not to nothing.
QByteArray words(int size) {
    static const char* const vocabulary[] = {"atualizar ", "vantra ", "pacote ",   "arquivo ",
                                             "produto ",   "versão ", "download ", "\r\n"};
    QByteArray out;
    std::uint32_t seed = 7;
    while (out.size() < size) {
        seed = seed * 1103515245u + 12345u;
        out += vocabulary[(seed >> 16) % 8];
        out += QByteArray::number(seed % 1000);
    }
    out.truncate(size);
    return out;
}

void write(const QString& path, const QByteArray& content) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(content);
}

QByteArray read(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

bool run(const QString& program, const QStringList& arguments, const QString& directory) {
    QProcess process;
    process.setWorkingDirectory(directory);
    process.start(program, arguments);
    return process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit &&
           process.exitCode() == 0;
}

// The product's new files: an executable, an empty file, an empty directory,
// an entry larger than the staging workers' buffers, one deeper down with a
// mode and a time of its own.
void writeContent(const QString& dir) {
    write(dir + "/Vantra.exe", "versão nova");
    QFile(dir + "/Vantra.exe")
        .setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                        QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
    write(dir + "/vazio.txt", {});
    QDir().mkpath(dir + "/pasta");
    write(dir + "/dados/grande.txt", words(3 << 20));
    write(dir + "/dados/sub/texto.txt", "última linha\r\n");
    QFile(dir + "/dados/sub/texto.txt")
        .setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup);
    QVERIFY(run("touch", {"-d", "2021-03-04 05:06:08", "dados/sub/texto.txt"}, dir));
}

const QStringList contentNames = {"Vantra.exe", "vazio.txt", "pasta", "dados"};

// Each package of the table, written by its tool from the content in `dir`.
struct Maker {
    const char* tag;
    QString program;
    QStringList arguments; // the archive's path is appended, then the names
    // Whether entries can be staged while they arrive: not where the ZIP
    // library decodes them, nor stored ones whose sizes come after their data.
    bool stagedWhileArriving;
};

const QList<Maker>& makers() {
    static const QList<Maker> all = {
        {"zip, deflate", "zip", {"-q", "-r", "-X"}, true},
        {"zip, stored", "zip", {"-q", "-r", "-X", "-0"}, true},
        {"zip, bzip2", "zip", {"-q", "-r", "-X", "-Z", "bzip2"}, false},
        {"bsdtar, deflate (data descriptors)",
         "bsdtar",
         {"--format", "zip", "--options", "zip:compression=deflate", "-cf"},
         true},
        {"bsdtar, stored (data descriptors)",
         "bsdtar",
         {"--format", "zip", "--options", "zip:compression=store", "-cf"},
         false},
        {"7-Zip, deflate", "7zz", {"a", "-bd", "-bso0", "-tzip", "-mm=Deflate"}, true},
        {"7-Zip, stored", "7zz", {"a", "-bd", "-bso0", "-tzip", "-mm=Copy"}, true},
        {"7-Zip, bzip2", "7zz", {"a", "-bd", "-bso0", "-tzip", "-mm=BZip2"}, false},
    };
    return all;
}

FixtureEntry entry(const char* name, const QByteArray& data, Codec codec = Codec::Deflate) {
    FixtureEntry e;
    e.name = name;
    e.data = data;
    e.codec = codec;
    return e;
}

// No tool of Debian writes zstd entries: the fixture's, beside stored and
// deflated ones, an empty one and a directory.
QByteArray fixturePackage() {
    FixtureEntry directory = entry("pasta/", {}, Codec::Store);
    directory.directory = true;
    return buildZip({entry("Vantra.exe", "versão nova"), entry("vazio.txt", {}, Codec::Store),
                     directory, entry("dados/grande.zst.txt", words(5 << 19), Codec::Zstd),
                     entry("dados/grande.txt", words(5 << 19)),
                     entry("dados/sub/texto.txt", "última linha\r\n", Codec::Store)});
}

// Every name below `dir` but the updater's own, with what it holds, its
// permissions and its time: what a user finds.
using Tree = QMap<QString, QString>;

Tree treeOf(const QString& dir) {
    Tree tree;
    QDirIterator it(dir, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo info(it.next());
        const QString name = QDir(dir).relativeFilePath(info.filePath());
        if (name == "Vantra.zip" || name == "Vantra.zip.resume" || name == "Vantra_old.exe")
            continue;
        QString what =
            info.isDir() ? QStringLiteral("<dir>")
                         : QString::fromLatin1(QCryptographicHash::hash(read(info.filePath()),
                                                                        QCryptographicHash::Sha256)
                                                   .toHex());
        if (!info.isDir())
            what += QStringLiteral(" %1 %2")
                        .arg(int(info.permissions()), 0, 16)
                        .arg(info.lastModified().toSecsSinceEpoch());
        tree.insert(name, what);
    }
    return tree;
}

bool holdsTemporary(const QString& dir) {
    static const QRegularExpression temporary(QStringLiteral("^\\.vz\\d+-\\d+\\.tmp$"));
    QDirIterator it(dir, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        if (temporary.match(it.next().section(u'/', -1)).hasMatch())
            return true;
    return false;
}

// The package unpacked after its download, as without the overlap.
Tree unpackedAfterDownload(const QByteArray& package) {
    QTemporaryDir dir;
    const QString product = dir.path() + u'/';
    write(product + "Vantra.exe", "versão antiga");
    write(product + "Vantra.zip", package);
    try {
        DescompactarPacote(product);
    } catch (const std::exception& e) {
        return {{QStringLiteral("<failed>"), errorMessage(e)}};
    }
    return treeOf(product);
}

// A patch of the archive's bytes.
using Patch = std::function<void(QByteArray&)>;

// `bytes` put before entry `entry`'s local header, the offsets that follow moved on.
void insertBefore(QByteArray& zip, int entry, const QByteArray& bytes) {
    ZipPatcher before(zip);
    const auto at = static_cast<std::uint32_t>(before.local(entry));
    const std::uint32_t directory = before.get32(before.endRecord() + 16);
    const int count = before.get16(before.endRecord() + 10);
    zip.insert(at, bytes);
    ZipPatcher after(zip);
    after.put32(after.endRecord() + 16, directory + std::uint32_t(bytes.size()));
    for (int i = 0; i < count; ++i) {
        const std::uint32_t offset = after.get32(after.central(i) + 42);
        if (offset >= at)
            after.put32(after.central(i) + 42, offset + std::uint32_t(bytes.size()));
    }
}

// The local header and data of an archive's only entry: an entry that no
// central directory lists once it is put into another archive.
QByteArray unlistedEntry(const FixtureEntry& entry) {
    QByteArray zip = buildZip({entry});
    ZipPatcher patcher(zip);
    return zip.left(patcher.central(0));
}

// The refusals' package: the executable, a stored entry of 512 KiB, then
// small ones.
QList<FixtureEntry> smallPackage() {
    return {entry("Vantra.exe", "versão nova"),
            entry("dados/ruido.bin", noise(512 << 10, 3), Codec::Store),
            entry("dados/sub/texto.txt", "última linha\r\n", Codec::Store),
            entry("fim.txt", words(20000))};
}

// The server, the Product directory with the old product, and the window's client.
struct Scene {
    testsupport::TlsTestServer server{[] {
        testsupport::ServerOptions options;
        options.port = testsupport::fixedTestPort;
        return options;
    }()};
    QTemporaryDir served, productDir;
    QString product = productDir.path() + u'/';
    HttpClient client{std::chrono::seconds(5)};
    bool stagedWhileArriving = false;
    std::int64_t bodyLength = 0;

    Scene(const QByteArray& package, std::uint64_t bytesPerSecond) {
        write(served.path() + packagePath, package);
        write(served.path() + "/Vantra/DADOSCONEXAO.txt",
              "executavelvantra=https://localhost:" +
                  QByteArray::number(testsupport::fixedTestPort) + packagePath.toUtf8() + "#");
        DirectoryOptions options;
        options.bytesPerSecond = bytesPerSecond;
        server.serveDirectory(served.path().toStdString(), options);
        write(product + "Vantra.exe", "versão antiga");
        // A staged file seen while the body still arrives.
        client.OnWorkBegin = [this](TWorkMode, std::int64_t max) { bodyLength = max; };
        client.OnWork = [this](TWorkMode, std::int64_t count) {
            if (count < bodyLength && !stagedWhileArriving)
                stagedWhileArriving = holdsTemporary(product);
        };
    }
    // What the user's answer Yes does; the message, or empty.
    QString attempt() {
        try {
            Steps steps;
            TAtualizador(steps, client, product).Atualizar();
        } catch (const std::exception& e) {
            return errorMessage(e);
        }
        return {};
    }
    // Nothing of an attempt's staging: no temporary, no journal.
    void expectNoStagingLeft() {
        QVERIFY(!holdsTemporary(product));
        QVERIFY(!QFile::exists(product + "AtualizadorVantra.journal"));
    }
};

} // namespace

class ArrivingStagingTest : public QObject {
    Q_OBJECT

private slots:
    void sameTreeAsAfterTheDownload_data();
    void sameTreeAsAfterTheDownload();
    void directoryDecides_data();
    void directoryDecides();
    void truncatedMidEntry();
};

void ArrivingStagingTest::sameTreeAsAfterTheDownload_data() {
    QTest::addColumn<QByteArray>("package");
    QTest::addColumn<bool>("stagedWhileArriving");
    QTemporaryDir work;
    writeContent(work.path() + "/conteudo");
    for (const Maker& maker : makers()) {
        const QString zip = work.path() + "/" + QString::number(&maker - makers().data()) + ".zip";
        QVERIFY2(run(maker.program, maker.arguments + QStringList{zip} + contentNames,
                     work.path() + "/conteudo"),
                 maker.tag);
        for (bool slowly : {false, true})
            QTest::addRow("%s, %s", maker.tag, slowly ? "slowly" : "at once")
                << read(zip) << (slowly && maker.stagedWhileArriving);
    }
    for (bool slowly : {false, true})
        QTest::addRow("fixture with zstd, %s", slowly ? "slowly" : "at once")
            << fixturePackage() << slowly;
}

void ArrivingStagingTest::sameTreeAsAfterTheDownload() {
    QFETCH(QByteArray, package);
    QFETCH(bool, stagedWhileArriving);
    const bool slowly = QString::fromUtf8(QTest::currentDataTag()).endsWith("slowly");
    const Tree expected = unpackedAfterDownload(package);
    QVERIFY(expected.contains("pasta"));
    QVERIFY(expected.contains("vazio.txt"));

    Scene scene(package, slowly ? tableRate : 0);
    QCOMPARE(scene.attempt(), QString());
    QCOMPARE(treeOf(scene.product), expected);
    QVERIFY(!QFile::exists(scene.product + "Vantra.zip"));
    QCOMPARE(read(scene.product + "Vantra_old.exe"), QByteArray("versão antiga"));
    if (stagedWhileArriving)
        QVERIFY(scene.stagedWhileArriving);
}

void ArrivingStagingTest::directoryDecides_data() {
    QTest::addColumn<Patch>("patch");
    QTest::addColumn<QString>("failure"); // empty: the package installs as without the patch

    const QString inconsistent = QStringLiteral(
        "Não foi possível atualizar o aplicativo!\r\n\r\nNão foi possível descompactar o "
        "arquivo!\r\n\r\nZip archive inconsistent in entry dados/sub/texto.txt");
    const QList<std::pair<const char*, std::pair<Patch, QString>>> cases = {
        {"a local header's name differs",
         {[](QByteArray& zip) {
              ZipPatcher p(zip);
              zip.replace(p.local(2) + 30, 19, "dados/sub/TEXTO.txt");
          },
          inconsistent}},
        {"a local header's size differs",
         {[](QByteArray& zip) {
              ZipPatcher p(zip);
              p.put32(p.local(2) + 22, p.get32(p.local(2) + 22) - 1);
          },
          inconsistent}},
        {"bytes between entries",
         {[](QByteArray& zip) { insertBefore(zip, 2, noise(3000, 9)); }, QString()}},
        {"an entry no directory lists, between entries",
         {[](QByteArray& zip) {
              insertBefore(zip, 3, unlistedEntry(entry("escondido/x.txt", "não listado")));
          },
          QString()}},
    };
    for (const auto& [tag, c] : cases)
        for (bool slowly : {false, true})
            QTest::addRow("%s, %s", tag, slowly ? "slowly" : "at once") << c.first << c.second;
}

void ArrivingStagingTest::directoryDecides() {
    QFETCH(Patch, patch);
    QFETCH(QString, failure);
    const bool slowly = QString::fromUtf8(QTest::currentDataTag()).endsWith("slowly");
    const QByteArray plain = buildZip(smallPackage());
    QByteArray package = plain;
    patch(package);

    Scene scene(package, slowly ? refusalsRate : 0);
    const Tree before = treeOf(scene.product);
    QCOMPARE(scene.attempt(), failure);
    if (failure.isEmpty()) {
        QCOMPARE(treeOf(scene.product), unpackedAfterDownload(plain));
    } else {
        QCOMPARE(treeOf(scene.product), before);
        QVERIFY(!QFile::exists(scene.product + "Vantra_old.exe"));
    }
    scene.expectNoStagingLeft();
}

// The transfer ends inside the large entry, after entries were staged.
void ArrivingStagingTest::truncatedMidEntry() {
    QByteArray package = buildZip(smallPackage());
    Scene scene(package, refusalsRate);
    const Tree before = treeOf(scene.product);
    ZipPatcher p(package);
    scene.server.cutNext(packagePath.toStdString(), std::uint64_t(p.data(1)) + (300 << 10));

    const QString failure = scene.attempt();
    QVERIFY2(failure.startsWith("Não foi possível atualizar o aplicativo!\r\n\r\nNão foi possível "
                                "realizar o download do aplicativo!"),
             qPrintable(failure));
    QCOMPARE(treeOf(scene.product), before);
    QVERIFY(!QFile::exists(scene.product + "Vantra_old.exe"));
    scene.expectNoStagingLeft();
    QVERIFY(scene.stagedWhileArriving);
}

QTEST_GUILESS_MAIN(ArrivingStagingTest)
#include "tst_arriving_staging.moc"
