/*
 * Helpers the HTTP client's tests build on: a fixed byte pattern for bodies, raw answers with a
 * matching Content-Length, whole-file reads, a client whose progress callbacks append text lines
 * to a list, and a package file opened exclusively in a temporary directory. Tests enqueue raw
 * answers on a TlsTestServer, address it through url(), and then compare the recorded events and
 * the file content.
 */
#pragma once

// What the HTTP client's tests share: a client with the updater's user agent
// that records its work events, the package file, and raw answers.

#include "ExceptionQt.h"
#include "HttpClient.h"
#include "Platform.h"
#include "TlsTestServer.h"

#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>

using namespace std::chrono_literals;
using testsupport::Script;
using testsupport::TlsTestServer;

namespace httptest {

inline const QString userAgent =
    QStringLiteral("Mozilla/5.0 (Windows NT 6.1; WOW64; rv:12.0) Gecko/20100101 Firefox/12.0");

// Byte i is 'a' + (i*7 + i/251) % 26, so i=0 gives 'a', i=1 gives 'h' and i=251 gives 'q'. The
// i/251 term shifts the pattern every 251 bytes, so a chunk written at the wrong offset does not
// match by chance.
inline std::string patterned(std::size_t size) {
    std::string s(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        s[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
    return s;
}

// Each extra header must end in \r\n. ("HTTP/1.1 200 OK", "PK") gives the status line,
// "Content-Length: 2", a blank line, then PK.
inline std::string withLength(const std::string& statusLine, const std::string& body,
                              const std::string& headers = {}) {
    return statusLine + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + headers +
           "\r\n" + body;
}

inline std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

struct Client {
    HttpClient http;
    QStringList events;

    explicit Client(std::chrono::milliseconds timeout = 2s,
                    std::chrono::milliseconds slowBodyWindow = 60s)
        : http(timeout, slowBodyWindow) {
        http.UserAgent = userAgent;
        http.setCaFile(QString::fromUtf8(testsupport::testCaFile()));
        // The callbacks capture this, so events land in this object's list only while it stays
        // where it was built.
        http.OnWorkBegin = [this](TWorkMode, std::int64_t max) {
            events << QStringLiteral("begin %1").arg(max);
        };
        http.OnWork = [this](TWorkMode, std::int64_t n) { events << QString::number(n); };
        http.OnWorkEnd = [this](TWorkMode) { events << QStringLiteral("end"); };
    }
};

// The message a call fails with, or nothing when it succeeds.
template <typename F> std::optional<QString> failureOf(F&& call) {
    try {
        call();
        return std::nullopt;
    } catch (const std::exception& e) {
        return errorMessage(e);
    }
}

inline QString url(const TlsTestServer& server, const std::string& path) {
    return QString::fromStdString(server.baseUrl() + path);
}

struct PackageFile {
    QTemporaryDir dir;
    // dir is declared first, so it already exists when path and file are initialised from it.
    std::filesystem::path path{dir.filePath(QStringLiteral("Vantra.zip")).toStdString()};
    platform::File file = platform::File::openExclusive(path);
    std::string content() const { return readFile(path); }
};

} // namespace httptest

using namespace httptest;
