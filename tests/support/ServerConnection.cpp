#include "ServerConnection.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <vector>

namespace testsupport {

namespace {

const char* contentTypeFor(const std::filesystem::path& file) {
    auto ext = file.extension().string();
    if (ext == ".txt")
        return "text/plain";
    if (ext == ".zip")
        return "application/zip";
    return "application/octet-stream";
}

bool hasConnectionClose(const std::string& head) {
    std::string lower;
    for (char c : head)
        lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower.find("\r\nconnection: close\r\n") != std::string::npos;
}

} // namespace

// Serves one GET from the directory. False when the connection must end.
bool serveFile(ServerConnection& conn, const std::filesystem::path& root,
               const std::string& setCookie, const std::string& head) {
    std::string line = head.substr(0, head.find("\r\n"));
    std::string target;
    auto sp1 = line.find(' ');
    auto sp2 = line.find(' ', sp1 + 1);
    if (sp1 != std::string::npos && sp2 != std::string::npos)
        target = line.substr(sp1 + 1, sp2 - sp1 - 1);
    target = target.substr(0, target.find('?'));

    std::filesystem::path file;
    bool safe = !target.empty() && target[0] == '/';
    for (const auto& part : std::filesystem::path(target).relative_path())
        if (part == "..")
            safe = false;
    if (safe)
        file = root / std::filesystem::path(target).relative_path();

    int fd = -1;
    struct stat st {};
    if (safe && line.rfind("GET ", 0) == 0) {
        fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0 && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
            ::close(fd);
            fd = -1;
        }
    }
    bool closeAfter = hasConnectionClose(head);
    std::string extra = closeAfter ? "Connection: close\r\n" : "";
    if (fd < 0) {
        return conn.writeAll("HTTP/1.1 404 Not Found\r\nContent-Type: text/plain\r\n"
                             "Content-Length: 10\r\n" +
                             extra + "\r\nNot Found\n") &&
               !closeAfter;
    }
    std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: " + std::string(contentTypeFor(file)) +
                        "\r\nContent-Length: " + std::to_string(st.st_size) + "\r\n" + extra;
    if (!setCookie.empty())
        reply += "Set-Cookie: " + setCookie + "\r\n";
    reply += "\r\n";
    bool ok = conn.writeAll(reply);
    std::vector<char> buf(256 * 1024);
    for (off_t left = st.st_size; ok && left > 0;) {
        ssize_t n = ::read(fd, buf.data(), buf.size());
        if (n <= 0) {
            ok = false;
            break;
        }
        ok = conn.writeAll(buf.data(), static_cast<std::size_t>(n));
        left -= n;
    }
    ::close(fd);
    return ok && !closeAfter;
}

} // namespace testsupport
