// The network on POSIX: TCP_INFO, errno in Windows Sockets terms, the roots.

#include "../Network.h"
#include "PosixSupport.h"

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <linux/tcp.h> // tcpi_bytes_received, which glibc's struct lacks
#include <netinet/in.h>
#include <sys/socket.h>

namespace platform {

std::optional<std::uint64_t> tcpBytesReceived(std::intptr_t socket) {
    tcp_info info{};
    socklen_t length = sizeof info;
    if (::getsockopt(static_cast<int>(socket), IPPROTO_TCP, TCP_INFO, &info, &length) != 0 ||
        length < offsetof(tcp_info, tcpi_bytes_received) + sizeof info.tcpi_bytes_received)
        return std::nullopt;
    return info.tcpi_bytes_received;
}

void closeSocket(std::intptr_t socket) {
    posix::UniqueFd(static_cast<int>(socket)).reset();
}

namespace {

struct SocketErrno {
    int code;
    int wsaNumber;
};

// The Windows Sockets counterparts of the system's error numbers.
constexpr SocketErrno socketErrnos[] = {
    {EACCES, 10013},    {EMFILE, 10024},       {EADDRINUSE, 10048}, {EADDRNOTAVAIL, 10049},
    {ENETDOWN, 10050},  {ENETUNREACH, 10051},  {ENETRESET, 10052},  {ECONNABORTED, 10053},
    {EPIPE, 10053},     {ECONNRESET, 10054},   {ENOBUFS, 10055},    {ENOTCONN, 10057},
    {ETIMEDOUT, 10060}, {ECONNREFUSED, 10061}, {EHOSTDOWN, 10064},  {EHOSTUNREACH, 10065},
};

} // namespace

int windowsSocketsNumber(int osError) {
    for (const auto& e : socketErrnos)
        if (e.code == osError)
            return e.wsaNumber;
    return 0;
}

int socketErrorNamedIn(std::string_view message) {
    int found = 0;
    // The last one listed that appears.
    for (const auto& e : socketErrnos)
        if (message.find(std::strerror(e.code)) != std::string_view::npos)
            found = e.code;
    return found;
}

bool tlsRootsFromSystemStore() {
    return false;
}

} // namespace platform
