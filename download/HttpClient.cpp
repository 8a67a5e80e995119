/*
 * Sets up the client's single libcurl handle and runs each public GET as an Exchange that writes
 * into a body target. The constructor fixes the options every request shares and records libcurl's
 * built-in CA locations so that setCaFile can restore them. setCaFile and PrepararTls mark the
 * next request to open a new connection, and run clears that mark. Text and byte GETs go through a
 * size-limited TextTarget, and file GETs go through a FileTarget.
 */
#include "HttpClientImpl.h"

#include "BodyText.h"
#include "ExceptionQt.h"

#include <mutex>

namespace {

void initCurlOnce() {
    static std::once_flag once;
    // curl_global_init must run before any handle exists, and call_once makes every client share
    // that single call.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Where the TLS library has no roots of its own, the system's store is the
// default; a CA file replaces it.
void useSystemStore(CURL* curl, bool use) {
    // Where the platform does not need this option, it is left unset and the CA settings alone
    // decide.
    if (platform::tlsRootsFromSystemStore())
        curl_easy_setopt(curl, CURLOPT_SSL_OPTIONS, use ? long(CURLSSLOPT_NATIVE_CA) : 0L);
}

} // namespace

HttpClient::HttpClient(std::chrono::milliseconds readTimeout,
                       std::chrono::milliseconds slowBodyWindow)
    : impl_(std::make_unique<Impl>()) {
    initCurlOnce();
    impl_->readTimeout = readTimeout;
    impl_->slowBodyWindow = slowBodyWindow;
    impl_->curl.reset(curl_easy_init());
    CURL* curl = impl_->curl.get();
    if (!curl)
        throw exceptionWith(QStringLiteral("Out of memory"));

    char* text = nullptr;
    // Kept because setCaFile overrides CURLOPT_CAINFO and CURLOPT_CAPATH, and an empty file must
    // put these defaults back.
    if (curl_easy_getinfo(curl, CURLINFO_CAINFO, &text) == CURLE_OK && text)
        impl_->defaultCaFile = text;
    text = nullptr;
    if (curl_easy_getinfo(curl, CURLINFO_CAPATH, &text) == CURLE_OK && text)
        impl_->defaultCaPath = text;

    // libcurl writes its failure text here, and run clears it before each transfer and uses it in
    // the error message.
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, impl_->errorBuffer);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    // Redirects are not followed, so each request talks only to the address given.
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
    // Progress must be on for the transfer-info callback, which enforces the read time-out.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    // These callbacks keep Impl::sockets current, and bytesReceived sums over that list.
    curl_easy_setopt(curl, CURLOPT_SOCKOPTFUNCTION, &Impl::onSocketOpened);
    curl_easy_setopt(curl, CURLOPT_SOCKOPTDATA, impl_.get());
    curl_easy_setopt(curl, CURLOPT_CLOSESOCKETFUNCTION, &Impl::onSocketClosing);
    curl_easy_setopt(curl, CURLOPT_CLOSESOCKETDATA, impl_.get());
}

HttpClient::~HttpClient() = default;

std::chrono::milliseconds HttpClient::readTimeout() const {
    return impl_->readTimeout;
}

std::chrono::milliseconds HttpClient::slowBodyWindow() const {
    return impl_->slowBodyWindow;
}

void HttpClient::setCaFile(const QString& pemFile) {
    impl_->caFile = pemFile.toStdString();
    CURL* curl = impl_->curl.get();
    // A null pointer leaves the option unset, whereas an empty string would name a path.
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
    // The roots changed, so a kept-alive connection verified under the old ones must not be
    // reused.
    impl_->freshConnection = true;
}

void HttpClient::PrepararTls() {
    impl_->freshConnection = true;
}

QString HttpClient::Get(const QString& address, std::uint64_t maxBytes) {
    TextTarget target(maxBytes);
    Exchange exchange(*this, target);
    exchange.run(address);
    // The charset of the Content-Type header decides how the bytes become text.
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
    Get(address, fileTarget);
}

void HttpClient::Get(const QString& address, BodyTarget& target) {
    Exchange exchange(*this, target);
    exchange.run(address);
}

RangeAnswer HttpClient::GetRest(const QString& address, BodyTarget& target,
                                const RangeRequest& range) {
    Exchange exchange(*this, target, &range);
    exchange.run(address);
    // Stays Whole when the status was neither 206 nor 416, as with a 200 that ignored the range.
    return exchange.rangeAnswer();
}
