// Winsock 1.1 of the layer, on POSIX sockets (IPv4).
//
// A SOCKET is the descriptor number itself, so descriptors above 1024 work;
// select keeps the Winsock fd_set layout (a count and up to FD_SETSIZE
// sockets) and runs on poll(). Errors are WSA numbers (WSAGetLastError).
//
// The declarations clash with the POSIX socket headers (<sys/socket.h>,
// <netinet/in.h>, <arpa/inet.h>, <netdb.h>): a source file uses one or the
// other. The C library's fd_set and select (which every glibc program sees)
// are renamed away here; struct timeval is the C library's own.
#pragma once

#include <sys/select.h>
#include <sys/time.h>
#include <sys/types.h>

#include "win/base.h"

typedef UINT_PTR SOCKET;
#define INVALID_SOCKET (static_cast<SOCKET>(~static_cast<SOCKET>(0)))
#define SOCKET_ERROR (-1)

// u_char, u_short, u_int and u_long are the C library's (u_long is 64-bit).

// ---- select -------------------------------------------------------------
#undef FD_SETSIZE
#undef FD_SET
#undef FD_CLR
#undef FD_ISSET
#undef FD_ZERO
#define FD_SETSIZE 1024
#define fd_set orx_ws_fd_set

typedef struct orx_ws_fd_set {
  u_int fd_count;
  SOCKET fd_array[FD_SETSIZE];
} orx_ws_fd_set;

typedef struct timeval TIMEVAL;

int __WSAFDIsSet(SOCKET s, fd_set* set);

inline void orx_ws_fd_add(SOCKET s, fd_set* set) {
  for (u_int i = 0; i < set->fd_count; ++i) {
    if (set->fd_array[i] == s) return;
  }
  if (set->fd_count < FD_SETSIZE) set->fd_array[set->fd_count++] = s;
}

inline void orx_ws_fd_remove(SOCKET s, fd_set* set) {
  for (u_int i = 0; i < set->fd_count; ++i) {
    if (set->fd_array[i] == s) {
      for (u_int j = i + 1; j < set->fd_count; ++j) set->fd_array[j - 1] = set->fd_array[j];
      --set->fd_count;
      return;
    }
  }
}

#define FD_ZERO(set) (static_cast<fd_set*>(set)->fd_count = 0)
#define FD_SET(s, set) orx_ws_fd_add(static_cast<SOCKET>(s), (set))
#define FD_CLR(s, set) orx_ws_fd_remove(static_cast<SOCKET>(s), (set))
#define FD_ISSET(s, set) __WSAFDIsSet(static_cast<SOCKET>(s), (set))

// nfds is ignored, as on Windows. Every set is rewritten to hold only its
// ready sockets; the result is the number of entries left in all three.
// A descriptor that is not open is reported ready in every set that asked
// for it (its next call then fails with WSAENOTSOCK) instead of failing the
// whole call. A null time-out waits without limit.
int select(int nfds, fd_set* readfds, fd_set* writefds, fd_set* exceptfds, const TIMEVAL* timeout);

// ---- addresses ----------------------------------------------------------
#define AF_UNSPEC 0
#define AF_INET 2
#define PF_INET AF_INET
#define SOCK_STREAM 1
#define SOCK_DGRAM 2
#define IPPROTO_IP 0
#define IPPROTO_TCP 6
#define IPPROTO_UDP 17

#define INADDR_ANY 0x00000000u
#define INADDR_LOOPBACK 0x7f000001u
#define INADDR_BROADCAST 0xffffffffu
#define INADDR_NONE 0xffffffffu

struct in_addr {
  union {
    struct {
      u_char s_b1, s_b2, s_b3, s_b4;
    } S_un_b;
    struct {
      u_short s_w1, s_w2;
    } S_un_w;
    ULONG S_addr;
  } S_un;
};
#define s_addr S_un.S_addr
typedef struct in_addr IN_ADDR;

struct sockaddr {
  u_short sa_family;
  char sa_data[14];
};
typedef struct sockaddr SOCKADDR;

struct sockaddr_in {
  short sin_family;
  u_short sin_port;
  struct in_addr sin_addr;
  char sin_zero[8];
};
typedef struct sockaddr_in SOCKADDR_IN;

struct hostent {
  char* h_name;
  char** h_aliases;
  short h_addrtype;
  short h_length;
  char** h_addr_list;
};
#define h_addr h_addr_list[0]
typedef struct hostent HOSTENT;

inline u_short htons(u_short v) { return __builtin_bswap16(v); }
inline u_short ntohs(u_short v) { return __builtin_bswap16(v); }
inline ULONG htonl(ULONG v) { return __builtin_bswap32(v); }
inline ULONG ntohl(ULONG v) { return __builtin_bswap32(v); }

