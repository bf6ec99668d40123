/*
 * Checks the datagram codec against fixed bytes, then the range set that keeps runs of numbers.
 * Fields stand behind the payload and are read from the end of the string, so each pop shortens
 * the datagram: the header comes off first, then the address or the data fields, and what is left
 * is the payload. The fixed vectors pin the layout in both directions, while random inputs test
 * the trailer's size bound and compare the range set with a plain set of numbers.
 */
#include "vora-rpt/net/vora-rudp-wire.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "vora-rpt/core/vora-exception.h"

namespace {

using namespace vora::rudp_wire;

// The bytes are taken as unsigned so that values from 0x80 up don't become negative indexes: 0x8a
// gives digits 8 and 10, printed as "8a".
std::string hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (const unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// Takes two digits per byte, so "7f04" gives two bytes. A single digit left at the end is dropped.
std::string unhex(const std::string& text) {
  std::string out;
  for (size_t i = 0; i + 1 < text.size(); i += 2) out += static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16));
  return out;
}

// Vectors written with the test relay's own packet codec (tests/relay/codec.py).
TEST(RudpWire, ControlDatagramsMatchAnIndependentEncoder) {
  // Each integer is its bytes, lowest first, followed by their count: port 5000 is 0x1388, written
  // 88 13 02. Zero is the lone count 00, as in the last byte here. The order is address, port, id,
  // flags, kind.
  EXPECT_EQ(hex(syn(0x1234, vora::iaddr(0x0A010203, 5000))), "0302010a04881302341202010100");
  EXPECT_EQ(hex(syn_ack(0x1234, vora::iaddr(0x7F000001, 40000))), "0100007f04409c02341202030100");
  EXPECT_EQ(hex(rst(0x1234)), "341202040100");
  // A negative number is written as its magnitude with the top bit set in the count byte, so -2
  // becomes 02 81.
  EXPECT_EQ(hex(syn_rst(-2)), "0281050100");

  std::string datagram = unhex("0302010a04881302341202010100");
  const auto head = pop_header(datagram);
  ASSERT_TRUE(head);
  EXPECT_EQ(head->flags, flag_syn);
  EXPECT_EQ(head->id, 0x1234);
  // The address can be popped only after the header, which lies behind it.
  EXPECT_EQ(pop_address(datagram), vora::iaddr(0x0A010203, 5000));
  EXPECT_TRUE(datagram.empty());
}

TEST(RudpWire, DataDatagramsMatchAnIndependentEncoder) {
  std::string datagram = "hi";
  // The ranges go in last to first, because reading from the end turns them round again: 7..9 is
  // written before 0..2, yet 0..2 is popped first. Each list is followed by its count, and the
  // nacks lie in front of the acks.
  append_data_trailer(datagram, 0x1234, 5, {{3, 3}, {300, 70000}}, {{0, 2}, {7, 9}});
  EXPECT_EQ(hex(datagram), "68690701090100020102012c01027011010303010301020105013412020000");

  const auto head = pop_header(datagram);
  ASSERT_TRUE(head);
  EXPECT_EQ(head->flags, flags_data);
  EXPECT_EQ(head->id, 0x1234);
  const data_fields fields = pop_data_fields(datagram);
  EXPECT_EQ(fields.seq, 5);
  EXPECT_EQ(fields.acks, (std::vector<range>{{3, 3}, {300, 70000}}));
  EXPECT_EQ(fields.nacks, (std::vector<range>{{0, 2}, {7, 9}}));
  // Popping the trailer leaves exactly the payload.
  EXPECT_EQ(datagram, "hi");

  // An acknowledgement-only datagram: negative seq and id, empty payload.
  std::string ack_only = unhex("000004010101018109810000");
  ASSERT_TRUE(pop_header(ack_only));
  const data_fields ack = pop_data_fields(ack_only);
  EXPECT_EQ(ack.seq, -1);
  EXPECT_EQ(ack.acks, (std::vector<range>{{0, 4}}));
  EXPECT_TRUE(ack.nacks.empty());
  EXPECT_TRUE(ack_only.empty());
}

TEST(RudpWire, TheTrailerFitsItsBound) {
  std::mt19937_64 random(7);
  for (size_t ranges = 0; ranges < 40; ranges += 7) {
    std::vector<range> acks, nacks;
    // The shift keeps the start below 2^62, so neither the steps of 10 nor the negated ranges can
    // overflow, while most values still need many bytes.
    int64_t at = static_cast<int64_t>(random() >> 2);
    for (size_t i = 0; i < ranges; ++i) {
      acks.emplace_back(at, at + 5);
      nacks.emplace_back(-at - 5, -at);
      at += 10;
    }
    // The negated ranges were made in falling order; sorting puts them in rising order like the
    // acks.
    std::sort(nacks.begin(), nacks.end());
    std::string datagram;
    // The extreme id and seq take the longest integer encoding, which brings the trailer close to
    // its bound.
    append_data_trailer(datagram, INT64_MIN, INT64_MAX, acks, nacks);
    EXPECT_LE(datagram.size(), max_trailer_size(acks.size(), nacks.size()));
  }
}

