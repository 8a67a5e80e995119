// TDownload of a large Package from the loopback file server, against
// `curl -s -o` of the same address, alternating; prints each time, the ratio
// of the medians and this process's peak resident size.
//   bench_download [size in MiB, default 512] [rounds, default 3]

#include "ExceptionQt.h"
#include "HttpClient.h"
#include "UDownload.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <vector>

namespace {

// Server program, certificates and port come from build-time definitions.
const char* const serverProgram = VANTRA_TEST_SERVER_PROGRAM;
const char* const caFile = VANTRA_TEST_CA_FILE;
const char* const certFile = VANTRA_TEST_CERT_FILE;
const char* const keyFile = VANTRA_TEST_KEY_FILE;
const int port = VANTRA_TEST_PORT;

// Writes size bytes in 1 MiB blocks of pseudo-random bytes from a fixed seed, so every run writes
// the same content; returns false when the stream failed.
bool writePackage(const QString& path, std::uint64_t size) {
    std::ofstream out(path.toStdString(), std::ios::binary);
    std::vector<char> block(1 << 20);
    std::uint32_t x = 12345;
    for (char& c : block) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 24);
    }
    for (std::uint64_t left = size; left > 0;) {
        // The last block may be short: 1.5 MiB gives one full block and one of 0.5 MiB.
        auto n = std::min<std::uint64_t>(left, block.size());
        out.write(block.data(), static_cast<std::streamsize>(n));
        block[0]++; // blocks differ from one another
        left -= n;
    }
    return static_cast<bool>(out);
}

// Sorts a copy and takes the middle element; with an even count, the upper of the two middle ones,
// index 2 of four.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // A non-numeric size parses as 0.
    const std::uint64_t mebibytes = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 512;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    // Mebibytes to bytes: 512 << 20 is 536870912.
    const std::uint64_t size = mebibytes << 20;

    // root is what the file server serves; product is the Product directory the download writes
    // into.
    QTemporaryDir root, product;
    QDir(root.path()).mkpath(QStringLiteral("Vantra"));
    const QString address = QStringLiteral("https://localhost:%1/Vantra.zip").arg(port);
    {
        // The connection document gives the package address after its key, ending with '#' and
        // CRLF.
        std::ofstream doc((root.path() + "/Vantra/DADOSCONEXAO.txt").toStdString());
        doc << "executavelvantra=" << address.toStdString() << "#\r\n";
    }
    std::printf("writing a %llu MiB package...\n", static_cast<unsigned long long>(mebibytes));
    if (!writePackage(root.path() + "/Vantra.zip", size)) {
        std::fprintf(stderr, "cannot write the package\n");
        return 1;
    }

    QProcess server;
    server.setStandardErrorFile(QProcess::nullDevice()); // its request log
    server.start(QString::fromUtf8(serverProgram),
                 {"--port", QString::number(port), "--cert", certFile, "--key", keyFile, "--root",
                  root.path()});
    // Waits up to 10 s for the server's first output line, which must announce that it is
    // listening.
    if (!server.waitForReadyRead(10000) || !server.readLine().startsWith("listening on")) {
        std::fprintf(stderr, "the file server did not start\n");
        return 1;
    }

    std::vector<double> ours, theirs;
    const QString zip = product.path() + QDir::separator() + QStringLiteral("Vantra.zip");
    const QString curlOut = product.path() + QStringLiteral("/curl.out");
    for (int round = 1; round <= rounds; ++round) {
        HttpClient idHttp1;
        std::int64_t last = 0;
        // Keeps the last reported byte count, checked below against the package size, and
        // processes events on each report.
        idHttp1.OnWork = [&](TWorkMode, std::int64_t n) {
            last = n;
            QCoreApplication::processEvents(); // as the window's handler does
        };
        QElapsedTimer timer;
        timer.start();
        try {
            // The product directory with a trailing separator; the package lands there under the
            // name checked below.
            TDownload download(idHttp1, product.path() + QDir::separator());
            download.RealizarDownload();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "TDownload failed: %s\n", qPrintable(errorMessage(e)));
            return 1;
        }
        double t1 = static_cast<double>(timer.nsecsElapsed()) / 1e9;
        // Both the file's size and the last progress count must equal the package size.
        if (QFileInfo(zip).size() != static_cast<qint64>(size) ||
            last != static_cast<std::int64_t>(size)) {
            std::fprintf(stderr, "TDownload wrote %lld bytes\n", QFileInfo(zip).size());
            return 1;
        }
        // Removed so that the next round downloads into an empty directory.
        QFile::remove(zip);

        timer.restart();
        // curl writes to a file of its own and trusts the test CA for the loopback certificate.
        int rc = QProcess::execute(QStringLiteral("curl"),
                                   {"-s", "-o", curlOut, "--cacert", caFile, address});
        double t2 = static_cast<double>(timer.nsecsElapsed()) / 1e9;
        if (rc != 0 || QFileInfo(curlOut).size() != static_cast<qint64>(size)) {
            std::fprintf(stderr, "curl failed (%d)\n", rc);
            return 1;
        }
        QFile::remove(curlOut);
        // Times are kept only for rounds where both downloads succeeded; any failure ends the
        // program with 1.
        ours.push_back(t1);
        theirs.push_back(t2);
        std::printf("round %d: TDownload %.3f s (%.0f MiB/s), curl %.3f s (%.0f MiB/s)\n", round,
                    t1, static_cast<double>(mebibytes) / t1, t2,
                    static_cast<double>(mebibytes) / t2);
        std::fflush(stdout);
    }
    // Terminates the server and waits up to 5 s for it to end.
    server.terminate();
    server.waitForFinished(5000);

    rusage usage{};
    // ru_maxrss is read as KiB, as Linux reports it, hence the division by 1024.
    getrusage(RUSAGE_SELF, &usage);
    std::printf("median: TDownload %.3f s, curl %.3f s, ratio %.3f (target <= 1.10)\n",
                median(ours), median(theirs), median(ours) / median(theirs));
    std::printf("peak RSS of this process: %.1f MiB (target <= 64)\n",
                static_cast<double>(usage.ru_maxrss) / 1024.0);
    return 0;
}