// Dotted text (the forms a, a.b, a.b.c, a.b.c.d, each part decimal, octal
// or hex) to network order; INADDR_NONE when it is not an address.
ULONG inet_addr(const char* text);
// Dotted text of an address; the buffer belongs to the calling thread and
// is reused by its next call.
char* inet_ntoa(struct in_addr address);
// IPv4 addresses of a name. The result belongs to the calling thread and is
// valid until its next call, so threads never see each other's results.
struct hostent* gethostbyname(const char* name);
int gethostname(char* name, int length);

// ---- sockets ------------------------------------------------------------
#define SOMAXCONN 0x7fffffff

#define MSG_OOB 0x1
#define MSG_PEEK 0x2
#define MSG_DONTROUTE 0x4

#define SOL_SOCKET 0xffff
#define SO_DEBUG 0x0001
#define SO_ACCEPTCONN 0x0002
#define SO_REUSEADDR 0x0004
#define SO_KEEPALIVE 0x0008
#define SO_BROADCAST 0x0020
#define SO_LINGER 0x0080
#define SO_SNDBUF 0x1001
#define SO_RCVBUF 0x1002
#define SO_ERROR 0x1007
#define SO_TYPE 0x1008
#define TCP_NODELAY 0x0001

#define FIONREAD (static_cast<LONG>(0x4004667Fu))
#define FIONBIO (static_cast<LONG>(0x8004667Eu))

#define SD_RECEIVE 0
#define SD_SEND 1
#define SD_BOTH 2

SOCKET socket(int af, int type, int protocol);
int closesocket(SOCKET s);
int shutdown(SOCKET s, int how);
int connect(SOCKET s, const struct sockaddr* name, int namelen);
int bind(SOCKET s, const struct sockaddr* name, int namelen);
int listen(SOCKET s, int backlog);
SOCKET accept(SOCKET s, struct sockaddr* addr, int* addrlen);
// Never raises SIGPIPE: a send to a closed peer fails with WSAECONNRESET.
int send(SOCKET s, const char* buf, int len, int flags);
int sendto(SOCKET s, const char* buf, int len, int flags, const struct sockaddr* to, int tolen);
int recv(SOCKET s, char* buf, int len, int flags);
int recvfrom(SOCKET s, char* buf, int len, int flags, struct sockaddr* from, int* fromlen);
// FIONBIO (non-zero *argp: non-blocking) and FIONREAD.
int ioctlsocket(SOCKET s, LONG cmd, u_long* argp);
int setsockopt(SOCKET s, int level, int optname, const char* optval, int optlen);
int getsockopt(SOCKET s, int level, int optname, char* optval, int* optlen);
int getsockname(SOCKET s, struct sockaddr* name, int* namelen);
int getpeername(SOCKET s, struct sockaddr* name, int* namelen);

// ---- messages with control data (Winsock 2) -------------------------------
// UDP segmentation offload: a send of many equal datagrams in one call, cut
// by the system (UDP_SEND_MSG_SIZE), and datagrams of one sender received
// joined (UDP_RECV_MAX_COALESCED_SIZE), their size in UDP_COALESCED_INFO.
#define UDP_SEND_MSG_SIZE 2
#define UDP_RECV_MAX_COALESCED_SIZE 3
#define UDP_COALESCED_INFO 3

#define MSG_TRUNC 0x0100
#define MSG_CTRUNC 0x0200

typedef struct _WSABUF {
  ULONG len;
  CHAR* buf;
} WSABUF, *LPWSABUF;

typedef struct _WSAMSG {
  struct sockaddr* name;
  INT namelen;
  LPWSABUF lpBuffers;
  ULONG dwBufferCount;
  WSABUF Control;
  ULONG dwFlags;
} WSAMSG, *LPWSAMSG;

typedef struct _WSACMSGHDR {
  SIZE_T cmsg_len;
  INT cmsg_level;
  INT cmsg_type;
} WSACMSGHDR, *LPWSACMSGHDR;

#define WSA_CMSGHDR_ALIGN(length) (((length) + alignof(WSACMSGHDR) - 1) & ~(alignof(WSACMSGHDR) - 1))
#define WSA_CMSGDATA_ALIGN(length) (((length) + alignof(void*) - 1) & ~(alignof(void*) - 1))
#define WSA_CMSG_DATA(cmsg) (reinterpret_cast<UCHAR*>(cmsg) + WSA_CMSGDATA_ALIGN(sizeof(WSACMSGHDR)))
#define WSA_CMSG_SPACE(length) (WSA_CMSGDATA_ALIGN(sizeof(WSACMSGHDR) + WSA_CMSGHDR_ALIGN(length)))
#define WSA_CMSG_LEN(length) (WSA_CMSGDATA_ALIGN(sizeof(WSACMSGHDR)) + (length))

