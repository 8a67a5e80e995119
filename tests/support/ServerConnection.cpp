/*
 * Answers one HTTP/1.1 GET from a directory tree for tests. The target is taken from the request
 * line and headers are looked up case-insensitively. serveFile maps the target below root,
 * refusing any ".." segment, and picks 404, 416, 206 or 200. DirectoryOptions decide the ETag and
 * Last-Modified headers, whether ranges are served, a cookie, a throttle rate and a gate file. The
 * body is read with pread in chunks and may be paced, paused halfway for a .zip, or cut short. The
 * returned FileAnswer tells the caller the status, the body bytes written and whether the
 * connection may stay open.
 */
#include "ServerConnection.h"

#include "TlsTestServer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <ctime>
#include <limits>
#include <vector>

namespace testsupport {

namespace {

// Chosen by extension alone: only .txt and .zip are known.
const char* contentTypeFor(const std::filesystem::path& file) {
    auto ext = file.extension().string();
    if (ext == ".txt")
        return "text/plain";
    if (ext == ".zip")
        return "application/zip";
    return "application/octet-stream";
}

std::string lowered(std::string text) {
    // The unsigned char cast keeps bytes above 127 from reaching tolower as negative values.
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string httpDate(std::time_t when) {
    char text[64];
    std::tm tm{};
    ::gmtime_r(&when, &tm);
    std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &tm);
    return text;
}

// Made of the file's time and size, as stock web servers make theirs.
std::string entityTag(const struct stat& st) {
    char text[64];
    // The seconds in hex, the nanoseconds as nine zero-padded hex digits, then the size in hex.
    // For example, 16 s, 5 ns and 255 bytes give "10000000005-ff" in quotes.
    std::snprintf(text, sizeof text, "\"%" PRIx64 "%09" PRIx64 "-%" PRIx64 "\"",
                  std::uint64_t(st.st_mtim.tv_sec), std::uint64_t(st.st_mtim.tv_nsec),
                  std::uint64_t(st.st_size));
    return text;
}

// The start N of "bytes=N-" or "bytes=N-M"; nothing for any other range.
std::optional<std::uint64_t> rangeStart(const std::string& range) {
    const std::string prefix = "bytes=";
    // A multi-range request, which contains a comma, gets no range.
    if (range.compare(0, prefix.size(), prefix) != 0 || range.find(',') != std::string::npos)
        return std::nullopt;
    const std::string bounds = range.substr(prefix.size());
    const auto dash = bounds.find('-');
    // A dash at 0 is a suffix range ("bytes=-500"), which is refused, as is a range with no dash.
    if (dash == 0 || dash == std::string::npos)
        return std::nullopt;
    try {
        // Only N is kept: "bytes=100-199" yields 100 and is served to the end of the file. A
        // non-number or an overflow throws and gives nothing.
        return std::stoull(bounds.substr(0, dash));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

} // namespace

// The text between the request line's first two spaces, without its query: "GET /a.zip?x=1
// HTTP/1.1" gives "/a.zip". It is empty when there are fewer than two spaces.
std::string requestPath(const std::string& head) {
    std::string line = head.substr(0, head.find("\r\n"));
    auto sp1 = line.find(' ');
    auto sp2 = line.find(' ', sp1 + 1);
    if (sp1 == std::string::npos || sp2 == std::string::npos)
        return {};
    std::string target = line.substr(sp1 + 1, sp2 - sp1 - 1);
    return target.substr(0, target.find('?'));
}

std::string headerValue(const std::string& head, const std::string& name) {
    const std::string lower = lowered(head);
    // The leading CRLF keeps the request line from ever matching. Lowering keeps the length, so
    // offsets found in the lowered copy apply to head itself.
    const std::string key = "\r\n" + lowered(name) + ":";
    auto at = lower.find(key);
    if (at == std::string::npos)
        return {};
    at += key.size();
    // With no CRLF after the header, npos takes the rest of head.
    auto end = head.find("\r\n", at);
    std::string value = head.substr(at, end - at);
    while (!value.empty() && value.front() == ' ')
        value.erase(0, 1);
    while (!value.empty() && value.back() == ' ')
        value.pop_back();
    return value;
}

FileAnswer serveFile(ServerConnection& conn, const std::filesystem::path& root,
                     const DirectoryOptions& options, const std::string& head,
                     const AnswerLimits& limits) {
    FileAnswer answer;
    answer.path = requestPath(head);
    std::filesystem::path file;
    // The path must start with '/' and contain no ".." segment, or it is answered with a 404.
    bool safe = !answer.path.empty() && answer.path[0] == '/';
    for (const auto& part : std::filesystem::path(answer.path).relative_path())
        if (part == "..")
            safe = false;
    if (safe)
        file = root / std::filesystem::path(answer.path).relative_path();

    int fd = -1;
    struct stat st {};
    // Any method other than GET is answered with a 404.
    if (safe && head.rfind("GET ", 0) == 0) {
        fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        // A directory or other non-regular file is closed and answered as not found.
        if (fd >= 0 && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
            ::close(fd);
            fd = -1;
        }
    }
    const bool closeAfter = lowered(headerValue(head, "Connection")) == "close";
    const std::string extra = closeAfter ? "Connection: close\r\n" : "";
    if (fd < 0) {
        answer.status = 404;
        // 10 is the length of "Not Found\n".
        answer.bodyBytes = 10;
        answer.keepOpen = conn.writeAll("HTTP/1.1 404 Not Found\r\nContent-Type: text/plain\r\n"
                                        "Content-Length: 10\r\n" +
                                        extra + "\r\nNot Found\n") &&
                          !closeAfter;
        return answer;
    }

    const std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
    using V = DirectoryOptions::Validators;
    std::string etag, date;
    if (options.validators == V::ETagAndDate || options.validators == V::WeakETag)
        etag = (options.validators == V::WeakETag ? "W/" : "") + entityTag(st);
    if (options.validators == V::ETagAndDate || options.validators == V::DateOnly)
        date = httpDate(st.st_mtim.tv_sec);
    std::string validators = (etag.empty() ? "" : "ETag: " + etag + "\r\n") +
                             (date.empty() ? "" : "Last-Modified: " + date + "\r\n");

    // A range is served only while If-Range, when sent, still names this
    // file: its strong ETag, or its date.
    std::optional<std::uint64_t> from;
    if (options.ranges)
        from = rangeStart(headerValue(head, "Range"));
    const std::string ifRange = headerValue(head, "If-Range");
    // If-Range matches only a strong ETag or the exact date. A weak ETag never matches, and a
    // mismatch drops the range, so the whole file is sent with a 200.
    if (from && !ifRange.empty() &&
        !((!etag.empty() && etag.rfind("W/", 0) != 0 && ifRange == etag) ||
          (!date.empty() && ifRange == date)))
        from.reset();

    std::string reply;
    std::uint64_t offset = 0, length = size;
    // A start at or past the end, including any start on an empty file, is unsatisfiable.
    if (from && *from >= size) {
        const std::string page = "<html>416 Range Not Satisfiable</html>\n";
        answer.status = 416;
        answer.bodyBytes = page.size();
        reply = "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Type: text/html\r\n"
                "Content-Range: bytes */" +
                std::to_string(size) + "\r\nContent-Length: " + std::to_string(page.size()) +
                "\r\n" + extra + "\r\n" + page;
        ::close(fd);
        answer.keepOpen = conn.writeAll(reply) && !closeAfter;
        return answer;
    }
    if (from) {
        offset = *from;
        // For a size of 1000 and a start of 400, the length is 600 and the header reads "bytes
        // 400-999/1000".
        length = size - offset;
        answer.status = 206;
        reply = "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " + std::to_string(offset) +
                "-" + std::to_string(size - 1) + "/" + std::to_string(size) + "\r\n";
    } else {
        answer.status = 200;
        reply = "HTTP/1.1 200 OK\r\n";
    }
    reply += "Content-Type: " + std::string(contentTypeFor(file)) +
             "\r\nContent-Length: " + std::to_string(length) + "\r\n" + validators + extra;
    if (!options.setCookie.empty())
        reply += "Set-Cookie: " + options.setCookie + "\r\n";
    reply += "\r\n";

    bool ok = conn.writeAll(reply);
    // cutAfter caps what is sent at that many body bytes.
    const std::uint64_t toSend = limits.cutAfter ? std::min(*limits.cutAfter, length) : length;
    // The body is throttled only when limits.wait is set.
    const std::uint64_t rate = limits.wait ? options.bytesPerSecond : 0;
    // Throttled, the body leaves in pieces of a web server's TLS record (less
    // when slow), each when a link of that rate would have carried it since the
    // first: a steady rate, not a burst per pause, and no drift from late wakes.
    const std::size_t chunk =
        rate ? static_cast<std::size_t>(std::clamp<std::uint64_t>(rate / 100, 1, 16 * 1024))
             : 256 * 1024;
    const auto start = std::chrono::steady_clock::now();
    std::vector<char> buf(chunk);
    // Only .zip bodies with a gate pause, at half their length.
    const std::uint64_t gateAt = !options.gate.empty() && file.extension() == ".zip"
                                     ? length / 2
                                     : std::numeric_limits<std::uint64_t>::max();
    for (std::uint64_t sent = 0; ok && sent < toSend;) {
        if (sent == gateAt)
            while (ok && !std::filesystem::exists(options.gate))
                ok = limits.wait && limits.wait(std::chrono::milliseconds(50));
        if (!ok)
            break;
        // Reads stop at gateAt, so sent lands exactly on it and the pause happens.
        const std::uint64_t upTo = sent < gateAt ? std::min(toSend, gateAt) : toSend;
        ssize_t n = ::pread(fd, buf.data(), std::min<std::uint64_t>(buf.size(), upTo - sent),
                            static_cast<off_t>(offset + sent));
        // A read error or an early end of file ends the body.
        if (n <= 0) {
            ok = false;
            break;
        }
        if (rate) {
            // The moment the bytes sent so far would have been carried at the set rate since
            // start. At 1000 bytes a second, 2500 bytes are due 2.5 s after start.
            const auto due =
                start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                            std::chrono::duration<double>(
                                double(sent + static_cast<std::uint64_t>(n)) / rate));
            const auto now = std::chrono::steady_clock::now();
            if (due > now)
                ok = limits.wait(due - now);
        }
        ok = ok && conn.writeAll(buf.data(), static_cast<std::size_t>(n));
        if (ok) {
            sent += static_cast<std::uint64_t>(n);
            // Only bytes that were actually written are counted.
            answer.bodyBytes = sent;
        }
    }
    ::close(fd);
    // A cut counts only when it shortened the body. The connection is then reset or closed in
    // order, and keepOpen is left as it was.
    if (limits.cutAfter && toSend < length) {
        answer.cut = true;
        if (limits.resetAtCut)
            conn.reset();
        else
            conn.closeOrderly();
        return answer;
    }
    answer.keepOpen = ok && !closeAfter;
    return answer;
}

} // namespace testsupport
