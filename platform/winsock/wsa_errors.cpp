// Texts of the WSA error numbers; FormatMessageA answers them once
// WSAStartup has registered them.
#include <windows.h>
#include <winsock.h>

#include <mutex>
#include <string>
#include <vector>

#include "platform/kernel/error_internal.h"

namespace {

struct wsa_text {
  DWORD code;
  const char* text;
};

constexpr wsa_text wsa_texts[] = {
    {WSAEINTR, "The call was interrupted."},
    {WSAEBADF, "Bad descriptor."},
    {WSAEACCES, "Permission denied for this use of the socket."},
    {WSAEFAULT, "Bad address or buffer argument."},
    {WSAEINVAL, "Invalid argument."},
    {WSAEMFILE, "Too many open sockets."},
    {WSAEWOULDBLOCK, "The operation would block on a non-blocking socket."},
    {WSAEINPROGRESS, "A blocking operation is in progress."},
    {WSAEALREADY, "An operation is already in progress on this socket."},
    {WSAENOTSOCK, "Not a socket."},
    {WSAEDESTADDRREQ, "A destination address is required."},
    {WSAEMSGSIZE, "Message too long."},
    {WSAEPROTOTYPE, "Protocol wrong for this socket type."},
    {WSAENOPROTOOPT, "Unknown or unsupported socket option."},
    {WSAEPROTONOSUPPORT, "Protocol not supported."},
    {WSAESOCKTNOSUPPORT, "Socket type not supported."},
    {WSAEOPNOTSUPP, "Operation not supported on this socket."},
    {WSAEPFNOSUPPORT, "Protocol family not supported."},
    {WSAEAFNOSUPPORT, "Address family not supported by this protocol."},
    {WSAEADDRINUSE, "Address already in use."},
    {WSAEADDRNOTAVAIL, "Address not available here."},
    {WSAENETDOWN, "The network is down."},
    {WSAENETUNREACH, "The network is unreachable."},
    {WSAENETRESET, "The network dropped the connection."},
    {WSAECONNABORTED, "The connection was aborted on this host."},
    {WSAECONNRESET, "The connection was reset by the peer."},
    {WSAENOBUFS, "No buffer space available."},
    {WSAEISCONN, "The socket is already connected."},
    {WSAENOTCONN, "The socket is not connected."},
    {WSAESHUTDOWN, "The socket has been shut down in that direction."},
    {WSAETOOMANYREFS, "Too many references."},
    {WSAETIMEDOUT, "The connection timed out."},
    {WSAECONNREFUSED, "The connection was refused."},
    {WSAELOOP, "Too many levels of symbolic links."},
    {WSAENAMETOOLONG, "Name too long."},
    {WSAEHOSTDOWN, "The host is down."},
    {WSAEHOSTUNREACH, "No route to the host."},
    {WSAENOTEMPTY, "Directory not empty."},
    {WSAEPROCLIM, "Too many processes use sockets."},
    {WSAEUSERS, "Too many users."},
    {WSAEDQUOT, "Disk quota exceeded."},
    {WSAESTALE, "Stale handle."},
    {WSAEREMOTE, "The object is remote."},
    {WSASYSNOTREADY, "The network subsystem is not ready."},
    {WSAVERNOTSUPPORTED, "That socket library version is not supported."},
    {WSANOTINITIALISED, "The socket library has not been started."},
    {WSAEDISCON, "The peer is shutting the connection down."},
    {WSASYSCALLFAILURE, "A system call failed."},
    {WSAHOST_NOT_FOUND, "Host not found."},
    {WSATRY_AGAIN, "Name lookup failed for now; try again."},
    {WSANO_RECOVERY, "Name lookup failed for good."},
    {WSANO_DATA, "The name has no address of the requested kind."},
};

}  // namespace

void orx_register_wsa_error_texts() {
  static std::once_flag once;
  std::call_once(once, [] {
    // The message table keeps its texts by pointer; these live for the process.
    static const std::vector<std::string> lines = [] {
      std::vector<std::string> v;
      for (const auto& entry : wsa_texts) v.push_back(std::string(entry.text) + "\r\n");
      return v;
    }();
    static std::vector<orx::platform::error_text> table;
    for (std::size_t i = 0; i < lines.size(); ++i) table.push_back({wsa_texts[i].code, lines[i].c_str()});
    orx::platform::register_error_texts(table.data(), table.size());
  });
}

const char* orx_wsa_error_text(DWORD code) {
  for (const auto& entry : wsa_texts) {
    if (entry.code == code) return entry.text;
  }
  return nullptr;
}
