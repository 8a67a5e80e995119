#pragma once

// The inside of the HTTP client, shared by its set-up (HttpClient.cpp) and its
// exchanges (HttpExchange.cpp).

#include "BodyTarget.h"
#include "ChunkedDecoder.h"
#include "HttpClient.h"
#include "ResponseHead.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct CurlEasyCleanup {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
using CurlEasy = std::unique_ptr<CURL, CurlEasyCleanup>;

// The request's own header lines, for CURLOPT_HTTPHEADER.
class CurlHeaderList {
public:
    void append(const std::string& line) {
        curl_slist* longer = curl_slist_append(list_.get(), line.c_str());
        if (!longer)
            throw std::bad_alloc();
        if (!list_)
            list_.reset(longer); // a list's first node stays its first
    }
    curl_slist* get() const { return list_.get(); }

private:
    struct Free {
        void operator()(curl_slist* list) const { curl_slist_free_all(list); }
    };
    std::unique_ptr<curl_slist, Free> list_;
};

struct HttpClient::Impl {
    std::chrono::milliseconds readTimeout;
    std::chrono::milliseconds slowBodyWindow;
    std::string caFile;
    std::string defaultCaFile, defaultCaPath;
    bool freshConnection = true;
    char errorBuffer[CURL_ERROR_SIZE] = {};
    // The handle's open connections, so that the read time-out can see bytes
    // arrive below TLS and before a header line is complete.
    std::vector<curl_socket_t> sockets;
    // Last, so that it is cleaned up first, while what its callbacks touch is still there.
    CurlEasy curl;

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
    // With `range`, the request asks for the rest of the body (GetRest).
    Exchange(HttpClient& client, BodyTarget& target, const RangeRequest* range = nullptr);

    void run(const QString& address);
    const std::string& contentType() const { return head_.contentType(); }
    RangeAnswer rangeAnswer() const { return rangeAnswer_; }

private:
    using Clock = std::chrono::steady_clock;

    static size_t headerCallback(char* data, size_t size, size_t count, void* self);
    static size_t writeCallback(char* data, size_t size, size_t count, void* self);
    static int progressCallback(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t);
    static int prereqCallback(void* self, char*, char*, int, int);
    static CURLcode tlsContextCallback(CURL*, void* sslContext, void* self);

    void onHeaderLine(std::string_view raw);
    void onEndOfHead();
    // Decides what the answer to a range request is; the offset of its body.
    std::uint64_t answerToRange();
    void beginWork(std::uint64_t workCountMax);
    bool tooSlow(Clock::time_point now);
    void onBody(const char* data, std::size_t size);
    void flushBlock();
    void finishBody();
    bool withinReadTimeout();
    template <typename F> bool guarded(F&& f);

    HttpClient& client_;
    Impl& impl_;
    BodyTarget& target_;
    const RangeRequest* range_;
    RangeAnswer rangeAnswer_ = RangeAnswer::Whole;
    bool abandoned_ = false; // the answer is not worth reading: the transfer ends

    // the response being read
    ResponseHead head_;
    bool failingBodyCut_ = false;

    // its body
    bool targetBegun_ = false;
    bool inBody_ = false;
    bool workBegun_ = false;
    bool quiet_ = false;         // a body read and dropped without work events
    std::uint64_t workBase_ = 0; // where the work count starts: the start of a range
    ChunkedDecoder decoder_;
    std::vector<char> block_;
    std::size_t fill_ = 0;
    std::uint64_t taken_ = 0; // bytes taken from the connection, framing included

    // The body's bytes over time, at most one sample a second, for the rule
    // that a trickling body fails.
    struct Arrival {
        Clock::time_point bucket, at;
        std::uint64_t total;
    };
    std::deque<Arrival> arrivals_;
    Clock::time_point bodyStarted_;

    Clock::time_point start_, lastActivity_;
    std::optional<std::uint64_t> lastBytesReceived_;
    bool requestReady_ = false;
    std::optional<Clock::time_point> tlsStarted_;
    bool timedOut_ = false;
    std::exception_ptr error_;
};
