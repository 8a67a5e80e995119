/*
 * Runs a loopback test server: the constructor prepares an optional TLS context and a listening
 * socket, then starts an accept thread that spawns one thread per connection running
 * serveConnection. Each connection reads request heads and answers each one in turn from a script
 * queued for its path, then from the general script queue, and otherwise from the served directory
 * through serveFile, applying a pending cut. All mutable state lives in Shared behind one mutex,
 * and its condition variable lets stop() end pauses and holds early. stop() shuts down every
 * socket, then joins the accept thread before the connection threads, so no new thread can appear
 * after the join list is taken.
 */
#include "TlsTestServer.h"

#include "ServerConnection.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <set>

namespace testsupport {

// Each builder appends one step and returns *this so calls chain; fields a step kind does not use
// stay empty.
Script& Script::send(std::string bytes) {
    steps_.push_back({Step::Kind::Send, std::move(bytes), {}});
    return *this;
}
Script& Script::pause(std::chrono::milliseconds duration) {
    steps_.push_back({Step::Kind::Pause, {}, duration});
    return *this;
}
Script& Script::close() {
    steps_.push_back({Step::Kind::Close, {}, {}});
    return *this;
}
Script& Script::reset() {
    steps_.push_back({Step::Kind::Reset, {}, {}});
    return *this;
}
Script& Script::hold() {
    steps_.push_back({Step::Kind::Hold, {}, {}});
    return *this;
}
// The limit goes into the step's duration; serveConnection turns it into a deadline and polls the
// condition between 10 ms waits.
Script& Script::until(std::function<bool()> condition, std::chrono::milliseconds most) {
    steps_.push_back({Step::Kind::Until, {}, most, std::move(condition)});
    return *this;
}

// Sizes are hex, as chunked coding requires: "abcde" with chunkSize 2 gives
// "2\r\nab\r\n2\r\ncd\r\n1\r\ne\r\n0\r\n\r\n", and an empty body gives only the final "0\r\n\r\n".
std::string chunked(const std::string& body, std::size_t chunkSize) {
    std::string out;
    char size[32];
    for (std::size_t at = 0; at < body.size(); at += chunkSize) {
        std::size_t n = std::min(chunkSize, body.size() - at);
        std::snprintf(size, sizeof size, "%zx\r\n", n);
        out += size;
        out.append(body, at, n);
        out += "\r\n";
    }
    out += "0\r\n\r\n";
    return out;
}

// Every field is read or written only under mutex, by the caller's thread, the accept thread and
// each connection thread alike.
struct TlsTestServer::Shared {
    mutable std::mutex mutex;
    std::condition_variable wake;
    bool stopping = false;
    std::deque<Script> scripts;
    std::filesystem::path root;
    DirectoryOptions directory;
    std::map<std::string, std::deque<Script>> pathScripts;
    // Keyed by request path; an entry is removed when the first directory answer for that path
    // takes it, so it affects one answer.
    std::map<std::string, std::pair<std::uint64_t, bool>> cuts; // bytes, reset
    std::map<std::string, std::uint64_t> bodyBytes;
    std::function<void(const std::string&)> log, answerLog;
    std::vector<RecordedRequest> requests;
    // Sockets still served, so stop() can shut them down and wake threads blocked in a read.
    std::set<int> openFds;
    std::vector<std::thread> threads;
    int connections = 0;
    int failedHandshakes = 0;
    SSL_CTX* ctx = nullptr;

