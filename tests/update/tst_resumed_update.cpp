// An update whose download broke, then the button: the second attempt over
// the loopback server that serves files with validators and ranges. Each row
// checks the installed tree, the package requests on the wire and the body
// bytes the server sent in all.

#include "Exception.h"
#include "ExceptionQt.h"
#include "HttpClient.h"
#include "ResumeRecord.h"
#include "TlsTestServer.h"
#include "UAtualizador.h"
#include "UDownload.h"
#include "ZipFixture.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <filesystem>
#include <functional>
#include <optional>

using testsupport::DirectoryOptions;
using testsupport::Script;

namespace {

// The package's path on the server; the expected request heads and the server's byte counts are
// keyed by it.
const std::string packagePath = "/pacotes/Vantra.zip";
// The whole head is compared byte for byte, so this must match the client's User-Agent exactly.
const std::string userAgent =
    "Mozilla/5.0 (Windows NT 6.1; WOW64; rv:12.0) Gecko/20100101 Firefox/12.0";

// A progress sink that drops every line, so TAtualizador can run with no window.
struct Steps : IEtapaAtualizador {
    void AdicionarLinha(const QString&) override {}
    void ProcessarMensagens() override {}
};

// About 600 KiB, stored, so that 40 % of it is a large part.
QByteArray packageOf(const QByteArray& product, std::uint32_t seed) {
    // The executable entry carries the product text. The data entry is 600 KiB of noise from the
    // seed, stored uncompressed, so a cut at 40 % lands inside it. Another seed gives another
    // package of nearly the same size.
    FixtureEntry executable, data;
    executable.name = "Vantra.exe";
    executable.data = product;
    data.name = "dados/grande.bin";
    data.data = noise(600 * 1024, seed);
    data.codec = Codec::Store;
    return buildZip({executable, data});
}

QByteArray read(const QString& path) {
    // Returns "<missing>" rather than empty when the file cannot be opened, so a failed comparison
    // shows why.
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

void write(const QString& path, const QByteArray& content) {
    // Parent directories are made first. A failing QVERIFY returns only from this helper, not from
    // the calling test.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(content);
}

std::string requestHead(const std::string& path, const std::string& rangeLines = {}) {
    // Rebuilds the raw head the client is expected to send, in its field order. rangeLines goes
    // between User-Agent and the closing blank line, and each of its lines must end in CRLF.
    return "GET " + path +
           " HTTP/1.1\r\nHost: localhost:" + std::to_string(testsupport::fixedTestPort) +
           "\r\nAccept: text/html, */*\r\nAccept-Encoding: identity\r\nUser-Agent: " + userAgent +
           "\r\n" + rangeLines + "\r\n";
}

// The server, the Product directory and the window's client, for two attempts.
struct Scene {
    // Bound to the fixed port because the settings document and the expected Host line both name
    // it.
    testsupport::TlsTestServer server{[] {
        testsupport::ServerOptions options;
        options.port = testsupport::fixedTestPort;
        return options;
    }()};
    // served is the server's document root and productDir the installed product; both go with the
    // Scene.
    QTemporaryDir served, productDir;
    QString root = served.path(), product = productDir.path() + u'/';
    HttpClient client{std::chrono::seconds(2)};
    // Rows that replace the package assign this member, so size checks later use the current
    // package.
    QByteArray package = packageOf("versão nova", 1);

    Scene() {
        // The package and settings are written before the directory is served. The test serves it
        // again with the row's options.
        servePackage(package, packagePath);
        nameInSettings(packagePath);
        server.serveDirectory(root.toStdString());
        // The old executable, which every row expects to find later as Vantra_old.exe.
        write(product + "Vantra.exe", "versão antiga");
    }
    void servePackage(const QByteArray& bytes, const std::string& path) {
        write(root + QString::fromStdString(path), bytes);
    }
    void nameInSettings(const std::string& path) {
        // The settings point the executable at the loopback server's https address for the given
        // path.
        write(root + "/Vantra/DADOSCONEXAO.txt",
              QByteArray::fromStdString("executavelvantra=https://localhost:" +
                                        std::to_string(testsupport::fixedTestPort) + path + "#"));
    }
    // Integer share of the package: a 1000-byte package is cut after 400 bytes.
    std::uint64_t cutAt() const { return std::uint64_t(package.size()) * 40 / 100; }
    QString zip() const { return product + "Vantra.zip"; }
    platform::Path record() const { return (product + "Vantra.zip.resume").toStdU16String(); }
    // What the user's press of the button does; the message, or empty.
    QString attempt() {
        // Any std::exception becomes its message, so a failed attempt is compared as text; success
        // gives an empty string.
        try {
            Steps steps;
            TAtualizador(steps, client, product).Atualizar();
        } catch (const std::exception& e) {
            return errorMessage(e);
        }
        return {};
    }
    std::vector<std::string> packageHeadsSince(std::size_t first) const {
        std::vector<std::string> heads;
        // Every request from index first on whose raw text does not mention DADOSCONEXAO, which
        // leaves the package requests.
        const auto requests = server.requests();
        for (std::size_t i = first; i < requests.size(); ++i)
            if (requests[i].raw.find("DADOSCONEXAO") == std::string::npos)
                heads.push_back(requests[i].raw);
        return heads;
    }
};

struct Row {
    const char* tag;
    DirectoryOptions options;
    // The first attempt downloads the whole package and is killed before
    // unpacking it (else its transfer is cut at 40 %).
    bool killedAfterTheBody = false;
    // Runs after the first attempt and before the second, to change what the server does.
    std::function<void(Scene&)> between = {};
    // The second attempt's package requests: "rest" (today's head and the
    // two lines), "plain" (today's head), "other" (today's, another address).
    QStringList requests;
    QByteArray installed = "versão nova";
    // The body bytes of the package sent in all, as shares of its size (a
    // resumed one allowed 64 KiB more than the package); and whether the
    // package file held what the first attempt left when the second
    // attempt's body began (else it was empty).
    double leastSent, mostSent;
    // Compared with the zip's size when the second transfer began: held if true, else 0.
    bool resumedAtItsSize;
};

// Ranges stay on unless a row turns them off.
DirectoryOptions validators(DirectoryOptions::Validators v, bool ranges = true) {
    DirectoryOptions options;
    options.validators = v;
    options.ranges = ranges;
    return options;
}

const QList<Row>& rows() {
    using V = DirectoryOptions::Validators;
    // Built once, so the _data slot and the test see the same rows by index. The shares add up as
    // 0.4 cut plus 0.6 resumed = 1.0, or 0.4 plus a whole new 1.0 = 1.4.
    static const QList<Row> all = {
        {"cut at 40 %, then the button", {}, false, {}, {"rest"}, "versão nova", 1.0, 1.0, true},
        {"cut, then the package replaced on the server",
         {},
         false,
         [](Scene& s) {
             s.package = packageOf("versão três", 2);
             s.servePackage(s.package, packagePath);
         },
         {"rest"},
         "versão três",
         1.4,
         1.4,
         false},
        {"a server that ignores ranges",
         validators(V::ETagAndDate, false),
         false,
         {},
         {"rest"},
         "versão nova",
         1.4,
         1.4,
         false},
        {"only Last-Modified",
         validators(V::DateOnly),
         false,
         {},
         {"rest"},
         "versão nova",
         1.0,
         1.0,
         true},
        {"a weak ETag",
         validators(V::WeakETag),
         false,
         {},
         {"plain"},
         "versão nova",
         1.4,
         1.4,
         false},
        {"no validator", validators(V::None), false, {}, {"plain"}, "versão nova", 1.4, 1.4, false},
        {"a 206 from another start, then a plain request",
         {},
         false,
         [](Scene& s) {
             // A 206 starting at byte 0 rather than at the held size, so the client must set it
             // aside and ask again without a range.
             s.server.answerNext(packagePath, Script("HTTP/1.1 206 Partial Content\r\n"
                                                     "Content-Range: bytes 0-9/10\r\n"
                                                     "Content-Length: 10\r\n\r\n0123456789"));
         },
         {"rest", "plain"},
         "versão nova",
         1.4,
         1.4,
         false},
        {"a 416 though bytes are missing, then a plain request",
         {},
         false,
         [](Scene& s) {
             // A 416 naming the full size while only 40 % is held, which must also lead to a plain
             // request.
             s.server.answerNext(packagePath,
                                 Script("HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: "
                                        "bytes */" +
                                        std::to_string(s.package.size()) +
                                        "\r\nContent-Length: 0\r\n\r\n"));
         },
         {"rest", "plain"},
         "versão nova",
         1.4,
         1.4,
         false},
        {"the settings document names another address",
         {},
         false,
         [](Scene& s) {
             // The same bytes under a new path, named by the settings, so the second request goes
             // there.
             s.servePackage(s.package, "/outros/Vantra.zip");
             s.nameInSettings("/outros/Vantra.zip");
         },
         {"other"},
         "versão nova",
         1.4,
         1.4,
         false},
        {"a whole package left by a kill after its body",
         {},
         true,
         {},
         {"rest"},
         "versão nova",
         1.0,
         1.0,
         true},
    };
    return all;
}

} // namespace

class ResumedUpdateTest : public QObject {
    Q_OBJECT

private slots:
    void secondAttempt_data() {
        QTest::addColumn<int>("row");
        for (int i = 0; i < rows().size(); ++i)
            QTest::newRow(rows()[i].tag) << i;
    }

