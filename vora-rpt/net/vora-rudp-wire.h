// Reliable UDP on the wire: the datagram layouts and the range sets that
// acknowledgements travel in. Pure functions over bytes, no sockets or clocks,
// so the engine above can be tested datagram by datagram.
//
// A datagram is a packet (values appended at the end, read back from the end).
// Control: [address (SYN and SYN+ACK only)], id, flags, kind 0.
// Data: payload bytes (raw), NACK list, ACK list, seq, id, flags 0, kind 0.
// A range list is its ranges from the highest to the lowest, each first then
// last, then their count, so a reader gets them from the lowest up.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vora-rpt/net/vora-ipv4.h"

namespace vora::rudp_wire {

constexpr int32_t flag_syn = 1;
constexpr int32_t flag_ack = 2;
constexpr int32_t flag_rst = 4;
constexpr int32_t flags_data = 0;
constexpr int32_t flags_syn_ack = flag_syn | flag_ack;
constexpr int32_t flags_syn_rst = flag_syn | flag_rst;

// An inclusive run [first, last] of sequence numbers.
using range = std::pair<int64_t, int64_t>;

// Sequence numbers kept as maximal runs of consecutive numbers.
class range_set {
 public:
  void add(int64_t number) { add(number, number); }
  // Adds every number of [first, last] as one run operation (first <= last).
  void add(int64_t first, int64_t last);
  void remove(int64_t number) { remove(first_last(number, number)); }
  void remove(range numbers);
  bool contains(int64_t number) const;
  bool empty() const { return runs_.empty(); }
  size_t run_count() const { return runs_.size(); }
  // The runs in ascending order.
  std::vector<range> runs() const;
  // The runs in ascending order; the set is empty afterwards.
  std::vector<range> take_all();
  // The lowest runs, at most count of them.
  std::vector<range> first_runs(size_t count) const;
  // The lowest runs, at most count of them; they leave the set.
  std::vector<range> take_first(size_t count);
  void clear() { runs_.clear(); }

 private:
  static range first_last(int64_t first, int64_t last) { return {first, last}; }
  std::map<int64_t, int64_t> runs_;  // first -> last
};

// The four control datagrams.
std::string syn(int64_t id, const iaddr& target);
std::string syn_ack(int64_t id, const iaddr& seen_from);
std::string syn_rst(int64_t id);
std::string rst(int64_t id);

// Appends a data datagram's trailer to the payload: NACK list, ACK list, seq,
// id, flags 0, kind 0.
void append_data_trailer(std::string& payload, int64_t id, int64_t seq, const std::vector<range>& acks,
                         const std::vector<range>& nacks);
// Bytes the trailer takes at most for range lists of these lengths.
size_t max_trailer_size(size_t ack_ranges, size_t nack_ranges);

// What every datagram starts with, read from its end. The datagram keeps the
// rest (the address of a SYN or SYN+ACK, or a data datagram's fields).
struct header {
  int32_t flags = 0;
  int64_t id = 0;
};

// Nothing when the kind is not 0. Throws the packet layer's parse errors for
// bytes that do not hold the fields.
std::optional<header> pop_header(std::string& datagram);
// The address field of a SYN or SYN+ACK whose header was popped.
iaddr pop_address(std::string& datagram);

struct data_fields {
  int64_t seq = 0;
  std::vector<range> acks;
  std::vector<range> nacks;
};

// After pop_header of a data datagram: seq and the two lists; the datagram is
// left holding just the payload. A list whose count cannot fit in the bytes
// left, or with an inverted range, is a parse error; overlapping ranges are
// kept as they came.
data_fields pop_data_fields(std::string& datagram);

}  // namespace vora::rudp_wire
