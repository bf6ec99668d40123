#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vora-rpt/core/vora-exception.h"
#include "vora-rpt/net/kstd-http.h"
#include "vora-rpt/net/vora-ipv4.h"

namespace {

// '#' in the pattern stands for one random lower-case letter.
bool matches(const std::string& text, const std::string& pattern) {
  if (text.size() != pattern.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (pattern[i] == '#' ? (text[i] < 'a' || text[i] > 'z') : text[i] != pattern[i]) return false;
  }
  return true;
}

TEST(Ipv4, DottedTests) {
  struct row {
    std::string text;
    bool loose, strict;
  };
  const std::vector<row> table = {
      {"10.1.2.3", true, true},          {"0.0.0.0", true, true},
      {"255.255.255.255", true, true},   {"300.1.2.3", true, false},
      {"1.2.3.4x", true, false},         {"1.2.3.4.evil.com", true, false},
      {"01.2.3.4", true, false},         {"1.2.3.4 ", true, false},
      {" 1.2.3.4", true, false},         {"+1.2.3.4", true, false},
      {"1.2.3", false, false},           {"1..2.3", false, false},
      {"relay.example.com", false, false}, {"", false, false},
  };
  for (const auto& r : table) {
    EXPECT_EQ(vora::is_dotted_ipv4(r.text), r.loose) << r.text;
    EXPECT_EQ(vora::is_strict_dotted_ipv4(r.text), r.strict) << r.text;
  }
}

TEST(Ipv4, TextForms) {
  EXPECT_EQ(vora::ipv4_to_string(0x0A010203u), "10.1.2.3");
  EXPECT_EQ(vora::ipv4_to_string(0xFFFFFFFFu), "255.255.255.255");
  EXPECT_EQ(vora::port_to_string(65535), "65535");
  EXPECT_EQ(vora::iaddr_to_string(vora::iaddr(0x0A010203u, 443)), "10.1.2.3:443");
  EXPECT_EQ(vora::iaddr(1, 2), vora::iaddr(1, 2));
  EXPECT_FALSE(vora::iaddr(1, 2) == vora::iaddr(1, 3));
  EXPECT_FALSE(vora::iaddr(1, 2) == vora::iaddr(2, 2));
}

TEST(Ipv4, PacketForm) {
  std::string packet;
  vora_packet<vora::iaddr>::push(packet, vora::iaddr(0x0A010203u, 443));
  EXPECT_EQ(packet, std::string("\x03\x02\x01\x0a\x04\xbb\x01\x02", 8));
  vora::iaddr back;
  vora_packet<vora::iaddr>::pop(packet, back);
  EXPECT_EQ(back, vora::iaddr(0x0A010203u, 443));
  EXPECT_TRUE(packet.empty());
}

int resolver_calls = 0;
int counting_resolver(const std::string&, uint32_t&) {
  ++resolver_calls;
  return -1;
}

TEST(Ipv4, GetIaddrOfAnEmptyHostAsksNoResolver) {
  resolver_calls = 0;
  try {
    vora::get_iaddr("", counting_resolver);
    FAIL();
  } catch (const vora::exception& e) {
    EXPECT_EQ(e.code(), 22012);
    EXPECT_EQ(e.where(), "get_iaddr");
    EXPECT_EQ(e.message(), "bad address '' or name resolving does not work");
  }
  EXPECT_EQ(resolver_calls, 0);

  try {
    vora::get_iaddr("nowhere.invalid", counting_resolver);
    FAIL();
  } catch (const vora::exception& e) {
    EXPECT_EQ(e.code(), 22012);
    EXPECT_EQ(e.message(), "bad address 'nowhere.invalid' or name resolving does not work");
  }
  EXPECT_EQ(resolver_calls, 1);
}

TEST(Ipv4, ResolvesDottedAndLocalNames) {
  EXPECT_EQ(vora::get_iaddr("127.0.0.1"), 0x7F000001u);
  EXPECT_EQ(vora::get_iaddr("10.1.2.3"), 0x0A010203u);
  EXPECT_EQ(vora::get_iaddr("localhost"), 0x7F000001u);
  uint32_t address = 0;
  EXPECT_EQ(vora::resolve_ipv4("name.that.does.not.exist.invalid", address), -1);
}

TEST(Ipv4, ServerHeaderRewrite) {
  struct row {
    std::string host, header;
    bool changed;
    std::string destination;  // see matches()
  };
  const std::vector<row> table = {
      {"geo*.orx.example", "ORX 10.1.2.3", true, "orxbeam-10-1-2-3.randip.orx.example"},
      {"geo*.orx.example", "ORX   10.1.2.3  build", true, "orxbeam-10-1-2-3.randip.orx.example"},
      {"relay.orx.example", "ORX 10.1.2.3", true, "10.1.2.3"},
      {"10.0.0.1", "ORX 10.1.2.3", false, "before"},
      {"relay.orx.example", "ORX", false, "before"},
      {"geo*.orx.example", "ORX", false, "before"},
      {"geo*.orx.example", "", false, "before"},
      {"geo*.orx.example", "ORX relay7", true, "geo#######.orx.example"},
      {"relay.orx.example", "ORX relay7", false, "before"},
      {"relay.orx.example", "ORX 1.2.3.4.evil.com", false, "before"},
      {"geo*.orx.example", "ORX 1.2.3.4.evil.com", true, "geo#######.orx.example"},
      {"relay.orx.example", "ORX 300.1.2.3", false, "before"},
      {"relay.orx.example", "ORX 010.1.2.3", false, "before"},
      {"a*b*.orx.example", "ORX name", true, "a#######b#######.orx.example"},
      {"10.0.0.1", "ORX name", false, "before"},
  };
  for (const auto& r : table) {
    std::string destination = "before";
    EXPECT_EQ(vora::apply_server_header(destination, r.host, r.header), r.changed) << r.host << " / " << r.header;
    EXPECT_TRUE(matches(destination, r.destination))
        << r.host << " / " << r.header << " gave " << destination;
  }
}

TEST(Ipv4, LoadBalancerWithoutHeaderFillsStars) {
  std::string destination = "before";
  EXPECT_TRUE(vora::apply_dns_load_balancer(destination, "geo*.orx.example", ""));
  EXPECT_TRUE(matches(destination, "geo#######.orx.example")) << destination;
  destination = "before";
  EXPECT_FALSE(vora::apply_dns_load_balancer(destination, "relay.orx.example", ""));
  EXPECT_EQ(destination, "before");
}

TEST(Ipv4, CheckServerHeaderReadsTheResponse) {
  kstd::http response;
  response.set_request(false);
  std::string rest;
  ASSERT_TRUE(response.push("HTTP/1.1 200 OK\r\nserver: ORX 10.9.8.7\r\n\r\n", rest));
  std::string destination;
  EXPECT_TRUE(vora::check_server_header(destination, "relay.orx.example", response));
  EXPECT_EQ(destination, "10.9.8.7");

  kstd::http bare;
  bare.set_request(false);
  ASSERT_TRUE(bare.push("HTTP/1.1 200 OK\r\n\r\n", rest));
  destination = "before";
  EXPECT_FALSE(vora::check_server_header(destination, "relay.orx.example", bare));
  EXPECT_EQ(destination, "before");
}

}  // namespace