    void secondAttempt() {
        QFETCH(int, row);
        const Row& r = rows()[row];
        Scene s;
        // Serves again with the row's validators and ranges, replacing the Scene's defaults.
        s.server.serveDirectory(s.root.toStdString(), r.options);
        const std::uint64_t size = std::uint64_t(s.package.size());

        // The first attempt.
        if (r.killedAfterTheBody) {
            // A full download with no unpacking; restoring the executable then stands in for the
            // next start.
            TDownload(s.client, s.product).RealizarDownload();
            QCOMPARE(read(s.zip()), s.package);
            RestaurarExecutavel(s.product); // as the next start does
        } else {
            // The server closes the connection after cutAt body bytes of the next package request.
            s.server.cutNext(packagePath, s.cutAt());
            QCOMPARE(s.attempt(),
                     QStringLiteral("Não foi possível atualizar o aplicativo!\r\n\r\n"
                                    "Não foi possível realizar o download do aplicativo!\r\n\r\n"
                                    "Connection closed after %1 of %2 bytes.")
                         .arg(s.cutAt())
                         .arg(size));
            // Kept on the disk: the bytes that came, and the record when the
            // answer had a strong validator.
            QCOMPARE(read(s.zip()), s.package.left(qsizetype(s.cutAt())));
        }
        QCOMPARE(read(s.product + "Vantra.exe"), QByteArray("versão antiga"));
        const std::optional<ResumeRecord> record = readResumeRecord(s.record());
        // A resume record is written only when the answer had a strong validator, so a weak ETag
        // or none leaves no record.
        const bool resumable = r.options.validators != DirectoryOptions::Validators::WeakETag &&
                               r.options.validators != DirectoryOptions::Validators::None;
        QCOMPARE(record.has_value(), resumable);
        // Where a resumed request must start its range.
        const std::uint64_t held = QFileInfo(s.zip()).size();

        // The button.
        if (r.between)
            r.between(s);
        const std::size_t firstRequest = s.server.requests().size();
        std::optional<std::uint64_t> sizeAtBegin;
        // Only the first transfer's start is recorded; later restarts in the same attempt leave it
        // unchanged.
        s.client.OnWorkBegin = [&](TWorkMode, std::int64_t) {
            if (!sizeAtBegin)
                sizeAtBegin = QFileInfo(s.zip()).size();
        };
        QCOMPARE(s.attempt(), QString());

        QCOMPARE(read(s.product + "Vantra.exe"), r.installed);
        QCOMPARE(read(s.product + "Vantra_old.exe"), QByteArray("versão antiga"));
        QCOMPARE(read(s.product + "dados/grande.bin").size(), 600 * 1024);
        QVERIFY(!QFile::exists(s.zip()));
        // A finished install removes both the package and its record.
        QVERIFY(!readResumeRecord(s.record()) && !std::filesystem::exists(s.record()));

        std::vector<std::string> expected;
        for (const QString& kind : r.requests) {
            if (kind == "rest")
                expected.push_back(
                    requestHead(packagePath, "Range: bytes=" + std::to_string(held) +
                                                 "-\r\nIf-Range: " + record->validator + "\r\n"));
            else
                expected.push_back(
                    requestHead(kind == "other" ? "/outros/Vantra.zip" : packagePath));
        }
        QCOMPARE(s.packageHeadsSince(firstRequest), expected);
        // With no transfer begun, ~0 matches neither held nor 0, so the check fails.
        QCOMPARE(sizeAtBegin.value_or(~0ull), r.resumedAtItsSize ? held : 0);

        const std::uint64_t sent =
            s.server.bodyBytesSent(packagePath) + s.server.bodyBytesSent("/outros/Vantra.zip");
        // A replaced package differs from the first by a few bytes.
        const double least = r.leastSent * double(size) - 1024;
        const double most = r.mostSent * double(size) + (r.mostSent == 1.0 ? 65536 : 1024);
        QVERIFY2(double(sent) >= least && double(sent) <= most,
                 qPrintable(
                     QStringLiteral("%1 body bytes sent for a package of %2").arg(sent).arg(size)));
    }
};

QTEST_GUILESS_MAIN(ResumedUpdateTest)
#include "tst_resumed_update.moc"
