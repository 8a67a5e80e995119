#pragma once

// One connection of the test server, with or without TLS, and the answers it
// gives from a served directory.

#include <openssl/ssl.h>

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace testsupport {

// One accepted connection, with or without TLS.
class ServerConnection {
public:
    ServerConnection(int fd, SSL* ssl) : fd_(fd), ssl_(ssl) {}

    // Bytes read, 0 at the end of the stream or on error.
    int readSome(char* buf, int size) {
        if (ssl_)
            return std::max(0, SSL_read(ssl_, buf, size));
        for (;;) {
            ssize_t n = ::recv(fd_, buf, static_cast<size_t>(size), 0);
            if (n < 0 && errno == EINTR)
                continue;
            return n < 0 ? 0 : static_cast<int>(n);
        }
    }

    bool writeAll(const char* data, std::size_t size) {
        while (size > 0) {
            int chunk = static_cast<int>(std::min<std::size_t>(size, 1 << 20));
            int n;
            if (ssl_) {
                n = SSL_write(ssl_, data, chunk);
            } else {
                n = static_cast<int>(::send(fd_, data, static_cast<size_t>(chunk), MSG_NOSIGNAL));
                if (n < 0 && errno == EINTR)
                    continue;
            }
            if (n <= 0)
                return false;
            data += n;
            size -= static_cast<std::size_t>(n);
        }
        return true;
    }
    bool writeAll(const std::string& s) { return writeAll(s.data(), s.size()); }

    void closeOrderly() {
        if (ssl_)
            SSL_shutdown(ssl_);
        ::shutdown(fd_, SHUT_WR);
    }
    void reset() {
        linger l{1, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
        if (ssl_)
            SSL_set_quiet_shutdown(ssl_, 1);
    }

private:
    int fd_;
    SSL* ssl_;
};

struct DirectoryOptions;

// What answering one request from the directory did.
struct FileAnswer {
    std::string path; // the request's target, without a query
    int status = 0;
    std::uint64_t bodyBytes = 0;
    bool keepOpen = false; // false: the connection must end
    bool cut = false;      // the answer ended it early itself
};

// How one answer ends early, and how the server waits (false when stopping).
struct AnswerLimits {
    std::optional<std::uint64_t> cutAfter; // body bytes, then the end
    bool resetAtCut = false;
    std::function<bool(std::chrono::steady_clock::duration)> wait;
};

// The target of a request head ("/path", the query dropped).
std::string requestPath(const std::string& head);

// A header line's value in a request head, by name in any case; empty when absent.
std::string headerValue(const std::string& head, const std::string& name);

// Serves one GET from the directory.
FileAnswer serveFile(ServerConnection& conn, const std::filesystem::path& root,
                     const DirectoryOptions& options, const std::string& head,
                     const AnswerLimits& limits);

} // namespace testsupport
