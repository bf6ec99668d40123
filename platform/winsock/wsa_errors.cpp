// Texts of the WSA error numbers for FormatMessageA, registered with the
// layer's message table when the program starts. WSAStartup registers them
// again (the table keeps the first text), which also keeps this file in every
// program that uses sockets.
#include <windows.h>
#include <winsock.h>

#include <string>
#include <vector>

#include "platform/kernel/error_internal.h"

namespace {

// Holds one table of WSA numbers with their texts and serves it in two ways. For the message
// table, the texts are copied once with a line break added and registered by pointer, first during
// static initialisation and again through orx_register_wsa_error_texts. orx_wsa_error_text instead
// searches the table directly and returns the text without the break, so it does not depend on
// registration. A text added to the table reaches both ways.
struct wsa_text {
  DWORD code;
  const char* text;  // without the line break
};

// Being constexpr, the table is ready before any code runs, so the registration during static
// initialisation can read it whatever the order of the source files. Each number other than 0 that
// wsa_from_errno can return has a row here, and a new one there needs a row too. Codes should stay
// unique, since the search below stops at the first match.
constexpr wsa_text wsa_texts[] = {
    {WSAEINTR, "A blocking operation was interrupted by a call to WSACancelBlockingCall."},
    {WSAEBADF, "The file handle supplied is not valid."},
    {WSAEACCES,
     "An attempt was made to access a socket in a way forbidden by its access permissions."},
    {WSAEFAULT,
     "The system detected an invalid pointer address in attempting to use a pointer argument "
     "in a call."},
    {WSAEINVAL, "An invalid argument was supplied."},
    {WSAEMFILE, "Too many open sockets."},
    {WSAEWOULDBLOCK, "A non-blocking socket operation could not be completed immediately."},
    {WSAEINPROGRESS, "A blocking operation is currently executing."},
    {WSAEALREADY,
     "An operation was attempted on a non-blocking socket that already had an operation in "
     "progress."},
    {WSAENOTSOCK, "An operation was attempted on something that is not a socket."},
    {WSAEDESTADDRREQ, "A required address was omitted from an operation on a socket."},
    {WSAEMSGSIZE,
     "A message sent on a datagram socket was larger than the internal message buffer or some "
     "other network limit, or the buffer used to receive a datagram into was smaller than the "
     "datagram itself."},
    {WSAEPROTOTYPE,
     "A protocol was specified in the socket function call that does not support the semantics "
     "of the socket type requested."},
    {WSAENOPROTOOPT,
     "An unknown, invalid, or unsupported option or level was specified in a getsockopt or "
     "setsockopt call."},
    {WSAEPROTONOSUPPORT,
     "The requested protocol has not been configured into the system, or no implementation for "
     "it exists."},
    {WSAESOCKTNOSUPPORT,
     "The support for the specified socket type does not exist in this address family."},
    {WSAEOPNOTSUPP, "The attempted operation is not supported for the type of object referenced."},
    {WSAEPFNOSUPPORT,
     "The protocol family has not been configured into the system or no implementation for it "
     "exists."},
    {WSAEAFNOSUPPORT, "An address incompatible with the requested protocol was used."},
    {WSAEADDRINUSE,
     "Only one usage of each socket address (protocol/network address/port) is normally "
     "permitted."},
    {WSAEADDRNOTAVAIL, "The requested address is not valid in its context."},
    {WSAENETDOWN, "A socket operation encountered a dead network."},
    {WSAENETUNREACH, "A socket operation was attempted to an unreachable network."},
    {WSAENETRESET,
     "The connection has been broken due to keep-alive activity detecting a failure while the "
     "operation was in progress."},
    {WSAECONNABORTED,
     "An established connection was aborted by the software in your host machine."},
    {WSAECONNRESET, "An existing connection was forcibly closed by the remote host."},
    {WSAENOBUFS,
     "An operation on a socket could not be performed because the system lacked sufficient "
     "buffer space or because a queue was full."},
    {WSAEISCONN, "A connect request was made on an already connected socket."},
    {WSAENOTCONN,
     "A request to send or receive data was disallowed because the socket is not connected and "
     "(when sending on a datagram socket using a sendto call) no address was supplied."},
    {WSAESHUTDOWN,
     "A request to send or receive data was disallowed because the socket had already been "
     "shut down in that direction with a previous shutdown call."},
    {WSAETOOMANYREFS, "Too many references."},
    {WSAETIMEDOUT,
     "A connection attempt failed because the connected party did not properly respond after a "
     "period of time, or established connection failed because connected host has failed to "
     "respond."},
    {WSAECONNREFUSED,
     "No connection could be made because the target machine actively refused it."},
    {WSAELOOP, "Too many levels of symbolic links."},
    {WSAENAMETOOLONG, "A name component or a name was too long."},
    {WSAEHOSTDOWN, "A socket operation failed because the destination host was down."},
    {WSAEHOSTUNREACH, "A socket operation was attempted to an unreachable host."},
    {WSAENOTEMPTY, "Directory not empty."},
    {WSAEPROCLIM, "Too many processes use sockets."},
    {WSAEUSERS, "Too many users."},
    {WSAEDQUOT, "Disk quota exceeded."},
    {WSAESTALE, "Stale handle."},
    {WSAEREMOTE, "The object is remote."},
    {WSASYSNOTREADY,
     "WSAStartup cannot function at this time because the underlying system it uses to provide "
     "network services is currently unavailable."},
    {WSAVERNOTSUPPORTED, "The Windows Sockets version requested is not supported."},
    {WSANOTINITIALISED, "Either the application has not called WSAStartup, or WSAStartup failed."},
    {WSAEDISCON,
     "Returned by WSARecv or WSARecvFrom to indicate the remote party has initiated a graceful "
     "shutdown sequence."},
    {WSASYSCALLFAILURE, "A system call failed."},
    {WSAHOST_NOT_FOUND, "No such host is known."},
    {WSATRY_AGAIN,
     "This is usually a temporary error during hostname resolution and means that the local "
     "server did not receive a response from an authoritative server."},
    {WSANO_RECOVERY, "A non-recoverable error occurred during a database lookup."},
    {WSANO_DATA, "The requested name is valid, but no data of the requested type was found."},
};

// Both statics are built on the first call only, and the language makes that first call
// thread-safe. Later calls hand over the same table with the same pointers.
bool register_wsa_texts() {
  // The message table keeps its texts by pointer; these live for the process.
  static const std::vector<std::string> lines = [] {
    std::vector<std::string> v;
    // The line break is added here, so "Stale handle." is registered as "Stale handle." followed
    // by a carriage return and a line feed. Rows must therefore not bring their own.
    for (const auto& entry : wsa_texts) v.push_back(std::string(entry.text) + "\r\n");
    return v;
  }();
  static const std::vector<orx::platform::error_text> table = [] {
    std::vector<orx::platform::error_text> v;
    // Line i belongs to row i because lines was filled in table order. The pointers are taken only
    // once lines is complete and const: a vector that still grew would move its strings, and a
    // short string can keep its characters inside the object itself, so its pointer would dangle.
    for (std::size_t i = 0; i < lines.size(); ++i) v.push_back({wsa_texts[i].code, lines[i].c_str()});
    return v;
  }();
  // The result lets registered_at_start be initialised from this call, which is what makes it run
  // at program start.
  return orx::platform::register_error_texts(table.data(), table.size());
}

// FormatMessageA answers these codes before any WSAStartup, too.
[[maybe_unused]] const bool registered_at_start = register_wsa_texts();

}  // namespace

// Gives the registration a name that other source files can link to, as register_wsa_texts is
// local to this one. The result is dropped, so WSAStartup does not learn whether the registration
// succeeded.
void orx_register_wsa_error_texts() { register_wsa_texts(); }

// The pointer refers to a string literal: it stays valid for the whole run and must not be freed.
// A code without a row gives null, so callers have to test for it; 0 has no row either.
const char* orx_wsa_error_text(DWORD code) {
  for (const auto& entry : wsa_texts) {
    if (entry.code == code) return entry.text;
  }
  return nullptr;
}