// The first control message of a message, or null.
inline LPWSACMSGHDR orx_wsa_cmsg_first(const WSAMSG* msg) {
  return msg->Control.len >= sizeof(WSACMSGHDR) ? reinterpret_cast<LPWSACMSGHDR>(msg->Control.buf) : nullptr;
}
// The control message after this one, or null.
inline LPWSACMSGHDR orx_wsa_cmsg_next(const WSAMSG* msg, LPWSACMSGHDR cmsg) {
  if (cmsg == nullptr) return orx_wsa_cmsg_first(msg);
  char* next = reinterpret_cast<char*>(cmsg) + WSA_CMSGHDR_ALIGN(cmsg->cmsg_len);
  char* end = msg->Control.buf + msg->Control.len;
  return next + sizeof(WSACMSGHDR) <= end ? reinterpret_cast<LPWSACMSGHDR>(next) : nullptr;
}
#define WSA_CMSG_FIRSTHDR(msg) orx_wsa_cmsg_first(msg)
#define WSA_CMSG_NXTHDR(msg, cmsg) orx_wsa_cmsg_next((msg), (cmsg))

struct _OVERLAPPED;
typedef struct _OVERLAPPED* LPWSAOVERLAPPED;
typedef void (*LPWSAOVERLAPPED_COMPLETION_ROUTINE)(DWORD error, DWORD transferred, LPWSAOVERLAPPED overlapped,
                                                   DWORD flags);

// Synchronous only: an overlapped structure or a completion routine is
// WSAEINVAL. WSASendMsg takes UDP_SEND_MSG_SIZE (a DWORD) as control data;
// WSARecvMsg reports UDP_COALESCED_INFO (a DWORD) when the bytes are joined
// datagrams, sets MSG_TRUNC for a datagram cut short and MSG_CTRUNC when the
// control buffer had no room. (Windows hands WSARecvMsg out through WSAIoctl;
// here it is a plain function.)
int WSASendMsg(SOCKET s, LPWSAMSG msg, DWORD flags, LPDWORD sent, LPWSAOVERLAPPED overlapped,
               LPWSAOVERLAPPED_COMPLETION_ROUTINE completion);
int WSARecvMsg(SOCKET s, LPWSAMSG msg, LPDWORD received, LPWSAOVERLAPPED overlapped,
               LPWSAOVERLAPPED_COMPLETION_ROUTINE completion);

// ---- start-up and errors ------------------------------------------------
#define WSADESCRIPTION_LEN 256
#define WSASYS_STATUS_LEN 128

typedef struct WSAData {
  WORD wVersion;
  WORD wHighVersion;
  char szDescription[WSADESCRIPTION_LEN + 1];
  char szSystemStatus[WSASYS_STATUS_LEN + 1];
  unsigned short iMaxSockets;
  unsigned short iMaxUdpDg;
  char* lpVendorInfo;
} WSADATA, *LPWSADATA;

int WSAStartup(WORD version_requested, LPWSADATA data);
int WSACleanup();
// The thread's last error, shared with GetLastError as on Windows.
int WSAGetLastError();
void WSASetLastError(int error);

// The text of a WSA error number (without line break), or null for a number
// that is not one. FormatMessageA answers these texts (with the line break).
const char* orx_wsa_error_text(DWORD code);
void orx_register_wsa_error_texts();

#define WSABASEERR 10000
#define WSAEINTR 10004
#define WSAEBADF 10009
#define WSAEACCES 10013
#define WSAEFAULT 10014
#define WSAEINVAL 10022
#define WSAEMFILE 10024
#define WSAEWOULDBLOCK 10035
#define WSAEINPROGRESS 10036
#define WSAEALREADY 10037
#define WSAENOTSOCK 10038
#define WSAEDESTADDRREQ 10039
#define WSAEMSGSIZE 10040
#define WSAEPROTOTYPE 10041
#define WSAENOPROTOOPT 10042
#define WSAEPROTONOSUPPORT 10043
#define WSAESOCKTNOSUPPORT 10044
#define WSAEOPNOTSUPP 10045
#define WSAEPFNOSUPPORT 10046
#define WSAEAFNOSUPPORT 10047
#define WSAEADDRINUSE 10048
#define WSAEADDRNOTAVAIL 10049
#define WSAENETDOWN 10050
#define WSAENETUNREACH 10051
#define WSAENETRESET 10052
#define WSAECONNABORTED 10053
#define WSAECONNRESET 10054
#define WSAENOBUFS 10055
#define WSAEISCONN 10056
#define WSAENOTCONN 10057
#define WSAESHUTDOWN 10058
#define WSAETOOMANYREFS 10059
#define WSAETIMEDOUT 10060
#define WSAECONNREFUSED 10061
#define WSAELOOP 10062
#define WSAENAMETOOLONG 10063
#define WSAEHOSTDOWN 10064
#define WSAEHOSTUNREACH 10065
#define WSAENOTEMPTY 10066
#define WSAEPROCLIM 10067
#define WSAEUSERS 10068
#define WSAEDQUOT 10069
#define WSAESTALE 10070
#define WSAEREMOTE 10071
#define WSASYSNOTREADY 10091
#define WSAVERNOTSUPPORTED 10092
#define WSANOTINITIALISED 10093
#define WSAEDISCON 10101
#define WSASYSCALLFAILURE 10107
#define WSAHOST_NOT_FOUND 11001
#define WSATRY_AGAIN 11002
#define WSANO_RECOVERY 11003
#define WSANO_DATA 11004
