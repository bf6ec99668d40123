/*
 * Holds a plain HTTP conversation over one blocking connection and turns the library's
 * vora::exception failures into ordinary results. A link that could not connect refuses to send
 * and receives nothing, so exchange hands back a reply whose complete flag is false.
 * proxy_challenges uses exchange for its first round and extracts the offered schemes.
 */
#include "tests/net/support/http_link.h"

#include <gtest/gtest.h>

#include "vora-rpt/core/kstd-string.h"
#include "vora-rpt/core/vora-exception.h"
#include "vora-rpt/net/vora-ipv4.h"

namespace nettest {

http_link::http_link(std::uint16_t port, int limit_seconds) : limit_seconds_(limit_seconds) {
  try {
    socket_ = vora::object<vora::socket>(
        new vora::socket(vora::socket::tcp, vora::iaddr(vora::get_iaddr("127.0.0.1"), port), true));
    socket_->connect_with_timeout(limit_seconds_);
    connected_ = true;
  } catch (const vora::exception&) {
    socket_ = vora::object<vora::socket>();
  }
}

bool http_link::send_all(const std::string& bytes) {
  try {
    return connected_ && socket_->send(bytes);
  } catch (const vora::exception&) {
    return false;
  }
}

std::string http_link::receive() {
  std::string bytes;
  if (!connected_) return bytes;
  try {
    socket_->receive_with_timeout(limit_seconds_, bytes, nullptr, 16384);
  } catch (const vora::exception&) {
    bytes.clear();
  }
  return bytes;
}

http_reply exchange(http_link& link, const kstd::http& request, bool read_body) {
  http_reply result;
  result.head.set_request(false);
  std::string text;
  request.to_string(text);
  if (!link.send_all(text)) return result;
  std::string rest;
  bool head_done = false;
  while (!head_done) {
    const std::string bytes = link.receive();
    if (bytes.empty()) return result;
    // rest takes what follows the head, since one read may already carry the start of the body.
    head_done = result.head.push(bytes, rest);
  }
  result.body = rest;
  if (!read_body) {
    result.complete = true;
    return result;
  }
  const std::size_t length = static_cast<std::size_t>(kstd::to_int(result.head.get_header("Content-Length")));
  while (result.body.size() < length) {
    const std::string bytes = link.receive();
    if (bytes.empty()) return result;
    result.body += bytes;
  }
  // Surplus bytes count as incomplete too: a length of 10 with 12 bytes received gives false.
  result.complete = result.body.size() == length;
  return result;
}

knet::auth_challenges proxy_challenges(http_link& link, const kstd::http& request) {
  // The body is read as well, so that the next reply on this link starts at its own head.
  const http_reply first = exchange(link, request);
  EXPECT_TRUE(first.complete);
  EXPECT_EQ(first.head.status_code(), 407);
  knet::auth_challenges offered;
  knet::get_http_auth(offered, first.head, true);
  return offered;
}

}  // namespace nettest