    // Sleeps, cut short by stop(). False when stopping.
    bool waitFor(std::chrono::steady_clock::duration duration) {
        std::unique_lock lock(mutex);
        // Returns early once stop() sets stopping and notifies, so a paused script or throttled
        // body does not delay shutdown.
        wake.wait_for(lock, duration, [&] { return stopping; });
        return !stopping;
    }
    void waitForStop() {
        std::unique_lock lock(mutex);
        wake.wait(lock, [&] { return stopping; });
    }
};

namespace {

std::string sslErrors() {
    std::string text;
    // Drains this thread's OpenSSL error queue into one string, each entry followed by "; ".
    while (unsigned long e = ERR_get_error()) {
        char buf[256];
        ERR_error_string_n(e, buf, sizeof buf);
        text += buf;
        text += "; ";
    }
    return text;
}

} // namespace

TlsTestServer::TlsTestServer(ServerOptions options)
    : options_(std::move(options)), shared_(std::make_shared<Shared>()) {
    // A client that hangs up mid-answer must not end the test process.
    std::signal(SIGPIPE, SIG_IGN);

    if (options_.tls) {
        SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
        if (!ctx)
            throw std::runtime_error("SSL_CTX_new: " + sslErrors());
        shared_->ctx = ctx;
        // A nonzero maxProtocol also drops the security level and minimum version to 0, so
        // protocols older than the library default can be negotiated.
        if (options_.maxProtocol) {
            SSL_CTX_set_security_level(ctx, 0);
            SSL_CTX_set_cipher_list(ctx, "ALL:@SECLEVEL=0");
            SSL_CTX_set_min_proto_version(ctx, 0);
            SSL_CTX_set_max_proto_version(ctx, options_.maxProtocol);
        }
        if (SSL_CTX_use_certificate_chain_file(ctx, options_.certFile.c_str()) != 1 ||
            SSL_CTX_use_PrivateKey_file(ctx, options_.keyFile.c_str(), SSL_FILETYPE_PEM) != 1)
            throw std::runtime_error("cannot load " + options_.certFile + ": " + sslErrors());
    }

    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(options_.port);
    // A fixed port may briefly be some other test's ephemeral one: wait a little.
    int bound = -1;
    // Retries only on EADDRINUSE with a fixed port, 50 tries 100 ms apart (about 5 s); port 0
    // breaks after the first bind.
    for (int attempt = 0; attempt < 50; ++attempt) {
        bound = ::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        if (bound == 0 || errno != EADDRINUSE || options_.port == 0)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (bound != 0 || ::listen(listenFd_, 16) != 0) {
        // errno is saved before close() can change it.
        int code = errno;
        ::close(listenFd_);
        if (shared_->ctx)
            SSL_CTX_free(shared_->ctx);
        throw std::runtime_error("cannot listen on port " + std::to_string(options_.port) + ": " +
                                 std::strerror(code));
    }
    // Reads back the bound address so port() reports the ephemeral port when options_.port was 0.
    socklen_t len = sizeof addr;
    ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // Started last, once port_ and the socket are ready, since acceptLoop uses listenFd_.
    acceptThread_ = std::thread([this] { acceptLoop(); });
}

TlsTestServer::~TlsTestServer() {
    // stop() joins every connection thread before the context is freed, because their SSL objects
    // were made from it.
    stop();
    if (shared_->ctx)
        SSL_CTX_free(shared_->ctx);
}

std::string TlsTestServer::baseUrl(const std::string& host) const {
    return std::string(options_.tls ? "https://" : "http://") + host + ":" + std::to_string(port_);
}

void TlsTestServer::enqueue(Script script) {
    std::lock_guard lock(shared_->mutex);
    shared_->scripts.push_back(std::move(script));
}

void TlsTestServer::serveDirectory(std::filesystem::path root, DirectoryOptions options) {
    std::lock_guard lock(shared_->mutex);
    shared_->root = std::move(root);
    shared_->directory = std::move(options);
}

void TlsTestServer::cutNext(const std::string& path, std::uint64_t bodyBytes, bool reset) {
    std::lock_guard lock(shared_->mutex);
    shared_->cuts[path] = {bodyBytes, reset};
}

void TlsTestServer::answerNext(const std::string& path, Script script) {
    std::lock_guard lock(shared_->mutex);
    shared_->pathScripts[path].push_back(std::move(script));
}

std::uint64_t TlsTestServer::bodyBytesSent(const std::string& path) const {
    std::lock_guard lock(shared_->mutex);
    auto it = shared_->bodyBytes.find(path);
    return it == shared_->bodyBytes.end() ? 0 : it->second;
}

void TlsTestServer::onRequestLine(std::function<void(const std::string&)> log) {
    std::lock_guard lock(shared_->mutex);
    shared_->log = std::move(log);
}

void TlsTestServer::onAnswer(std::function<void(const std::string&)> log) {
    std::lock_guard lock(shared_->mutex);
    shared_->answerLog = std::move(log);
}

std::vector<RecordedRequest> TlsTestServer::requests() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->requests;
}

int TlsTestServer::connectionCount() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->connections;
}

int TlsTestServer::failedHandshakes() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->failedHandshakes;
}

void TlsTestServer::stop() {
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(shared_->mutex);
        // A negative listenFd_ means stop() already ran, which makes repeated calls and the
        // destructor's call harmless.
        if (listenFd_ < 0)
            return;
        shared_->stopping = true;
        ::shutdown(listenFd_, SHUT_RDWR); // wakes accept()
        for (int fd : shared_->openFds)
            ::shutdown(fd, SHUT_RDWR);
    }
    shared_->wake.notify_all();
    // The accept thread is joined before the thread list is swapped out, so it can no longer add a
    // thread that would be missed.
    acceptThread_.join();
    {
        std::lock_guard lock(shared_->mutex);
        threads.swap(shared_->threads);
    }
    for (auto& t : threads)
        t.join();
    ::close(listenFd_);
    listenFd_ = -1;
}

void TlsTestServer::acceptLoop() {
    for (;;) {
        int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        // The lock is taken after accept returns; a connection accepted while stopping is closed
        // at once instead of served.
        std::lock_guard lock(shared_->mutex);
        if (shared_->stopping) {
            if (fd >= 0)
                ::close(fd);
            return;
        }
        if (fd < 0) {
            // Interrupted or aborted accepts are retried; any other error ends the loop.
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            return;
        }
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        shared_->openFds.insert(fd);
        int connection = ++shared_->connections;
        shared_->threads.emplace_back([this, fd, connection] { serveConnection(fd, connection); });
    }
}

