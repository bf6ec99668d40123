/*
 * Pins down the byte format of vora_packet and the length framing of vora::packetize by comparing
 * exact hex text. A packet is a string used like a stack: push appends a value with its count byte
 * behind it, and pop reads from the end, so values come back in reverse order of pushing. Tables
 * of cases drive the Encodings and Failures suites, while containers, oversized counts and framing
 * have tests of their own. The hex and bytes helpers translate between packets and readable text,
 * and recording_allocator keeps a static high-water mark that a test has to reset before it
 * measures.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <limits>
#include <list>
#include <map>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "vora-rpt/core/vora-packetize.h"

namespace {

// "61 62 02" <-> bytes
std::string bytes(const std::string& hex) {
  // Takes two digits per byte, with spaces allowed between bytes, so "2C 01" gives the bytes 0x2C
  // and 0x01. Text that is not hex makes std::stoi throw and fails the test that used it.
  std::string out;
  for (size_t i = 0; i < hex.size();) {
    if (hex[i] == ' ') {
      ++i;
      continue;
    }
    out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    i += 2;
  }
  return out;
}

// Inverse of bytes() for upper-case text with single spaces, so a test can compare its result
// directly with a literal. Empty data gives "", which is how tests check that a packet was used
// up.
std::string hex(const std::string& data) {
  std::string out;
  // Room for a space, two digits and the terminating zero.
  char byte[4];
  // The loop variable is unsigned so that a byte such as 0x80 prints as "80"; as a negative char
  // it would be widened to int and print as FFFFFF80.
  for (unsigned char c : data) {
    std::snprintf(byte, sizeof byte, out.empty() ? "%02X" : " %02X", c);
    out += byte;
  }
  return out;
}

// Removes one T from the end of the packet and returns it. Exceptions from pop pass through, which
// the failure tests rely on.
template <class T>
T pop_value(std::string& packet) {
  T value{};
  vora_packet<T>::pop(packet, value);
  return value;
}

// --- worked examples -------------------------------------------------------

struct encoding_case {
  // Becomes part of the test's name, so it has to be unique within its suite and made of letters,
  // digits and underscores.
  const char* name;
  std::function<void(std::string&)> push;
  // In the format hex() produces, because the comparison is between strings.
  std::string expected_hex;
  // Pops what push wrote and checks it came back.
  std::function<void(std::string&)> pop_and_check;
};

// Builds a case whose two lambdas each hold their own copy of the value, so the case stays valid
// after this call returns. Numbers and strings name T explicitly, because a literal would pick
// another type: 256 would be tested as int and "ab" as a char pointer.
template <class T>
encoding_case value_case(const char* name, T value, const char* expected_hex) {
  return {name, [value](std::string& p) { vora_packet<T>::push(p, value); }, expected_hex,
          [value](std::string& p) { EXPECT_EQ(pop_value<T>(p), value); }};
}

class Encodings : public testing::TestWithParam<encoding_case> {};

// The exact bytes are compared before popping, so a push and a pop that share the same mistake
// cannot hide it by agreeing with each other. The last check shows that pop took its own bytes
// completely.
TEST_P(Encodings, PushWritesExactBytesAndPopReadsThemBack) {
  const encoding_case& c = GetParam();
  std::string packet;
  c.push(packet);
  EXPECT_EQ(hex(packet), c.expected_hex);
  c.pop_and_check(packet);
  EXPECT_EQ(hex(packet), "");
}

// A named object lets value_case deduce its type; a bare braced list would not.
const std::map<std::string, std::string> one_entry_map{{"k", "v"}};

// A number is its magnitude in little-endian bytes without leading zeros, followed by the count of
// those bytes. 300 is 0x012C, so it becomes 2C 01 02; -300 has the same magnitude with 0x80 added
// to the count, giving 82. Zero has no value bytes, just the count 00. A string is its characters
// followed by its length as such a number: "ab" is 61 62, then 02 01. A map writes key, value, and
// finally the number of entries.
INSTANTIATE_TEST_SUITE_P(
    WorkedExamples, Encodings,
    testing::Values(value_case<int32_t>("int_0", 0, "00"), value_case<int32_t>("int_1", 1, "01 01"),
                    value_case<int32_t>("int_minus_1", -1, "01 81"),
                    value_case<int32_t>("int_300", 300, "2C 01 02"),
                    value_case<int32_t>("int_minus_300", -300, "2C 01 82"),
                    value_case<uint32_t>("uint_70000", 70000, "70 11 01 03"),
                    value_case<uint16_t>("ushort_256", 256, "00 01 02"),
                    value_case<bool>("bool_true", true, "54"),
                    value_case<bool>("bool_false", false, "46"),
                    value_case<std::string>("string_ab", "ab", "61 62 02 01"),
                    value_case<std::string>("empty_string", "", "00"),
                    value_case("map_k_v", one_entry_map, "6B 01 01 76 01 01 01 01"),
                    encoding_case{"string_ab_then_int_5",
                                  [](std::string& p) { vora::packet_push(p, "ab", 5); },
                                  "61 62 02 01 05 01",
                                  [](std::string& p) {
                                    // The pop arguments are in reverse order of the push: the
                                    // number was pushed last and so lies at the end.
                                    int32_t number = 0;
                                    std::string text;
                                    vora::packet_pop(p, number, text);
                                    EXPECT_EQ(number, 5);
                                    EXPECT_EQ(text, "ab");
                                  }}),
    [](const testing::TestParamInfo<encoding_case>& info) { return std::string(info.param.name); });

// Values at the edges of each type, where a wrong width or sign would show. -2^40 needs six
// magnitude bytes, so its count is 6 with the sign bit, 86. The string with a zero byte is built
// with an explicit length, since the constructor would otherwise stop at the zero. A pair or tuple
// writes its members in order with no count of its own, because the type already fixes how many
// there are.
INSTANTIATE_TEST_SUITE_P(
    Limits, Encodings,
    testing::Values(
        value_case<int32_t>("int_max", std::numeric_limits<int32_t>::max(), "FF FF FF 7F 04"),
        value_case<uint32_t>("uint_max", std::numeric_limits<uint32_t>::max(), "FF FF FF FF 04"),
        value_case<uint16_t>("ushort_max", 0xFFFF, "FF FF 02"),
        value_case<int64_t>("int64_max", std::numeric_limits<int64_t>::max(),
                            "FF FF FF FF FF FF FF 7F 08"),
        value_case<int64_t>("int64_minus_2_pow_40", -(int64_t{1} << 40), "00 00 00 00 00 01 86"),
        value_case<uint64_t>("uint64_max", std::numeric_limits<uint64_t>::max(),
                             "FF FF FF FF FF FF FF FF 08"),
        value_case<std::string>("string_with_zero_byte", std::string("a\0b", 3), "61 00 62 03 01"),
        value_case("pair", std::pair<std::string, int32_t>("a", -2), "61 01 01 02 81"),
        value_case("tuple", std::tuple<bool, std::string, uint32_t>(true, "x", 1),
                   "54 78 01 01 01 01")),
    [](const testing::TestParamInfo<encoding_case>& info) { return std::string(info.param.name); });

TEST(PacketSigned, SmallestValuesPushAsSignOnlyAndPopAsZero) {
  std::string packet;
  vora_packet<int32_t>::push(packet, std::numeric_limits<int32_t>::min());
  EXPECT_EQ(hex(packet), "80");
  EXPECT_EQ(pop_value<int32_t>(packet), 0);
  EXPECT_TRUE(packet.empty());

  vora_packet<int64_t>::push(packet, std::numeric_limits<int64_t>::min());
  EXPECT_EQ(hex(packet), "80");
  EXPECT_EQ(pop_value<int64_t>(packet), 0);
}

// The failure table refuses these same bytes as int32_t, because 0x80000000 is one more than its
// maximum. For uint32_t the whole 32-bit range is valid.
TEST(PacketInteger, SameBytesAsUnsigned) {
  std::string packet = bytes("00 00 00 80 04");
  EXPECT_EQ(pop_value<uint32_t>(packet), 0x80000000u);
  EXPECT_TRUE(packet.empty());
}

TEST(PacketInteger, PopFromTheEndLeavesTheRest) {
  std::string packet = bytes("2C 01 02");
  EXPECT_EQ(pop_value<int32_t>(packet), 300);
  EXPECT_TRUE(packet.empty());
}

// --- failures --------------------------------------------------------------

enum class failure { parse, number_too_big };

// One packet that pop must refuse, with the kind of exception, the place it names and the bytes
// left behind.
struct failure_case {
  const char* name;
  std::string packet_hex;
  std::function<void(std::string&)> pop;
  failure expected;
  // The function that detected the problem, which can be a nested one: a string whose length
  // cannot be read reports the pop of unsigned int.
  std::string where;
  // The packet after the failure; nothing is removed but for a string pop.
  std::string remaining_hex;
};

// Hides the type behind a common signature so that pops of different types fit in one table. The
// popped value is dropped, since these calls are expected to throw.
template <class T>
std::function<void(std::string&)> pop_of() {
  return [](std::string& p) { pop_value<T>(p); };
}

// The spelling of the string type as where() reports it. It is compared character by character,
// spaces included, and the container names further down are built from it.
const std::string string_name =
    "class std::basic_string<char,struct std::char_traits<char>,class std::allocator<char> >";

class Failures : public testing::TestWithParam<failure_case> {};

// Both exception types carry code 20006, so the catch branch that is reached tells them apart, and
// the expected kind is checked inside it. Another exception type would leave the test body and
// fail it.
TEST_P(Failures, RaiseTheNamedExceptionAndKeepThePacket) {
  const failure_case& c = GetParam();
  std::string packet = bytes(c.packet_hex);
  try {
    c.pop(packet);
    FAIL() << "no exception";
  } catch (const vora::packet_parse_e& e) {
    EXPECT_EQ(c.expected, failure::parse);
    EXPECT_EQ(e.where(), c.where);
    EXPECT_EQ(e.code(), 20006);
    // Searching backwards from position 0 can match at the start alone, so this checks a prefix.
    EXPECT_EQ(e.message().rfind("'packet_parse_e' thrown in ", 0), 0u) << e.message();
    EXPECT_NE(e.message().find(":" + c.where + " 'error parsing packet'"), std::string::npos)
        << e.message();
  } catch (const vora::packet_number_too_big_e& e) {
    EXPECT_EQ(c.expected, failure::number_too_big);
    EXPECT_EQ(e.where(), c.where);
    EXPECT_EQ(e.code(), 20006);
    EXPECT_NE(e.message().find("'number too big to be stored in native variable'"),
              std::string::npos)
        << e.message();
  }
  // Runs after either catch branch and compares what the failed pop left in the packet.
  EXPECT_EQ(hex(packet), c.remaining_hex);
}

// The order of the checks shows in the results. For uint32_t the count byte 81 means 129 bytes,
// more than the type holds and more than the packet has, and the result is a parse error, so the
// packet's size is tested first. For int32_t, 85 means a negative number of 5 bytes; those bytes
// are present, so the error is that the number is too big. The string case 61 05 01 loses its
// length 05 01 before the missing characters are noticed, and 61 remains.
INSTANTIATE_TEST_SUITE_P(
    Pops, Failures,
    testing::Values(
        failure_case{"int_count_beyond_packet", "02", pop_of<int32_t>(), failure::parse,
                     "vora_packet<int>::pop", "02"},
        failure_case{"int_from_empty", "", pop_of<int32_t>(), failure::parse,
                     "vora_packet<int>::pop", ""},
        failure_case{"uint_five_value_bytes", "01 02 03 04 05 05", pop_of<uint32_t>(),
                     failure::number_too_big, "vora_packet<unsigned int>::pop",
                     "01 02 03 04 05 05"},
        failure_case{"int_magnitude_above_max", "00 00 00 80 04", pop_of<int32_t>(),
                     failure::number_too_big, "vora_packet<int>::pop", "00 00 00 80 04"},
        failure_case{"signed_count_without_sign_above_size", "01 02 03 04 05 85", pop_of<int32_t>(),
                     failure::number_too_big, "vora_packet<int>::pop", "01 02 03 04 05 85"},
        failure_case{"ushort_three_value_bytes", "01 02 03 03", pop_of<uint16_t>(),
                     failure::number_too_big, "vora_packet<unsigned short>::pop", "01 02 03 03"},
        failure_case{"unsigned_takes_sign_bit_as_count", "01 81", pop_of<uint32_t>(),
                     failure::parse, "vora_packet<unsigned int>::pop", "01 81"},
        failure_case{"int64_from_empty", "", pop_of<int64_t>(), failure::parse,
                     "vora_packet<__int64>::pop", ""},
        failure_case{"int64_nine_value_bytes", "01 02 03 04 05 06 07 08 09 09", pop_of<int64_t>(),
                     failure::number_too_big, "vora_packet<__int64>::pop",
                     "01 02 03 04 05 06 07 08 09 09"},
        failure_case{"int64_magnitude_above_max", "00 00 00 00 00 00 00 80 08", pop_of<int64_t>(),
                     failure::number_too_big, "vora_packet<__int64>::pop",
                     "00 00 00 00 00 00 00 80 08"},
        failure_case{"uint64_nine_value_bytes", "01 02 03 04 05 06 07 08 09 09", pop_of<uint64_t>(),
                     failure::number_too_big, "vora_packet<unsigned __int64>::pop",
                     "01 02 03 04 05 06 07 08 09 09"},
        failure_case{"bool_not_T_or_F", "58", pop_of<bool>(), failure::parse,
                     "vora_packet<bool>::pop", "58"},
        failure_case{"bool_from_empty", "", pop_of<bool>(), failure::parse,
                     "vora_packet<bool>::pop", ""},
        failure_case{"string_shorter_than_length", "61 05 01", pop_of<std::string>(),
                     failure::parse, "vora_packet<" + string_name + " >::pop", "61"},
        failure_case{"string_length_unreadable", "03", pop_of<std::string>(), failure::parse,
                     "vora_packet<unsigned int>::pop", "03"}),
    [](const testing::TestParamInfo<failure_case>& info) { return std::string(info.param.name); });

// --- containers ------------------------------------------------------------

TEST(PacketContainers, VectorComesBackReversed) {
  std::string packet;
  vora_packet<std::vector<std::string>>::push(packet, {"a", "b"});
  // Element "a", element "b", then the count 2 as 02 01.
  EXPECT_EQ(hex(packet), "61 01 01 62 01 01 02 01");
  // Elements are appended in the order they are popped, and the last one pushed comes out first.
  EXPECT_EQ(pop_value<std::vector<std::string>>(packet), (std::vector<std::string>{"b", "a"}));
  EXPECT_TRUE(packet.empty());
}

TEST(PacketContainers, ListComesBackReversed) {
  std::string packet;
  vora_packet<std::list<std::string>>::push(packet, {"a", "b", "c"});
  // A list follows the same rule as a vector: a caller that needs the old order has to reverse it.
  EXPECT_EQ(pop_value<std::list<std::string>>(packet), (std::list<std::string>{"c", "b", "a"}));
  EXPECT_TRUE(packet.empty());
}

TEST(PacketContainers, SetsAndMapsComeBackByKey) {
  std::string packet;
  std::set<std::string> names{"zeta", "alpha", "mid"};
  std::map<std::string, int32_t> numbers{{"b", -7}, {"a", 300}, {"c", 0}};
  // The second record is empty, so a container without entries is covered inside another one.
  std::vector<std::map<std::string, std::string>> records{{{"k1", "v1"}, {"k2", ""}}, {}};
  vora::packet_push(packet, names, numbers, records);
  // The targets start with an entry that was not sent, so the comparisons fail if pop adds to old
  // contents instead of replacing them.
  std::set<std::string> names_back{"stale"};
  std::map<std::string, int32_t> numbers_back{{"stale", 1}};
  std::vector<std::map<std::string, std::string>> records_back;
  vora::packet_pop(packet, records_back, numbers_back, names_back);
  EXPECT_EQ(names_back, names);
  EXPECT_EQ(numbers_back, numbers);
  // The outer vector is reversed, but each map inside it compares equal because its entries are
  // ordered by key.
  EXPECT_EQ(records_back,
            (std::vector<std::map<std::string, std::string>>{records[1], records[0]}));
  EXPECT_TRUE(packet.empty());
}

TEST(PacketContainers, ElementsAreCheckedAsTheyArePopped) {
  // Count 2, but only one string element in front of it.
  std::string packet = bytes("61 01 01 02 01");
  // The count 2 is plausible for the three bytes before it, as an empty string takes one byte. The
  // first element uses up those three bytes, and the second one then finds nothing to read.
  EXPECT_THROW(pop_value<std::vector<std::string>>(packet), vora::packet_parse_e);
}

// An allocator that remembers the largest block asked of it.
template <class T>
struct recording_allocator {
  using value_type = T;
  // In bytes, and shared by all allocators of the same T. It keeps its value between tests, so
  // each test that reads it sets it to zero first.
  static inline size_t largest = 0;
  recording_allocator() = default;
  // Containers may convert an allocator to another element type, which needs this constructor.
  // Nothing is copied because there is no state in the object.
  template <class U>
  recording_allocator(const recording_allocator<U>&) {}
  T* allocate(size_t n) {
    if (n * sizeof(T) > largest) largest = n * sizeof(T);
    return std::allocator<T>().allocate(n);
  }
  void deallocate(T* p, size_t n) { std::allocator<T>().deallocate(p, n); }
  // Any instance can free what another one allocated, so containers may hand memory over when they
  // move or swap.
  bool operator==(const recording_allocator&) const { return true; }
};

using recorded_vector = std::vector<std::string, recording_allocator<std::string>>;

TEST(PacketHostileCounts, HugeCountOnTinyPacketFailsBeforeReserving) {
  // Names std::allocator although the vector under test uses recording_allocator: the text in
  // where() does not follow the allocator.
  const std::string vector_where = "vora_packet<class std::vector<" + string_name +
                                   ",class std::allocator<" + string_name + " > > >::pop";
  recording_allocator<std::string>::largest = 0;
  // The count is 4294967295, with two bytes left in front of it.
  std::string packet = bytes("61 01 FF FF FF FF 04");
  recorded_vector out;
  try {
    vora_packet<recorded_vector>::pop(packet, out);
    FAIL() << "no exception";
  } catch (const vora::packet_parse_e& e) {
    EXPECT_EQ(e.where(), vector_where);
  }
  // Zero means that the count was refused before any storage was requested for elements.
  EXPECT_EQ(recording_allocator<std::string>::largest, 0u);
}

TEST(PacketHostileCounts, MapFailureNamesTheMapType) {
  const std::string map_where =
      "vora_packet<class std::map<" + string_name + ",int,struct std::less<" + string_name +
      " >,class std::allocator<struct std::pair<" + string_name + " const ,int> > > >::pop";
  // The count is 3 and two bytes remain, while an entry needs at least one byte for the key and
  // one for the number. The map itself has to refuse this; if it began to pop entries, the number
  // 01 01 would succeed and the missing key would be reported under unsigned int.
  std::string packet = bytes("01 01 03 01");
  try {
    pop_value<std::map<std::string, int32_t>>(packet);
    FAIL() << "no exception";
  } catch (const vora::packet_parse_e& e) {
    EXPECT_EQ(e.where(), map_where);
  }
}

TEST(PacketHostileCounts, ReservationIsBoundedByThePacket) {
  // A count the packet could hold, in front of bytes that are no strings.
  recording_allocator<std::string>::largest = 0;
  // Ten one-byte strings would fit in ten bytes, so the count passes. Popping the first element
  // then reads 'X', 0x58, as a count of 88 bytes and fails.
  std::string packet(10, 'X');
  vora_packet<uint32_t>::push(packet, 10);
  recorded_vector out;
  EXPECT_THROW(vora_packet<recorded_vector>::pop(packet, out), vora::packet_parse_e);
  EXPECT_LE(recording_allocator<std::string>::largest, 10 * sizeof(std::string));
}

TEST(PacketHostileCounts, ReservationCountsTheElementsSmallestEncoding) {
  // Each pair takes two bytes at least: 12 bytes left hold 6 of them, not 12.
  using element = std::pair<std::string, int32_t>;
  using pair_vector = std::vector<element, recording_allocator<element>>;
  recording_allocator<element>::largest = 0;
  std::string packet(12, 'X');
  vora_packet<uint32_t>::push(packet, 12);
  pair_vector out;
  EXPECT_THROW(vora_packet<pair_vector>::pop(packet, out), vora::packet_parse_e);
  // An upper bound, so refusing the count without reserving anything passes as well.
  EXPECT_LE(recording_allocator<element>::largest, 6 * sizeof(element));
}

// Runs the same impossible count through containers with and without a reserve function, and with
// elements of different smallest sizes.
TEST(PacketHostileCounts, EveryContainerKindRefusesCountsThePacketCannotHold) {
  const std::string huge_count = bytes("FF FF FF FF 04");
  std::vector<std::function<void(std::string&)>> pops{
      pop_of<std::vector<std::string>>(),
      pop_of<std::list<std::string>>(),
      pop_of<std::set<std::string>>(),
      pop_of<std::map<std::string, std::string>>(),
      pop_of<std::map<std::string, int32_t>>(),
      pop_of<std::vector<std::map<std::string, std::string>>>(),
  };
  for (auto& pop : pops) {
    // Three bytes stay in front of the count, so the packet is not empty when the count is judged.
    std::string packet = bytes("01 02 03") + huge_count;
    EXPECT_THROW(pop(packet), vora::packet_parse_e);
  }
  // The same inside a nested container: a record whose own map claims 2^32-1 entries.
  std::string nested = huge_count;
  // The outer count is 1 and five bytes are left for that record, so the outer vector accepts it.
  // The error has to come from the inner map, which has no bytes left once its count is read.
  vora_packet<uint32_t>::push(nested, 1);
  using records = std::vector<std::map<std::string, std::string>>;
  EXPECT_THROW(pop_value<records>(nested), vora::packet_parse_e);
}

TEST(PacketHostileCounts, HugeStringLengthFailsCleanly) {
  // Two characters stand before a length of 4294967295. The result must be the parse error and not
  // a failed allocation.
  std::string packet = bytes("61 62 FF FF FF FF 04");
  EXPECT_THROW(pop_value<std::string>(packet), vora::packet_parse_e);
}

// --- framing ---------------------------------------------------------------

TEST(Framing, PacketizePrefixesBigEndianLength) {
  // The prefix is four bytes and counts the payload without itself. Lengths inside packets are
  // little-endian, so the two byte orders must not be mixed up.
  EXPECT_EQ(hex(vora::packetize(bytes("61 62 02"))), "00 00 00 03 61 62 02");
  EXPECT_EQ(hex(vora::packetize("")), "00 00 00 00");
  // 258 is 0x0102, whose two bytes differ and so reveal the order.
  EXPECT_EQ(hex(vora::packetize(std::string(0x0102, 'x')).substr(0, 4)), "00 00 01 02");
}

TEST(Framing, IncompleteFrameLeavesBufferIntact) {
  // Nothing at all, three of the four length bytes, and a complete length of 5 with two payload
  // bytes.
  for (const char* partial : {"", "00 00 00", "00 00 00 05 61 62"}) {
    std::string buffer = bytes(partial);
    try {
      vora::depacketize(buffer);
      FAIL() << "no exception for " << partial;
    } catch (const vora::packetize_incomplete_e& e) {
      EXPECT_EQ(e.where(), "vora::depacketize");
      EXPECT_NE(e.message().find("'packet not yet complete'"), std::string::npos);
    }
    // The caller can append more data and try again, which read_stream depends on.
    EXPECT_EQ(hex(buffer), partial);
  }
}

TEST(Framing, CompleteFrameIsTakenFromTheFront) {
  // One frame with the payload 61, then two bytes that are the beginning of another length.
  std::string buffer = bytes("00 00 00 01 61 00 00");
  EXPECT_EQ(hex(vora::depacketize(buffer)), "61");
  EXPECT_EQ(hex(buffer), "00 00");
}

TEST(Framing, ByOffsetTheBufferStaysAndTheOffsetMovesPastEachFrame) {
  // Three frames: one payload byte ending at offset 5, an empty payload ending at 9, and a length
  // of 5 with a single byte behind it.
  const std::string buffer = bytes("00 00 00 01 61 00 00 00 00 00 00 00 05 62");
  size_t offset = 0;
  EXPECT_EQ(hex(vora::depacketize(buffer, offset)), "61");
  EXPECT_EQ(offset, 5u);
  EXPECT_EQ(vora::depacketize(buffer, offset), "");
  EXPECT_EQ(offset, 9u);
  EXPECT_THROW(vora::depacketize(buffer, offset), vora::packetize_incomplete_e);
  // A failed call leaves the offset at the start of the incomplete frame, so the same call can be
  // repeated once more data is there.
  EXPECT_EQ(offset, 9u);
}

// Reads every payload the stream delivers when its bytes arrive in the given
// chunk sizes.
std::vector<std::string> read_stream(const std::string& stream, const std::vector<size_t>& chunks) {
  std::vector<std::string> payloads;
  std::string buffer;
  size_t offset = 0;
  for (size_t chunk : chunks) {
    buffer.append(stream, offset, chunk);
    offset += chunk;
    // One chunk can complete several frames, so frames are taken until depacketize reports an
    // incomplete one. That exception is the normal way out of the loop, and the partial frame
    // stays in the buffer for the next chunk.
    while (true) {
      try {
        payloads.push_back(vora::depacketize(buffer));
      } catch (const vora::packetize_incomplete_e&) {
        break;
      }
    }
  }
  // The chunk sizes have to add up to the stream's length; append would silently shorten a chunk
  // that reaches past the end.
  EXPECT_EQ(offset, stream.size());
  EXPECT_TRUE(buffer.empty()) << hex(buffer);
  return payloads;
}

TEST(Framing, ByteByByteAndRandomSplitsGiveTheSamePayloads) {
  // Some payloads look like length prefixes themselves, four zero bytes and 00 00 00 05, so a
  // reader that loses its place would split them wrongly. The sizes 300 and 70000 need two and
  // three length bytes.
  std::vector<std::string> sent{"",
                                std::string("\0\0\0\0", 4),
                                "x",
                                std::string(300, 'p'),
                                bytes("00 00 00 05"),
                                std::string(70000, 'q')};
  std::string stream;
  for (const std::string& payload : sent) stream += vora::packetize(payload);

  // One byte per chunk stops at each possible position, inside lengths as well as payloads. The
  // single chunk after it does the opposite and delivers six frames at once.
  EXPECT_EQ(read_stream(stream, std::vector<size_t>(stream.size(), 1)), sent);
  EXPECT_EQ(read_stream(stream, {stream.size()}), sent);

  // Fixed seeds make a failing split repeatable, and the seed is printed with the failure.
  for (unsigned seed = 1; seed <= 20; ++seed) {
    std::mt19937 random(seed);
    std::vector<size_t> chunks;
    for (size_t left = stream.size(); left > 0;) {
      // The last chunk is cut to what is left, so the sizes add up exactly.
      size_t chunk = std::min<size_t>(left, std::uniform_int_distribution<size_t>(1, 9000)(random));
      chunks.push_back(chunk);
      left -= chunk;
    }
    EXPECT_EQ(read_stream(stream, chunks), sent) << "seed " << seed;
  }
}

}  // namespace
