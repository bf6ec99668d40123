// The tunnel's response-body framing (Content-Length, chunked, to the end
// of the stream), the log form of heads and the check of head texts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/net/support/net_support.h"
#include "vora-rpt/net/vora-httpt-wire.h"

namespace {

using vora::body_framing;

kstd::http response_head(const std::string& headers) {
  kstd::http head;
  head.set_request(false);
  std::string rest;
  EXPECT_TRUE(head.push("HTTP/1.1 200 OK\r\n" + headers + "\r\n", rest));
  return head;
}

body_framing framing_of(const std::string& headers) { return body_framing::of(response_head(headers), "test"); }

TEST(BodyFraming, LengthTakesItsBytesAndLeavesTheRest) {
  body_framing body = framing_of("Content-Length: 5\r\n");
  std::string input = "abc", out;
  body.take(input, out);
  EXPECT_FALSE(body.complete());
  EXPECT_EQ(body.remaining(), 2);
  input = "defgh";
  body.take(input, out);
  EXPECT_TRUE(body.complete());
  EXPECT_EQ(out, "abcde");
  EXPECT_EQ(input, "fgh");
}

TEST(BodyFraming, NoLengthRunsToTheEndOfTheStream) {
  body_framing body = framing_of("Server: x\r\n");
  EXPECT_EQ(body.framing(), body_framing::kind::until_end);
  EXPECT_EQ(body.remaining(), 2147483647);
  std::string input = "some bytes", out;
  body.take(input, out);
  EXPECT_FALSE(body.complete());
  EXPECT_EQ(out, "some bytes");
  EXPECT_TRUE(framing_of("Content-Length: 0\r\n").complete());
}

TEST(BodyFraming, RefusesLengthsThatAreNotOneWholeDecimalNumber) {
  for (const std::string headers : {"Content-Length: 12abc\r\n", "Content-Length: +5\r\n", "Content-Length: -1\r\n",
                                    "Content-Length: 0x10\r\n", "Content-Length: 2147483648\r\n",
                                    "Content-Length: 99999999999\r\n", "Content-Length: 5\r\nContent-Length: 6\r\n",
                                    "Content-Length: 5, 6\r\n", "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n",
                                    "Transfer-Encoding: gzip\r\n", "Transfer-Encoding: gzip, chunked\r\n"}) {
    EXPECT_EQ(nettest::code_of([&] { framing_of(headers); }), 20005) << headers;
  }
  // The same length twice is one length.
  EXPECT_EQ(framing_of("Content-Length: 7\r\nContent-Length: 7\r\n").remaining(), 7);
  EXPECT_EQ(framing_of("Content-Length: 2147483647\r\n").remaining(), 2147483647);
}

// Decodes the text fed in pieces of the given size.
std::string decode_chunked(const std::string& wire, size_t piece, std::string* after = nullptr,
                           bool* complete = nullptr) {
  body_framing body = framing_of("Transfer-Encoding: chunked\r\n");
  std::string out, left;
  for (size_t at = 0; at < wire.size(); at += piece) {
    std::string input = wire.substr(at, piece);
    body.take(input, out);
    left += input;
  }
  if (after) *after = left;
  if (complete) *complete = body.complete();
  return out;
}

TEST(BodyFraming, ChunkedBodiesAreDecodedInAnyCut) {
  const std::string wire = "7\r\nhello, \r\n6;ext=1\r\nworld!\r\n0\r\nTrailer: yes\r\n\r\nNEXT";
  for (size_t piece : {1u, 2u, 5u, 64u}) {
    std::string after;
    bool complete = false;
    EXPECT_EQ(decode_chunked(wire, piece, &after, &complete), "hello, world!") << piece;
    EXPECT_TRUE(complete) << piece;
    EXPECT_EQ(after, "NEXT") << piece;
  }
  bool complete = true;
  decode_chunked("A\r\n0123456789\r\n", 3, nullptr, &complete);
  EXPECT_FALSE(complete) << "no last chunk yet";
}

TEST(BodyFraming, MalformedOrOversizedChunksAreProtocolErrors) {
  for (const std::string& wire : std::vector<std::string>{"zz\r\n", "\r\n", "00000000000000001\r\n", "4000001\r\n", "3\r\nabcX\r\n",
                                 "0\r\n" + std::string(9000, 'x')}) {
    EXPECT_EQ(nettest::code_of([&] { decode_chunked(wire, 4); }), 20005) << wire.substr(0, 24);
  }
  // 64 MiB itself and a 16-character size line are still fine.
  EXPECT_EQ(nettest::code_of([&] { decode_chunked("4000000\r\nab", 4); }), 0);
  EXPECT_EQ(nettest::code_of([&] { decode_chunked("0000000000000003\r\nabc\r\n", 4); }), 0);
}

TEST(TunnelHeads, CredentialsNeverReachTheLogForm) {
  auto request = kstd::http::make_request("GET", "/x", 1, 1);
  request.set_header("Proxy-Authorization", "Basic YWxpY2U6d29uZGVybGFuZA==");
  request.set_header("Authorization", "Digest username=\"bob\", response=\"abc\"");
  request.set_header("Host", "relay");
  const std::string text = vora::loggable_head(request);
  EXPECT_EQ(text.find("YWxpY2U6d29uZGVybGFuZA"), std::string::npos);
  EXPECT_EQ(text.find("bob"), std::string::npos);
  EXPECT_NE(text.find("Proxy-Authorization: Basic"), std::string::npos);
  EXPECT_NE(text.find("Host: relay"), std::string::npos);
}

TEST(TunnelHeads, HostTextsWithBreaksOrControlBytesAreRefused) {
  for (const std::string& bad : std::vector<std::string>{"relay\r\nX-Evil: 1", "relay\n", "re lay", std::string("re\0lay", 6), "relay\x7f"})
    EXPECT_EQ(nettest::code_of([&] { vora::check_head_text(bad, "test"); }), 20005);
  EXPECT_EQ(nettest::code_of([&] { vora::check_head_text("relay-1.example:8080", "test"); }), 0);
}

}  // namespace
