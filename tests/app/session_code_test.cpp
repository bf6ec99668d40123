/*
 * Checks that a port and a nibble become a session code and come back through a scheme, which is a
 * mask with a bit order. The first tests use the default scheme: over every port with nibbles 0 to
 * 14, then with a drawn nibble, then with typed text. The fixture's tests put a scheme into the
 * registry overrides, where the configured scheme is read from, and empty them afterwards so that
 * the default applies again.
 */
#include "client/app/session_code.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vora-rpt/core/vora-registry.h"

namespace {

using orx::default_session_code_scheme;
using orx::session_code_max;
using orx::session_code_min;

TEST(SessionCode, EveryPortAndNibbleGivesItsOwnCodeThatDecodesBack) {
  const auto& scheme = default_session_code_scheme();
  std::vector<bool> taken(session_code_max + 1, false);
  // The counter is wider than a port because a uint16_t would wrap from 0xFFFF to 0 and never end
  // the loop. 65536 ports times 15 nibbles make 983040 codes, and taken shows that no two
  // coincide.
  for (uint32_t port = 0; port <= 0xFFFF; ++port) {
    for (uint32_t nibble = 0; nibble < 15; ++nibble) {
      const uint32_t code = orx::session_code_for(static_cast<uint16_t>(port), nibble, scheme);
      ASSERT_GE(code, session_code_min);
      ASSERT_LE(code, session_code_max);
      ASSERT_FALSE(taken[code]) << "port " << port << " nibble " << nibble;
      taken[code] = true;
      ASSERT_EQ(orx::decode_session_code(code, scheme), port);
    }
  }
}

TEST(SessionCode, EncodingDrawsItsNibbleAndStillDecodes) {
  const auto& scheme = default_session_code_scheme();
  for (const uint16_t port : {uint16_t{0}, uint16_t{7615}, uint16_t{65535}}) {
    std::vector<uint32_t> codes;
    for (int i = 0; i < 40; ++i) {
      const uint32_t code = orx::encode_session_code(port, scheme);
      EXPECT_EQ(orx::decode_session_code(code, scheme), port);
      codes.push_back(code);
    }
    bool differ = false;
    for (const uint32_t code : codes) differ = differ || code != codes.front();
    EXPECT_TRUE(differ) << "forty codes for port " << port << " were all the same";
  }
}

TEST(SessionCode, TypedCodes) {
  const auto& scheme = default_session_code_scheme();
  const uint32_t good = orx::session_code_for(20003, 4, scheme);
  // A code in range whose nibble is 15 is one the encoder never makes.
  const uint32_t nibble_15 = orx::session_code_for(20003, 15, scheme);
  struct typed {
    std::string text;
    bool accepted;
  };
  // The last number, 99999999999, is more than 32 bits hold, so a parser that let it wrap could
  // take it for a code in range.
  const typed cases[] = {
      {std::to_string(good), true},
      {"", false},
      {"12a4", false},
      {" " + std::to_string(good), false},
      {"+" + std::to_string(good), false},
      {"999", false},
      {"1049576", false},
      {"99999999999", false},
      {std::to_string(nibble_15), false},
  };
  for (const auto& c : cases) {
    const auto port = orx::parse_typed_session_code(c.text, scheme);
    EXPECT_EQ(port.has_value(), c.accepted) << "'" << c.text << "'";
    if (port && c.accepted) {
      EXPECT_EQ(*port, 20003);
    }
  }
}

class SessionCodeSettings : public ::testing::Test {
 protected:
  void TearDown() override { registry_overrides().clear(); }
  static void set(const char* value_name, const std::string& value) {
    registry_set_string("Session", value_name, value, /*override_only=*/true);
  }
};

TEST_F(SessionCodeSettings, BothDirectionsFollowTheConfiguredScheme) {
  set("CodeMask", "0x12345");
  set("CodeBitOrder", "19,18,17,16,15,14,13,12,11,10,9,8,7,6,5,4,3,2,1,0");
  const auto scheme = orx::configured_session_code_scheme();
  EXPECT_EQ(scheme.mask, 0x12345u);
  // Entry i of the list is where bit i goes, so the reversed list sends bit 0 to 19 and bit 19 to
  // 0.
  EXPECT_EQ(scheme.bit_to[0], 19);
  EXPECT_EQ(scheme.bit_to[19], 0);
  // Without a scheme argument both directions read the configured one. Decoding with the scheme
  // fetched above as well shows that they used that same scheme.
  const uint32_t code = orx::encode_session_code(4242);
  EXPECT_EQ(orx::decode_session_code(code), 4242);
  EXPECT_EQ(orx::decode_session_code(code, scheme), 4242);
}

TEST_F(SessionCodeSettings, UnusableSettingsGiveTheDefault) {
  const auto& fallback = default_session_code_scheme();
  const std::pair<const char*, const char*> masks[] = {{"CodeMask", "0x100000"}, {"CodeMask", "12ab"}};
  for (const auto& [name, value] : masks) {
    set(name, value);
    EXPECT_EQ(orx::configured_session_code_scheme().mask, fallback.mask) << value;
  }
  const char* orders[] = {
      "0,1,2",                                                  // too short
      "0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,18",      // a position twice
      "0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,20",      // out of range
      "0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,0",    // too long
  };
  // The last mask, 12ab, is still set during this loop, so both settings are unusable at once;
  // only bit_to is compared.
  for (const char* order : orders) {
    set("CodeBitOrder", order);
    EXPECT_EQ(orx::configured_session_code_scheme().bit_to, fallback.bit_to) << order;
  }
}

}  // namespace
