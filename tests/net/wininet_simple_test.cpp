// The WinINet loader and the one-shot download (vora::wininet_simple) against
// the scripted web server: a body with and without Content-Length, a body cut
// short, one longer than a download takes, and a WinINet that cannot load.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "platform/kernel/module_internal.h"
#include "tests/net/support/tunnel_support.h"
#include "tests/net/support/wininet_support.h"
#include "tests/support/child_process.h"
#include "tests/support/tools.h"
#include "vora-rpt/core/vora-exception.h"
#include "vora-rpt/net/vora-wininet.h"

namespace {

using orx::test::json_quote;
using nettest::request_head;
using nettest::scripted_proxy;


// Downloads scripted replies with the one-shot WinINet client and checks the announced length, the
// bytes received and the place a failure is reported from. The helpers build a one-step script,
// make a recognisable body, drain a download and turn a thrown exception into the name of the
// method that raised it. A download is used in order: get opens it and returns the length, then
// receive is called until it hands back an empty piece. The loader tests work on state kept for
// the whole process, so the failing load runs in a child process.
std::string script_of(const std::string& reply, const std::string& more = "") {
  return "[{\"reply\": " + json_quote(reply) + more + "}]";
}

std::string pattern(size_t length) {
  std::string out(length, '\0');
  // Steps through the alphabet by sevens: a, h, o, v, c and so on. Since 7 and 26 share no factor,
  // all 26 letters appear before the sequence repeats.
  for (size_t i = 0; i < length; ++i) out[i] = static_cast<char>('a' + (i * 7) % 26);
  return out;
}

// Everything receive gives until it gives nothing.
std::string receive_all(vora::wininet_simple& download) {
  std::string body, piece;
  for (int i = 0; i < 10000; ++i) {
    download.receive(piece);
    // An empty piece marks the end of the body; a failure comes as an exception instead. The
    // loop's bound stops a download that would never end.
    if (piece.empty()) break;
    EXPECT_LE(piece.size(), 70000u);
    body += piece;
  }
  return body;
}

// Returns where the exception says it was raised, or "no failure" if the action returned normally.
// Exceptions of other types pass through and fail the test.
std::string failure_site(const std::function<void()>& action) {
  try {
    action();
  } catch (const vora::exception& error) {
    EXPECT_EQ(error.code(), 20005);
    return error.where();
  }
  return "no failure";
}

TEST(WinInetSimple, BodyOfAnnouncedLengthEndsThereEvenOnAKeptConnection) {
  const std::string body = pattern(150000);
  auto server = scripted_proxy::with_script(script_of("HTTP/1.1 200 OK\r\nContent-Length: 150000\r\n\r\n" + body));
  vora::wininet_simple download;
  EXPECT_EQ(download.get("127.0.0.1", server.port(), false, nullptr, "/logo.bmp"), 150000);
  EXPECT_EQ(receive_all(download), body);
  // Starts out filled, so the check below shows that receive empties the string once the body is
  // over.
  std::string piece = "left over";
  download.receive(piece);
  EXPECT_TRUE(piece.empty());
  std::string head = request_head(server, 1);
  EXPECT_NE(head.find("GET /logo.bmp HTTP/1.1"), std::string::npos) << head;
}

TEST(WinInetSimple, BodyWithoutLengthRunsToTheEnd) {
  auto server = scripted_proxy::with_script(script_of("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nno length here", ", \"close\": true"));
  vora::wininet_simple download;
  // An unknown length is reported as -1, which keeps it apart from an empty body of length 0.
  EXPECT_EQ(download.get("127.0.0.1", server.port(), false, nullptr, "/file"), -1);
  EXPECT_EQ(receive_all(download), "no length here");
}

TEST(WinInetSimple, BodyCutShortFails) {
  std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n";
  // The cut is counted from the start of the reply, so adding the head's size leaves 400 of the
  // 1000 body bytes.
  auto server = scripted_proxy::with_script(script_of(head + pattern(1000), ", \"truncate\": " +
                                                                                      std::to_string(head.size() + 400)));
  vora::wininet_simple download;
  // The head arrives whole, so get still succeeds. The shortfall is noticed only while receiving.
  ASSERT_EQ(download.get("127.0.0.1", server.port(), false, nullptr, "/file"), 1000);
  EXPECT_EQ(failure_site([&] { receive_all(download); }), "vora::wininet_simple::receive");
}

TEST(WinInetSimple, RefusalsAndOversizedBodiesFail) {
  struct row {
    const char* what;
    std::string reply;
  } rows[] = {
      {"not found", "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n"},
      {"a proxy's demand without a window", "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"x\"\r\nContent-Length: 0\r\n\r\n"},
      {"too long", "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(vora::wininet_simple::max_body_bytes + 1) +
                       "\r\n\r\n"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    auto server = scripted_proxy::with_script(script_of(r.reply, ", \"close\": true"));
    vora::wininet_simple download;
    // The oversized reply announces one byte more than the limit and carries no body, so it is the
    // header alone that makes get fail.
    EXPECT_EQ(failure_site([&] { download.get("127.0.0.1", server.port(), false, nullptr, "/f"); }),
              "vora::wininet_simple::get");
    std::string piece;
    // After a failed get there is nothing to read, and receive throws instead of reporting an
    // empty body.
    EXPECT_EQ(failure_site([&] { download.receive(piece); }), "vora::wininet_simple::receive");
  }
  vora::wininet_simple nothing;
  EXPECT_EQ(failure_site([&] { nothing.get("127.0.0.1", 1, false, nullptr, "/f"); }), "vora::wininet_simple::get");
}

TEST(WinInetLoader, DISABLED_MissingFunction_child) {
  // A system whose WinINet lacks one of the fifteen.
  {
    // The function is absent only while this object lives. The checks after the block run with it
    // back in place and still expect the failure.
    orx::platform::absent_builtin missing("wininet", "InternetErrorDlg");
    EXPECT_EQ(failure_site([] { vora::load_lib(); }), "vora::load_lib");
  }
  // A failed load is not tried again, not even by the tunnel.
  EXPECT_EQ(failure_site([] { vora::load_lib(); }), "vora::load_lib");
  EXPECT_EQ(failure_site([] { vora::wininet tunnel{vora::object<rptTransportSink>()}; }), "vora::load_lib");
  // Gives the parent test a nonzero exit code to see.
  if (testing::Test::HasFailure()) std::_Exit(1);
}

TEST(WinInetLoader, MissingFunctionFailsTheLoadForGood) {
  // The disabled test is run by name in its own process, because a failed load lasts for the life
  // of the process and would spoil the other loader tests.
  orx::test::child_process child("WinInetLoader.DISABLED_MissingFunction_child", {});
  ASSERT_TRUE(child.started());
  EXPECT_TRUE(child.succeeded());
}

TEST(WinInetLoader, LoadsOnceAndSetsTheConnectionLimits) {
  vora::load_lib();
  vora::load_lib();
  DWORD value = 0, length = sizeof value;
  // Either limit should read 20 after loading, and loading a second time must do no harm.
  ASSERT_TRUE(vora::wininet_api().InternetQueryOptionA(nullptr, INTERNET_OPTION_MAX_CONNS_PER_SERVER, &value, &length));
  EXPECT_EQ(value, 20u);
  length = sizeof value;
  ASSERT_TRUE(
      vora::wininet_api().InternetQueryOptionA(nullptr, INTERNET_OPTION_MAX_CONNS_PER_1_0_SERVER, &value, &length));
  EXPECT_EQ(value, 20u);
  EXPECT_NE(vora::wininet_module(), nullptr);
}

}  // namespace
