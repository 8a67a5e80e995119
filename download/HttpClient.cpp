#include "HttpClient.h"

#include "BodyText.h"
#include "ChunkedDecoder.h"
#include "ExceptionQt.h"
#include "RequestAddress.h"
#include "ResponseHead.h"
#include "TransferErrors.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <limits>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// The body is written and reported in blocks of this size (libcurl hands over less).
constexpr std::size_t blockSize = 32768;
// Most of a failing response's body that is read before the exchange fails:
// an endless error page must not keep the client reading.
constexpr std::uint64_t maxFailingBody = 1 << 20;

void initCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Where the TLS library has no roots of its own, the system's store is the
// default; a CA file replaces it.
void useSystemStore(CURL* curl, bool use) {
    if (platform::tlsRootsFromSystemStore())
        curl_easy_setopt(curl, CURLOPT_SSL_OPTIONS, use ? long(CURLSSLOPT_NATIVE_CA) : 0L);
}

struct CurlSlist {
    curl_slist* list = nullptr;
    ~CurlSlist() { curl_slist_free_all(list); }
    void append(const std::string& line) { list = curl_slist_append(list, line.c_str()); }
};

// Where the body of a successful response goes.
class BodyTarget {
public:
    virtual ~BodyTarget() = default;
    // `announcedLength`: the Content-Length, 0 when none is announced.
    virtual void begin(std::uint64_t announcedLength) = 0;
    virtual void write(const char* data, std::size_t size) = 0;
    // The body ended, completely or not.
    virtual void finish() = 0;
};

class TextTarget final : public BodyTarget {
public:
    explicit TextTarget(std::uint64_t maxBytes) : maxBytes_(maxBytes) {}
    void begin(std::uint64_t announcedLength) override {
        if (announcedLength > maxBytes_)
            throw tooLarge();
    }
    void write(const char* data, std::size_t size) override {
        if (bytes_.size() + size > maxBytes_)
            throw tooLarge();
        bytes_.append(data, static_cast<qsizetype>(size));
    }
    void finish() override {}
    const QByteArray& bytes() const { return bytes_; }

private:
    Exception tooLarge() const {
        return erro(QStringLiteral("The response body is larger than %1 bytes.").arg(maxBytes_));
    }
    std::uint64_t maxBytes_;
    QByteArray bytes_;
};

class FileTarget final : public BodyTarget {
public:
    explicit FileTarget(platform::File& file) : file_(file) {}
    void begin(std::uint64_t announcedLength) override {
        file_.seek(0);
        // Claims the space first, so that a full disk fails before the transfer.
        // Some file systems keep what a failed reservation got: give it back.
        if (announcedLength > 0) {
            try {
                file_.reserve(announcedLength);
            } catch (...) {
                try {
                    file_.truncate(0);
                } catch (...) {
                }
                throw;
            }
        }
    }
    void write(const char* data, std::size_t size) override {
        file_.write(data, size);
        written_ += size;
    }
    void finish() override { file_.truncate(written_); }

private:
    platform::File& file_;
    std::uint64_t written_ = 0;
};

} // namespace

struct HttpClient::Impl {
    CURL* curl = nullptr;
    std::chrono::milliseconds readTimeout;
    std::string caFile;
    std::string defaultCaFile, defaultCaPath;
    bool freshConnection = true;
    char errorBuffer[CURL_ERROR_SIZE] = {};
    // The handle's open connections, so that the read time-out can see bytes
    // arrive below TLS and before a header line is complete.
    std::vector<curl_socket_t> sockets;

    static int onSocketOpened(void* self, curl_socket_t socket, curlsocktype) {
        static_cast<Impl*>(self)->sockets.push_back(socket);
        return CURL_SOCKOPT_OK;
    }
    static int onSocketClosing(void* self, curl_socket_t socket) {
        auto& open = static_cast<Impl*>(self)->sockets;
        open.erase(std::remove(open.begin(), open.end(), socket), open.end());
        platform::closeSocket(static_cast<std::intptr_t>(socket));
        return 0;
    }
    // Bytes received on all open connections; nothing when the system cannot tell.
    std::optional<std::uint64_t> bytesReceived() const {
        std::uint64_t total = 0;
        for (curl_socket_t socket : sockets) {
            auto n = platform::tcpBytesReceived(static_cast<std::intptr_t>(socket));
            if (!n)
                return std::nullopt;
            total += *n;
        }
        return total;
    }
};

