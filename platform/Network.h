#pragma once

// What the HTTP client asks of the system's network: bytes counted below TLS,
// its sockets' errors in Windows Sockets terms, and where the roots are.

#include <cstdint>
#include <optional>
#include <string_view>

namespace platform {

// Bytes the system has received so far on a connected TCP socket, counted
// below any TLS; nothing when the system cannot tell.
std::optional<std::uint64_t> tcpBytesReceived(std::intptr_t socket);

void closeSocket(std::intptr_t socket);

// The Windows Sockets number of a socket error as the system reports it
// (errno on POSIX, WSAGetLastError on Windows); 0 when there is none.
int windowsSocketsNumber(int osError);

// The socket error whose system text appears in a message, as an error code
// of the system; 0 when none does.
int socketErrorNamedIn(std::string_view message);

// True where the TLS library has no roots of its own and must be told to take
// the system's certificate store (Windows); false where it is built with the
// system's CA file and directory (POSIX).
bool tlsRootsFromSystemStore();

} // namespace platform
