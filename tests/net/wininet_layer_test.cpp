// WinINet on libcurl against the scripted web server (tests/relay/scripted_proxy.py
// asked directly): response heads and header queries, bodies as they come, a
// streamed POST, the proxy's 407 (also on CONNECT), cancelling from another
// thread, and the module's error texts.
#include <gtest/gtest.h>

#include <windows.h>
#include <wininet.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/inet/proxy_choice.h"
#include "tests/net/support/tunnel_support.h"
#include "tests/net/support/wininet_support.h"
#include "tests/support/tools.h"

namespace {

using orx::test::json_quote;
using nettest::request_head;
using nettest::scripted_proxy;


// Drives the WinINet functions through whole requests against a local server that plays back
// scripted replies, and checks results, error codes and the request heads the server saw. Small
// helpers build a raw HTTP reply and wrap it as a JSON script step, open the chain of root,
// connection and request handles, and read a body to its end. A test scripts the server first,
// opens the handles on its port, sends, and then queries headers before or after reading the body.
// The last test checks proxy selection alone and needs no server.
std::string response(const std::string& status, const std::vector<std::string>& headers, const std::string& body) {
  std::string out = "HTTP/1.1 " + status + "\r\n";
  for (const auto& line : headers) out += line + "\r\n";
  return out + "\r\n" + body;
}

// The second argument is pasted in as raw JSON after the reply, so it has to bring its own leading
// comma: ", \"close\": true" makes the step {"reply": ..., "close": true}.
std::string step(const std::string& reply, const std::string& more = "") {
  return "{\"reply\": " + json_quote(reply) + more + "}";
}

// Root, connection and request handles, closed in reverse order.
struct request_handles {
  HINTERNET root = nullptr, connection = nullptr, request = nullptr;
  // Each handle is opened from the one before it. Nothing is checked here, so a failure shows up
  // in the test as a null request or a failed send.
  request_handles(std::uint16_t port, const char* verb, const char* target, DWORD access = INTERNET_OPEN_TYPE_DIRECT,
                  const char* proxy = nullptr, DWORD flags = INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE,
                  const char* host = "127.0.0.1") {
    // The agent name given here is what the server sees in the User-Agent header.
    root = InternetOpenA("ORXBeam", access, proxy, nullptr, 0);
    connection = InternetConnectA(root, host, port, nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 0);
    request = HttpOpenRequestA(connection, verb, target, "HTTP/1.1", nullptr, nullptr, flags, 0);
  }
  ~request_handles() {
    // The null checks also let a test take a handle over by setting the member to null, as the
    // cancelling test does.
    if (request) InternetCloseHandle(request);
    if (connection) InternetCloseHandle(connection);
    if (root) InternetCloseHandle(root);
  }
};

std::string read_all(HINTERNET request, std::vector<DWORD>* pieces = nullptr) {
  std::string body;
  char buffer[4096];
  // The bound keeps a read that would go on succeeding with data from hanging the test.
  for (int i = 0; i < 100000; ++i) {
    DWORD count = 0;
    if (!InternetReadFile(request, buffer, sizeof buffer, &count)) {
      ADD_FAILURE() << "read failed: " << GetLastError();
      break;
    }
    // A successful read of zero bytes is how WinINet reports the end of the body.
    if (count == 0) break;
    if (pieces) pieces->push_back(count);
    body.append(buffer, count);
  }
  return body;
}

DWORD status_of(HINTERNET request) {
  // The length is both input and output: it has to hold the buffer's size before the call. With
  // the number flag the value is written as a DWORD instead of text.
  DWORD status = 0, length = sizeof status;
  EXPECT_TRUE(HttpQueryInfoA(request, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &length, nullptr));
  return status;
}

TEST(WinInetRequest, StatusAndHeaderQueriesWithSmallBuffersAndIndexes) {
  auto server = scripted_proxy::with_script("[" +
                                    step(response("404 Not Found",
                                                  {"Server: scripted server", "Proxy-Authenticate: First",
                                                   "Proxy-Authenticate: Second", "Content-Length: 5"},
                                                  "hello")) +
                                    "]");
  request_handles h(server.port(), "GET", "/file.bin");
  ASSERT_NE(h.request, nullptr);
  ASSERT_TRUE(HttpSendRequestA(h.request, nullptr, 0, nullptr, 0)) << GetLastError();
  EXPECT_EQ(status_of(h.request), 404u);

  char small[4];
  DWORD length = sizeof small;
  // The text has 15 characters. When the buffer is too small, the reported length is 16, with room
  // for the terminating null; on success further down it is 15, without it.
  EXPECT_FALSE(HttpQueryInfoA(h.request, HTTP_QUERY_SERVER, small, &length, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(length, sizeof("scripted server"));
  char text[64];
  length = sizeof text;
  ASSERT_TRUE(HttpQueryInfoA(h.request, HTTP_QUERY_SERVER, text, &length, nullptr));
  EXPECT_EQ(std::string(text), "scripted server");
  EXPECT_EQ(length, std::string("scripted server").size());

  // Repeated headers by a running index.
  DWORD index = 0;
  std::vector<std::string> seen;
  for (;;) {
    // The call overwrites the length, so it is reset on each pass. Without that, the 5 left by
    // "First" would be too small for "Second", which needs 7.
    length = sizeof text;
    // Each success moves the index on: 0 gives "First", 1 gives "Second", and at 2 the query fails
    // and leaves the index at 2.
    if (!HttpQueryInfoA(h.request, HTTP_QUERY_PROXY_AUTHENTICATE, text, &length, &index)) break;
    seen.emplace_back(text);
  }
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_HTTP_HEADER_NOT_FOUND));
  EXPECT_EQ(seen, (std::vector<std::string>{"First", "Second"}));
  EXPECT_EQ(index, 2u);
  // A small buffer leaves the index where it was.
  index = 1;
  length = 2;
  // The call goes by the stated length of 2, not by the 64 bytes the buffer really has.
  EXPECT_FALSE(HttpQueryInfoA(h.request, HTTP_QUERY_PROXY_AUTHENTICATE, text, &length, &index));
  EXPECT_EQ(length, sizeof("Second"));
  EXPECT_EQ(index, 1u);

  length = sizeof text;
  EXPECT_FALSE(HttpQueryInfoA(h.request, HTTP_QUERY_WWW_AUTHENTICATE, text, &length, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_HTTP_HEADER_NOT_FOUND));

  DWORD number = 0;
  // A number needs four bytes whatever its digits, so two are refused and 4 is reported back.
  length = 2;
  EXPECT_FALSE(HttpQueryInfoA(h.request, HTTP_QUERY_CONTENT_LENGTH | HTTP_QUERY_FLAG_NUMBER, &number, &length, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(length, 4u);
  length = sizeof number;
  ASSERT_TRUE(HttpQueryInfoA(h.request, HTTP_QUERY_CONTENT_LENGTH | HTTP_QUERY_FLAG_NUMBER, &number, &length, nullptr));
  EXPECT_EQ(number, 5u);
  // The header queries above must not have used up any of the body.
  EXPECT_EQ(read_all(h.request), "hello");

  // Requests are counted from 1.
  std::string head = request_head(server, 1);
  EXPECT_NE(head.find("GET /file.bin HTTP/1.1"), std::string::npos) << head;
  EXPECT_NE(head.find("User-Agent: ORXBeam"), std::string::npos) << head;
}

TEST(WinInetRequest, TricklingBodyIsReadAsItComesAndEndsWithZero) {
  std::string body(1000, 'x');
  // The alphabet repeats through the body, so a lost or misplaced portion changes the text even if
  // the length is right.
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('a' + i % 26);
  auto server = scripted_proxy::with_script("[" + step(response("200 OK", {"Content-Length: 1000"}, body), ", \"pace\": [100, 0.02]") + "]");
  request_handles h(server.port(), "GET", "/slow");
  ASSERT_TRUE(HttpSendRequestA(h.request, nullptr, 0, nullptr, 0)) << GetLastError();
  EXPECT_EQ(status_of(h.request), 200u);
  std::vector<DWORD> pieces;
  EXPECT_EQ(read_all(h.request, &pieces), body);
  // One 4096-byte read could hold the whole 1000-byte body, so several pieces show that a read
  // returns before the body is complete.
  EXPECT_GT(pieces.size(), 3u) << "a read waits for nothing more than what is there";
  // Starts at a nonzero value so that the zero checked below must have been written by the call.
  DWORD count = 7;
  char byte;
  EXPECT_TRUE(InternetReadFile(h.request, &byte, 1, &count));
  EXPECT_EQ(count, 0u);
  DWORD available = 7;
  EXPECT_TRUE(InternetQueryDataAvailable(h.request, &available, 0, 0));
  EXPECT_EQ(available, 0u);
}

TEST(WinInetRequest, BodyWithoutLengthRunsToTheConnectionsEnd) {
  auto server = scripted_proxy::with_script("[" + step(response("200 OK", {"Connection: close"}, "until the end"),
                                           ", \"close\": true") +
                                    "]");
  request_handles h(server.port(), "GET", "/open-ended");
  ASSERT_TRUE(HttpSendRequestA(h.request, nullptr, 0, nullptr, 0)) << GetLastError();
  DWORD number = 0, length = sizeof number;
  // Without a Content-Length header the number query fails as a missing header does and does not
  // report 0. The body then ends where the server closes the connection.
  EXPECT_FALSE(HttpQueryInfoA(h.request, HTTP_QUERY_CONTENT_LENGTH | HTTP_QUERY_FLAG_NUMBER, &number, &length, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_HTTP_HEADER_NOT_FOUND));
  EXPECT_EQ(read_all(h.request), "until the end");
}

TEST(WinInetRequest, StreamedPostHasOneContentLengthAndNoExpect) {
  auto server = scripted_proxy::with_script("[" + step(response("200 OK", {"Content-Length: 2"}, "ok")) + "]");
  request_handles h(server.port(), "POST", "/cgi-bin/orx.cgi?id=7&port=9");
  const std::string length_header = "Content-Length: 300000\r\n";
  // A length of -1 tells WinINet to measure the null-terminated string itself. Add together with
  // replace sets the header whether or not one is already there, so it can't end up twice.
  ASSERT_TRUE(HttpAddRequestHeadersA(h.request, length_header.c_str(), static_cast<DWORD>(-1),
                                     HTTP_ADDREQ_FLAG_ADD | HTTP_ADDREQ_FLAG_REPLACE));
  // Opens the request without a body. The body follows through InternetWriteFile, and
  // HttpEndRequestA finishes it, after which the response can be queried.
  ASSERT_TRUE(HttpSendRequestExA(h.request, nullptr, nullptr, HSR_INITIATE | HSR_SYNC, 0)) << GetLastError();
  std::string piece(7000, 'p');
  DWORD total = 0;
  while (total < 300000) {
    // The last piece is cut to fit: 42 pieces of 7000 make 294,000 bytes, and the 43rd carries
    // 6000. The total grows by what was written, so a partial write is simply continued.
    DWORD want = std::min<DWORD>(static_cast<DWORD>(piece.size()), 300000 - total), written = 0;
    ASSERT_TRUE(InternetWriteFile(h.request, piece.data(), want, &written)) << GetLastError();
    // A write that succeeds with zero bytes would otherwise keep this loop running forever.
    ASSERT_GT(written, 0u);
    total += written;
  }
  // Nothing beyond the announced length is taken.
  DWORD written = 0;
  EXPECT_FALSE(InternetWriteFile(h.request, "x", 1, &written));
  ASSERT_TRUE(HttpEndRequestA(h.request, nullptr, HSR_INITIATE | HSR_SYNC, 0)) << GetLastError();
  EXPECT_EQ(status_of(h.request), 200u);
  std::string head = request_head(server, 1);
  EXPECT_NE(head.find("POST /cgi-bin/orx.cgi?id=7&port=9 HTTP/1.1"), std::string::npos) << head;
  size_t first = head.find("Content-Length: 300000");
  EXPECT_NE(first, std::string::npos) << head;
  // Searching on from just after the first match finds a second Content-Length, such as one added
  // by the HTTP library beside the caller's.
  EXPECT_EQ(head.find("Content-Length", first + 1), std::string::npos) << head;
  // libcurl can add an Expect header or switch to chunked transfer by itself for an upload.
  // Neither may reach the server here.
  EXPECT_EQ(head.find("Expect"), std::string::npos) << head;
  EXPECT_EQ(head.find("chunked"), std::string::npos) << head;
}

TEST(WinInetRequest, EndingAPostShortOfItsLengthFails) {
  auto server = scripted_proxy::with_script("[" + step(response("200 OK", {"Content-Length: 0"}, "")) + "]");
  request_handles h(server.port(), "POST", "/short");
  ASSERT_TRUE(HttpAddRequestHeadersA(h.request, "Content-Length: 10\r\n", static_cast<DWORD>(-1), HTTP_ADDREQ_FLAG_ADD));
  ASSERT_TRUE(HttpSendRequestExA(h.request, nullptr, nullptr, HSR_INITIATE | HSR_SYNC, 0)) << GetLastError();
  DWORD written = 0;
  ASSERT_TRUE(InternetWriteFile(h.request, "abc", 3, &written));
  // Only 3 of the 10 announced bytes were written, so the request can't be completed and ending it
  // reports an aborted connection.
  EXPECT_FALSE(HttpEndRequestA(h.request, nullptr, 0, 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INTERNET_CONNECTION_ABORTED));
}

TEST(WinInetRequest, ProxyRefusalComesBackAsA407WithItsChallenges) {
  const std::string refusal = response("407 Proxy Authentication Required",
                                       {"Proxy-Authenticate: NTLM", "Proxy-Authenticate: Basic realm=\"orx\"",
                                        "Content-Length: 0"},
                                       "");
  // Plain HTTP through the proxy, then HTTPS (the refusal comes on the CONNECT).
  auto proxy = scripted_proxy::with_script("[" + step(refusal) + ", " + step(refusal, ", \"close\": true") + "]");
  std::string proxy_name = "127.0.0.1:" + std::to_string(proxy.port());
  // The order matters: the script's first reply belongs to the plain request and its second to the
  // CONNECT, and the request numbers 1 and 2 below follow the same order.
  for (bool secure : {false, true}) {
    SCOPED_TRACE(secure ? "CONNECT" : "GET");
    request_handles h(secure ? 443 : 80, "GET", "/x", INTERNET_OPEN_TYPE_PROXY, proxy_name.c_str(),
                      INTERNET_FLAG_RELOAD | (secure ? INTERNET_FLAG_SECURE : 0), "relay.example");
    // The send succeeds although the proxy refused. A 407 is an answer to be read through the
    // header queries, also when it came on the CONNECT and no tunnel was made.
    ASSERT_TRUE(HttpSendRequestA(h.request, nullptr, 0, nullptr, 0)) << GetLastError();
    EXPECT_EQ(status_of(h.request), 407u);
    char text[64];
    DWORD index = 0, length = sizeof text;
    ASSERT_TRUE(HttpQueryInfoA(h.request, HTTP_QUERY_PROXY_AUTHENTICATE, text, &length, &index));
    EXPECT_EQ(std::string(text), "NTLM");
    // The first query left the length at 4, the size of "NTLM", so it is restored before asking
    // for the longer challenge.
    length = sizeof text;
    ASSERT_TRUE(HttpQueryInfoA(h.request, HTTP_QUERY_PROXY_AUTHENTICATE, text, &length, &index));
    EXPECT_EQ(std::string(text), "Basic realm=\"orx\"");
    std::string head = request_head(proxy, secure ? 2 : 1);
    EXPECT_NE(head.find(secure ? "CONNECT relay.example:443" : "GET http://relay.example/x"), std::string::npos)
        << head;
  }
}

TEST(WinInetRequest, ClosingTheRequestEndsAReadThatWaits) {
  auto server = scripted_proxy::with_script("[" +
                                                    step(response("200 OK", {"Content-Length: 100"}, std::string(100, 'z')),
                                                         ", \"pace\": [60, 60]") +
                                                    "]");
  request_handles h(server.port(), "GET", "/stalls");
  ASSERT_TRUE(HttpSendRequestA(h.request, nullptr, 0, nullptr, 0)) << GetLastError();
  char buffer[200];
  DWORD count = 0;
  ASSERT_TRUE(InternetReadFile(h.request, buffer, sizeof buffer, &count));
  ASSERT_GT(count, 0u);
  // Part of the body must still be missing, or the second read would have nothing to wait for.
  ASSERT_LT(count, 100u);
  // Ownership moves to the closing thread. The member becomes null so that the destructor does not
  // close the same handle again.
  HINTERNET request = std::exchange(h.request, nullptr);
  std::thread closer([request] {
    // Gives the main thread time to get into its read, so the close meets a read that is already
    // waiting.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    InternetCloseHandle(request);
  });
  auto began = std::chrono::steady_clock::now();
  EXPECT_FALSE(InternetReadFile(request, buffer, sizeof buffer, &count));
  // The waiting read ends as cancelled, while a read begun after the close, further down, finds an
  // invalid handle.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INTERNET_OPERATION_CANCELLED));
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(10));
  // The thread must be joined before its object goes away, since destroying a joinable std::thread
  // ends the program.
  closer.join();
  // A closed handle is gone.
  EXPECT_FALSE(InternetReadFile(request, buffer, sizeof buffer, &count));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST(WinInetRequest, ClosingTheRootClosesItsChildren) {
  HINTERNET root = InternetOpenA("ORXBeam", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
  HINTERNET connection = InternetConnectA(root, "127.0.0.1", 1, nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 0);
  HINTERNET request = HttpOpenRequestA(connection, "GET", "/", "HTTP/1.1", nullptr, nullptr, 0, 0);
  ASSERT_NE(request, nullptr);
  // Closing the root invalidates the handles opened from it, so closing those afterwards fails. No
  // request is sent, so port 1 is not contacted.
  EXPECT_TRUE(InternetCloseHandle(root));
  EXPECT_FALSE(InternetCloseHandle(request));
  EXPECT_FALSE(InternetCloseHandle(connection));
}

TEST(WinInetRequest, RefusedConnectionFailsTheSendWithItsErrorText) {
  request_handles h(1, "GET", "/");
  // Opening the handles makes no connection. The refusal on port 1 appears only when the request
  // is sent.
  EXPECT_FALSE(HttpSendRequestA(h.request, nullptr, 0, nullptr, 0));
  // Saved at once, because later API calls may replace the thread's last error.
  DWORD error = GetLastError();
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_INTERNET_CANNOT_CONNECT));
  HMODULE module = LoadLibraryA("wininet.dll");
  ASSERT_NE(module, nullptr);
  char text[256];
  DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_IGNORE_INSERTS, module, error, 0, text,
                                sizeof text, nullptr);
  EXPECT_GT(length, 0u);
  EXPECT_NE(std::string(text, length).find("connection with the server could not be established"), std::string::npos);
  // The module's table has no system codes; with the system's as fallback it does.
  EXPECT_EQ(FormatMessageA(FORMAT_MESSAGE_FROM_HMODULE, module, ERROR_ACCESS_DENIED, 0, text, sizeof text, nullptr), 0u);
  EXPECT_GT(FormatMessageA(FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_FROM_SYSTEM, module, ERROR_ACCESS_DENIED, 0,
                           text, sizeof text, nullptr),
            0u);
  FreeLibrary(module);
}

TEST(WinInetRequest, ConnectionLimitsArePerProcess) {
  DWORD value = 20;
  // A null handle addresses the options of the whole process, so the value of 20 stays set after
  // this test.
  EXPECT_TRUE(InternetSetOptionA(nullptr, INTERNET_OPTION_MAX_CONNS_PER_SERVER, &value, sizeof value));
  EXPECT_TRUE(InternetSetOptionA(nullptr, INTERNET_OPTION_MAX_CONNS_PER_1_0_SERVER, &value, sizeof value));
  DWORD read = 0, length = sizeof read;
  EXPECT_TRUE(InternetQueryOptionA(nullptr, INTERNET_OPTION_MAX_CONNS_PER_SERVER, &read, &length));
  EXPECT_EQ(read, 20u);
  // The option is a DWORD, and a stated size of 2 bytes is refused.
  EXPECT_FALSE(InternetSetOptionA(nullptr, INTERNET_OPTION_MAX_CONNS_PER_SERVER, &value, 2));
  EXPECT_FALSE(InternetSetOptionA(nullptr, 12345, &value, sizeof value));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INTERNET_INVALID_OPTION));
}