// One GET: the response's head as our rules read it, the body in blocks, the
// work events, and the outcome.
class HttpClient::Exchange {
public:
    Exchange(HttpClient& client, BodyTarget& target)
        : client_(client), impl_(*client.impl_), target_(target), block_(blockSize) {}

    void run(const QString& address);
    const std::string& contentType() const { return head_.contentType(); }

private:
    static size_t headerCallback(char* data, size_t size, size_t count, void* self);
    static size_t writeCallback(char* data, size_t size, size_t count, void* self);
    static int progressCallback(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t);
    static int prereqCallback(void* self, char*, char*, int, int);
    static CURLcode tlsContextCallback(CURL*, void* sslContext, void* self);

    void onHeaderLine(std::string_view raw);
    void onEndOfHead();
    void onBody(const char* data, std::size_t size);
    void flushBlock();
    void finishBody();
    bool withinReadTimeout();
    template <typename F> bool guarded(F&& f);

    HttpClient& client_;
    Impl& impl_;
    BodyTarget& target_;

    // the response being read
    ResponseHead head_;
    bool failingBodyCut_ = false;

    // its body
    bool targetBegun_ = false;
    bool inBody_ = false;
    ChunkedDecoder decoder_;
    std::vector<char> block_;
    std::size_t fill_ = 0;
    std::uint64_t taken_ = 0; // bytes taken from the connection, framing included

    Clock::time_point start_, lastActivity_;
    std::optional<std::uint64_t> lastBytesReceived_;
    bool requestReady_ = false;
    std::optional<Clock::time_point> tlsStarted_;
    bool timedOut_ = false;
    std::exception_ptr error_;
};

template <typename F> bool HttpClient::Exchange::guarded(F&& f) {
    try {
        f();
        return true;
    } catch (...) {
        if (!error_)
            error_ = std::current_exception();
        return false;
    }
}

size_t HttpClient::Exchange::headerCallback(char* data, size_t size, size_t count, void* self) {
    auto* ex = static_cast<Exchange*>(self);
    return ex->guarded([&] { ex->onHeaderLine({data, size * count}); }) ? size * count : 0;
}

size_t HttpClient::Exchange::writeCallback(char* data, size_t size, size_t count, void* self) {
    auto* ex = static_cast<Exchange*>(self);
    return ex->guarded([&] { ex->onBody(data, size * count); }) ? size * count : 0;
}

int HttpClient::Exchange::progressCallback(void* self, curl_off_t, curl_off_t, curl_off_t,
                                           curl_off_t) {
    return static_cast<Exchange*>(self)->withinReadTimeout() ? 0 : 1;
}

int HttpClient::Exchange::prereqCallback(void* self, char*, char*, int, int) {
    auto* ex = static_cast<Exchange*>(self);
    ex->requestReady_ = true;
    ex->lastActivity_ = Clock::now();
    return CURL_PREREQFUNC_OK;
}

// Called when the TCP connection stands and the TLS handshake is about to begin.
CURLcode HttpClient::Exchange::tlsContextCallback(CURL*, void*, void* self) {
    static_cast<Exchange*>(self)->tlsStarted_ = Clock::now();
    return CURLE_OK;
}

bool HttpClient::Exchange::withinReadTimeout() {
    // Any byte counts, also one that completes no header line yet.
    auto received = impl_.bytesReceived();
    if (received && received != lastBytesReceived_) {
        if (lastBytesReceived_)
            lastActivity_ = Clock::now();
        lastBytesReceived_ = received;
    }
    Clock::time_point since;
    if (requestReady_) {
        since = lastActivity_;
    } else {
        // Still connecting: the system's connect time-out rules until the TCP
        // connection stands; from then on a silent TLS handshake counts too.
        if (!tlsStarted_)
            return true;
        since = std::max(*tlsStarted_, lastActivity_);
    }
    if (Clock::now() - since <= impl_.readTimeout)
        return true;
    timedOut_ = true;
    return false;
}

void HttpClient::Exchange::onHeaderLine(std::string_view raw) {
    lastActivity_ = Clock::now();
    if (head_.feed(raw))
        onEndOfHead();
}

void HttpClient::Exchange::onEndOfHead() {
    bool bodyless = head_.framing() == ResponseHead::Framing::None;
    std::uint64_t announced = head_.announcedLength();
    if (!head_.refused()) {
        target_.begin(announced);
        targetBegun_ = true;
    }
    if (bodyless)
        return;
    inBody_ = true;
    if (client_.OnWorkBegin)
        client_.OnWorkBegin(TWorkMode::wmRead, static_cast<std::int64_t>(announced));
}