TEST(RudpWire, OtherKindsAreNotOurs) {
  std::string datagram;
  // The kind is pushed last and so read first. A 7 there yields no header rather than an
  // exception, unlike the malformed datagrams below.
  vora::packet_push(datagram, int64_t{1}, int32_t{1}, int32_t{7});
  EXPECT_FALSE(pop_header(datagram));
}

TEST(RudpWire, MalformedDatagramsAreParseErrors) {
  // Puts a valid seq, id, flags and kind behind the broken part, so the header parses and the
  // error has to come from the data fields.
  const auto data_with = [](auto&& fill) {
    std::string datagram;
    fill(datagram);
    vora::packet_push(datagram, int64_t{0}, int64_t{9}, int32_t{0}, int32_t{0});
    return datagram;
  };
  const std::string cases[] = {
      "",
      unhex("01"),
      // A count that claims more ranges than the bytes left could hold.
      data_with([](std::string& d) { vora::packet_push(d, uint32_t{0}, uint32_t{1000000}); }),
      // An inverted range.
      data_with([](std::string& d) {
        vora::packet_push(d, uint32_t{0}, int64_t{9}, int64_t{3}, uint32_t{1});
      }),
  };
  for (const auto& bad : cases) {
    // Popping consumes the string, so the original stays whole for the failure message.
    std::string datagram = bad;
    EXPECT_THROW(
        {
          if (pop_header(datagram)) pop_data_fields(datagram);
        },
        vora::exception)
        << hex(bad);
  }
}

TEST(RudpWire, OverlappingRangesAreReadAsTheyCame) {
  std::string datagram;
  // Pushed in reverse of the reading order: 0..5 is popped first, then 4..8. They share 4 and 5
  // but aren't merged into 0..8, so a reader of the fields must cope with overlap.
  vora::packet_push(datagram, uint32_t{0}, int64_t{4}, int64_t{8}, int64_t{0}, int64_t{5}, uint32_t{2});
  vora::packet_push(datagram, int64_t{0}, int64_t{9}, int32_t{0}, int32_t{0});
  ASSERT_TRUE(pop_header(datagram));
  EXPECT_EQ(pop_data_fields(datagram).acks, (std::vector<range>{{0, 5}, {4, 8}}));
}

// The set against a plain set of numbers, over random adds and removes.
TEST(RudpRangeSet, AgreesWithASetOfNumbers) {
  std::mt19937 random(11);
  range_set runs;
  std::set<int64_t> numbers;
  for (int step = 0; step < 20000; ++step) {
    const int64_t first = random() % 200;
    const int64_t last = first + random() % 6;
    if (random() % 3 == 0) {
      runs.remove({first, last});
      for (int64_t n = first; n <= last; ++n) numbers.erase(n);
    } else {
      runs.add(first, last);
      for (int64_t n = first; n <= last; ++n) numbers.insert(n);
    }
    std::vector<range> expected;
    for (const int64_t n : numbers) {
      // Builds the expected runs from the sorted numbers by extending the last run while the next
      // number adjoins it: 3, 4, 6 gives 3..4 and 6..6. Equality therefore also demands that the
      // set keeps its runs sorted, apart and fully merged.
      if (!expected.empty() && expected.back().second + 1 == n) {
        expected.back().second = n;
      } else {
        expected.emplace_back(n, n);
      }
    }
    ASSERT_EQ(runs.runs(), expected) << "step " << step;
    // Numbers reach at most 204, so probes up to 209 also ask beyond the last run.
    const int64_t probe = random() % 210;
    ASSERT_EQ(runs.contains(probe), numbers.count(probe) == 1);
  }
}

TEST(RudpRangeSet, Cases) {
  range_set runs;
  runs.add(3);
  runs.add(5);
  EXPECT_EQ(runs.runs(), (std::vector<range>{{3, 3}, {5, 5}}));
  runs.add(4);  // bridges the two
  EXPECT_EQ(runs.runs(), (std::vector<range>{{3, 5}}));
  runs.remove(4);  // splits it again
  EXPECT_EQ(runs.runs(), (std::vector<range>{{3, 3}, {5, 5}}));
  runs.add(0, 1000000000000);  // one step, however wide
  EXPECT_EQ(runs.run_count(), 1u);
  runs.remove({INT64_MIN, INT64_MAX});
  EXPECT_TRUE(runs.empty());
  // At the ends of the type, looking for a neighbour with plus or minus one could overflow.
  // INT64_MAX - 1 must join INT64_MAX, while INT64_MIN stays a run of its own instead of wrapping
  // round to it.
  runs.add(INT64_MAX);
  runs.add(INT64_MIN);
  runs.add(INT64_MAX - 1);
  EXPECT_EQ(runs.runs(), (std::vector<range>{{INT64_MIN, INT64_MIN}, {INT64_MAX - 1, INT64_MAX}}));
  // Hands over both runs and leaves the set empty.
  EXPECT_EQ(runs.take_all().size(), 2u);
  EXPECT_TRUE(runs.empty());
}

}  // namespace
