#include <gtest/gtest.h>

#include "vora-rpt/net/vora-procid.h"

namespace {

procid sample() {
  procid d;
  d.method = "httpt_proxy";
  d.arguments = {"relay.example:443", "relay.example", "hwnd 77"};
  d.addresses = {{0x7F000001, 3128}, {0x0A010203, 8080}};
  d.ports = {443, 80, 7615};
  d.priority = 5;
  return d;
}

TEST(Procid, PackedAndReadBackEqualsTheOriginalButThePriority) {
  procid original = sample();
  std::string packet;
  vora_packet<procid>::push(packet, original);
  procid read;
  read.priority = 9;
  read.arguments = {"stale"};
  vora_packet<procid>::pop(packet, read);
  EXPECT_TRUE(packet.empty());
  EXPECT_EQ(read.method, original.method);
  EXPECT_EQ(read.arguments, original.arguments);
  EXPECT_EQ(read.addresses, original.addresses);
  EXPECT_EQ(read.numbers, original.numbers);
  EXPECT_EQ(read.ports, original.ports);
  EXPECT_EQ(read.priority, 0);
  EXPECT_TRUE(same_attempt(read, original));
  read.ports.push_back(1);
  EXPECT_FALSE(same_attempt(read, original));
}

TEST(Procid, ElementsAreWrittenLastFirstThenTheCount) {
  procid d;
  d.method = "tcp";
  d.ports = {1, 2};
  std::string packet;
  vora_packet<procid>::push(packet, d);
  // An integer is its value bytes, then their count (zero: the count alone).
  std::string expected = std::string("tcp\x03\x01", 5) + std::string("\x00", 1) +  // arguments: 0
                         std::string("\x00", 1) + std::string("\x00", 1) +        // addresses, numbers
                         std::string("\x02\x01\x01\x01\x02\x01", 6);               // ports 2, 1, count 2
  EXPECT_EQ(packet, expected);
}

TEST(Procid, AnEmptyDescriptorIsTheMethodAndFourZeroCounts) {
  procid d;
  EXPECT_TRUE(d.method.empty());
  EXPECT_EQ(d.priority, 0);
  std::string packet;
  vora_packet<procid>::push(packet, d);
  EXPECT_EQ(packet, std::string("\x00\x00\x00\x00\x00", 5));
  d.method = "udp";
  packet.clear();
  vora_packet<procid>::push(packet, d);
  EXPECT_EQ(packet, std::string("udp\x03\x01\x00\x00\x00\x00", 9));
}

TEST(Procid, CountsLargerThanTheBytesLeftAreRefused) {
  // A ports count of 1000 with two bytes after it: refused before anything
  // is reserved, and so is a string count inside the arguments.
  std::string packet = std::string("\x01\x01", 2) + std::string("\xE8\x03\x02", 3);
  procid d;
  EXPECT_THROW(vora_packet<procid>::pop(packet, d), vora::packet_parse_e);
  std::string huge;
  vora_packet<procid>::push(huge, sample());
  huge.resize(huge.size() - 2);  // cut into the ports
  EXPECT_THROW(vora_packet<procid>::pop(huge, d), vora::exception);
}

TEST(Procid, GetProcidTable) {
  struct row {
    const char* text;
    const char* host;
    std::vector<uint16_t> ports;
  };
  const row rows[] = {
      {"relay.example:443", "relay.example", {443}},
      {"relay.example:443, 80  7615", "relay.example", {443, 80, 7615}},
      {"h:,,443,", "h", {443}},
      {"h:abc,81", "h", {0, 81}},
      {"h:12ab", "h", {12}},
      {":80", "", {80}},
      {"h:1:2", "h", {1}},
      {"h:65537", "h", {0}},  // unreadable, not wrapped into port 1
      {"h:-1", "h", {0}},
  };
  for (const row& r : rows) {
    std::string host = "old";
    std::vector<uint16_t> ports = {9};
    get_procid(r.text, host, ports);
    EXPECT_EQ(host, r.host) << r.text;
    EXPECT_EQ(ports, r.ports) << r.text;
  }
}

TEST(Procid, GetProcidRefusesTextsWithoutPorts) {
  for (const char* text : {"relay.example", "relay.example: , ,", "h:", ""}) {
    std::string host;
    std::vector<uint16_t> ports;
    try {
      get_procid(text, host, ports);
      ADD_FAILURE() << text;
    } catch (const get_procid_e& e) {
      EXPECT_EQ(e.code(), 20006);
      EXPECT_EQ(e.where(), "get_procid");
      EXPECT_NE(e.message().find("Error parsing <address:ports...> parameter"), std::string::npos);
    }
  }
}

}  // namespace