void HttpClient::Exchange::onBody(const char* data, std::size_t size) {
    lastActivity_ = Clock::now();
    if (!inBody_)
        return;
    if (head_.refused() && taken_ + fill_ + size > maxFailingBody) {
        failingBodyCut_ = true;
        throw std::runtime_error("failing body cut"); // ends the transfer; the status decides
    }
    while (size > 0) {
        std::size_t n = std::min(size, blockSize - fill_);
        std::copy(data, data + n, block_.data() + fill_);
        fill_ += n;
        data += n;
        size -= n;
        if (fill_ == blockSize)
            flushBlock();
    }
}

void HttpClient::Exchange::flushBlock() {
    if (fill_ == 0)
        return;
    auto deliver = [this](const char* data, std::size_t size) {
        if (!head_.refused()) // a refused response's body is read and dropped
            target_.write(data, size);
    };
    if (head_.framing() == ResponseHead::Framing::Chunked)
        decoder_.feed(block_.data(), fill_, deliver);
    else
        deliver(block_.data(), fill_);
    taken_ += fill_;
    fill_ = 0;
    if (client_.OnWork)
        client_.OnWork(TWorkMode::wmRead, static_cast<std::int64_t>(taken_));
}

void HttpClient::Exchange::finishBody() {
    if (inBody_) {
        inBody_ = false;
        if (!error_)
            guarded([&] { flushBlock(); });
    }
    if (targetBegun_) {
        targetBegun_ = false;
        guarded([&] { target_.finish(); });
    }
}

void HttpClient::Exchange::run(const QString& address) {
    std::string url = requestUrl(address);
    if (schemeOf(url) == UrlScheme::Other)
        throw erro(QStringLiteral("Unknown Protocol"));

    CURL* curl = impl_.curl;
    CurlSlist headers;
    // Replacing curl's own Accept; with these, the head holds nothing else.
    headers.append("Accept: text/html, */*");
    headers.append("Accept-Encoding: identity");
    if (!client_.UserAgent.isEmpty())
        headers.append("User-Agent: " + client_.UserAgent.toStdString());

    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.list);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &Exchange::headerCallback);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Exchange::writeCallback);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &Exchange::progressCallback);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, this);
    curl_easy_setopt(curl, CURLOPT_PREREQFUNCTION, &Exchange::prereqCallback);
    curl_easy_setopt(curl, CURLOPT_PREREQDATA, this);
    curl_easy_setopt(curl, CURLOPT_SSL_CTX_FUNCTION, &Exchange::tlsContextCallback);
    curl_easy_setopt(curl, CURLOPT_SSL_CTX_DATA, this);
    curl_easy_setopt(curl, CURLOPT_FRESH_CONNECT, impl_.freshConnection ? 1L : 0L);
    impl_.errorBuffer[0] = '\0';

    start_ = lastActivity_ = Clock::now();
    CURLcode rc = curl_easy_perform(curl);
    impl_.freshConnection = false;
    bool sawWorkBegin = inBody_;
    finishBody();
    if (sawWorkBegin && client_.OnWorkEnd)
        guarded([&] { client_.OnWorkEnd(TWorkMode::wmRead); });
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);

    if (error_ && !failingBodyCut_)
        std::rethrow_exception(error_);
    if (timedOut_)
        throw erro(QStringLiteral("Read timed out."));
    const std::string& statusLine = head_.statusLine();
    if (head_.decided() && head_.refused() &&
        (rc == CURLE_OK || rc == CURLE_PARTIAL_FILE || failingBodyCut_))
        throw erro(
            QString::fromLatin1(statusLine.data(), static_cast<qsizetype>(statusLine.size())));
    if (rc == CURLE_PARTIAL_FILE) {
        std::uint64_t received = taken_;
        if (head_.contentLength() && !head_.chunked())
            throw erro(QStringLiteral("Connection closed after %1 of %2 bytes.")
                           .arg(received)
                           .arg(*head_.contentLength()));
        throw erro(QStringLiteral("Connection closed before the end of the chunked body "
                                  "(%1 bytes received).")
                       .arg(received));
    }
    // libcurl refuses a head line of 100 KiB itself, before it reaches us.
    if (rc == CURLE_OUT_OF_MEMORY && !head_.decided())
        throw erro(ResponseHead::lineTooLong());
    // libcurl refuses some lines itself, before they reach us.
    if (rc == CURLE_WEIRD_SERVER_REPLY && std::strstr(impl_.errorBuffer, "Content-Length"))
        throw erro(ResponseHead::invalidContentLength());
    if (rc == CURLE_UNSUPPORTED_PROTOCOL && requestReady_ && statusLine.empty())
        throw erro(QStringLiteral("The response has an invalid status line."));
    if (rc != CURLE_OK) {
        long osError = 0;
        curl_easy_getinfo(curl, CURLINFO_OS_ERRNO, &osError);
        throw erro(transferFailureMessage(rc, osError, impl_.errorBuffer));
    }
    if (!head_.decided())
        throw erro(QStringLiteral("Connection Closed Gracefully."));
}

