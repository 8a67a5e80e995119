#pragma once

// The HTTP client: one libcurl easy handle, so that cookies and a kept-alive
// connection carry over from one request to the next on the same object.

#include "BodyTarget.h"
#include "Platform.h"

#include <QByteArray>
#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

enum class TWorkMode { wmRead, wmWrite };

// The rest of a body of which the first `from` bytes are held: the request
// adds "Range: bytes=<from>-" and "If-Range: <validator>".
struct RangeRequest {
    std::uint64_t from = 0;
    std::uint64_t length = 0; // of the whole body, as it was announced
    std::string validator;    // the strong ETag or the Last-Modified date it was announced with
};

// How the answer to a range request was taken.
enum class RangeAnswer {
    Rest,         // 206 for exactly the rest: appended after what is held
    Whole,        // 200 (the range ignored, or the body changed): taken from the start
    AlreadyWhole, // 416 for exactly the length held: nothing was missing
    Unusable,     // any other 206 or 416: the body left unread, the target untouched
};

class HttpClient {
public:
    // `readTimeout`: how long a response may stay silent before the exchange
    // fails with "Read timed out."; a body of which fewer than
    // `slowBodyBytes` arrive in any `slowBodyWindow` fails the same way.
    explicit HttpClient(std::chrono::milliseconds readTimeout = std::chrono::seconds(60),
                        std::chrono::milliseconds slowBodyWindow = std::chrono::seconds(60));
    static constexpr std::uint64_t slowBodyBytes = 1024;
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // Sent as the "User-Agent" header of every request.
    QString UserAgent;

    std::chrono::milliseconds readTimeout() const;
    std::chrono::milliseconds slowBodyWindow() const;

    // Trusted roots for every request: a PEM bundle, or empty for the system's store.
    void setCaFile(const QString& pemFile);

    // A fresh TLS set-up for the next requests (the role of giving the client a
    // new TLS handler): the next request opens a new connection. Cookies stay.
    void PrepararTls();

    // GET into a text, decoded by the response's charset. Bodies above `maxBytes` fail.
    QString Get(const QString& address, std::uint64_t maxBytes);
    // The same, as the bytes received.
    QByteArray GetBytes(const QString& address, std::uint64_t maxBytes);
    // GET into the file, from its start; the file is cut to the bytes written.
    // The body of a failing response never reaches it.
    void Get(const QString& address, platform::File& target);
    // The same into any target.
    void Get(const QString& address, BodyTarget& target);
    // GET of the rest of a body that `target` holds the start of: today's
    // head plus the Range and If-Range lines, right after User-Agent. A 206
    // counts only when its Content-Range is exactly "bytes <from>-<length-1>/
    // <length>" and its Content-Length the rest; a 416 only when its
    // Content-Range is "bytes */<length>" and nothing is missing. The work
    // events of a 206 begin with the whole length and count from `from`.
    // Failing statuses fail as Get does.
    RangeAnswer GetRest(const QString& address, BodyTarget& target, const RangeRequest& range);

    // Work events: raised only while a response body is read, the failing ones too.
    std::function<void(TWorkMode, std::int64_t workCountMax)> OnWorkBegin;
    std::function<void(TWorkMode, std::int64_t workCount)> OnWork;
    std::function<void(TWorkMode)> OnWorkEnd;

private:
    struct Impl;
    class Exchange;
    std::unique_ptr<Impl> impl_;
};