TEST(WinInetProxy, ProxyForSchemeAndBypassList) {
  using orx::platform::inet::proxy_for;
  // One case of the choice. A plain "p:1" serves both schemes, while "http=h:1" alone leaves a
  // secure request direct. "<local>" matches names without a dot. Patterns ignore case and match
  // the whole name, so "other" does not cover "another".
  struct row {
    const char* proxy;
    const char* bypass;
    bool secure;
    const char* host;
    const char* expected;  // null: direct
  } rows[] = {
      {"p:1", nullptr, false, "relay.example", "p:1"},
      {"p:1", nullptr, true, "relay.example", "p:1"},
      {"http=h:1;https=s:2", nullptr, false, "relay.example", "h:1"},
      {"http=h:1;https=s:2", nullptr, true, "relay.example", "s:2"},
      {"http=h:1", nullptr, true, "relay.example", nullptr},
      {"p:1", "<local>", false, "intranet", nullptr},
      {"p:1", "<local>", false, "relay.example", "p:1"},
      {"p:1", "*.example;other", false, "Relay.Example", nullptr},
      {"p:1", "*.example;other", false, "other", nullptr},
      {"p:1", "*.example;other", false, "another", "p:1"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(std::string(r.proxy) + " / " + (r.bypass ? r.bypass : "") + " / " + r.host);
    // A null bypass becomes an absent list, which is kept apart from an empty one.
    auto bypass = r.bypass ? std::optional<std::string>(r.bypass) : std::nullopt;
    auto found = proxy_for(std::string(r.proxy), bypass, r.secure, r.host);
    if (r.expected) {
      // Stops before the dereference on the next line if no proxy was chosen.
      ASSERT_TRUE(found);
      EXPECT_EQ(*found, r.expected);
    } else {
      EXPECT_FALSE(found);
    }
  }
}

}  // namespace