HttpClient::HttpClient(std::chrono::milliseconds readTimeout) : impl_(std::make_unique<Impl>()) {
    initCurlOnce();
    impl_->readTimeout = readTimeout;
    CURL* curl = curl_easy_init();
    if (!curl)
        throw erro(QStringLiteral("Out of memory"));
    impl_->curl = curl;

    char* text = nullptr;
    if (curl_easy_getinfo(curl, CURLINFO_CAINFO, &text) == CURLE_OK && text)
        impl_->defaultCaFile = text;
    text = nullptr;
    if (curl_easy_getinfo(curl, CURLINFO_CAPATH, &text) == CURLE_OK && text)
        impl_->defaultCaPath = text;

    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, impl_->errorBuffer);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(curl, CURLOPT_IPRESOLVE, static_cast<long>(CURL_IPRESOLVE_V4));
    curl_easy_setopt(curl, CURLOPT_PROXY, ""); // also when *_proxy variables are set
    curl_easy_setopt(curl, CURLOPT_DISALLOW_USERNAME_IN_URL, 1L); // never an Authorization header
    curl_easy_setopt(curl, CURLOPT_PATH_AS_IS, 1L);
    // Bodies arrive as sent: no decompression, and the chunk framing is ours to
    // strip, because the work events count it.
    curl_easy_setopt(curl, CURLOPT_HTTP_CONTENT_DECODING, 0L);
    curl_easy_setopt(curl, CURLOPT_HTTP_TRANSFER_DECODING, 0L);
    curl_easy_setopt(curl, CURLOPT_COOKIEFILE, ""); // cookie engine, in memory only
    curl_easy_setopt(curl, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    useSystemStore(curl, true);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_SOCKOPTFUNCTION, &Impl::onSocketOpened);
    curl_easy_setopt(curl, CURLOPT_SOCKOPTDATA, impl_.get());
    curl_easy_setopt(curl, CURLOPT_CLOSESOCKETFUNCTION, &Impl::onSocketClosing);
    curl_easy_setopt(curl, CURLOPT_CLOSESOCKETDATA, impl_.get());
}

HttpClient::~HttpClient() {
    curl_easy_cleanup(impl_->curl);
}

std::chrono::milliseconds HttpClient::readTimeout() const {
    return impl_->readTimeout;
}

void HttpClient::setCaFile(const QString& pemFile) {
    impl_->caFile = pemFile.toStdString();
    CURL* curl = impl_->curl;
    auto orNull = [](const std::string& s) { return s.empty() ? nullptr : s.c_str(); };
    if (impl_->caFile.empty()) {
        curl_easy_setopt(curl, CURLOPT_CAINFO, orNull(impl_->defaultCaFile));
        curl_easy_setopt(curl, CURLOPT_CAPATH, orNull(impl_->defaultCaPath));
    } else {
        // Only these roots: the system's directory of roots is not consulted.
        curl_easy_setopt(curl, CURLOPT_CAINFO, impl_->caFile.c_str());
        curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
    }
    useSystemStore(curl, impl_->caFile.empty());
    impl_->freshConnection = true;
}

void HttpClient::PrepararTls() {
    impl_->freshConnection = true;
}

QString HttpClient::Get(const QString& address, std::uint64_t maxBytes) {
    TextTarget target(maxBytes);
    Exchange exchange(*this, target);
    exchange.run(address);
    return decodeBody(target.bytes(), QString::fromLatin1(exchange.contentType()));
}

QByteArray HttpClient::GetBytes(const QString& address, std::uint64_t maxBytes) {
    TextTarget target(maxBytes);
    Exchange exchange(*this, target);
    exchange.run(address);
    return target.bytes();
}

void HttpClient::Get(const QString& address, platform::File& target) {
    FileTarget fileTarget(target);
    Exchange exchange(*this, fileTarget);
    exchange.run(address);
}
