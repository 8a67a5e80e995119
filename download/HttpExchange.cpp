#include "HttpClientImpl.h"

#include "ExceptionQt.h"
#include "RequestAddress.h"
#include "TransferErrors.h"

#include <cstring>
#include <stdexcept>

namespace {

// The body is written and reported in blocks of this size (libcurl hands over less).
constexpr std::size_t blockSize = 32768;
// Most of a failing response's body that is read before the exchange fails:
// an endless error page must not keep the client reading.
constexpr std::uint64_t maxFailingBody = 1 << 20;

} // namespace

HttpClient::Exchange::Exchange(HttpClient& client, BodyTarget& target, const RangeRequest* range)
    : client_(client), impl_(*client.impl_), target_(target), range_(range), block_(blockSize) {}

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
    bool taken = ex->guarded([&] { ex->onHeaderLine({data, size * count}); });
    return taken && !ex->abandoned_ ? size * count : 0;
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
    const Clock::time_point now = Clock::now();
    if (inBody_ && tooSlow(now)) {
        timedOut_ = true;
        return false;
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
    if (now - since <= impl_.readTimeout)
        return true;
    timedOut_ = true;
    return false;
}

// Fewer than slowBodyBytes in the last window of the body. The samples tell
// the bytes that had come by their own instants; between two, the earlier
// one counts, which errs towards a body that is still alive.
bool HttpClient::Exchange::tooSlow(Clock::time_point now) {
    if (now - bodyStarted_ < impl_.slowBodyWindow)
        return false;
    const Clock::time_point windowStart = now - impl_.slowBodyWindow;
    while (arrivals_.size() >= 2 && arrivals_[1].at <= windowStart)
        arrivals_.pop_front();
    const std::uint64_t before =
        !arrivals_.empty() && arrivals_.front().at <= windowStart ? arrivals_.front().total : 0;
    return taken_ + fill_ - before < slowBodyBytes;
}

void HttpClient::Exchange::onHeaderLine(std::string_view raw) {
    lastActivity_ = Clock::now();
    if (head_.feed(raw))
        onEndOfHead();
}

void HttpClient::Exchange::onEndOfHead() {
    const std::uint64_t offset = range_ ? answerToRange() : 0;
    if (abandoned_ || rangeAnswer_ == RangeAnswer::AlreadyWhole)
        return;
    if (!head_.refused()) {
        target_.begin(head_, offset);
        targetBegun_ = true;
    }
    if (head_.framing() == ResponseHead::Framing::None)
        return;
    inBody_ = true;
    bodyStarted_ = Clock::now();
    workBase_ = offset;
    beginWork(offset > 0 ? range_->length : head_.announcedLength());
}

std::uint64_t HttpClient::Exchange::answerToRange() {
    const std::uint64_t from = range_->from, length = range_->length;
    const int status = head_.status();
    if (status == 206 && !head_.refused()) {
        // Exactly the rest, in one piece, or nothing of it is used.
        const std::string rest = "bytes " + std::to_string(from) + "-" +
                                 std::to_string(length - 1) + "/" + std::to_string(length);
        if (from < length && head_.contentRange() == rest &&
            head_.framing() == ResponseHead::Framing::Length &&
            head_.contentLength() == length - from) {
            rangeAnswer_ = RangeAnswer::Rest;
            return from;
        }
        rangeAnswer_ = RangeAnswer::Unusable;
    } else if (status == 416) {
        if (from == length && head_.contentRange() == "bytes */" + std::to_string(length)) {
            // Nothing is missing: the bar shows the whole, and the answer's
            // page is read and dropped.
            rangeAnswer_ = RangeAnswer::AlreadyWhole;
            beginWork(length);
            if (head_.framing() != ResponseHead::Framing::None) {
                inBody_ = true;
                quiet_ = true;
                bodyStarted_ = Clock::now();
            }
            return 0;
        }
        rangeAnswer_ = RangeAnswer::Unusable;
    }
    if (rangeAnswer_ == RangeAnswer::Unusable)
        abandoned_ = true; // a plain request follows; this body is not read
    return 0;
}