void TlsTestServer::serveConnection(int fd, int connection) {
    Shared& s = *shared_;
    SSL* ssl = nullptr;
    std::string serverName, protocol;
    bool open = true;
    if (s.ctx) {
        ssl = SSL_new(s.ctx);
        SSL_set_fd(ssl, fd);
        // A failed handshake is counted and leaves open false, so no request is read, but ssl is
        // still freed below.
        if (SSL_accept(ssl) != 1) {
            ERR_clear_error();
            std::lock_guard lock(s.mutex);
            ++s.failedHandshakes;
            open = false;
        } else {
            if (const char* name = SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name))
                serverName = name;
            protocol = SSL_get_version(ssl);
        }
    }
    ServerConnection conn(fd, ssl);
    std::string buffer;
    while (open) {
        std::size_t end;
        // Bytes after the blank line stay in buffer for the next request; over 1 MiB buffered
        // without a complete head ends the connection.
        while (open && (end = buffer.find("\r\n\r\n")) == std::string::npos) {
            char tmp[16384];
            int n = conn.readSome(tmp, sizeof tmp);
            if (n <= 0 || buffer.size() > (1u << 20))
                open = false;
            else
                buffer.append(tmp, static_cast<std::size_t>(n));
        }
        if (!open)
            break;
        std::string head = buffer.substr(0, end + 4);
        buffer.erase(0, end + 4);

        Script script;
        bool scripted = false;
        std::filesystem::path root;
        DirectoryOptions directory;
        AnswerLimits limits;
        std::function<void(const std::string&)> log, answerLog;
        const std::string path = requestPath(head);
        {
            std::lock_guard lock(s.mutex);
            s.requests.push_back({head, connection, serverName, protocol});
            // A script queued for this path wins over the general queue; a cut applies only to
            // directory answers and is consumed by this one.
            auto forPath = s.pathScripts.find(path);
            if (forPath != s.pathScripts.end() && !forPath->second.empty()) {
                script = std::move(forPath->second.front());
                forPath->second.pop_front();
                scripted = true;
            } else if (!s.scripts.empty()) {
                script = std::move(s.scripts.front());
                s.scripts.pop_front();
                scripted = true;
            }
            root = s.root;
            directory = s.directory;
            if (!scripted && s.cuts.count(path)) {
                limits.cutAfter = s.cuts[path].first;
                limits.resetAtCut = s.cuts[path].second;
                s.cuts.erase(path);
            }
            log = s.log;
            answerLog = s.answerLog;
        }
        // The callbacks were copied under the lock but run outside it, so a slow logger does not
        // block other connections.
        if (log) {
            const std::string range = headerValue(head, "Range");
            log(head.substr(0, head.find("\r\n")) + (range.empty() ? "" : " | Range: " + range));
        }

        if (!scripted) {
            // No script and no directory: the connection closes without an answer.
            if (root.empty()) {
                open = false;
                continue;
            }
            // Lets serveFile's throttle and gate waits end when the server stops.
            limits.wait = [&s](std::chrono::steady_clock::duration duration) {
                return s.waitFor(duration);
            };
            FileAnswer answer = serveFile(conn, root, directory, head, limits);
            {
                std::lock_guard lock(s.mutex);
                // Accumulated per path across requests and connections, for bodyBytesSent().
                s.bodyBytes[answer.path] += answer.bodyBytes;
            }
            if (answerLog)
                answerLog("answered " + answer.path + ": " + std::to_string(answer.status) + ", " +
                          std::to_string(answer.bodyBytes) + " body bytes");
            open = answer.keepOpen;
            // An answer that was cut has already ended the connection itself, so it is not closed
            // a second time.
            if (!open && !answer.cut)
                conn.closeOrderly();
            continue;
        }
        // Any step that sets open false stops the script; if all steps finish with the connection
        // open, the loop reads the next request.
        for (const auto& step : script.steps()) {
            using Kind = Script::Step::Kind;
            if (step.kind == Kind::Send)
                open = conn.writeAll(step.bytes);
            else if (step.kind == Kind::Pause)
                open = s.waitFor(step.duration);
            else if (step.kind == Kind::Until) {
                // Example: most of 500 ms with a condition that never holds gives about 50 waits
                // of 10 ms before moving on.
                const auto deadline = std::chrono::steady_clock::now() + step.duration;
                while (open && !step.condition() && std::chrono::steady_clock::now() < deadline)
                    open = s.waitFor(std::chrono::milliseconds(10));
            } else if (step.kind == Kind::Hold) {
                // Returns only once stop() runs; the socket has then been shut down, so the
                // connection ends.
                s.waitForStop();
                open = false;
            } else if (step.kind == Kind::Close) {
                conn.closeOrderly();
                open = false;
            } else if (step.kind == Kind::Reset) {
                conn.reset();
                open = false;
            }
            if (!open)
                break;
        }
    }
    {
        std::lock_guard lock(s.mutex);
        // Removed before close() so stop() never shuts down a descriptor number the system may
        // hand out again.
        s.openFds.erase(fd);
    }
    if (ssl)
        SSL_free(ssl);
    ::close(fd);
}

} // namespace testsupport