void HttpClient::Exchange::beginWork(std::uint64_t workCountMax) {
    workBegun_ = true;
    if (client_.OnWorkBegin)
        client_.OnWorkBegin(TWorkMode::wmRead, static_cast<std::int64_t>(workCountMax));
}

void HttpClient::Exchange::onBody(const char* data, std::size_t size) {
    const Clock::time_point now = lastActivity_ = Clock::now();
    if (!inBody_)
        return;
    const std::uint64_t total = taken_ + fill_ + size;
    if (!arrivals_.empty() && now - arrivals_.back().bucket < std::chrono::seconds(1))
        arrivals_.back().at = now, arrivals_.back().total = total;
    else
        arrivals_.push_back({now, now, total});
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
    if (client_.OnWork && !quiet_)
        client_.OnWork(TWorkMode::wmRead, static_cast<std::int64_t>(workBase_ + taken_));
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
        throw exceptionWith(QStringLiteral("Unknown Protocol"));

    CURL* curl = impl_.curl.get();
    CurlHeaderList headers;
    // Replacing curl's own Accept; with these, the head holds nothing else.
    // libcurl puts its one Cookie line right after Host, before these.
    headers.append("Accept: text/html, */*");
    headers.append("Accept-Encoding: identity");
    if (!client_.UserAgent.isEmpty())
        headers.append("User-Agent: " + client_.UserAgent.toStdString());
    if (range_) {
        headers.append("Range: bytes=" + std::to_string(range_->from) + "-");
        headers.append("If-Range: " + range_->validator);
    }

    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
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
    finishBody();
    if (workBegun_ && client_.OnWorkEnd)
        guarded([&] { client_.OnWorkEnd(TWorkMode::wmRead); });
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);

    if (error_ && !failingBodyCut_)
        std::rethrow_exception(error_);
    // What remains of these answers is not read: nothing about it can fail.
    if (abandoned_ || rangeAnswer_ == RangeAnswer::AlreadyWhole)
        return;
    if (timedOut_)
        throw exceptionWith(QStringLiteral("Read timed out."));
    const std::string& statusLine = head_.statusLine();
    if (head_.decided() && head_.refused() &&
        (rc == CURLE_OK || rc == CURLE_PARTIAL_FILE || failingBodyCut_))
        throw exceptionWith(
            QString::fromLatin1(statusLine.data(), static_cast<qsizetype>(statusLine.size())));
    if (rc == CURLE_PARTIAL_FILE) {
        std::uint64_t received = taken_;
        if (head_.contentLength() && !head_.chunked())
            throw exceptionWith(QStringLiteral("Connection closed after %1 of %2 bytes.")
                                    .arg(received)
                                    .arg(*head_.contentLength()));
        throw exceptionWith(QStringLiteral("Connection closed before the end of the chunked body "
                                           "(%1 bytes received).")
                                .arg(received));
    }
    // libcurl refuses a head line of 100 KiB itself, before it reaches us.
    if (rc == CURLE_OUT_OF_MEMORY && !head_.decided())
        throw exceptionWith(ResponseHead::lineTooLong());
    // libcurl refuses some lines itself, before they reach us.
    if (rc == CURLE_WEIRD_SERVER_REPLY && std::strstr(impl_.errorBuffer, "Content-Length"))
        throw exceptionWith(ResponseHead::invalidContentLength());
    if (rc == CURLE_UNSUPPORTED_PROTOCOL && requestReady_ && statusLine.empty())
        throw exceptionWith(QStringLiteral("The response has an invalid status line."));
    if (rc != CURLE_OK) {
        long osError = 0;
        curl_easy_getinfo(curl, CURLINFO_OS_ERRNO, &osError);
        throw exceptionWith(transferFailureMessage(rc, osError, impl_.errorBuffer));
    }
    if (!head_.decided())
        throw exceptionWith(QStringLiteral("Connection Closed Gracefully."));
}
